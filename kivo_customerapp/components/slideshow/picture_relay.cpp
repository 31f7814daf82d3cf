#include "kivo_customerapp/components/slideshow/picture_relay.h"

#include "kivo_customerapp/components/slideshow/relay_heads.h"
#include "kivo_customerapp/components/slideshow/slideshow_logging.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <array>
#include <utility>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// A socket holds no more than this unread; the rest waits in the system,
// which slows the peer down.
constexpr qint64 socketBuffer = 64 * 1024;

// Reason phrases of our own stay short, whatever error text goes into them.
constexpr qsizetype reasonLimit = 200;

QString randomToken()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

// Printable ASCII only, cut short: a reason phrase goes into a status line.
QByteArray reasonPhrase(const QString &text)
{
    QByteArray phrase;
    for (const QChar c : text) {
        if (phrase.size() >= reasonLimit)
            break;
        phrase += c.unicode() >= 0x20 && c.unicode() < 0x7f ? char(c.unicode()) : '?';
    }
    return phrase.trimmed().isEmpty() ? QByteArray("Bad Gateway") : phrase.trimmed();
}

struct Settings
{
    PictureRelay::Limits limits;
    QByteArray credentials; // "user:password" in base64, as Basic sends them
};

// One client connection and the server connection made for its request.
class RelayConnection : public QObject
{
public:
    RelayConnection(QTcpSocket *client, const Settings &settings, QObject *parent);

private:
    enum class Phase {
        request,    // reading the client's request head
        connecting, // to the server
        answerHead, // reading the server's status line and headers
        body,       // piping the server's bytes to the client
        closing,    // the client's last bytes on their way, then the end
    };

    void _onClientData();
    void _handleRequest(const QByteArray &head);
    void _connect(const QString &host, quint16 port, const QByteArray &request);
    void _onServerData();
    // The server's answers so far: false once the connection is given up.
    bool _readAnswerHeads();
    void _onServerError();
    void _pipe();
    void _onDeadline();
    // Answers the client with `status` alone and ends the connection.
    void _answer(int status, const QByteArray &reason, const QByteArray &headers = {});
    void _close();

    const Settings m_settings;
    QTcpSocket *m_client;
    QTcpSocket *m_server = nullptr;
    QTimer m_deadline;
    Phase m_phase = Phase::request;
    QByteArray m_buffer; // the head being read
    HeadScanner m_scanner; // of the request's head, then of each answer's
    int m_interim = 0;
    bool m_serverDone = false;
    bool m_closed = false;
};

RelayConnection::RelayConnection(QTcpSocket *client, const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_client(client)
{
    m_client->setParent(this);
    m_client->setReadBufferSize(socketBuffer);
    connect(m_client, &QTcpSocket::readyRead, this, &RelayConnection::_onClientData);
    connect(m_client, &QTcpSocket::bytesWritten, this, &RelayConnection::_pipe);
    connect(m_client, &QTcpSocket::disconnected, this, &RelayConnection::_close);
    connect(m_client, &QTcpSocket::errorOccurred, this, [this] {
        if (m_client->state() != QAbstractSocket::ConnectedState)
            _close();
    });
    // A request head too slow is closed like one too large.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RelayConnection::_onDeadline);
    m_deadline.start(m_settings.limits.headerDeadline);
    _onClientData();
}

void RelayConnection::_onClientData()
{
    if (m_phase != Phase::request) {
        m_client->skip(m_client->bytesAvailable()); // one request a connection
        return;
    }
    const qint64 limit = m_settings.limits.headBytes;
    for (;;) {
        const qsizetype end = m_scanner.end(m_buffer);
        if (end > limit || (end < 0 && m_buffer.size() > limit)) {
            qCDebug(lcImageCache).noquote() << u"_onClientData(): Closed a request whose head is larger than %1 bytes"_s.arg(limit);
            _close();
            return;
        }
        if (end >= 0) {
            // Whatever follows the head is no part of a request we relay.
            const QByteArray head = m_buffer.left(end);
            m_buffer.clear();
            _handleRequest(head);
            return;
        }
        const QByteArray more = m_client->read(limit + 1 - m_buffer.size());
        if (more.isEmpty())
            return;
        m_buffer += more;
    }
}

void RelayConnection::_handleRequest(const QByteArray &head)
{
    const auto reading = readRelayRequest(head, m_settings.credentials);
    if (const auto *refusal = std::get_if<RelayRefusal>(&reading)) {
        if (!refusal->note.isEmpty())
            qCDebug(lcImageCache).noquote() << u"_handleRequest(): "_s + refusal->note;
        _answer(refusal->status, refusal->reason, refusal->headers);
        return;
    }
    const auto &request = std::get<RelayedRequest>(reading);
    _connect(request.host, request.port, request.head);
}

void RelayConnection::_connect(const QString &host, quint16 port, const QByteArray &request)
{
    m_phase = Phase::connecting;
    m_deadline.start(m_settings.limits.headerDeadline);
    m_server = new QTcpSocket(this);
    m_server->setProxy(QNetworkProxy::NoProxy); // this is the proxy
    m_server->setReadBufferSize(socketBuffer);
    connect(m_server, &QTcpSocket::connected, this, [this, request] {
        m_phase = Phase::answerHead;
        m_server->write(request);
    });
    connect(m_server, &QTcpSocket::readyRead, this, &RelayConnection::_onServerData);
    connect(m_server, &QTcpSocket::errorOccurred, this, &RelayConnection::_onServerError);
    connect(m_server, &QTcpSocket::disconnected, this, [this] {
        m_serverDone = true;
        _onServerError();
    });
    m_server->connectToHost(host, port);
}

void RelayConnection::_onServerData()
{
    if (m_phase == Phase::answerHead && !_readAnswerHeads())
        return;
    _pipe();
}

bool RelayConnection::_readAnswerHeads()
{
    const qint64 limit = m_settings.limits.headBytes;
    for (;;) {
        const qsizetype end = m_scanner.end(m_buffer);
        if (end > limit || (end < 0 && m_buffer.size() > limit)) {
            _answer(502, "Headers larger than " + QByteArray::number(limit) + " bytes");
            return false;
        }
        if (end < 0) {
            const QByteArray more = m_server->read(limit + 1 - m_buffer.size());
            if (more.isEmpty())
                return true;
            m_buffer += more;
            continue;
        }

        const auto reading = readRelayAnswer(m_buffer.left(end));
        m_buffer.remove(0, end);
        if (std::holds_alternative<MalformedAnswer>(reading)) {
            _answer(502, "Malformed or unexpected answer from the server");
            return false;
        }
        if (std::holds_alternative<InterimAnswer>(reading)) {
            if (++m_interim > m_settings.limits.interimAnswers) {
                _answer(502, "More than " + QByteArray::number(m_settings.limits.interimAnswers) + " interim answers");
                return false;
            }
            continue;
        }
        m_deadline.stop();
        m_phase = Phase::body;
        m_client->write(std::get<ForwardedAnswer>(reading).head);
        m_client->write(std::exchange(m_buffer, {})); // the body's first bytes
        return true;
    }
}

void RelayConnection::_onServerError()
{
    if (m_closed || !m_server)
        return;
    switch (m_phase) {
    case Phase::request:
    case Phase::closing:
        return;
    case Phase::connecting:
        if (m_server->error() == QAbstractSocket::SocketTimeoutError)
            _answer(504, reasonPhrase(m_server->errorString()));
        else
            _answer(502, reasonPhrase(m_server->errorString()));
        return;
    case Phase::answerHead:
        // What came before the close is read first.
        if (!_readAnswerHeads())
            return;
        if (m_phase == Phase::answerHead) {
            if (m_serverDone || m_server->state() != QAbstractSocket::ConnectedState)
                _answer(502, "Closed before a complete answer: " + reasonPhrase(m_server->errorString()));
            return;
        }
        _pipe();
        return;
    case Phase::body:
        if (m_server->state() != QAbstractSocket::ConnectedState)
            m_serverDone = true;
        _pipe();
        return;
    }
}

void RelayConnection::_pipe()
{
    if (m_phase != Phase::body || m_closed)
        return;
    // The server is read only while little waits for the client: the rest
    // stays with the server, however much it sends.
    const qint64 pending = m_settings.limits.pendingBytes;
    while (m_server->bytesAvailable() > 0 && m_client->bytesToWrite() < pending) {
        const QByteArray chunk = m_server->read(std::min(socketBuffer, pending - m_client->bytesToWrite()));
        if (chunk.isEmpty())
            break;
        m_client->write(chunk);
    }
    if (m_serverDone && m_server->bytesAvailable() == 0) {
        m_phase = Phase::closing;
        m_client->disconnectFromHost(); // once the last bytes are out
    }
}

void RelayConnection::_onDeadline()
{
    const QString seconds = secondsText(m_settings.limits.headerDeadline);
    switch (m_phase) {
    case Phase::request:
        qCDebug(lcImageCache).noquote() << u"_onDeadline(): Closed a request whose head took longer than %1 s"_s.arg(seconds);
        _close();
        return;
    case Phase::connecting:
        _answer(504, "No connection within " + seconds.toLatin1() + " s");
        return;
    case Phase::answerHead:
        _answer(504, "No complete headers within " + seconds.toLatin1() + " s");
        return;
    case Phase::body:
    case Phase::closing:
        return;
    }
}

void RelayConnection::_answer(int status, const QByteArray &reason, const QByteArray &headers)
{
    // The server's connection ends at once, whatever it still sends.
    if (m_server) {
        m_server->disconnect(this);
        m_server->abort();
    }
    m_deadline.stop();
    m_phase = Phase::closing;
    // Proxy-Status marks the answer as the relay's own, not the server's
    // (a server's own Proxy- headers are dropped on the way).
    m_client->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + headers
                    + "Proxy-Status: picture-relay\r\nContent-Length: 0\r\nConnection: close\r\n"
                      "Proxy-Connection: close\r\n\r\n");
    m_client->disconnectFromHost();
}

void RelayConnection::_close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_deadline.stop();
    // Either side gone ends the other.
    if (m_server) {
        m_server->disconnect(this);
        m_server->abort();
    }
    m_client->disconnect(this);
    m_client->abort();
    deleteLater();
}

} // namespace

// Takes the connections on the relay's thread.
class RelayListener : public QObject
{
public:
    RelayListener(const Settings &settings, std::atomic<int> &open)
        : m_settings(settings)
        , m_open(open)
        , m_server(new QTcpServer(this))
    {
        connect(m_server, &QTcpServer::newConnection, this, &RelayListener::_accept);
    }

    // The port, or 0 with errorString().
    quint16 listen()
    {
        m_server->setProxy(QNetworkProxy::NoProxy);
        return m_server->listen(QHostAddress::LocalHost, 0) ? m_server->serverPort() : 0;
    }
    QString errorString() const { return m_server->errorString(); }

private:
    void _accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            // Each connection holds buffers: their number is bounded too.
            if (m_open >= m_settings.limits.connections) {
                qCDebug(lcImageCache).noquote()
                    << u"_accept(): Closed a connection, %1 are open"_s.arg(m_settings.limits.connections);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            ++m_open;
            auto *connection = new RelayConnection(socket, m_settings, this);
            connect(connection, &QObject::destroyed, this, [this] { --m_open; });
        }
    }

    const Settings m_settings;
    QTcpServer *m_server;
    std::atomic<int> &m_open; // read by the relay's owner on its thread
};

PictureRelay::PictureRelay(const Limits &limits)
    : m_user(randomToken())
    , m_password(randomToken())
{
    const Settings settings{limits, (m_user + u':' + m_password).toLatin1().toBase64()};
    m_listener = new RelayListener(settings, m_openConnections);
    m_listener->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.setObjectName(u"PictureRelay"_s);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_listener,
        [this] {
            m_port = m_listener->listen();
            if (m_port == 0)
                m_error = m_listener->errorString();
        },
        Qt::BlockingQueuedConnection);
}

PictureRelay::~PictureRelay()
{
    // The connections close with the listener, on the relay's thread.
    m_thread.quit();
    m_thread.wait();
}

QNetworkProxy PictureRelay::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, m_port, m_user, m_password);
}
