#include "kivo_customerapp/platform/single_instance_guard.h"

#include "kivo_customerapp/platform/first_instance_lock.h"
#include "kivo_customerapp/platform/foreground_hand_over.h"
#include "kivo_customerapp/platform/single_instance_logging.h"
#include "kivo_json/src/json_parse.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <exception>
#include <string_view>

using namespace kivo_json;
using namespace Qt::StringLiterals;

namespace {

// How long a later start keeps trying to reach a first instance that has
// taken the lock but is not listening yet.
constexpr int handOverPatienceMs = 2000;
constexpr int ioTimeoutMs = 1000;

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    // Stop listening before the lock goes (the server, a child, would outlive
    // it): a start that takes the lock next must not find this one's channel.
    if (m_server)
        m_server->close();
}

SingleInstanceGuard::Claim SingleInstanceGuard::claim(const QStringList &arguments)
{
    FirstInstanceClaim decision = claimFirstInstance(m_id);
    m_serverName = decision.serverName;
    switch (decision.outcome) {
    case FirstInstanceClaim::Outcome::taken:
        m_lock = std::move(decision.lock);
        _listen();
        return Claim::firstInstance;
    case FirstInstanceClaim::Outcome::heldByAnother:
        return _handOver(arguments) ? Claim::handedOver : Claim::notHandedOver;
    case FirstInstanceClaim::Outcome::failed:
        break;
    }
    m_errorString = decision.errorString;
    return Claim::failed;
}

bool SingleInstanceGuard::isListening() const
{
    return m_server && m_server->isListening();
}

QByteArray SingleInstanceGuard::handOverMessage(const QStringList &arguments)
{
    nlohmann::json list = nlohmann::json::array();
    for (const QString &argument : arguments)
        list.push_back(argument.toStdString());
    const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<QStringList> SingleInstanceGuard::readHandOver(const QByteArray &message, QString *failure)
{
    // Bounded in depth before anything is built: the elements' text form
    // below walks each of them recursively.
    Json value;
    try {
        value = parseJson(std::string_view(message.constData(), std::size_t(message.size())));
    } catch (const JsonDepthError &error) {
        if (failure)
            *failure = QString::fromUtf8(error.what());
        return std::nullopt;
    } catch (const std::exception &) {
        value = Json();
    }
    if (!value.is_array()) {
        if (failure)
            *failure = u"not a JSON array"_s;
        return std::nullopt;
    }
    QStringList arguments;
    arguments.reserve(qsizetype(value.size()));
    for (const Json &element : value) {
        const std::string text = element.is_string() ? element.get<std::string>() : element.dump();
        arguments.append(QString::fromStdString(text));
    }
    return arguments;
}

void SingleInstanceGuard::_listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket file of that name is a leftover of a
    // crashed instance.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        qCWarning(lcSingleInstance).noquote()
            << "_listen(): Cannot receive later starts:" << m_server->errorString();
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::_accept);
}

void SingleInstanceGuard::_accept()
{
    while (QLocalSocket *client = m_server->nextPendingConnection()) {
        m_received.insert(client, {});
        connect(client, &QLocalSocket::readyRead, this, [this, client] { _read(client); });
        // A client goes once its connection has ended, not before: the
        // confirmation must be written out first.
        connect(client, &QLocalSocket::disconnected, this, [this, client] {
            _finish(client);
            client->deleteLater();
        });
        // Data may have arrived, or the client gone, before we connected.
        _read(client);
        if (client->state() == QLocalSocket::UnconnectedState) {
            _finish(client);
            client->deleteLater();
        }
    }
}

void SingleInstanceGuard::_read(QLocalSocket *client)
{
    const auto it = m_received.find(client);
    if (it == m_received.end())
        return;
    if (it->size() + client->bytesAvailable() > maxHandOverBytes) {
        qCWarning(lcSingleInstance) << "_read(): Dropped a hand-over larger than" << maxHandOverBytes << "bytes";
        m_received.erase(it);
        client->abort();
        client->deleteLater();
        return;
    }
    it->append(client->readAll());
    // A whole line is the whole hand-over: take it, confirm it if it could
    // be read, and close the connection.
    if (const qsizetype end = it->indexOf('\n'); end >= 0) {
        const QByteArray message = it->left(end);
        m_received.erase(it);
        const std::optional<QStringList> arguments = _take(message);
        if (arguments)
            client->write(confirmation);
        client->disconnectFromServer();
        if (arguments)
            Q_EMIT secondStart(*arguments);
    }
}

void SingleInstanceGuard::_finish(QLocalSocket *client)
{
    _read(client);
    const auto it = m_received.find(client);
    if (it == m_received.end())
        return;
    // Closed without a line end: what came is all there is, and nobody
    // waits for a confirmation any more.
    const QByteArray message = *it;
    m_received.erase(it);
    if (const std::optional<QStringList> arguments = _take(message))
        Q_EMIT secondStart(*arguments);
}

std::optional<QStringList> SingleInstanceGuard::_take(const QByteArray &message)
{
    QString failure;
    std::optional<QStringList> arguments = readHandOver(message, &failure);
    if (!arguments)
        qCWarning(lcSingleInstance).noquote() << u"_take(): Dropped a hand-over: "_s + failure;
    return arguments;
}

bool SingleInstanceGuard::_handOver(const QStringList &arguments)
{
    const QByteArray message = handOverMessage(arguments);
    QLocalSocket socket;
    const QDeadlineTimer patience(handOverPatienceMs);
    while (true) {
        socket.connectToServer(m_serverName, QIODevice::ReadWrite);
        if (socket.waitForConnected(ioTimeoutMs))
            break;
        if (patience.hasExpired()) {
            m_errorString = u"cannot reach it: "_s + socket.errorString();
            return false;
        }
        // The first instance holds the lock but may not be listening yet.
        QThread::msleep(50);
    }
    allowRunningInstanceToTakeForeground(socket);
    // One line; the running instance answers once it has taken it. Until
    // then the connection stays: a Windows pipe closed by the writer may give
    // its reader nothing of what was not read yet.
    socket.write(message + '\n');
    socket.waitForBytesWritten(ioTimeoutMs);
    const QDeadlineTimer deadline(m_confirmationPatience);
    QByteArray answer;
    while (true) {
        // Bounded: nothing but the confirmation is of interest.
        answer += socket.read(confirmation.size() - answer.size());
        if (answer.size() == confirmation.size() || socket.state() != QLocalSocket::ConnectedState
            || deadline.hasExpired())
            break;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    socket.abort();
    if (answer == confirmation)
        return true;
    m_errorString = deadline.hasExpired()
        ? u"it did not confirm them within %1 s"_s.arg(m_confirmationPatience.count() / 1000.0)
        : u"it closed the connection without confirming them"_s;
    return false;
}
