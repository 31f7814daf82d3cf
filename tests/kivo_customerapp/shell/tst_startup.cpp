#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

// The real executable, started as the shop's PC starts it (offscreen here).
class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void laterStartHandsOverAndEnds_data();
    void laterStartHandsOverAndEnds();
    void failingStepEndsTheStartUp();

private:
    QProcessEnvironment environment() const;
    void startFirst();

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_runtime;
    std::unique_ptr<QProcess> m_first;
    QByteArray m_firstLog;
};

void TestStartup::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_runtime = m_home->filePath(u"run"_s);
    QVERIFY(QDir().mkpath(m_runtime));
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_firstLog.clear();
}

void TestStartup::cleanup()
{
    if (m_first) {
        m_first->terminate();
        if (!m_first->waitForFinished(10000))
            m_first->kill();
        m_first->waitForFinished();
        m_first.reset();
    }
    m_home.reset();
}

QProcessEnvironment TestStartup::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime);
    env.insert(u"XDG_CONFIG_HOME"_s, m_home->filePath(u"config"_s));
    env.remove(u"QT_LOGGING_RULES"_s);
    return env;
}

void TestStartup::startFirst()
{
    m_first = std::make_unique<QProcess>();
    m_first->setProcessEnvironment(environment());
    connect(m_first.get(), &QProcess::readyReadStandardError, this,
            [this] {
                // Line ends as on Linux (Windows writes text with CRLF).
                m_firstLog += m_first->readAllStandardError();
                m_firstLog.replace("\r\n", "\n");
            });
    m_first->start(QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE), {});
    QVERIFY(m_first->waitForStarted());
    // The shell runs once the link makes its first attempt.
    QTRY_VERIFY_WITH_TIMEOUT(m_firstLog.contains("ServerAppManager: _connect(): Connecting to server on port 4567"),
                             20000);
}

void TestStartup::laterStartHandsOverAndEnds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("logLine");
    QTest::addRow("two arguments") << QStringList{u"a"_s, u"b c"_s} << QByteArray("main: onSecondWindow: [a, b c]\n");
    QTest::addRow("none") << QStringList() << QByteArray("main: onSecondWindow: []\n");
    // The arguments cannot start a line of their own or make one huge.
    QTest::addRow("line break in an argument")
        << QStringList{u"a\nmain: forged"_s, u"b"_s} << QByteArray("main: onSecondWindow: [a\\nmain: forged, b]\n");
    QTest::addRow("long argument")
        << QStringList{QString(5000, u'x')}
        << "main: onSecondWindow: ["_ba + QByteArray(4095, 'x') + "\u2026 (906 more bytes)\n"_ba;
}

void TestStartup::laterStartHandsOverAndEnds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, logLine);
#ifdef Q_OS_WIN
    // Standard error carries text in the system's code page there.
    logLine = QString::fromUtf8(logLine).toLocal8Bit();
#endif
    startFirst();

    QProcess later;
    later.setProcessEnvironment(environment());
    later.start(QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE), arguments);
    QVERIFY(later.waitForFinished(20000));
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    // The later start shows nothing and never connects.
    QVERIFY(!later.readAllStandardError().contains("ServerAppManager"));

    QTRY_VERIFY_WITH_TIMEOUT(m_firstLog.contains(logLine), 10000);
    QCOMPARE(m_first->state(), QProcess::Running);
    // Starting only configures the autostart entry; nothing is written
    // before the point-of-sale application asks for it.
    QVERIFY(!QFileInfo::exists(m_home->filePath(u"config/autostart"_s)));
}

void TestStartup::failingStepEndsTheStartUp()
{
#ifndef Q_OS_UNIX
    QSKIP("The runtime directory is blocked here the Unix way");
#else
    // No private runtime directory can be had: the session's is a plain file,
    // and so is the fallback in the temporary directory.
    const passwd *user = getpwuid(geteuid());
    QVERIFY(user);
    const QString blocked = m_home->filePath(u"runtime-"_s + QString::fromLocal8Bit(user->pw_name));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment env = environment();
    env.insert(u"XDG_RUNTIME_DIR"_s, blocked);
    env.insert(u"TMPDIR"_s, m_home->path());

    QProcess display;
    display.setProcessEnvironment(env);
    display.start(QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE), {u"x"_s});
    QVERIFY(display.waitForFinished(20000));
    QCOMPARE(display.exitStatus(), QProcess::NormalExit);
    QVERIFY(display.exitCode() != 0);
    const QByteArray log = display.readAllStandardError();
    QVERIFY2(log.contains("main: main(): Cannot tell whether a display runs already: "), log.constData());
    QVERIFY(!log.contains("ServerAppManager")); // no connection attempted
#endif
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
