// The single-instance guard's Unix forms: the channel is a socket file in the
// session's runtime directory, and the first instance holds a lock file there.
#include "kivo_customerapp/platform/single_instance_guard.h"
#include "tests/kivo_customerapp/platform/single_instance_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString userName()
{
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// What a start finds at the lock file's place.
enum class LockShape {
    emptyDayOld,       // what a power cut while writing it leaves
    garbage,           // bytes that are no lock file
    anotherHost,       // a live process id, but named on another machine
    goneProcess,       // a process that has ended: the crash of a display
    processOne,        // PID 1, which always runs
    thisProcessId,     // this process's id, from an earlier process that had it
    liveOtherProgram,  // a live process that is no display
    largeSparseFile,   // 128 MiB that must not be read
    unreadable,        // mode 000
    folder,
    linkToAnotherFile,
    danglingLink,
    fifo,
    hardLinkToAnotherFile,
};

// A lock file as QLockFile writes it (its first three lines; it reads files
// without the later ones too).
bool writeLockFile(const QString &path, qint64 pid, const QString &program, const QString &hostName)
{
    QFile lock(path);
    const QByteArray text = QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + hostName.toUtf8() + '\n';
    return lock.open(QIODevice::WriteOnly) && lock.write(text) == text.size();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString thisProgram()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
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
    void oldLockOfARunningDisplayIsHandedOverTo();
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
    QTest::addColumn<LockShape>("shape");
    // Empty: the display runs; else how the one line says why it cannot.
    QTest::addColumn<QString>("refusal");

    // Only a running process holds the kernel's lock on the file, so a file
    // nobody holds is taken over, whatever it says.
    QTest::addRow("empty and a day old") << LockShape::emptyDayOld << QString();
    QTest::addRow("garbage") << LockShape::garbage << QString();
    QTest::addRow("another machine") << LockShape::anotherHost << QString();
    QTest::addRow("process that is gone") << LockShape::goneProcess << QString();
    QTest::addRow("PID 1") << LockShape::processOne << QString();
    QTest::addRow("this process's id, from an earlier process") << LockShape::thisProcessId << QString();
    QTest::addRow("live process that is no display") << LockShape::liveOtherProgram << QString();
    QTest::addRow("128 MiB sparse file") << LockShape::largeSparseFile << QString();
    // Root opens any file; anyone else is told why the file cannot be opened.
    QTest::addRow("unreadable") << LockShape::unreadable
                                << (geteuid() == 0 ? QString() : u"cannot be opened: Permission denied"_s);
    // What no display and no crash makes is left as it is, and named.
    QTest::addRow("folder") << LockShape::folder << u"is a folder, not a file; remove it to start the display"_s;
    QTest::addRow("link to another file")
        << LockShape::linkToAnotherFile << u"is a symbolic link, not a file; remove it to start the display"_s;
    QTest::addRow("dangling link")
        << LockShape::danglingLink << u"is a symbolic link, not a file; remove it to start the display"_s;
    QTest::addRow("FIFO") << LockShape::fifo << u"is a FIFO, not a file; remove it to start the display"_s;
    QTest::addRow("hard link to another file")
        << LockShape::hardLinkToAnotherFile << u"has other names (hard links); remove it to start the display"_s;
}

// A start decides at once for whatever it finds at the lock's place: either
// the display runs and serves later starts, or the start fails with a reason,
// never hands over to nobody. It never reads, writes or creates anything
// through a link, nor blocks on a FIFO.
void TestSingleInstanceGuardUnix::lockFileFoundAtStart()
{
    QFETCH(LockShape, shape);
    QFETCH(QString, refusal);

    const QDir runtime(m_runtime->path());
    const QString lockPath = runtime.filePath(m_id + u".lock"_s);
    // Outside the runtime folder: what a link there points to.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString target = QDir(elsewhere.path()).filePath(u"notes.txt"_s);
    const QByteArray targetText = "the user's own file\n"_ba;

    QProcess other;
    const auto stopOther = qScopeGuard([&other] {
        other.kill();
        other.waitForFinished();
    });
    // QLockFile counts a lock as live when the process it names runs the
    // program it names.
    const auto startSleep = [&other] {
        other.start(u"sleep"_s, {u"60"_s});
        return other.waitForStarted();
    };
    const QString sleepProgram =
        QFileInfo(QFileInfo(QStandardPaths::findExecutable(u"sleep"_s)).canonicalFilePath()).fileName();
    switch (shape) {
    case LockShape::emptyDayOld: {
        QVERIFY(writeFile(lockPath, {}));
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
        break;
    }
    case LockShape::garbage:
        QVERIFY(writeFile(lockPath, "\x7f\x01garbage\xff\n\n\n"_ba));
        break;
    case LockShape::anotherHost:
        QVERIFY(startSleep());
        QVERIFY(writeLockFile(lockPath, other.processId(), sleepProgram, u"till-2.elsewhere"_s));
        break;
    case LockShape::goneProcess:
        QVERIFY(startSleep());
        QVERIFY(writeLockFile(lockPath, other.processId(), sleepProgram, QSysInfo::machineHostName()));
        other.kill();
        QVERIFY(other.waitForFinished());
        break;
    case LockShape::processOne:
        QVERIFY(writeLockFile(lockPath, 1, thisProgram(), QSysInfo::machineHostName()));
        break;
    case LockShape::thisProcessId:
        QVERIFY(writeLockFile(lockPath, QCoreApplication::applicationPid(), thisProgram(), QSysInfo::machineHostName()));
        break;
    case LockShape::liveOtherProgram:
        QVERIFY(startSleep());
        QVERIFY(writeLockFile(lockPath, other.processId(), sleepProgram, QSysInfo::machineHostName()));
        break;
    case LockShape::largeSparseFile: {
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QVERIFY(lock.resize(qint64(128) * 1024 * 1024));
        break;
    }
    case LockShape::unreadable:
        QVERIFY(writeFile(lockPath, {}));
        QVERIFY(QFile::setPermissions(lockPath, {}));
        break;
    case LockShape::folder:
        QVERIFY(runtime.mkdir(m_id + u".lock"_s));
        break;
    case LockShape::linkToAnotherFile:
        QVERIFY(writeFile(target, targetText));
        QVERIFY(QFile::link(target, lockPath));
        break;
    case LockShape::danglingLink:
        QVERIFY(QFile::link(target, lockPath));
        break;
    case LockShape::fifo:
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        break;
    case LockShape::hardLinkToAnotherFile:
        // The runtime folder may be on another file system than `elsewhere`.
        QVERIFY(writeFile(runtime.filePath(u"notes.txt"_s), targetText));
        QCOMPARE(::link(QFile::encodeName(runtime.filePath(u"notes.txt"_s)).constData(),
                        QFile::encodeName(lockPath).constData()),
                 0);
        break;
    }
    // A crashed instance leaves its socket file behind as well.
    QVERIFY(writeFile(runtime.filePath(m_id), {}));
    const QFileInfo before(lockPath);

    SingleInstanceGuard guard(m_id);
    QSignalSpy secondStarts(&guard, &SingleInstanceGuard::secondStart);
    const SingleInstanceGuard::Claim claim = guard.claim({u"x"_s});

    if (refusal.isEmpty()) {
        QCOMPARE(claim, SingleInstanceGuard::Claim::firstInstance);
        // It holds the lock now, says so in it, and serves: the next start
        // hands over to it.
        QVERIFY(readFile(lockPath).startsWith(QByteArray(QByteArray::number(QCoreApplication::applicationPid()) + '\n')));
        QVERIFY(guard.isListening());
        QCOMPARE(claimAsLaterStart(m_id, {u"y"_s}), SingleInstanceGuard::Claim::handedOver);
        QTRY_COMPARE(secondStarts.count(), 1);
        QCOMPARE(secondStarts.at(0).at(0).toStringList(), QStringList{u"y"_s});
    } else {
        QCOMPARE(claim, SingleInstanceGuard::Claim::failed);
        QCOMPARE(guard.errorString(), u"the lock file %1 %2"_s.arg(lockPath, refusal));
        QVERIFY(!guard.isListening());
        // What stands there stays, and nothing behind a link is touched.
        const QFileInfo after(lockPath);
        QCOMPARE(after.isSymLink(), before.isSymLink());
        QCOMPARE(after.isDir(), before.isDir());
        QCOMPARE(after.size(), before.size());
        if (shape == LockShape::danglingLink)
            QVERIFY(!QFileInfo::exists(target));
        else if (shape == LockShape::linkToAnotherFile)
            QCOMPARE(readFile(target), targetText);
        else if (shape == LockShape::hardLinkToAnotherFile)
            QCOMPARE(readFile(runtime.filePath(u"notes.txt"_s)), targetText);
    }
}

// A running display's lock file may be days old: its age says nothing, a
// later start hands over to it.
void TestSingleInstanceGuardUnix::oldLockOfARunningDisplayIsHandedOverTo()
{
    SingleInstanceGuard running(m_id);
    QCOMPARE(running.claim({}), SingleInstanceGuard::Claim::firstInstance);
    QSignalSpy secondStarts(&running, &SingleInstanceGuard::secondStart);
    QFile lock(QDir(m_runtime->path()).filePath(m_id + u".lock"_s));
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    lock.close();

    QCOMPARE(claimAsLaterStart(m_id, {u"z"_s}), SingleInstanceGuard::Claim::handedOver);
    QTRY_COMPARE(secondStarts.count(), 1);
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
