#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// Pictures over real HTTP/1.1 on loopback, on a free port. Unknown names
// answer 404. A picture may carry caching headers; a request whose
// If-None-Match (or If-Modified-Since) matches its ETag (Last-Modified) gets
// 304. While holding, requests are parked until release(); with a delay set,
// each answer comes that long after its request; while failing, every request
// gets that status.
class LoopbackPictureServer
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // The answers this server gives, and the errors it can be set to fail with.
    enum class Status {
        Ok = 200,
        Found = 302,
        NotModified = 304,
        BadRequest = 400,
        NotFound = 404,
        ContentTooLarge = 413,
        HeaderFieldsTooLarge = 431,
        InternalServerError = 500,
        NotImplemented = 501,
        ServiceUnavailable = 503,
    };

    // What one connection may send: a request head, and a body that is skipped.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;

    LoopbackPictureServer();
    ~LoopbackPictureServer();
    LoopbackPictureServer(const LoopbackPictureServer &) = delete;
    LoopbackPictureServer &operator=(const LoopbackPictureServer &) = delete;

    bool isListening() const { return m_listener.isListening(); }

    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_listener.serverPort()).arg(name);
    }

    static QImage picture(const QSize &size, const QColor &color);
    static QByteArray png(const QImage &image);

    void addPicture(const QString &name, const QImage &image, const Headers &headers = {})
    {
        addBytes(name, png(image), "image/png", headers);
    }
    void addPicture(const QString &name, const QSize &size, const QColor &color, const Headers &headers = {})
    {
        addPicture(name, picture(size, color), headers);
    }
    void addBytes(const QString &name, const QByteArray &bytes, const QByteArray &mimeType, const Headers &headers = {})
    {
        m_files.insert(name, {bytes, mimeType, headers});
        m_redirects.remove(name);
    }
    void addRedirect(const QString &name, const QString &location) { m_redirects.insert(name, location); }
    void remove(const QString &name) { m_files.remove(name); }

    // Names asked for, in order, repeats included.
    const QStringList &requests() const { return m_requests; }
    // Names asked for with If-None-Match or If-Modified-Since.
    const QStringList &conditionalRequests() const { return m_conditional; }
    // Requests not answered yet whose client still waits, and the most there
    // were at once.
    int openRequests() const { return m_open; }
    int mostOpenAtOnce() const { return m_mostOpen; }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // Every request gets `status` (an error) until stopFailing().
    void setFailing(Status status) { m_failing = status; }
    void stopFailing() { m_failing.reset(); }

    void hold() { m_holding = true; }
    void release();

private:
    struct File
    {
        QByteArray bytes;
        QByteArray mimeType;
        Headers headers;
    };
    // A request head as read, or why it was refused.
    struct Request
    {
        QByteArray method;
        QByteArray target;
        Headers headers;
        qint64 bodyLength = 0;
        bool keepAlive = true;
        std::optional<Status> refused;
    };
    // A request for a picture, kept until it is answered.
    struct Asked
    {
        QPointer<QTcpSocket> socket;
        QString name;
        QByteArray ifNoneMatch;
        QByteArray ifModifiedSince;
        bool headOnly = false;
        bool keepAlive = true;
    };
    struct Response
    {
        Status status = Status::Ok;
        Headers headers;
        QByteArray body;
    };
    // What a connection has read and not yet handled.
    struct Connection
    {
        QByteArray unread;
        qint64 bodyLeft = 0; // of the last request, still to skip
        bool waiting = false; // on the answer to its last request
        bool closing = false; // its last answer is its last
    };

    static QByteArray header(const Headers &headers, const QByteArray &name);
    static Request parseHead(const QByteArray &head);
    static std::optional<QString> routedName(const QByteArray &target);

    void accept(QTcpSocket *socket);
    void readRequests(QTcpSocket *socket);
    std::optional<Request> nextRequest(QTcpSocket *socket, Connection &connection);
    void take(QTcpSocket *socket, const Request &request);
    void answer(const Asked &asked);
    void finish(const Asked &asked);
    void respond(QTcpSocket *socket, const Response &response, bool headOnly, bool keepAlive);

    QHash<QString, File> m_files;
    QHash<QString, QString> m_redirects;
    QStringList m_requests;
    QStringList m_conditional;
    bool m_holding = false;
    std::vector<Asked> m_held;
    std::chrono::milliseconds m_delay{0};
    std::optional<Status> m_failing;
    int m_open = 0;
    int m_mostOpen = 0;
    QHash<QTcpSocket *, Connection> m_connections;
    // First to go, with the connections it owns and any delayed answer.
    QTcpServer m_listener;
};

// A hand-written HTTP server on loopback for servers that misbehave; the path
// picks the answer:
//   /valid...            a whole picture (setPicture()), then the connection closes
//   /trickle...          a promised large picture, one byte every half second
//   /endless             a picture body without end and without a length
//   /endless-announced   the same, announced as far larger than any cap
//   /silent...           no answer ever, the connection left open
//   /endless-header-line a status line, then one header line without end
//   /endless-headers     a status line, then header lines without end
//   /endless-continue    "100 Continue" answers without end
//   /continued...        three "100 Continue" answers, then /valid's answer
// The endless ones send as fast as the client takes the bytes. It counts the
// requests that are open at once.
class RawPictureServer
{
public:
    RawPictureServer()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_server.isListening(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    void setPicture(const QByteArray &bytes) { m_picture = bytes; }

    // Requests received whose connection the client has not closed yet.
    int openRequests() const { return int(m_open.size()); }
    int mostRequestsAtOnce() const { return m_most; }
    int requests() const { return m_requests; }
    // The head of the last request, as it came.
    QByteArray lastRequest() const { return m_lastRequest; }
    qint64 bytesSent() const { return m_sent; }

private:
    void accept(QTcpSocket *socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_open.removeOne(socket);
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
    }

    void read(QTcpSocket *socket)
    {
        if (m_open.contains(socket)) {
            socket->readAll(); // one request a connection
            return;
        }
        QByteArray head = socket->property("head").toByteArray() + socket->readAll();
        socket->setProperty("head", head);
        if (!head.contains("\r\n\r\n"))
            return;
        // A client that closed its connection before this request came in is
        // counted as closed, whatever order the two events arrive in here.
        for (QTcpSocket *other : QList<QTcpSocket *>(m_open))
            other->waitForDisconnected(0);
        m_open.append(socket);
        ++m_requests;
        m_lastRequest = head;
        m_most = std::max(m_most, int(m_open.size()));

        const QByteArray path = head.split(' ').value(1);
        if (path.startsWith("/valid") || path.startsWith("/continued")) {
            if (path.startsWith("/continued"))
                send(socket, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3));
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                             + QByteArray::number(m_picture.size()) + "\r\nConnection: close\r\n\r\n" + m_picture);
            socket->disconnectFromHost();
        } else if (path.startsWith("/trickle")) {
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] { send(socket, "x"); });
            timer->start(std::chrono::milliseconds(500));
        } else if (path.startsWith("/silent")) {
            // The request is read and never answered.
        } else if (path == "/endless-header-line") {
            pump(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nX-Filler: ", QByteArray(64 * 1024, 'x'));
        } else if (path == "/endless-headers") {
            pump(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n",
                 QByteArray("X-Filler: 0123456789abcdef\r\n").repeated(2048));
        } else if (path == "/endless-continue") {
            pump(socket, {}, QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(2048));
        } else if (path.startsWith("/endless")) {
            const QByteArray length = path == "/endless-announced" ? "Content-Length: 1000000000000\r\n" : "";
            pump(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" + length + "Connection: close\r\n\r\n",
                 QByteArray(64 * 1024, 'x'));
        } else {
            send(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        }
    }

    void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        m_sent += socket->write(bytes);
    }

    // Sends `head`, then `chunk` again and again, as fast as the client takes
    // it, a little ahead.
    void pump(QTcpSocket *socket, const QByteArray &head, const QByteArray &chunk)
    {
        send(socket, head);
        auto more = [this, socket, chunk] {
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                send(socket, chunk);
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QByteArray m_picture;
    QByteArray m_lastRequest;
    QList<QTcpSocket *> m_open;
    int m_most = 0;
    int m_requests = 0;
    qint64 m_sent = 0;
    QTcpServer m_server; // first to go, with its connections, while the counts still exist
};

// A server that takes connections and never answers, on a free port. It stops
// taking them from the system at once: the system completes each connection
// and holds it in its queue, where the request goes unread. Unlike a server
// that takes them, it costs this process no descriptor for each connection,
// so that those a client holds can be counted.
class SilentServer
{
public:
    SilentServer()
    {
        m_listener.listen(QHostAddress::LocalHost, 0);
        m_listener.pauseAccepting();
    }

    bool isListening() const { return m_listener.isListening(); }
    QString url(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_listener.serverPort()).arg(path);
    }

private:
    QTcpServer m_listener;
};
