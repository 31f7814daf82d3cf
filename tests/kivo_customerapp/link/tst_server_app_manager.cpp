/*
 * Runs a ServerAppManager against a QTcpServer on loopback and checks what the link shows to the
 * outside: log lines, changed() signals, the current message and the language. Most tests let
 * startConnected() build the manager, then write bytes on the server side with send() and wait
 * with QTRY macros, which keep the event loop turning for both ends. After startConnected() they
 * ask currentTestFailed(), because a failed check inside a helper leaves only the helper. Tests of
 * retries, of crashing peers and of the first connect() build their own manager, since they need
 * it before it connects or with another retry interval.
 */
#include "kivo_customerapp/server_app_manager.h"
#include "tests/kivo_customerapp/link/server_app_manager_fixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <optional>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

AppLanguage::Value language(const ServerAppManager &manager)
{
    return manager.appLanguage();
}

QByteArray testData(const QString &name)
{
    QFile file(QStringLiteral(KIVO_TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(file.fileName()));
    return file.readAll();
}

// A port on which nobody listens right now.
quint16 freePort()
{
    // listen() without a port lets the system choose one. The number is read while the probe still
    // listens; its destructor then frees the port, so an attempt on it is refused until a test
    // listens there itself.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("cannot listen on loopback");
    return probe.serverPort();
}

// What a peer does before it ends a connection, and how it ends it.
enum class Moment { atOnce, afterAMessage, midMessage, onceConnected };
// An orderly close goes through disconnectFromHost(), a reset through resetConnection().
enum class End { close, reset };

} // namespace

// QTest::addColumn() and QFETCH carry these types by their meta-type. The macro specialises a
// global template and therefore has to stand outside the namespace that holds the enums.
Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(std::optional<End>)

class TestServerAppManager : public QObject, protected ServerAppManagerFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row too, so each row gets a new log and
    // a new server. A manager that is local to a test function is gone before cleanup() runs.
    void init() { setUpLink(); }
    void cleanup() { tearDownLink(); }

    void connectsAndNotifies();
    void retriesWhileServerIsAbsent();
    void retriesFollowTheInterval();
    void reconnectsAtOnceWhenServerClosesConnection();
    void errorOnConnectionGivesOneNewAttempt();
    void halfAMessageEndsWithItsConnection();
    void throttlesAServerThatClosesEveryConnection();
    void noticesWhatTheSocketLayerMissed_data();
    void noticesWhatTheSocketLayerMissed();
    void survivesAServerThatEndsAtAnyMoment_data();
    void survivesAServerThatEndsAtAnyMoment();
    void reconnectsAtOnceAfterAConnectionThatServed_data();
    void reconnectsAtOnceAfterAConnectionThatServed();
    void readsMessageSplitOverTwoWrites();
    void readsSeveralMessagesFromOneWrite_data();
    void readsSeveralMessagesFromOneWrite();
    void dropsUnreadableData_data();
    void dropsUnreadableData();
    void dropsOversizedMessageAndReadsTheNext();
    void strayValuesNeverSwallowAMessage_data();
    void strayValuesNeverSwallowAMessage();
    void failureLinesAreEscapedAndBounded_data();
    void failureLinesAreEscapedAndBounded();
    void readsWhatTheGrammarAllows_data();
    void readsWhatTheGrammarAllows();
    void configurationBeforeAnyDisplayMessage();
    void sameLanguageAgainStillNotifies();
    void reconcilesAutostart_data();
    void reconcilesAutostart();
};

// Follows one manager from construction to a standing connection, with a check after each step
// that nothing happened too early.
void TestServerAppManager::connectsAndNotifies()
{
    auto autostart = std::make_unique<FakeAutostartEntry>();
    ServerAppManager manager(std::move(autostart), m_server->serverPort());
    QSignalSpy changed(&manager, &ServerAppManager::changed);

    // Construction alone does nothing.
    QVERIFY(!manager.isConnected());
    QVERIFY(!manager.socket());
    QVERIFY(!manager.currentMessage());
    QCOMPARE(state(manager), u"unknown"_s);
    QCOMPARE(language(manager), AppLanguage::Deutsch);
    QVERIFY(m_log->lines().isEmpty());

    manager.connect();
    // Compared without waiting: connect() writes its line before it returns.
    QCOMPARE(m_log->lines(), QStringList{connecting.arg(m_server->serverPort())});
    QVERIFY(!manager.isConnected()); // absent while the attempt is under way
    QTRY_VERIFY_WITH_TIMEOUT(manager.isConnected(), timeoutMs);
    QCOMPARE(changed.count(), 1);
    // The system completes a connection before the server object hears of it, so the manager can
    // be connected while the server has nothing pending yet.
    QVERIFY(m_server->hasPendingConnections() || m_server->waitForNewConnection(timeoutMs));
    QCOMPARE(manager.socket()->peerAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(manager.socket()->peerPort(), m_server->serverPort());

    // Connected: another connect() neither logs nor notifies nor connects.
    manager.connect();
    // One turn of the event loop gives a wrongly started attempt the chance to show itself before
    // the counts are compared.
    QTest::qWait(0);
    QCOMPARE(m_log->lines().size(), 1);
    QCOMPARE(changed.count(), 1);
    // The one expected connection is taken out; a second one from the repeated connect() would
    // remain pending.
    m_server->nextPendingConnection();
    QVERIFY(!m_server->hasPendingConnections());
}

void TestServerAppManager::retriesWhileServerIsAbsent()
{
    const quint16 port = freePort();
    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), port);
    QSignalSpy changed(&manager, &ServerAppManager::changed);
    // The interval has to stay longer than the pause between two looks of QTRY_COMPARE; otherwise
    // the count of failures below could pass from 1 to 3 without being seen at 2.
    manager.setRetryInterval(200ms); // how long it is has a test of its own

    manager.connect();
    // Two failed attempts: each writes both lines and notifies nobody.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(failedToConnect), 2, timeoutMs);
    const QStringList attemptPair{connecting.arg(port), failedToConnect};
    QCOMPARE(m_log->lines(), attemptPair + attemptPair);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!manager.isConnected());

    // The server appears on the very port the manager has been trying. No further connect() is
    // called, so only the manager's own retry can find it.
    QTcpServer lateServer;
    QVERIFY(lateServer.listen(QHostAddress::LocalHost, port));
    QTRY_VERIFY_WITH_TIMEOUT(manager.isConnected(), timeoutMs);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_log->lines().last(), connecting.arg(port));
    // Each attempt but the last one failed. The relation is compared and not a fixed number,
    // because another attempt may fail before the late server listens.
    QCOMPARE(m_log->count(connecting.arg(port)), m_log->count(failedToConnect) + 1);
}

void TestServerAppManager::retriesFollowTheInterval()
{
    const quint16 port = freePort();
    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), port);
    // Every two seconds unless told otherwise: often enough to find the
    // point-of-sale application soon after it starts, rarely enough not to
    // flood the log.
    QCOMPARE(manager.retryInterval(), std::chrono::milliseconds(2000));

    constexpr std::chrono::milliseconds interval = 300ms;
    manager.setRetryInterval(interval);
    manager.connect();
    // Four failures have three waits between them, the least that the check below accepts.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->count(failedToConnect) >= 4, timeoutMs);

    // Each attempt after a failure waits the interval. A coarse timer may
    // fire a little early, a loaded machine late: only the lower bound counts.
    const qint64 earliest = interval.count() * 9 / 10 - 20;
    // -1 means that no failure is waiting for its next attempt. For an interval of 300 ms the
    // lower bound comes to 250: a failure logged at 5 and an attempt at 310 give a wait of 305,
    // which passes.
    qint64 failedAt = -1;
    QList<qint64> waits;
    const QList<std::pair<QString, qint64>> timeline = m_log->timeline();
    for (const auto &[line, at] : timeline) {
        // Pairs each failure with the attempt that follows it. The very first attempt has no
        // failure before it and is not counted.
        if (line == failedToConnect) {
            failedAt = at;
        } else if (line == connecting.arg(port) && failedAt >= 0) {
            waits.append(at - failedAt);
            failedAt = -1;
        }
    }
    // Without this the loop below would pass on an empty list and prove nothing.
    QVERIFY2(waits.size() >= 3, qPrintable(m_log->lines().join(u'\n')));
    for (const qint64 wait : std::as_const(waits))
        QVERIFY2(wait >= earliest, qPrintable(u"attempt %1 ms after the failure before it"_s.arg(wait)));
}

void TestServerAppManager::reconnectsAtOnceWhenServerClosesConnection()
{
    // The lines are handed over with %1 still in them; the helper puts in the port.
    checkReconnectsAtOnce([](QTcpSocket *peer) { peer->disconnectFromHost(); }, {serverDisconnected, connecting});
}

// One broken connection can be reported twice, as an error and then as an end. Just one of the two
// reports may start a new attempt.
void TestServerAppManager::errorOnConnectionGivesOneNewAttempt()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    m_log->clear();
    QTcpSocket *socket = m_manager->socket();
    // The manager lets go of this socket during the test, so the spy is set up while the
    // connection still stands.
    QSignalSpy socketDestroyed(socket, &QObject::destroyed);

    // On loopback the peer cannot make the socket layer fail in any other way
    // than by closing (see above), so the layer's error report is raised on
    // the live connection itself.
    Q_EMIT socket->errorOccurred(QAbstractSocket::NetworkError);

    // The error and at once exactly one new attempt; then the end report of
    // the same connection, a line only.
    const QString errorLine = receivedError + socket->errorString();
    // Read directly after the emit without waiting, so the error line and the new attempt must
    // both come from the handler itself. The old socket still exists here, which is why its
    // errorString() can be read.
    QCOMPARE(m_log->lines(), (QStringList{errorLine, connecting.arg(m_server->serverPort())}));
    QCOMPARE(m_changed->count(), 1);
    QVERIFY(!m_manager->isConnected());
    // The end of the old connection comes in later from the event loop and adds its line, without
    // another attempt behind it.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->lines(),
                              (QStringList{errorLine, connecting.arg(m_server->serverPort()), serverDisconnected}),
                              timeoutMs);

    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isConnected(), timeoutMs);
    // One notification for the loss and one for the new connection.
    QCOMPARE(m_changed->count(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(socketDestroyed.count(), 1, timeoutMs);
    // Still a single attempt after both reports have been handled and the old socket is gone.
    QCOMPARE(m_log->count(connecting.arg(m_server->serverPort())), 1);
    QVERIFY(m_server->hasPendingConnections());
    // The first connection was taken by startConnected(), so exactly one may be pending here; a
    // second would come from an attempt started twice.
    m_server->nextPendingConnection();
    QVERIFY(!m_server->hasPendingConnections());
}

void TestServerAppManager::halfAMessageEndsWithItsConnection()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // A delivered message makes this a connection that served, so its end is answered at once and
    // the test need not sit out a retry period.
    send(displayMessage("displayOrderInfo", "Whole"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);

    // The peer writes half a message and closes; the half is read first.
    const QByteArray cut = displayMessage("startPayment", "Cut");
    // The spy has to exist before the bytes are sent, or their arrival could be missed.
    QSignalSpy reads(m_manager->socket(), &QIODevice::readyRead);
    send(cut.left(cut.size() / 2));
    // Only when the half has been read does the link hold a partial message that it could wrongly
    // carry over.
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 1, timeoutMs);
    m_peer->disconnectFromHost();

    // The next connection starts afresh: its first message is read whole.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), timeoutMs);
    // send() writes to m_peer, so it has to point to the server's side of the new connection.
    m_peer = m_server->nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isConnected(), timeoutMs);
    send(displayMessage("displayPaymentInfo", "Fresh"));
    QTRY_COMPARE_WITH_TIMEOUT(storeName(*m_manager), u"Fresh"_s, timeoutMs);
    QCOMPARE(state(*m_manager), u"displayPaymentInfo"_s);
    // The half is forgotten without a failure line. Had it been kept, the new message would have
    // counted as its continuation and Fresh would not have appeared.
    QCOMPARE(m_log->countStartingWith(failedToParse), 0);
}

void TestServerAppManager::throttlesAServerThatClosesEveryConnection()
{
    checkThrottles([](QTcpSocket *peer) { peer->disconnectFromHost(); });
    if (QTest::currentTestFailed())
        return;
    // The first end is answered at once, the second counts as a failed
    // attempt.
    const QString attempt = connecting.arg(m_server->serverPort());
    // Only the first five lines are compared, because how many attempts follow depends on how long
    // the helper ran.
    QCOMPARE(m_log->lines().mid(0, 5),
             (QStringList{attempt, serverDisconnected, attempt, serverDisconnected, failedToConnect}));
}

void TestServerAppManager::noticesWhatTheSocketLayerMissed_data()
{
    QTest::addColumn<bool>("message");
    // An empty `end` means that the peer leaves the connection standing.
    QTest::addColumn<std::optional<End>>("end");
    QTest::addRow("the close") << false << std::optional(End::close);
    QTest::addRow("a reset") << false << std::optional(End::reset);
    QTest::addRow("a message") << true << std::optional<End>();
    QTest::addRow("a message, then the close") << true << std::optional(End::close);
    QTest::addRow("a message, then a reset") << true << std::optional(End::reset);
}

// Windows can report a reset in the first moments of a connection to nobody.
// Here the socket layer misses everything (its notifiers are off): what the
// peer did reaches the link all the same, by its own look at the socket.
void TestServerAppManager::noticesWhatTheSocketLayerMissed()
{
    QFETCH(bool, message);
    QFETCH(std::optional<End>, end);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // The notifiers are found among the socket's descendants, as the socket offers no call to
    // switch them off.
    const QList<QSocketNotifier *> notifiers = m_manager->socket()->findChildren<QSocketNotifier *>();
    // If none were found, nothing would be switched off below and the test would pass without
    // testing anything.
    QVERIFY(!notifiers.isEmpty());
    for (QSocketNotifier *notifier : notifiers)
        notifier->setEnabled(false);

    if (message)
        send(displayMessage("startPayment", "Seen"));
    // An empty optional equals neither value, so with no end wanted both branches are skipped.
    if (end == End::close)
        m_peer->disconnectFromHost();
    else if (end == End::reset)
        resetConnection(m_peer);

    // The message has to be read even when a close or reset comes right behind it; noticing the
    // end first must not cost the bytes that arrived before it.
    if (message)
        QTRY_COMPARE_WITH_TIMEOUT(storeName(*m_manager), u"Seen"_s, timeoutMs);
    if (!end) {
        // Looking at the socket directly must not mistake a quiet connection for an ended one.
        QVERIFY(m_manager->isConnected());
        return;
    }
    // The end is noticed: a new attempt reaches the server and connects.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), timeoutMs);
    m_peer = m_server->nextPendingConnection();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isConnected(), timeoutMs);
    send(displayMessage("displayOrderInfo", "Again"));
    QTRY_COMPARE_WITH_TIMEOUT(storeName(*m_manager), u"Again"_s, timeoutMs);
}

void TestServerAppManager::survivesAServerThatEndsAtAnyMoment_data()
{
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<End>("end");
    QTest::addRow("reset at once after accepting") << Moment::atOnce << End::reset;
    QTest::addRow("reset after a whole message") << Moment::afterAMessage << End::reset;
    QTest::addRow("reset mid-message") << Moment::midMessage << End::reset;
    QTest::addRow("reset once connected") << Moment::onceConnected << End::reset;
    QTest::addRow("closed at once after accepting") << Moment::atOnce << End::close;
    QTest::addRow("closed mid-message") << Moment::midMessage << End::close;
}

// A point of sale that crashes and is started again, over and over: each
// time the display notices, connects again and, in the end, shows what the
// point of sale sends on a connection that stays.
void TestServerAppManager::survivesAServerThatEndsAtAnyMoment()
{
    QFETCH(Moment, moment);
    QFETCH(End, end);
    constexpr int rounds = 10;
    // A manager of its own, because the retry interval has to be short before the first attempt
    // and startConnected() would wait for a standing connection.
    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), m_server->serverPort());
    // Brief connections count as failed attempts; the retry comes soon here.
    manager.setRetryInterval(20ms);
    manager.connect();
    const QByteArray message = displayMessage("startPayment", "Crashing");

    for (int round = 0; round < rounds; ++round) {
        // Each round begins with a connection that the previous end brought about, so a link that
        // gives up fails in the round after; the tail of the log then shows where it stopped.
        QTRY_VERIFY2_WITH_TIMEOUT(m_server->hasPendingConnections(),
                                  qPrintable(u"round %1: the display did not connect again; log:\n"_s.arg(round)
                                             + m_log->lines().mid(m_log->lines().size() - 12).join(u'\n')),
                                  timeoutMs);
        QTcpSocket *peer = m_server->nextPendingConnection();
        switch (moment) {
        case Moment::atOnce:
            break;
        case Moment::afterAMessage:
            // flush() passes the bytes to the system now. The end follows without a turn of the
            // event loop in between, so bytes left in the socket's own buffer might not get out
            // before it.
            peer->write(message);
            peer->flush();
            break;
        case Moment::midMessage:
            peer->write(message.left(message.size() / 2));
            peer->flush();
            break;
        case Moment::onceConnected:
            // Past the peer check: the link has taken the connection.
            QTRY_VERIFY_WITH_TIMEOUT(manager.isConnected(), timeoutMs);
            break;
        }
        if (end == End::reset)
            resetConnection(peer);
        else
            peer->disconnectFromHost();
        // Accepted sockets are children of the server and would otherwise pile up over the rounds.
        peer->deleteLater();
    }

    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), timeoutMs);
    // This connection stays open. send() needs it in m_peer, while the state is read from the
    // local manager, as m_manager is not used here.
    m_peer = m_server->nextPendingConnection();
    send(displayMessage("displayPaymentInfo", "Restarted"));
    QTRY_COMPARE_WITH_TIMEOUT(storeName(manager), u"Restarted"_s, timeoutMs);
    QVERIFY(manager.isConnected());
}

void TestServerAppManager::reconnectsAtOnceAfterAConnectionThatServed_data()
{
    QTest::addColumn<bool>("message");
    QTest::addRow("delivered a message") << true;
    QTest::addRow("stood for over a second") << false;
}

// A connection counts as having served in either of two ways: it brought a message, or it stood
// longer than briefConnection. The two rows take one way each.
void TestServerAppManager::reconnectsAtOnceAfterAConnectionThatServed()
{
    QFETCH(bool, message);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    if (message) {
        send(displayMessage("displayOrderInfo"));
        QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    } else {
        // The extra 200 ms keep the connection clearly beyond the limit, so that timer tolerance
        // does not decide the result.
        QTest::qWait(int(ServerAppManager::briefConnection.count()) + 200);
    }
    // Clears what the message wrote, so that the list compared at the end begins with the end of
    // the connection.
    m_log->clear();

    // From now on the server closes every connection at once.
    QObject server;
    // The handler is in place before the first connection ends, so the new attempt is sure to meet
    // it. It loops because one signal can stand for several pending connections.
    QObject::connect(m_server.get(), &QTcpServer::newConnection, &server, [this] {
        while (QTcpSocket *peer = m_server->nextPendingConnection())
            peer->disconnectFromHost();
    });
    m_peer->disconnectFromHost();

    // The connection that served is answered at once; the one that ends
    // again at once is a failed attempt.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(failedToConnect), 1, timeoutMs);
    const QString attempt = connecting.arg(m_server->serverPort());
    // The first end is followed by an attempt, the second by a failure. The list is read as soon
    // as the failure is logged, before the retry period lets another attempt add a line.
    QCOMPARE(m_log->lines(), (QStringList{serverDisconnected, attempt, serverDisconnected, failedToConnect}));
}

void TestServerAppManager::readsMessageSplitOverTwoWrites()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    const QByteArray message = testData(u"order_message.json"_s);
    // mid(half) takes whatever left(half) leaves, so an odd size loses nothing: 101 bytes go out
    // as 50 and 51.
    const qsizetype half = message.size() / 2;

    // White space alone is no message and no failure either.
    QSignalSpy reads(m_manager->socket(), &QIODevice::readyRead);
    send("\r\n \n"_ba);
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 1, timeoutMs);

    // The first half is read before the second is written.
    reads.clear();
    send(message.left(half));
    QTRY_VERIFY_WITH_TIMEOUT(reads.count() >= 1, timeoutMs);
    // Half a message neither notifies nor logs, not even a failure.
    QCOMPARE(m_changed->count(), 0);
    QVERIFY(m_log->lines().isEmpty());

    send(message.mid(half));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    QCOMPARE(state(*m_manager), u"displayOrderInfo"_s);
    QVERIFY(m_manager->currentMessage());
    // The expected message is parsed directly from the same file, so the comparison covers the
    // fields that the log line leaves out.
    QVERIFY(*m_manager->currentMessage() == CustomerDisplayMessage::fromJson(Json::parse(message.toStdString())));
    QCOMPARE(m_log->count(received + u"CustomerDisplayMessage{state: CustomerDisplayState.displayOrderInfo, "
                                     u"_appLanguage: null, _autostart: null}"_s), 1);
    QCOMPARE(m_log->countStartingWith(failedToParse), 0);
}

// The same three messages with different gaps. They differ in state and store name, so a lost or
// swapped one shows.
void TestServerAppManager::readsSeveralMessagesFromOneWrite_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray first = displayMessage("displayStoreImages", "First");
    const QByteArray second = displayMessage("displayOrderInfo", "Second");
    const QByteArray third = displayMessage("startPayment", "Third");
    QTest::addRow("back to back") << first + second + third;
    QTest::addRow("newline-delimited") << first + "\n" + second + "\n" + third + "\n";
    QTest::addRow("CRLF and blanks between") << "  " + first + "\r\n" + second + " \r\n\t" + third + "\r\n";
}

void TestServerAppManager::readsSeveralMessagesFromOneWrite()
{
    QFETCH(QByteArray, bytes);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // Each message notifies; observers see them one after the other.
    QStringList seen;
    // The spy only counts. Reading the store name inside the signal shows that the manager already
    // holds the new message when it notifies, and that it does not skip to the last one.
    QObject::connect(m_manager.get(), &ServerAppManager::changed, this,
                     [&seen, this] { seen.push_back(storeName(*m_manager)); });

    send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 3, timeoutMs);
    QCOMPARE(seen, (QStringList{u"First"_s, u"Second"_s, u"Third"_s}));
    QCOMPARE(state(*m_manager), u"startPayment"_s);
    QCOMPARE(m_log->countStartingWith(received), 3);
    QCOMPARE(m_log->countStartingWith(failedToParse), 0);
}

void TestServerAppManager::dropsUnreadableData_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Only a part is compared, because the rest of the line is the JSON library's own wording.
    QTest::addColumn<QString>("reason"); // a part of the line's description

    QTest::addRow("array") << "[1,2,3]"_ba << u"expected a JSON object"_s;
    // A number or stray text is complete at its line end.
    QTest::addRow("number") << "42\n"_ba << u"expected a JSON object"_s;
    QTest::addRow("stray text") << "hello\n"_ba << u"parse error"_s;
    QTest::addRow("invalid UTF-8 byte") << "{\"state\":\"\xff\"}"_ba << u"not valid UTF-8"_s;
    // C0 AF is a two-byte form of the slash, which UTF-8 allows only as one byte. The next row's
    // ED A0 80 would be U+D800, half of a surrogate pair and no character of its own.
    QTest::addRow("overlong UTF-8 encoding") << "{\"state\":\"\xc0\xaf\"}"_ba << u"not valid UTF-8"_s;
    QTest::addRow("UTF-8 encoded surrogate") << "{\"state\":\"\xed\xa0\x80\"}"_ba << u"not valid UTF-8"_s;
    QTest::addRow("broken JSON inside an object") << R"({"state": })"_ba << u"parse error"_s;
    QTest::addRow("configuration without autostart") << "{}"_ba << u""_s;
    QTest::addRow("state as a number") << R"({"state":1})"_ba << u""_s;
    QTest::addRow("display state without payload") << R"({"state":"displayOrderInfo"})"_ba << u""_s;
    // Nesting this deep would exhaust the stack of code that descends by recursion, so it has to
    // end in an ordinary failure line instead.
    QTest::addRow("deeply nested value")
        << R"({"a":)"_ba + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"_ba << u""_s;
    // Inserting the next key copied the deep value recursively.
    QTest::addRow("deeply nested value followed by a key")
        << R"({"x":)"_ba + QByteArray(60000, '[') + QByteArray(60000, ']') + R"(,"autostart":true})"_ba
        << u"nested deeper than 64 levels"_s;
    // The outer object is one level and the 64 arrays make it 65, the first depth that is refused.
    QTest::addRow("nested one level too deep")
        << R"({"autostart":true,"x":)"_ba + QByteArray(64, '[') + QByteArray(64, ']') + "}"_ba
        << u"nested deeper than 64 levels"_s;
}

void TestServerAppManager::dropsUnreadableData()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // Puts a message and a language other than the initial one in place, so that a reset to the
    // initial state would show as clearly as a wrong change.
    send(displayMessage("displayOrderInfo", "Shown") + configMessage("en", "GB", false));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 2, timeoutMs);
    // Holding the pointer keeps the object alive, so the comparison below can succeed only if the
    // manager still has this very message and not an equal new one.
    const std::shared_ptr<const CustomerDisplayMessage> shown = m_manager->currentMessage();
    QTcpSocket *socket = m_manager->socket();
    m_log->clear();

    send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->countStartingWith(failedToParse), 1, timeoutMs);
    // The failure line is the only one: no received line, no end and no new attempt.
    QCOMPARE(m_log->lines().size(), 1);
    QVERIFY2(m_log->lines().first().contains(reason), qPrintable(m_log->lines().first()));

    // Nothing changed, nobody was told, and the connection stays.
    QCOMPARE(m_changed->count(), 2);
    QVERIFY(m_manager->currentMessage() == shown);
    QCOMPARE(state(*m_manager), u"displayOrderInfo"_s);
    QCOMPARE(language(*m_manager), AppLanguage::English);
    // The same socket shows that the link did not quietly replace its connection.
    QCOMPARE(m_manager->socket(), socket);

    // The next message is read afresh.
    send(displayMessage("startPayment", "Next"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 3, timeoutMs);
    QCOMPARE(storeName(*m_manager), u"Next"_s);
    QCOMPARE(m_log->countStartingWith(failedToParse), 1);
}

void TestServerAppManager::dropsOversizedMessageAndReadsTheNext()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // A message over 16 MiB whose tail holds a valid message of its own,
    // then a real one.
    QByteArray huge = R"({"state":"displayOrderInfo","filler":")"_ba;
    huge += QByteArray(16 * 1024 * 1024, 'x');
    huge += R"(","tail":)"_ba + configMessage("fr", "FR", true) + "}\n"_ba;
    // The filler alone has the 16777216 bytes of the limit, so the text around it takes the
    // message over.
    send(huge + displayMessage("startPayment", "After"));

    // One notification only: the configuration in the tail would have added a second if it had
    // been read as a message.
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    QCOMPARE(m_log->lines(),
             (QStringList{failedToParse + u"message larger than 16777216 bytes"_s,
                          received + u"CustomerDisplayMessage{state: CustomerDisplayState.startPayment, "
                                     u"_appLanguage: null, _autostart: null}"_s}));
    QCOMPARE(storeName(*m_manager), u"After"_s);
    // Still the initial language, so fr and FR from the tail had no effect.
    QCOMPARE(language(*m_manager), AppLanguage::Deutsch);
}

void TestServerAppManager::strayValuesNeverSwallowAMessage_data()
{
    QTest::addColumn<QByteArray>("bytes");         // written at once
    QTest::addColumn<QStringList>("stores");       // the messages read, by store name
    QTest::addColumn<QStringList>("failures");     // a part of each failure line

    const QByteArray a = displayMessage("displayOrderInfo", "A");
    const QByteArray b = displayMessage("startPayment", "B");
    const QStringList both{u"A"_s, u"B"_s};
    const QString notAnObject = u"expected a JSON object"_s;
    // NUL, byte-order mark and record separator leave no trace in the log, while a comma, number
    // or string costs one failure line each but no message.
    QTest::addRow("NUL after each") << a + '\0' + b + '\0' << both << QStringList();
    QTest::addRow("comma between") << a + ',' + b << both << QStringList{u"parse error"_s};
    QTest::addRow("byte-order mark first") << "\xEF\xBB\xBF"_ba + a + ' ' + b << both << QStringList();
    QTest::addRow("string before") << "\"ping\"\n"_ba + a << QStringList{u"A"_s} << QStringList{notAnObject};
    QTest::addRow("number before") << "0\n"_ba + a << QStringList{u"A"_s} << QStringList{notAnObject};
    QTest::addRow("null before") << "null\n"_ba + a << QStringList{u"A"_s} << QStringList{notAnObject};
    QTest::addRow("number and blank before") << "42 "_ba + a << QStringList{u"A"_s} << QStringList{notAnObject};
    QTest::addRow("record separator before each")
        << '\x1e' + a + '\n' + '\x1e' + b + '\n' << both << QStringList();
    QTest::addRow("deeply nested value followed by a key, then a message")
        << R"({"x":)"_ba + QByteArray(60000, '[') + QByteArray(60000, ']') + R"(,"autostart":true})"_ba + a
        << QStringList{u"A"_s} << QStringList{u"nested deeper than 64 levels"_s};
}

void TestServerAppManager::strayValuesNeverSwallowAMessage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, stores);
    QFETCH(QStringList, failures);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    QStringList seen;
    QObject::connect(m_manager.get(), &ServerAppManager::changed, this,
                     [&seen, this] { seen.push_back(storeName(*m_manager)); });

    send(bytes);
    // Waits on the names seen and not on the spy, since these are what is compared next.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), stores.size(), timeoutMs);
    QCOMPARE(seen, stores);
    QCOMPARE(m_log->countStartingWith(received), stores.size());
    const QStringList failureLines = m_log->lines().filter(failedToParse);
    // The counts are compared before the loop indexes both lists side by side.
    QCOMPARE(failureLines.size(), failures.size());
    for (qsizetype i = 0; i < failures.size(); ++i)
        QVERIFY2(failureLines.at(i).contains(failures.at(i)), qPrintable(failureLines.at(i)));
}

void TestServerAppManager::failureLinesAreEscapedAndBounded_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // a part of the line's description

    // nlohmann quotes the whole token it choked on.
    QTest::addRow("rejected 1 MB number")
        << R"({"state":)"_ba + QByteArray(1024 * 1024, '1') + ".}"_ba << u"parse error"_s;
    // Over the limit for one message, so it is dropped before any parser sees it, and the line
    // gives the limit instead of the digits.
    QTest::addRow("rejected 20 MB number") << QByteArray(20 * 1024 * 1024, '7') + '\n'
                                           << u"message larger than 16777216 bytes"_s;
    // The parser quotes the bytes it rejected, which brings the control character into the
    // description; there it has to appear as an escape.
    QTest::addRow("DEL in a broken literal") << R"({"state":t)"_ba + '\x7f' + "}"_ba << u"\\u007f"_s;
    // E2 80 A8 is U+2028 in UTF-8. It is allowed inside a JSON string, so the invalid escape \q
    // behind it is what makes the parser fail and quote the text.
    QTest::addRow("line separator in a broken string")
        << R"({"state":"a)"_ba + "\xE2\x80\xA8"_ba + R"(\q"})"_ba << u"\\u2028"_s;
}

void TestServerAppManager::failureLinesAreEscapedAndBounded()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    startConnected();
    if (QTest::currentTestFailed())
        return;

    send(bytes + displayMessage("displayOrderInfo", "After"));
    // Three times the usual wait, as some rows move many megabytes through the socket first.
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, 3 * timeoutMs);
    QCOMPARE(storeName(*m_manager), u"After"_s);
    const QStringList failureLines = m_log->lines().filter(failedToParse);
    QCOMPARE(failureLines.size(), 1);
    const QString &line = failureLines.first();
    // Failure output is cut to 200 characters, because a line that breaks the bound could be
    // megabytes long.
    QVERIFY2(line.contains(reason), qPrintable(line.left(200)));
    // One line of at most the log bound, whatever the peer sent.
    QVERIFY2(line.toUtf8().size() <= failedToParse.size() + 4096 + 40, qPrintable(line.left(200)));
    // Control characters and the two Unicode separators could break the line or upset a terminal,
    // so none may be left unescaped.
    for (const QChar c : line) {
        const char32_t u = c.unicode();
        QVERIFY2(u >= 0x20 && (u < 0x7f || u > 0x9f) && u != 0x2028 && u != 0x2029, qPrintable(line.left(200)));
    }
}

void TestServerAppManager::readsWhatTheGrammarAllows_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    QByteArray beyondRange = displayMessage("displayOrderInfo", "Big");
    // Works only while displayMessage() writes exactly "tip":{} without blanks; otherwise nothing
    // is replaced and the row sends an ordinary message. A double ends near 1.8e308, so 1e400 is
    // too large for it and 1e-400 too small to differ from zero.
    beyondRange.replace(R"("tip":{})", R"("tip":{"value":1e400},"x":[-1e400,1e-400])");
    QTest::addRow("numbers beyond the double range") << beyondRange << u"Big"_s;
    QTest::addRow("lone surrogate escape in a text")
        << displayMessage("displayOrderInfo", "Caf\\udce9") << u"Caf\uFFFD"_s;
}

void TestServerAppManager::readsWhatTheGrammarAllows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    startConnected();
    if (QTest::currentTestFailed())
        return;

    send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    QCOMPARE(storeName(*m_manager), name);
    QCOMPARE(m_log->countStartingWith(failedToParse), 0);
}

void TestServerAppManager::configurationBeforeAnyDisplayMessage()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    send(configMessage("de", "CH", true));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    QCOMPARE(language(*m_manager), AppLanguage::Schweizerdeutsch);
    // A configuration sets the language but is no display message, so the state stays unknown and
    // currentMessage() stays empty.
    QCOMPARE(state(*m_manager), u"unknown"_s);
    QVERIFY(!m_manager->currentMessage());
    QVERIFY(m_log->lines().contains(received + u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, "
                                               u"_appLanguage: AppLanguage.Schweizerdeutsch, _autostart: true}"_s));

    // A language not in the table falls back to Deutsch; the display message
    // that follows keeps it.
    send(configMessage("en", "US", false) + displayMessage("displayStoreImages"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 3, timeoutMs);
    // The language was Schweizerdeutsch before, so this shows that the unknown pair en and US
    // really changed it and did not just leave it alone.
    QCOMPARE(language(*m_manager), AppLanguage::Deutsch);
    QCOMPARE(state(*m_manager), u"displayStoreImages"_s);
}

void TestServerAppManager::sameLanguageAgainStillNotifies()
{
    startConnected();
    if (QTest::currentTestFailed())
        return;
    send(displayMessage("displayOrderInfo", "Shown"));
    send(configMessage("it", "IT", false));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 2, timeoutMs);
    const std::shared_ptr<const CustomerDisplayMessage> shown = m_manager->currentMessage();

    send(configMessage("it", "IT", false));
    // Observers are told of each message that was read, not only of a difference; a comparison
    // with the old language would leave the count at 2.
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 3, timeoutMs);
    QCOMPARE(language(*m_manager), AppLanguage::Italiano);
    // The same object as before, so a configuration does not replace the message on display.
    QVERIFY(m_manager->currentMessage() == shown);
    QCOMPARE(state(*m_manager), u"displayOrderInfo"_s);
}

void TestServerAppManager::reconcilesAutostart_data()
{
    // An int, because there are three cases: -1 for a failed check, 0 for absent and 1 for
    // present.
    QTest::addColumn<int>("present"); // -1: the check fails
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<bool>("changeSucceeds");
    QTest::addColumn<QString>("applicationName");
    // The names of the calls on the entry in the order they are made, as the fake records them.
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line"); // the reconciliation's line, if any

    const QString name = u"KIVO Customer Display"_s;
    const QString enabled = u"ServerAppManager: _setupConnection(): Autostart enabled"_s;
    const QString disabled = u"ServerAppManager: _setupConnection(): Autostart disabled"_s;
    const QStringList check{u"isPresent"_s};
    // Something is changed only where presence and wish differ; where they agree, the check is the
    // only call.
    QTest::addRow("absent, wanted on") << 0 << true << true << name << check + QStringList{u"store"_s} << enabled;
    QTest::addRow("present, wanted off") << 1 << false << true << name << check + QStringList{u"remove"_s} << disabled;
    QTest::addRow("present, wanted on") << 1 << true << true << name << check << QString();
    QTest::addRow("absent, wanted off") << 0 << false << true << name << check << QString();
    // With an unknown presence neither store nor remove is tried, whichever way the wish goes, and
    // no line is written.
    QTest::addRow("check fails, wanted on") << -1 << true << true << name << check << QString();
    QTest::addRow("check fails, wanted off") << -1 << false << true << name << check << QString();
    // The line says what was asked; the outcome is not looked at.
    QTest::addRow("store fails") << 0 << true << false << name << check + QStringList{u"store"_s} << enabled;
    QTest::addRow("remove fails") << 1 << false << false << name << check + QStringList{u"remove"_s} << disabled;
    // Without a name the entry is not even asked whether it is present, hence the empty list of
    // calls.
    QTest::addRow("no application name")
        << 0 << true << true << QString() << QStringList()
        << u"ServerAppManager: _setupConnection(): No application name, autostart left unchanged"_s;
}

void TestServerAppManager::reconcilesAutostart()
{
    QFETCH(int, present);
    QFETCH(bool, wanted);
    QFETCH(bool, changeSucceeds);
    QFETCH(QString, applicationName);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);
    startConnected();
    if (QTest::currentTestFailed())
        return;
    // Has to come after startConnected(), which creates the entry, and before the configuration is
    // sent, which makes the manager use it.
    m_autostart->configure(applicationName, u"/opt/kivo/kivo_customerapp"_s);
    m_autostart->present = present < 0 ? std::nullopt : std::optional<bool>(present == 1);
    m_autostart->changeSucceeds = changeSucceeds;

    // The data handler notifies before the entry is even asked.
    QStringList callsWhenNotified{u"not notified"_s};
    // Copies the calls made up to the moment of the notification. The starting text would remain
    // if the signal never came, so an empty list really means notified and not yet asked.
    QObject::connect(m_manager.get(), &ServerAppManager::changed, this,
                     [&] { callsWhenNotified = m_autostart->calls; });
    const QByteArray message = configMessage("nl", "NL", wanted);
    send(message);
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 1, timeoutMs);
    QCOMPARE(callsWhenNotified, QStringList());

    // Rows that expect no call have nothing to wait for; for them the later message below sets the
    // point at which to look.
    if (!calls.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(m_autostart->calls.size(), calls.size(), timeoutMs);
    if (!line.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(m_log->lines().contains(line), timeoutMs);
    // Anything else the reconciliation might do has happened by the time a
    // later message has been read.
    send(displayMessage("displayStoreImages"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changed->count(), 2, timeoutMs);
    // One more turn of the event loop, so that work queued behind the second message also runs
    // before the calls are compared.
    QTest::qWait(0);

    QCOMPARE(m_autostart->calls, calls);
    QStringList expectedLines{received + u"CustomerDisplayMessage{state: CustomerDisplayState.unknown, "
                                         u"_appLanguage: AppLanguage.Nederlands, _autostart: %1}"_s
                                             .arg(wanted ? u"true"_s : u"false"_s)};
    if (!line.isEmpty())
        expectedLines.append(line);
    expectedLines.append(received + u"CustomerDisplayMessage{state: CustomerDisplayState.displayStoreImages, "
                                    u"_appLanguage: null, _autostart: null}"_s);
    // The whole log is compared, so an extra line fails as well, and the reconciliation's line has
    // to stand between the two messages.
    QCOMPARE(m_log->lines(), expectedLines);
    QCOMPARE(language(*m_manager), AppLanguage::Nederlands);
}

// Sockets and timers need an application object with an event loop, but no window system.
QTEST_GUILESS_MAIN(TestServerAppManager)
#include "tst_server_app_manager.moc"
