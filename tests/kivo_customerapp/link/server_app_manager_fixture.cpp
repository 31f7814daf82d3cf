#include "tests/kivo_customerapp/link/server_app_manager_fixture.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

const QString connecting = u"ServerAppManager: _connect(): Connecting to server on port %1"_s;
const QString failedToConnect = u"ServerAppManager: _connect(): Failed to connect, will retry"_s;
const QString serverDisconnected = u"ServerAppManager: _setupConnection(): Server disconnected, will retry connection"_s;
const QString receivedError = u"ServerAppManager: _setupConnection(): Received error from server: "_s;
const QString received = u"ServerAppManager: _setupConnection(): Received message from server: "_s;
const QString failedToParse = u"ServerAppManager: _setupConnection(): Failed to parse message from server: "_s;

QByteArray displayMessage(const char *state, const char *storeName)
{
    return QByteArray(R"({"state":")") + state
        + R"(","update_basket_payload":{"basket":{"loyaltySystem":{"points":{}}},)"
          R"("order":{"amount":{"includes":{"shipping":{},"tip":{},"donation":{},"paymentFee":{}}}},)"
          R"("store":{"name":")" + storeName + R"("}}})";
}

QByteArray configMessage(const char *code, const char *country, bool autostart)
{
    return QByteArray(R"({"state":"unknown","app_language_code":")") + code + R"(","app_language_country":")"
        + country + R"(","autostart":)" + (autostart ? "true" : "false") + "}";
}

QString storeName(const ServerAppManager &manager)
{
    const auto &message = manager.currentMessage();
    return message && message->updateBasketPayload
        ? QString::fromStdString(message->updateBasketPayload->store.name) : QString();
}

QString state(const ServerAppManager &manager)
{
    const std::string_view name = customerDisplayStateName(manager.currentState());
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

void resetConnection(QTcpSocket *peer)
{
    // Lingering for no time makes the close a reset.
    const linger abortive{1, 0};
#ifdef Q_OS_WIN
    const auto socket = SOCKET(peer->socketDescriptor());
#else
    const auto socket = int(peer->socketDescriptor());
#endif
    const int lingering =
        ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive), sizeof abortive);
    // Ended in any case, so that a failure here is not followed by a
    // connection the test still holds open.
    peer->abort();
    QCOMPARE(lingering, 0);
}

void ServerAppManagerFixture::setUpLink()
{
    // The tests wait for the link's lines and compare their whole sequence.
    m_log = std::make_unique<LogCapture>("ServerAppManager");
    // Under Wine, which names no owner for the test server's sockets, every
    // connection is accepted with this notice; the tests here are about the
    // other lines (the notice has a test of the Win32 layer).
    m_log->ignore(u"without checking its user"_s);
    m_server = std::make_unique<QTcpServer>();
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
}

void ServerAppManagerFixture::tearDownLink()
{
    m_changed.reset();
    m_manager.reset();
    m_autostart = nullptr;
    m_peer = nullptr;
    m_server.reset();
    m_log.reset();
}

void ServerAppManagerFixture::startConnected()
{
    auto autostart = std::make_unique<FakeAutostartEntry>();
    autostart->configure(u"KIVO Customer Display"_s, u"/opt/kivo/kivo_customerapp"_s);
    m_autostart = autostart.get();
    m_manager = std::make_unique<ServerAppManager>(std::move(autostart), m_server->serverPort());
    m_changed = std::make_unique<QSignalSpy>(m_manager.get(), &ServerAppManager::changed);
    m_manager->connect();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), timeoutMs);
    m_peer = m_server->nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isConnected(), timeoutMs);
    QCOMPARE(m_changed->count(), 1);
    m_changed->clear();
    m_log->clear();
}

void ServerAppManagerFixture::send(const QByteArray &bytes)
{
    m_peer->write(bytes);
    m_peer->flush();
}

void ServerAppManagerFixture::checkReconnectsAtOnce(const ConnectionEnd &end, QStringList lines)
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    send(displayMessage("displayOrderInfo", "Before"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    const QTcpSocket *firstSocket = m_manager->socket();
    m_log->clear();

    end(m_peer);

    // The end, at once a new attempt without waiting for the timer, and the
    // new connection.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isConnected(), timeoutMs);
    for (QString &line : lines)
        line.replace(u"%1"_s, QString::number(m_server->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->lines(), lines, timeoutMs);
    QVERIFY(m_manager->socket() != firstSocket);
    QCOMPARE(m_changed->count(), 3); // message, disconnected, connected again

    // The last display message survives the loss.
    QCOMPARE(state(*m_manager), u"displayOrderInfo"_s);
    QCOMPARE(storeName(*m_manager), u"Before"_s);

    // The new connection reads messages as the first did.
    m_peer = m_server->nextPendingConnection();
    send(displayMessage("startPayment", "After"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 4, timeoutMs);
    QCOMPARE(storeName(*m_manager), u"After"_s);
}

void ServerAppManagerFixture::checkThrottles(const ConnectionEnd &end)
{
    QObject server;
    int connections = 0;
    QObject::connect(m_server.get(), &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *peer = m_server->nextPendingConnection()) {
            ++connections;
            end(peer);
        }
    });
    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), m_server->serverPort());
    // Longer than the test: an attempt after the failed one would be the
    // link's own doing, not the timer's.
    manager.setRetryInterval(std::chrono::minutes(10));
    manager.connect();

    // The first end is answered at once; the second, as brief, counts as a
    // failed attempt and waits for the timer. Without the rule the link would
    // go on connecting hundreds of times a second.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(failedToConnect) >= 1, timeoutMs);
    QTest::qWait(500);
    const QString attempt = connecting.arg(m_server->serverPort());
    QVERIFY2(connections == 2 && m_log->count(attempt) == 2 && m_log->count(failedToConnect) == 1,
             qPrintable(u"%1 connections, log:\n"_s.arg(connections) + m_log->lines().mid(0, 30).join(u'\n')));
}
