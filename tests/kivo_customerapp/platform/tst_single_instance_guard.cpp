#include "kivo_customerapp/platform/first_instance_lock.h"
#include "kivo_customerapp/platform/single_instance_guard.h"
#include "tests/kivo_customerapp/platform/single_instance_fixture.h"
#include "tests/support/log_capture.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Waiting for another process of this program: under Wine one takes seconds
// to start.
constexpr int processTimeoutMs = 60000;

// Given first, it makes this test program one more start of the display; see
// main().
const QString startOption = u"--as-display-start"_s;

// Set for a display start that is to keep its event loop busy, and how long
// each time.
constexpr char busyVariable[] = "KIVO_TEST_BUSY_DISPLAY";
constexpr unsigned long busyForMs = 1200;

// One line on standard output, written at once: the test reads it while this
// process still runs.
void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One more start of the display in a process of its own: this test program
// started with startOption. It claims `id` with `arguments` and reports the
// outcome on its standard output ("firstInstance", "handedOver" or "failed
// ..."); the first instance then reports every later start ("secondStart"
// and the hand-over message) until it is killed.
int runDisplayStart(const QString &id, const QStringList &arguments)
{
    SingleInstanceGuard guard(id);
    // A display busy with a flood of baskets: its event loop comes round
    // only now and then.
    QTimer busy;
    if (qEnvironmentVariableIsSet(busyVariable)) {
        QObject::connect(&busy, &QTimer::timeout, &busy, [] { QThread::msleep(busyForMs); });
        busy.start(10);
    }
    QObject::connect(&guard, &SingleInstanceGuard::secondStart, &guard, [](const QStringList &received) {
        report("secondStart " + SingleInstanceGuard::handOverMessage(received));
    });
    switch (guard.claim(arguments)) {
    case SingleInstanceGuard::Claim::firstInstance:
        report("firstInstance");
        return QCoreApplication::exec();
    case SingleInstanceGuard::Claim::handedOver:
        report("handedOver");
        return 0;
    case SingleInstanceGuard::Claim::notHandedOver:
        report("notHandedOver " + guard.errorString().toUtf8());
        return 2;
    case SingleInstanceGuard::Claim::failed:
        report("failed " + guard.errorString().toUtf8());
        return 1;
    }
    return 1;
}

// A display start run by runDisplayStart() in another process, read by the test.
class DisplayStart
{
public:
    enum class Load { idle, busy };

    DisplayStart(const QString &id, const QStringList &arguments, Load load = Load::idle)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (load == Load::busy) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(busyVariable), u"1"_s);
            m_process.setProcessEnvironment(environment);
        }
        m_process.start(QCoreApplication::applicationFilePath(), QStringList{startOption, id} + arguments);
    }
    ~DisplayStart()
    {
        m_process.kill();
        m_process.waitForFinished(processTimeoutMs);
    }

    QProcess &process() { return m_process; }

    // How the claim came out; empty until the start has decided.
    QString claim()
    {
        const QStringList reported = lines();
        return reported.isEmpty() ? QString() : reported.first();
    }

    // The arguments of the later starts the first instance has received.
    QList<QStringList> secondStarts()
    {
        QList<QStringList> received;
        const QString prefix = u"secondStart "_s;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix)) {
                const QByteArray message = line.mid(prefix.size()).toUtf8();
                received.append(SingleInstanceGuard::readHandOver(message).value_or(QStringList{u"unreadable"_s}));
            }
        }
        return received;
    }

private:
    // Whole lines only: the rest may still be on its way.
    QStringList lines()
    {
        m_output += m_process.readAllStandardOutput();
        QStringList result;
        for (const QString &line : QString::fromUtf8(m_output.left(m_output.lastIndexOf('\n') + 1)).split(u'\n'))
            if (const QString text = line.trimmed(); !text.isEmpty()) // Windows ends lines with \r\n
                result.append(text);
        return result;
    }

    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestSingleInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void handOverMessage_data();
    void handOverMessage();
    void readHandOver_data();
    void readHandOver();

    void userPipeName_data();
    void userPipeName();

    void laterStartHandsOverItsArguments_data();
    void laterStartHandsOverItsArguments();
    void unreadableHandOversAreDropped_data();
    void unreadableHandOversAreDropped();
    void oneOfSimultaneousStartsRunsTheDisplay();
    void nextStartRunsOnceTheFirstIsKilled();
    void laterStartSaysSoWhenTheFirstCannotBeReached();
    void laterStartSaysSoWhenTheFirstDoesNotConfirm_data();
    void laterStartSaysSoWhenTheFirstDoesNotConfirm();
    void handOversReachABusyDisplay();

private:
    std::unique_ptr<PrivateRuntimeDirectory> m_runtime;
    QString m_id;
};

void TestSingleInstanceGuard::init()
{
    m_runtime = std::make_unique<PrivateRuntimeDirectory>();
    QVERIFY(m_runtime->isValid());
    m_id = testInstanceId();
}

void TestSingleInstanceGuard::cleanup()
{
    m_runtime.reset();
}

void TestSingleInstanceGuard::handOverMessage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    QTest::addRow("no arguments") << QStringList() << QByteArray("[]");
    QTest::addRow("two, compact") << QStringList{u"a"_s, u"b c"_s} << QByteArray(R"(["a","b c"])");
    QTest::addRow("quotes and backslash") << QStringList{u"say \"hi\""_s, u"C:\\x"_s}
                                          << QByteArray(R"(["say \"hi\"","C:\\x"])");
    QTest::addRow("UTF-8, not escaped") << QStringList{u"Zürich"_s, u"Příjem"_s}
                                        << QString(u"[\"Zürich\",\"Příjem\"]"_s).toUtf8();
}

void TestSingleInstanceGuard::handOverMessage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    QCOMPARE(SingleInstanceGuard::handOverMessage(arguments), message);
    QCOMPARE(SingleInstanceGuard::readHandOver(message), std::optional<QStringList>(arguments));
}

void TestSingleInstanceGuard::readHandOver_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<std::optional<QStringList>>("arguments");
    const std::optional<QStringList> dropped;
    QTest::addRow("empty array") << QByteArray("[]") << std::optional<QStringList>(QStringList());
    QTest::addRow("values in their text form")
        << QByteArray(R"([1, 2.5, true, null, {"a":1}, ["x"], "y"])")
        << std::optional<QStringList>(QStringList{u"1"_s, u"2.5"_s, u"true"_s, u"null"_s,
                                                  uR"({"a":1})"_s, uR"(["x"])"_s, u"y"_s});
    QTest::addRow("object") << QByteArray(R"({"a":"b"})") << dropped;
    QTest::addRow("string") << QByteArray(R"("a")") << dropped;
    QTest::addRow("number") << QByteArray("42") << dropped;
    QTest::addRow("empty") << QByteArray() << dropped;
    QTest::addRow("cut off") << QByteArray(R"(["a",)") << dropped;
    QTest::addRow("two arrays") << QByteArray(R"(["a"]["b"])") << dropped;
    QTest::addRow("invalid UTF-8") << QByteArray("[\"\xC3\x28\"]") << dropped;
    QTest::addRow("nested as deep as allowed")
        << QByteArray(64, '[') + QByteArray(64, ']')
        << std::optional<QStringList>(QStringList{QString(63, u'[') + QString(63, u']')});
    QTest::addRow("nested one level too deep") << QByteArray(65, '[') + QByteArray(65, ']') << dropped;
}

void TestSingleInstanceGuard::readHandOver()
{
    QFETCH(QByteArray, message);
    QFETCH(std::optional<QStringList>, arguments);
    QCOMPARE(SingleInstanceGuard::readHandOver(message), arguments);
}

void TestSingleInstanceGuard::userPipeName_data()
{
    QTest::addColumn<QString>("sid");
    QTest::addColumn<quint32>("session");
    QTest::addColumn<QString>("otherSid");
    QTest::addColumn<quint32>("otherSession");
    QTest::addColumn<bool>("sameName");
    const QString alice = u"S-1-5-21-3623811015-3361044348-30300820-1001"_s;
    const QString bob = u"S-1-5-21-3623811015-3361044348-30300820-1002"_s;
    QTest::addRow("same user, same session") << alice << 1u << alice << 1u << true;
    QTest::addRow("another user") << alice << 1u << bob << 1u << false;
    QTest::addRow("same user, another session") << alice << 1u << alice << 2u << false;
    QTest::addRow("user and session kept apart") << u"S-1-5-21-7-1"_s << 12u << u"S-1-5-21-7-11"_s << 2u << false;
}

void TestSingleInstanceGuard::userPipeName()
{
    QFETCH(QString, sid);
    QFETCH(quint32, session);
    QFETCH(QString, otherSid);
    QFETCH(quint32, otherSession);
    QFETCH(bool, sameName);
    const QString name = ::userPipeName(SingleInstanceGuard::defaultId, sid, session);
    const QString other = ::userPipeName(SingleInstanceGuard::defaultId, otherSid, otherSession);
    QVERIFY2((name == other) == sameName, qPrintable(name + u" and "_s + other));
    // The display's id and a suffix; the SID itself is not shown.
    const QRegularExpression form(u"^kivo_customar_app_pipe_id-[0-9a-f]{16}$"_s);
    QVERIFY2(form.match(name).hasMatch(), qPrintable(name));
}

void TestSingleInstanceGuard::laterStartHandsOverItsArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("none") << QStringList();
    QTest::addRow("several") << QStringList{u"--a"_s, u"b c"_s, u"Zürich"_s};
}

void TestSingleInstanceGuard::laterStartHandsOverItsArguments()
{
    QFETCH(QStringList, arguments);
    SingleInstanceGuard first(m_id);
    QSignalSpy secondStarts(&first, &SingleInstanceGuard::secondStart);
    QCOMPARE(first.claim({}), SingleInstanceGuard::Claim::firstInstance);
    QVERIFY(first.isListening());

    QCOMPARE(claimAsLaterStart(m_id, arguments), SingleInstanceGuard::Claim::handedOver);

    QTRY_COMPARE(secondStarts.count(), 1);
    QCOMPARE(secondStarts.at(0).at(0).toStringList(), arguments);

    // The first keeps serving: another start arrives as well.
    QCOMPARE(claimAsLaterStart(m_id, {u"again"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 2);
    QCOMPARE(secondStarts.at(1).at(0).toStringList(), QStringList{u"again"_s});
}

void TestSingleInstanceGuard::unreadableHandOversAreDropped_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("warning");
    QTest::addRow("object") << QByteArray(R"({"args":["a"]})") << u"not a JSON array"_s;
    QTest::addRow("not JSON") << QByteArray("hello") << u"not a JSON array"_s;
    QTest::addRow("nothing") << QByteArray() << u"not a JSON array"_s;
    QByteArray huge = "[\"" + QByteArray(SingleInstanceGuard::maxHandOverBytes, 'x') + "\"]";
    QTest::addRow("larger than the bound") << huge << u"larger than"_s;
    // Its text form walked the value recursively.
    QTest::addRow("nested 100,000 levels deep")
        << QByteArray(100000, '[') + QByteArray(100000, ']') << u"nested deeper than 64 levels"_s;
}

void TestSingleInstanceGuard::unreadableHandOversAreDropped()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, warning);
    // The warning is the only sign that a hand-over was dropped.
    LogCapture log("SingleInstanceGuard");
    SingleInstanceGuard first(m_id);
    QSignalSpy secondStarts(&first, &SingleInstanceGuard::secondStart);
    QCOMPARE(first.claim({}), SingleInstanceGuard::Claim::firstInstance);

    // A line, as a later start writes; the first instance closes the
    // connection once it has it. Written asynchronously: the event loop
    // serves both ends.
    QLocalSocket client;
    client.connectToServer(first.serverName(), QIODevice::ReadWrite);
    QVERIFY(client.waitForConnected(5000));
    if (message.isEmpty())
        client.disconnectFromServer();
    else
        client.write(message + '\n');
    QTRY_VERIFY(log.contains(warning));
    QCOMPARE(secondStarts.count(), 0);

    // The channel still works after a bad client.
    QCOMPARE(claimAsLaterStart(m_id, {u"ok"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 1);
    QCOMPARE(secondStarts.at(0).at(0).toStringList(), QStringList{u"ok"_s});
}

void TestSingleInstanceGuard::oneOfSimultaneousStartsRunsTheDisplay()
{
    constexpr int count = 4;
    std::vector<std::unique_ptr<DisplayStart>> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(std::make_unique<DisplayStart>(m_id, QStringList{u"start"_s, QString::number(i)}));

    DisplayStart *first = nullptr;
    QList<QStringList> handedOver;
    for (int i = 0; i < count; ++i) {
        DisplayStart &start = *starts.at(std::size_t(i));
        QTRY_VERIFY_WITH_TIMEOUT(!start.claim().isEmpty(), processTimeoutMs);
        if (start.claim() == u"firstInstance"_s) {
            QVERIFY2(!first, "two starts took themselves for the first instance");
            first = &start;
        } else {
            QCOMPARE(start.claim(), u"handedOver"_s);
            handedOver.append({u"start"_s, QString::number(i)});
        }
    }
    QVERIFY(first);
    // Each of the others reached it.
    QTRY_COMPARE_WITH_TIMEOUT(first->secondStarts().size(), count - 1, processTimeoutMs);
    QList<QStringList> received = first->secondStarts();
    std::sort(received.begin(), received.end());
    QCOMPARE(received, handedOver);
}

void TestSingleInstanceGuard::nextStartRunsOnceTheFirstIsKilled()
{
    {
        DisplayStart first(m_id, {});
        QTRY_COMPARE_WITH_TIMEOUT(first.claim(), u"firstInstance"_s, processTimeoutMs);
        // While it lives, a start here is a later one.
        SingleInstanceGuard later(m_id);
        QCOMPARE(later.claim({u"x"_s}), SingleInstanceGuard::Claim::handedOver);
        QTRY_COMPARE_WITH_TIMEOUT(first.secondStarts(), QList<QStringList>{QStringList{u"x"_s}}, processTimeoutMs);
        // The end a power cut gives it: nothing is cleaned up.
        first.process().kill();
        QVERIFY(first.process().waitForFinished(processTimeoutMs));
    }

    SingleInstanceGuard next(m_id);
    QSignalSpy secondStarts(&next, &SingleInstanceGuard::secondStart);
    QCOMPARE(next.claim({}), SingleInstanceGuard::Claim::firstInstance);
    QVERIFY(next.isListening());
    DisplayStart later(m_id, {u"y"_s});
    QTRY_COMPARE_WITH_TIMEOUT(later.claim(), u"handedOver"_s, processTimeoutMs);
    QTRY_COMPARE(secondStarts.count(), 1);
    QCOMPARE(secondStarts.at(0).at(0).toStringList(), QStringList{u"y"_s});
}

void TestSingleInstanceGuard::laterStartSaysSoWhenTheFirstCannotBeReached()
{
    // The lock is held by an instance that does not listen.
    const FirstInstanceClaim held = claimFirstInstance(m_id);
    QVERIFY(held.outcome == FirstInstanceClaim::Outcome::taken);

    SingleInstanceGuard later(m_id);
    QCOMPARE(later.claim({u"x"_s}), SingleInstanceGuard::Claim::notHandedOver);
    QVERIFY2(later.errorString().startsWith(u"cannot reach it: "_s), qPrintable(later.errorString()));
}

void TestSingleInstanceGuard::laterStartSaysSoWhenTheFirstDoesNotConfirm_data()
{
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("error");
    QTest::addRow("hung: reads and never answers") << false << u"it did not confirm them within 0.5 s"_s;
    QTest::addRow("reads and closes without a word") << true << u"it closed the connection without confirming them"_s;
}

// The lock's holder listens on the channel but never confirms what it read.
void TestSingleInstanceGuard::laterStartSaysSoWhenTheFirstDoesNotConfirm()
{
    QFETCH(bool, closes);
    QFETCH(QString, error);
    const FirstInstanceClaim held = claimFirstInstance(m_id);
    QVERIFY(held.outcome == FirstInstanceClaim::Outcome::taken);
    QLocalServer::removeServer(held.serverName);
    QLocalServer server;
    QVERIFY2(server.listen(held.serverName), qPrintable(server.errorString()));
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, closes] {
        while (QLocalSocket *client = server.nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::readyRead, client, [client, closes] {
                if (client->readAll().contains('\n') && closes)
                    client->disconnectFromServer();
            });
        }
    });

    auto claim = SingleInstanceGuard::Claim::failed;
    QString errorString;
    std::unique_ptr<QThread> start(QThread::create([&] {
        SingleInstanceGuard later(m_id);
        later.setConfirmationPatience(std::chrono::milliseconds(500));
        claim = later.claim({u"x"_s});
        errorString = later.errorString();
    }));
    start->start();
    while (!start->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents();
    QCOMPARE(claim, SingleInstanceGuard::Claim::notHandedOver);
    QCOMPARE(errorString, error);
}

// A display whose event loop comes round only every 1.2 s, as
// under a flood of baskets: every later start's arguments reach it, and each
// later start learns so.
void TestSingleInstanceGuard::handOversReachABusyDisplay()
{
    constexpr int count = 5;
    DisplayStart first(m_id, {}, DisplayStart::Load::busy);
    QTRY_COMPARE_WITH_TIMEOUT(first.claim(), u"firstInstance"_s, processTimeoutMs);

    QList<QStringList> sent;
    for (int i = 0; i < count; ++i) {
        const QStringList arguments{u"--busy"_s, QString::number(i)};
        SingleInstanceGuard later(m_id);
        QCOMPARE(later.claim(arguments), SingleInstanceGuard::Claim::handedOver);
        sent.append(arguments);
    }
    QTRY_COMPARE_WITH_TIMEOUT(first.secondStarts(), sent, processTimeoutMs);
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 3 && arguments.at(1) == startOption)
        return runDisplayStart(arguments.at(2), arguments.mid(3));
    TestSingleInstanceGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_single_instance_guard.moc"
