#include "kivo_customerapp/server_app_manager.h"

#include "kivo_customerapp/link/message_reader.h"
#include "kivo_customerapp/link/link_logging.h"
#include "kivo_customerapp/platform/autostart_entry.h"
#include "kivo_customerapp/platform/connection_end_probe.h"
#include "kivo_customerapp/platform/freed_memory.h"
#include "kivo_customerapp/platform/loopback_connect_attempt.h"
#include "kivo_customerapp/platform/loopback_socket.h"
#include "kivo_customerapp/platform/peer_check.h"

#include <QScopedValueRollback>
#include <QTcpSocket>

#include <utility>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// The description of a reset in the error line; the system's own text would
// follow the user's language, the log stays in English.
const QString connectionResetText = u"Connection reset by peer"_s;

} // namespace

ServerAppManager::ServerAppManager(std::unique_ptr<AutostartEntry> autostart, quint16 port,
                                   QObject *parent)
    : QObject(parent)
    , m_autostart(std::move(autostart))
    , m_port(port)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(defaultRetryInterval);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &ServerAppManager::connect);
    m_checkTimer.setInterval(connectionCheckInterval);
    QObject::connect(&m_checkTimer, &QTimer::timeout, this, &ServerAppManager::checkConnection);
    // The data handler notifies once for every message it takes: that is
    // how the connection is known to have served.
    QObject::connect(this, &ServerAppManager::changed, this, [this] {
        if (m_reading) {
            m_messageReceived = true;
            m_endedSinceMessage = false;
        }
    });
}

ServerAppManager::~ServerAppManager()
{
    // The sockets are children and close as they go; their last reports must
    // not reach a manager that is half torn down.
    for (QObject *child : {static_cast<QObject *>(m_socket), static_cast<QObject *>(m_attempt)}) {
        if (child)
            QObject::disconnect(child, nullptr, this, nullptr);
    }
}

void ServerAppManager::connect()
{
    // At most one attempt or one timer is pending at any time.
    if (m_socket || m_attempt)
        return;
    m_retryTimer.stop();
    _connect();
}

// One attempt. The lines reporting its outcome (a refused server, a retry)
// carry this step's name too.
void ServerAppManager::_connect()
{
    qCInfo(lcServerAppManager).noquote() << u"_connect(): Connecting to server on port "_s + QString::number(m_port);
    auto *attempt = new LoopbackConnectAttempt(m_port, this);
    m_attempt = attempt;
    QObject::connect(attempt, &LoopbackConnectAttempt::connected, this,
                     [this, attempt](QTcpSocket *socket) { attemptSucceeded(attempt, socket); });
    QObject::connect(attempt, &LoopbackConnectAttempt::failed, this, [this, attempt] { attemptFailed(attempt); });
    attempt->start();
}

void ServerAppManager::attemptSucceeded(LoopbackConnectAttempt *attempt, QTcpSocket *socket)
{
    if (attempt != m_attempt)
        return;
    m_attempt = nullptr;
    socket->setParent(this);
    attempt->deleteLater();

    // Any local program can take the port first: only a server of this user
    // or of the system may show things (a payment code) to the customer.
    const PeerCheck peer = checkLoopbackServer(m_port, socket->localPort());
    if (!peer.trusted) {
        qCWarning(lcServerAppManager).noquote()
            << u"_connect(): Refused the server on port %1: "_s.arg(m_port) + peer.reason;
        socket->abort();
        socket->deleteLater();
        retryLater();
        return;
    }
    if (!peer.reason.isEmpty()) {
        qCWarning(lcServerAppManager).noquote()
            << u"_connect(): Accepted the server on port %1 without checking its user: "_s.arg(m_port) + peer.reason;
    }

    m_socket = socket;
    ++m_connection;
    m_connectedSince.start();
    m_messageReceived = false;
    m_endProbe = std::make_unique<ConnectionEndProbe>(socket->socketDescriptor());
    m_framer.clear();
    _setupConnection();
    // The first look comes at once: an end between the connect and the
    // handlers is the one most easily missed.
    m_checkTimer.start();
    QMetaObject::invokeMethod(this, &ServerAppManager::checkConnection, Qt::QueuedConnection);
    Q_EMIT changed();
}

void ServerAppManager::attemptFailed(LoopbackConnectAttempt *attempt)
{
    if (attempt != m_attempt)
        return;
    m_attempt = nullptr;
    attempt->deleteLater();
    retryLater();
}

void ServerAppManager::retryLater()
{
    qCWarning(lcServerAppManager).noquote() << u"_connect(): Failed to connect, will retry"_s;
    m_retryTimer.start();
}

void ServerAppManager::_setupConnection()
{
    // Each handler knows its own connection, so that a late report of an
    // earlier one is recognised as such.
    QTcpSocket *socket = m_socket;
    const quint64 connection = m_connection;
    QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] {
        const QScopedValueRollback reading(m_reading, true);
        readAvailable(socket);
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this,
                     [this, socket, connection](QAbstractSocket::SocketError error) {
                         // A look at the socket that found nothing after all is
                         // no end (see checkConnection()).
                         if (error == QAbstractSocket::SocketTimeoutError)
                             return;
                         // Qt reports the peer's close and its reset alike, as this
                         // error followed by disconnected(). A close is the end of
                         // the connection, handled there; a reset is an error.
                         QString description = socket->errorString();
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             if (connection != m_connection || !m_endProbe || !m_endProbe->wasReset())
                                 return;
                             description = connectionResetText;
                         }
                         connectionLost(connection, u"_setupConnection(): Received error from server: "_s + description);
                     });
    // Queued: the end report that closing delivers at once after an error
    // comes after the error handler's new attempt, as a report of the socket
    // layer would.
    QObject::connect(
        socket, &QAbstractSocket::disconnected, this,
        [this, connection] {
            connectionLost(connection, u"_setupConnection(): Server disconnected, will retry connection"_s);
        },
        Qt::QueuedConnection);
}

void ServerAppManager::connectionLost(quint64 connection, const QString &logLine)
{
    qCWarning(lcServerAppManager).noquote() << logLine;
    // A report of a connection that is no longer current changes nothing.
    if (!m_socket || connection != m_connection)
        return;
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    m_checkTimer.stop();
    m_framer.clear();
    m_endProbe.reset();
    socket->abort();
    socket->deleteLater();
    Q_EMIT changed();

    // The first end is answered at once. A connection that then ends again
    // soon, without a message, counts as a failed attempt: its server
    // accepts and closes (or resets) every connection.
    const bool brief = !m_messageReceived && m_connectedSince.elapsed() < briefConnection.count();
    const bool failed = brief && m_endedSinceMessage;
    m_endedSinceMessage = true;
    if (failed)
        retryLater();
    else
        connect();
}

void ServerAppManager::checkConnection()
{
    QTcpSocket *socket = m_socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState
        || !loopback_socket::hasNews(socket->socketDescriptor()))
        return;
    // Qt reads now what its notification would have made it read: the data
    // (readyRead), the peer's close or the error, each reported to the
    // handlers as usual. It does not wait: the socket has news.
    socket->waitForReadyRead(0);
}

void ServerAppManager::readAvailable(QTcpSocket *socket)
{
    if (socket != m_socket)
        return;
    m_framer.append(socket->readAll());
    bool largeDropped = false;
    while (const std::optional<MessageFramer::Frame> frame = m_framer.next()) {
        const bool large = frame->kind == MessageFramer::Frame::Kind::Oversized
                        || frame->bytes.size() >= largeMessageSize;
        if (!handleFrame(*frame) && large)
            largeDropped = true;
    }
    // A large message that did not become the current one is all freed by
    // now. The current one is let go by the shell once its screen is gone.
    if (largeDropped)
        returnFreedMemory();
}

bool ServerAppManager::handleFrame(const MessageFramer::Frame &frame)
{
    MessageReading result;
    if (frame.kind == MessageFramer::Frame::Kind::Oversized)
        result.failure = u"message larger than %1 bytes"_s.arg(m_framer.maximumValueSize());
    else
        result = readMessage(frame.bytes);
    if (!result.message) {
        qCWarning(lcServerAppManager).noquote()
            << u"_setupConnection(): Failed to parse message from server: "_s + result.failure;
        return false;
    }

    CustomerDisplayMessage &message = *result.message;
    qCInfo(lcServerAppManager).noquote()
        << u"_setupConnection(): Received message from server: "_s + QString::fromStdString(message.toString());
    if (message.state == CustomerDisplayState::unknown) {
        m_appLanguage = message.appLanguage.value_or(AppLanguage::Deutsch);
        if (const std::optional<bool> wanted = message.autostart) {
            // Runs on its own; this handler does not wait for it.
            QMetaObject::invokeMethod(this, [this, wanted = *wanted] { reconcileAutostart(wanted); },
                                      Qt::QueuedConnection);
        }
        Q_EMIT changed();
        return false;
    }
    m_currentState = message.state;
    m_currentMessage = std::make_shared<const CustomerDisplayMessage>(std::move(message));
    m_currentMessageSize = frame.bytes.size();
    Q_EMIT changed();
    return true;
}

void ServerAppManager::reconcileAutostart(bool wanted)
{
    if (!m_autostart || m_autostart->applicationName().isEmpty()) {
        qCInfo(lcServerAppManager).noquote() << u"_setupConnection(): No application name, autostart left unchanged"_s;
        return;
    }
    // A failed check ends the reconciliation silently; an entry that already
    // agrees is not written.
    const std::optional<bool> present = m_autostart->isPresent();
    if (!present || *present == wanted)
        return;
    // The outcome of the change is not looked at: the line says what was asked.
    if (wanted) {
        m_autostart->store();
        qCInfo(lcServerAppManager).noquote() << u"_setupConnection(): Autostart enabled"_s;
    } else {
        m_autostart->remove();
        qCInfo(lcServerAppManager).noquote() << u"_setupConnection(): Autostart disabled"_s;
    }
}
