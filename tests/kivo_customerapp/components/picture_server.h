#pragma once

#include <QBuffer>
#include <QColor>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QImage>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <list>
#include <optional>
#include <utility>
#include <vector>

// Pictures over real HTTP on loopback, on a free port. Unknown names answer
// 404. A picture may carry caching headers; a request whose If-None-Match
// (or If-Modified-Since) matches its ETag (Last-Modified) gets 304. While
// holding, requests are parked until release(); with a delay set, each answer
// comes that long after its request; while failing, every request gets that
// status.
class PictureServer
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    PictureServer()
    {
        m_server.route(QStringLiteral("/<arg>"), [this](const QString &name, const QHttpServerRequest &request,
                                                        QHttpServerResponder &&responder) {
            Asked asked{name, header(request.headers(), "If-None-Match"), header(request.headers(), "If-Modified-Since")};
            m_requests.append(name);
            if (!asked.ifNoneMatch.isEmpty() || !asked.ifModifiedSince.isEmpty())
                m_conditional.append(name);
            ++m_open;
            m_mostOpen = std::max(m_mostOpen, m_open);
            if (m_holding) {
                m_held.emplace_back(asked, std::move(responder));
            } else if (m_delay.count() > 0) {
                const auto delayed = m_delayed.emplace(m_delayed.end(), asked, std::move(responder));
                QTimer::singleShot(m_delay, &m_context, [this, delayed] {
                    auto [asked, responder] = std::move(*delayed);
                    m_delayed.erase(delayed);
                    answer(asked, responder);
                });
            } else {
                answer(asked, responder);
            }
        });
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_port != 0; }

    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(name);
    }

    static QImage picture(const QSize &size, const QColor &color)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }

    static QByteArray png(const QImage &image)
    {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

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
    // Requests not answered yet, and the most there were at once.
    int openRequests() const { return m_open; }
    int mostOpenAtOnce() const { return m_mostOpen; }
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // Every request gets `status` (an error) until stopFailing().
    void setFailing(QHttpServerResponder::StatusCode status) { m_failing = status; }
    void stopFailing() { m_failing.reset(); }

    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        auto held = std::move(m_held);
        m_held.clear();
        for (auto &[asked, responder] : held)
            answer(asked, responder);
    }

private:
    struct File
    {
        QByteArray bytes;
        QByteArray mimeType;
        Headers headers;
    };
    struct Asked
    {
        QString name;
        QByteArray ifNoneMatch;
        QByteArray ifModifiedSince;
    };

    static QByteArray header(const Headers &headers, const QByteArray &name)
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    void answer(const Asked &asked, QHttpServerResponder &responder)
    {
        --m_open;
        const QString &name = asked.name;
        if (m_failing) {
            responder.write(*m_failing);
            return;
        }
        if (const auto redirect = m_redirects.constFind(name); redirect != m_redirects.cend()) {
            responder.write({{"Location", redirect->toUtf8()}}, QHttpServerResponder::StatusCode::Found);
            return;
        }
        const auto file = m_files.constFind(name);
        if (file == m_files.cend()) {
            responder.write(QHttpServerResponder::StatusCode::NotFound);
            return;
        }
        const QByteArray etag = header(file->headers, "ETag");
        const QByteArray lastModified = header(file->headers, "Last-Modified");
        const bool unchanged = asked.ifNoneMatch.isEmpty()
            ? !lastModified.isEmpty() && asked.ifModifiedSince == lastModified
            : !etag.isEmpty() && asked.ifNoneMatch == etag;
        if (unchanged) {
            responder.writeStatusLine(QHttpServerResponder::StatusCode::NotModified);
            for (const auto &[key, value] : file->headers)
                responder.writeHeader(key, value);
            responder.writeBody(QByteArray());
            return;
        }
        responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
        responder.writeHeader("Content-Type", file->mimeType);
        for (const auto &[key, value] : file->headers)
            responder.writeHeader(key, value);
        responder.writeHeader("Content-Length", QByteArray::number(file->bytes.size()));
        responder.writeBody(file->bytes);
    }

    QHttpServer m_server;
    quint16 m_port = 0;
    QHash<QString, File> m_files;
    QHash<QString, QString> m_redirects;
    QStringList m_requests;
    bool m_holding = false;
    QStringList m_conditional;
    std::vector<std::pair<Asked, QHttpServerResponder>> m_held;
    std::chrono::milliseconds m_delay{0};
    std::list<std::pair<Asked, QHttpServerResponder>> m_delayed;
    std::optional<QHttpServerResponder::StatusCode> m_failing;
    int m_open = 0;
    int m_mostOpen = 0;
    QObject m_context; // first to go: no delayed answer outlives the server
};

// A hand-written HTTP server on loopback for servers that misbehave; the path
// picks the answer:
//   /valid...            a whole picture (setPicture()), then the connection closes
//   /trickle...          a promised large picture, one byte every half second
//   /endless             a picture body without end and without a length
//   /endless-announced   the same, announced as far larger than any cap
// It counts the requests that are open at once.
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
        m_most = std::max(m_most, int(m_open.size()));

        const QByteArray path = head.split(' ').value(1);
        if (path.startsWith("/valid")) {
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                             + QByteArray::number(m_picture.size()) + "\r\nConnection: close\r\n\r\n" + m_picture);
            socket->disconnectFromHost();
        } else if (path.startsWith("/trickle")) {
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
            auto *timer = new QTimer(socket);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket] { send(socket, "x"); });
            timer->start(std::chrono::milliseconds(500));
        } else if (path.startsWith("/endless")) {
            const QByteArray length = path == "/endless-announced" ? "Content-Length: 1000000000000\r\n" : "";
            send(socket, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n" + length + "Connection: close\r\n\r\n");
            // As fast as the client takes it, a little ahead.
            auto pump = [this, socket] {
                const QByteArray chunk(64 * 1024, 'x');
                while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 256 * 1024)
                    send(socket, chunk);
            };
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, pump);
            pump();
        } else {
            send(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
        }
    }

    void send(QTcpSocket *socket, const QByteArray &bytes)
    {
        m_sent += socket->write(bytes);
    }

    QByteArray m_picture;
    QList<QTcpSocket *> m_open;
    int m_most = 0;
    int m_requests = 0;
    qint64 m_sent = 0;
    QTcpServer m_server; // first to go, with its connections, while the counts still exist
};
