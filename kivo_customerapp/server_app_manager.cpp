#include "kivo_customerapp/server_app_manager.h"

#include "kivo_customerapp/message_reader.h"
#include "kivo_customerapp/platform/autostart_entry.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcServerAppManager, "ServerAppManager", QtInfoMsg)

ServerAppManager::ServerAppManager(std::unique_ptr<AutostartEntry> autostart, quint16 port,
                                   QObject *parent)
    : QObject(parent)
    , m_autostart(std::move(autostart))
    , m_port(port)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryInterval);
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, &ServerAppManager::connect);
}

ServerAppManager::~ServerAppManager()
{
    // The sockets are children and close as they go; their last reports must
    // not reach a manager that is half torn down.
    for (QTcpSocket *socket : {m_socket, m_attempt}) {
        if (socket)
            QObject::disconnect(socket, nullptr, this, nullptr);
    }
}

void ServerAppManager::connect()
{
    // At most one attempt or one timer is pending at any time.
    if (m_socket || m_attempt)
        return;
    m_retryTimer.stop();

    qCInfo(lcServerAppManager).noquote() << u"_connect(): Connecting to server on port "_s + QString::number(m_port);
    auto *attempt = new QTcpSocket(this);
    m_attempt = attempt;
    QObject::connect(attempt, &QTcpSocket::connected, this, [this, attempt] { attemptSucceeded(attempt); });
    QObject::connect(attempt, &QTcpSocket::errorOccurred, this, [this, attempt] { attemptFailed(attempt); });
    attempt->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port);
}

void ServerAppManager::attemptSucceeded(QTcpSocket *attempt)
{
    if (attempt != m_attempt)
        return;
    QObject::disconnect(attempt, nullptr, this, nullptr);
    m_attempt = nullptr;
    m_socket = attempt;
    m_framer.clear();
    _setupConnection();
    Q_EMIT changed();
}

void ServerAppManager::attemptFailed(QTcpSocket *attempt)
{
    if (attempt != m_attempt)
        return;
    QObject::disconnect(attempt, nullptr, this, nullptr);
    m_attempt = nullptr;
    attempt->abort();
    attempt->deleteLater();
    qCWarning(lcServerAppManager).noquote() << u"_connect(): Failed to connect, will retry"_s;
    m_retryTimer.start();
}

void ServerAppManager::_setupConnection()
{
    // Each handler knows its own connection, so that a late report of an
    // earlier one is recognised as such.
    QTcpSocket *socket = m_socket;
    QObject::connect(socket, &QIODevice::readyRead, this, [this, socket] { readAvailable(socket); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this,
                     [this, socket](QAbstractSocket::SocketError error) {
                         // Qt reports the peer's close, orderly or by reset, as this
                         // error followed by disconnected(): that is the end of the
                         // connection, handled there.
                         if (error == QAbstractSocket::RemoteHostClosedError)
                             return;
                         connectionLost(socket, u"_setupConnection(): Received error from server: "_s
                                                    + socket->errorString());
                     });
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        connectionLost(socket, u"_setupConnection(): Server disconnected, will retry connection"_s);
    });
}

void ServerAppManager::connectionLost(QTcpSocket *socket, const QString &logLine)
{
    qCWarning(lcServerAppManager).noquote() << logLine;
    // A report of a connection that is no longer current changes nothing.
    if (!m_socket || socket != m_socket)
        return;
    m_socket = nullptr;
    m_framer.clear();
    // Closing may report the end of this connection at once; it finds it
    // no longer current.
    socket->abort();
    socket->deleteLater();
    Q_EMIT changed();
    connect();
}

void ServerAppManager::readAvailable(QTcpSocket *socket)
{
    if (socket != m_socket)
        return;
    m_framer.append(socket->readAll());
    while (const std::optional<MessageFramer::Frame> frame = m_framer.next())
        handleFrame(*frame);
}

void ServerAppManager::handleFrame(const MessageFramer::Frame &frame)
{
    MessageReading result;
    if (frame.kind == MessageFramer::Frame::Kind::Oversized)
        result.failure = u"message larger than %1 bytes"_s.arg(m_framer.maximumValueSize());
    else
        result = readMessage(frame.bytes);
    if (!result.message) {
        qCWarning(lcServerAppManager).noquote()
            << u"_setupConnection(): Failed to parse message from server: "_s + result.failure;
        return;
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
    } else {
        m_currentState = message.state;
        m_currentMessage = std::move(message);
    }
    Q_EMIT changed();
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
