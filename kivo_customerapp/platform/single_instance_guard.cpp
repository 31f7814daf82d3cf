#include "kivo_customerapp/platform/single_instance_guard.h"

#include "kivo_customerapp/platform/foreground_hand_over.h"
#include "kivo_json/src/json_parse.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <exception>
#include <string_view>

using namespace kivo_json;
using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcSingleInstance, "SingleInstanceGuard")

namespace {

// How long a later start keeps trying to reach a first instance that has
// taken the lock but is not listening yet.
constexpr int handOverPatienceMs = 2000;
constexpr int ioTimeoutMs = 1000;

QString userScopedServerName(const QString &id, const QString &userDirectory)
{
#ifdef Q_OS_WIN
    // Pipe names are global on Windows: tell users apart by a digest of
    // their own directory. The server's access option keeps others out.
    const QByteArray digest = QCryptographicHash::hash(userDirectory.toUtf8(), QCryptographicHash::Sha256);
    return id + u'-' + QString::fromLatin1(digest.toHex().left(16));
#else
    // A socket inside the user's private (0700) runtime directory: no other
    // user can reach it or occupy its name first.
    return QDir(userDirectory).filePath(id);
#endif
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString &id, QObject *parent)
    : QObject(parent)
    , m_id(id)
{
}

SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard::Claim SingleInstanceGuard::claim(const QStringList &arguments)
{
    const QString runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDirectory.isEmpty() || !QDir(runtimeDirectory).exists()) {
        m_errorString = QStringLiteral("no private runtime directory for the current user");
        return Claim::failed;
    }
    m_serverName = userScopedServerName(m_id, runtimeDirectory);

    // The lock file decides: creating it is atomic, and a lock left behind by
    // a crashed instance is recognised as stale by its dead process id.
    m_lock = std::make_unique<QLockFile>(QDir(runtimeDirectory).filePath(m_id + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        _listen();
        return Claim::firstInstance;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        m_lock.reset();
        _handOver(arguments);
        return Claim::handedOver;
    }

    m_errorString = m_lock->error() == QLockFile::PermissionError
        ? QStringLiteral("cannot create the lock file in %1").arg(runtimeDirectory)
        : QStringLiteral("cannot lock %1").arg(m_lock->fileName());
    m_lock.reset();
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
        connect(client, &QLocalSocket::disconnected, this, [this, client] { _finish(client); });
        // Data may have arrived, or the client gone, before we connected.
        _read(client);
        if (client->state() == QLocalSocket::UnconnectedState)
            _finish(client);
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
}

void SingleInstanceGuard::_finish(QLocalSocket *client)
{
    _read(client);
    const auto it = m_received.find(client);
    if (it == m_received.end())
        return;
    const QByteArray message = *it;
    m_received.erase(it);
    client->deleteLater();

    QString failure;
    if (const std::optional<QStringList> arguments = readHandOver(message, &failure))
        Q_EMIT secondStart(*arguments);
    else
        qCWarning(lcSingleInstance).noquote() << u"_finish(): Dropped a hand-over: "_s + failure;
}

void SingleInstanceGuard::_handOver(const QStringList &arguments) const
{
    const QByteArray message = handOverMessage(arguments);
    QLocalSocket socket;
    const QDeadlineTimer patience(handOverPatienceMs);
    while (true) {
        socket.connectToServer(m_serverName, QIODevice::WriteOnly);
        if (socket.waitForConnected(ioTimeoutMs))
            break;
        if (patience.hasExpired()) {
            qCWarning(lcSingleInstance).noquote()
                << "_handOver(): Cannot reach the running instance:" << socket.errorString();
            return;
        }
        // The first instance holds the lock but may not be listening yet.
        QThread::msleep(50);
    }
    allowRunningInstanceToTakeForeground(socket);
    socket.write(message);
    socket.waitForBytesWritten(ioTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(ioTimeoutMs);
}
