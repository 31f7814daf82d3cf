#include "kivo_customerapp/platform/single_instance_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Collects warnings so a test can wait for the one that says a hand-over was
// dropped: that line is the only sign of it, and QTest::ignoreMessage cannot
// be waited for.
class WarningLog
{
public:
    WarningLog() { s_current = this, s_previous = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(s_previous), s_current = nullptr; }
    bool contains(const QString &text) const
    {
        return std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg)
            s_current->m_lines.append(message);
        s_previous(type, context, message);
    }
    static inline WarningLog *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    QStringList m_lines;
};

#ifdef Q_OS_UNIX
QString userName()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}
#endif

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

    void laterStartHandsOverItsArguments_data();
    void laterStartHandsOverItsArguments();
    void channelBelongsToTheUser();
    void unreadableHandOversAreDropped_data();
    void unreadableHandOversAreDropped();
    void leftoversOfACrashedInstanceAreTakenOver();
    void laterStartEndsEvenWhenTheFirstCannotBeReached();
    void noPrivateRuntimeDirectoryFails();

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    QString m_id;
};

void TestSingleInstanceGuard::init()
{
    // Each test gets its own private runtime directory, as a session would.
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    QFile::setPermissions(m_runtime->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    m_id = QStringLiteral("kivo_test_%1").arg(QCoreApplication::applicationPid());
}

void TestSingleInstanceGuard::cleanup()
{
    m_runtime.reset();
    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("TMPDIR");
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

    SingleInstanceGuard later(m_id);
    QCOMPARE(later.claim(arguments), SingleInstanceGuard::Claim::handedOver);
    QVERIFY(!later.isListening());

    QTRY_COMPARE(secondStarts.count(), 1);
    QCOMPARE(secondStarts.at(0).at(0).toStringList(), arguments);

    // The first keeps serving: another start arrives as well.
    SingleInstanceGuard third(m_id);
    QCOMPARE(third.claim({u"again"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 2);
    QCOMPARE(secondStarts.at(1).at(0).toStringList(), QStringList{u"again"_s});
}

void TestSingleInstanceGuard::channelBelongsToTheUser()
{
#ifndef Q_OS_UNIX
    QSKIP("A socket file in the runtime directory is the Unix form of the channel");
#endif
    SingleInstanceGuard guard(m_id);
    QCOMPARE(guard.claim({}), SingleInstanceGuard::Claim::firstInstance);
    const QFileInfo socket(guard.serverName());
    QCOMPARE(socket.absolutePath(), QDir(m_runtime->path()).absolutePath());
    QVERIFY(socket.exists());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(socket.permissions() & others, QFileDevice::Permissions());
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
    WarningLog log;
    SingleInstanceGuard first(m_id);
    QSignalSpy secondStarts(&first, &SingleInstanceGuard::secondStart);
    QCOMPARE(first.claim({}), SingleInstanceGuard::Claim::firstInstance);

    QLocalSocket client;
    client.connectToServer(first.serverName(), QIODevice::WriteOnly);
    QVERIFY(client.waitForConnected(5000));
    client.write(message);
    // Written asynchronously: the event loop serves both ends.
    connect(&client, &QLocalSocket::bytesWritten, &client, [&client] {
        if (client.bytesToWrite() == 0)
            client.disconnectFromServer();
    });
    if (message.isEmpty())
        client.disconnectFromServer();
    QTRY_VERIFY(log.contains(warning));
    QCOMPARE(secondStarts.count(), 0);

    // The channel still works after a bad client.
    SingleInstanceGuard later(m_id);
    QCOMPARE(later.claim({u"ok"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 1);
    QCOMPARE(secondStarts.at(0).at(0).toStringList(), QStringList{u"ok"_s});
}

void TestSingleInstanceGuard::leftoversOfACrashedInstanceAreTakenOver()
{
#ifndef Q_OS_UNIX
    QSKIP("The leftovers are made here the Unix way: a socket file and a process of sleep");
#endif
    // A crashed instance leaves its lock (naming a process that is gone) and
    // its socket file behind.
    QProcess gone;
    gone.start(u"sleep"_s, {u"60"_s});
    QVERIFY(gone.waitForStarted());
    const qint64 deadPid = gone.processId();
    gone.kill();
    QVERIFY(gone.waitForFinished());
    QFile lock(QDir(m_runtime->path()).filePath(m_id + u".lock"_s));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid) + "\nkivo_customerapp\n" + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    QFile socketLeftover(QDir(m_runtime->path()).filePath(m_id));
    QVERIFY(socketLeftover.open(QIODevice::WriteOnly));
    socketLeftover.close();

    SingleInstanceGuard guard(m_id);
    QSignalSpy secondStarts(&guard, &SingleInstanceGuard::secondStart);
    QCOMPARE(guard.claim({}), SingleInstanceGuard::Claim::firstInstance);
    QVERIFY(guard.isListening());
    SingleInstanceGuard later(m_id);
    QCOMPARE(later.claim({u"x"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 1);
}

void TestSingleInstanceGuard::laterStartEndsEvenWhenTheFirstCannotBeReached()
{
    // The lock is held by a live process that does not listen.
    QLockFile held(QDir(m_runtime->path()).filePath(m_id + u".lock"_s));
    QVERIFY(held.tryLock(0));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^_handOver\\(\\): Cannot reach the running instance: "_s));
    SingleInstanceGuard later(m_id);
    QCOMPARE(later.claim({u"x"_s}), SingleInstanceGuard::Claim::handedOver);
}

void TestSingleInstanceGuard::noPrivateRuntimeDirectoryFails()
{
#ifndef Q_OS_UNIX
    QSKIP("The runtime directory is looked for this way on Unix only");
#else
    // Neither the session's runtime directory nor the fallback in the temporary
    // directory is usable: both names are taken by plain files.
    const QString user = userName();
    QVERIFY(!user.isEmpty());
    QFile notADirectory(QDir(m_runtime->path()).filePath(u"runtime-"_s + user));
    QVERIFY(notADirectory.open(QIODevice::WriteOnly));
    notADirectory.close();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(notADirectory.fileName()));
    qputenv("TMPDIR", QFile::encodeName(m_runtime->path()));

    SingleInstanceGuard guard(m_id);
    QCOMPARE(guard.claim({}), SingleInstanceGuard::Claim::failed);
    QVERIFY(!guard.errorString().isEmpty());
    QVERIFY(!guard.isListening());
#endif
}

QTEST_GUILESS_MAIN(TestSingleInstanceGuard)
#include "tst_single_instance_guard.moc"
