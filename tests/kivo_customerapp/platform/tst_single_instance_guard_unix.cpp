// The single-instance guard's Unix forms: the channel is a socket file in the
// session's runtime directory, and the first instance holds a lock file there.
#include "kivo_customerapp/platform/single_instance_guard.h"
#include "tests/kivo_customerapp/platform/single_instance_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTest>

#include <memory>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString userName()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// Who the lock file found at start names.
enum class LockHolder {
    goneProcess,      // a process that has ended: the crash QLockFile knows
    thisProcessId,    // this process's id, from an earlier process that had it
    liveOtherProcess, // a process that runs
};

// A lock file as QLockFile writes it (its first three lines; it reads files
// without the later ones too).
bool writeLockFile(const QString &path, qint64 pid, const QString &program, const QString &hostName)
{
    QFile lock(path);
    const QByteArray text = QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + hostName.toUtf8() + '\n';
    return lock.open(QIODevice::WriteOnly) && lock.write(text) == text.size();
}

} // namespace

class TestSingleInstanceGuardUnix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void channelBelongsToTheUser();
    void lockFileFoundAtStart_data();
    void lockFileFoundAtStart();
    void noPrivateRuntimeDirectoryFails();

private:
    std::unique_ptr<PrivateRuntimeDirectory> m_runtime;
    QString m_id;
};

void TestSingleInstanceGuardUnix::init()
{
    m_runtime = std::make_unique<PrivateRuntimeDirectory>();
    QVERIFY(m_runtime->isValid());
    m_id = testInstanceId();
}

void TestSingleInstanceGuardUnix::cleanup()
{
    m_runtime.reset();
}

void TestSingleInstanceGuardUnix::channelBelongsToTheUser()
{
    SingleInstanceGuard guard(m_id);
    QCOMPARE(guard.claim({}), SingleInstanceGuard::Claim::firstInstance);
    const QFileInfo socket(guard.serverName());
    QCOMPARE(socket.absolutePath(), QDir(m_runtime->path()).absolutePath());
    QVERIFY(socket.exists());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(socket.permissions() & others, QFileDevice::Permissions());
}

void TestSingleInstanceGuardUnix::lockFileFoundAtStart_data()
{
    QTest::addColumn<LockHolder>("holder");
    QTest::addColumn<QString>("hostName"); // empty: this host
    QTest::addColumn<SingleInstanceGuard::Claim>("claim");
    QTest::addRow("process that is gone")
        << LockHolder::goneProcess << QString() << SingleInstanceGuard::Claim::firstInstance;
    QTest::addRow("this process's id, from an earlier process")
        << LockHolder::thisProcessId << QString() << SingleInstanceGuard::Claim::firstInstance;
    QTest::addRow("this process's id on another host")
        << LockHolder::thisProcessId << u"elsewhere"_s << SingleInstanceGuard::Claim::notHandedOver;
    QTest::addRow("live other process")
        << LockHolder::liveOtherProcess << QString() << SingleInstanceGuard::Claim::notHandedOver;
}

void TestSingleInstanceGuardUnix::lockFileFoundAtStart()
{
    QFETCH(LockHolder, holder);
    QFETCH(QString, hostName);
    QFETCH(SingleInstanceGuard::Claim, claim);

    // QLockFile counts a lock as live when the process it names runs the
    // program it names.
    qint64 pid = QCoreApplication::applicationPid();
    QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QProcess other;
    const auto stopOther = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });
    if (holder != LockHolder::thisProcessId) {
        other.start(u"sleep"_s, {u"60"_s});
        QVERIFY(other.waitForStarted());
        pid = other.processId();
        program = QFileInfo(QFileInfo(QStandardPaths::findExecutable(u"sleep"_s)).canonicalFilePath()).fileName();
        if (holder == LockHolder::goneProcess) {
            other.kill();
            QVERIFY(other.waitForFinished());
        }
    }
    const QString lockPath = QDir(m_runtime->path()).filePath(m_id + u".lock"_s);
    QVERIFY(writeLockFile(lockPath, pid, program, hostName.isEmpty() ? QSysInfo::machineHostName() : hostName));
    // A crashed instance leaves its socket file behind as well.
    QFile socketLeftover(QDir(m_runtime->path()).filePath(m_id));
    QVERIFY(socketLeftover.open(QIODevice::WriteOnly));
    socketLeftover.close();
    QFile lock(lockPath);
    QVERIFY(lock.open(QIODevice::ReadOnly));
    const QByteArray written = lock.readAll();
    lock.close();

    SingleInstanceGuard guard(m_id);
    QSignalSpy secondStarts(&guard, &SingleInstanceGuard::secondStart);
    QCOMPARE(guard.claim({u"x"_s}), claim);

    if (claim == SingleInstanceGuard::Claim::firstInstance) {
        // It holds the lock now and serves: the next start hands over to it.
        QVERIFY(guard.isListening());
        QCOMPARE(claimAsLaterStart(m_id, {u"y"_s}), SingleInstanceGuard::Claim::handedOver);
        QTRY_COMPARE(secondStarts.count(), 1);
        QCOMPARE(secondStarts.at(0).at(0).toStringList(), QStringList{u"y"_s});
    } else {
        // Nobody answers on the channel: the start says so.
        QVERIFY2(guard.errorString().startsWith(u"cannot reach it: "_s), qPrintable(guard.errorString()));
        // A lock that may be live stays as it is.
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readAll(), written);
    }
}

void TestSingleInstanceGuardUnix::noPrivateRuntimeDirectoryFails()
{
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
}

QTEST_GUILESS_MAIN(TestSingleInstanceGuardUnix)
#include "tst_single_instance_guard_unix.moc"
