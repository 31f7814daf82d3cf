#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

// The real executable answering --help, --version and --list-screens: each
// prints and exits 0 before the single-instance check, and --help and
// --version even before the window system is reached.
class TestCommandLineProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answersAndExits_data();
    void answersAndExits();

private:
    QTemporaryDir m_home;
};

void TestCommandLineProgram::initTestCase()
{
    QVERIFY(m_home.isValid());
}

void TestCommandLineProgram::answersAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("platform"); // the Qt platform it would start on
    QTest::addColumn<QByteArray>("beginning"); // of the output
    QTest::addColumn<QByteArrayList>("contains");

    const QByteArray version = "kivo-customer-display " KIVO_EXPECTED_VERSION "\n";
    const QByteArray usage = "Usage: kivo-customer-display [options]\n";
    const QByteArrayList options{"--help", "--version", "--list-screens", "--screen <NAME|NUMBER>", "--fullscreen"};
    // xcb without an X display: a program that reached for the window system
    // would abort instead of answering.
    QTest::addRow("--version") << QStringList{u"--version"_s} << u"xcb"_s << version << QByteArrayList();
    QTest::addRow("-v") << QStringList{u"-v"_s} << u"xcb"_s << version << QByteArrayList();
    QTest::addRow("--help") << QStringList{u"--help"_s} << u"xcb"_s << usage << options;
    QTest::addRow("-h among other arguments") << QStringList{u"--screen"_s, u"2"_s, u"-h"_s, u"x"_s} << u"xcb"_s
                                              << usage << options;
    QTest::addRow("--list-screens") << QStringList{u"--list-screens"_s} << u"offscreen"_s << QByteArray("1  ")
                                    << QByteArrayList{"  primary\n"};
}

void TestCommandLineProgram::answersAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, platform);
    QFETCH(QByteArray, beginning);
    QFETCH(QByteArrayList, contains);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
#ifdef Q_OS_UNIX
    // No private runtime directory can be had (the session's is a plain
    // file, and so is the fallback): a single-instance check would fail.
    const passwd *user = getpwuid(geteuid());
    QVERIFY(user);
    const QString blocked = m_home.filePath(u"runtime-"_s + QString::fromLocal8Bit(user->pw_name));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    environment.insert(u"XDG_RUNTIME_DIR"_s, blocked);
    environment.insert(u"TMPDIR"_s, m_home.path());
#endif
    environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    environment.remove(u"QT_LOGGING_RULES"_s);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE), arguments);
    QVERIFY(program.waitForFinished(20000));
    // Line ends as on Linux: Windows writes text with CRLF.
    const QByteArray output = program.readAllStandardOutput().replace("\r\n", "\n");
    const QByteArray log = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, log.constData());
    QVERIFY2(output.startsWith(beginning), output.constData());
    if (contains.isEmpty())
        QCOMPARE(output, beginning);
    for (const QByteArray &part : contains)
        QVERIFY2(output.contains(part), part.constData());
    // Nothing else ran: no single-instance check, no connection. (Starting
    // Qt for --list-screens may warn about the runtime directory itself.)
    if (platform == u"xcb"_s)
        QVERIFY2(log.isEmpty(), log.constData());
    QVERIFY2(!log.contains("main: ") && !log.contains("ServerAppManager"), log.constData());
}

QTEST_GUILESS_MAIN(TestCommandLineProgram)
#include "tst_command_line_program.moc"
