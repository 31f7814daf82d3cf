#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString executable = QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE);

struct Finished
{
    QProcess::ExitStatus status;
    int exitCode;
    QByteArray output;
    QByteArray log;
};

Finished run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return {QProcess::CrashExit, -1, {}, "did not end: " + process.errorString().toUtf8()};
    // Line ends as on Linux: Windows writes text with CRLF.
    return {process.exitStatus(), process.exitCode(), process.readAllStandardOutput().replace("\r\n", "\n"),
            process.readAllStandardError().replace("\r\n", "\n")};
}

} // namespace

// The real executable answering --help, --version and --list-screens: each
// prints and exits 0 before the single-instance check, and --help and
// --version even before the window system is reached. Where there is no
// window system, or a wrong --scale, it says so in one line and exits 1.
class TestCommandLineProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answersAndExits_data();
    void answersAndExits();
    void refusesToStart_data();
    void refusesToStart();
    void refusalIsWrittenToTheLogFile_data();
    void refusalIsWrittenToTheLogFile();
    void anUnwritableLogFileIsSaidOnce();
#ifdef Q_OS_UNIX
    void helpNamesTheNameStartedUnder();
#endif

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
    // The file that was started: "kivo_customerapp" in the build tree.
    const QByteArray usage = "Usage: " + QFileInfo(executable).fileName().toLocal8Bit() + " [options]\n";
    const QByteArrayList options{"--help", "--version", "--list-screens", "--screen <NAME|NUMBER>", "--fullscreen",
                                 "--scale <FACTOR>"};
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

    const auto [status, exitCode, output, log] = run(executable, arguments, environment);
    QCOMPARE(status, QProcess::NormalExit);
    QVERIFY2(exitCode == 0, log.constData());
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

void TestCommandLineProgram::refusesToStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // all of it, on Windows added
    QTest::addColumn<QByteArray>("line"); // the one "main: " line, as it begins

    const QByteArray noDisplay =
        "main: main(): No window system to show the display on: xcb: no X display, DISPLAY is not set";
#ifndef Q_OS_WIN
    // An autostart before the desktop is up, a start over ssh: Qt would
    // abort, leaving a core dump and advice to reinstall.
    QTest::addRow("no environment at all") << QStringList() << QStringList() << noDisplay;
    QTest::addRow("DISPLAY naming no X server")
        << QStringList() << QStringList{u"DISPLAY=:9997"_s}
        << QByteArray("main: main(): No window system to show the display on: "
                      "xcb: cannot connect to the X display \":9997\" (no X server accepts the connection)");
    QTest::addRow("-platform xcb without DISPLAY")
        << QStringList{u"-platform"_s, u"xcb"_s} << QStringList{u"QT_QPA_PLATFORM=offscreen"_s} << noDisplay;
    QTest::addRow("--list-screens without a display") << QStringList{u"--list-screens"_s} << QStringList()
                                                      << noDisplay;
    QTest::addRow("neither Wayland nor X")
        << QStringList{u"--screen"_s, u"2"_s} << QStringList{u"QT_QPA_PLATFORM=wayland;xcb"_s}
        << QByteArray("main: main(): No window system to show the display on: wayland: no Wayland "
                      "display \"wayland-0\", XDG_RUNTIME_DIR is not set; xcb: no X display, DISPLAY is not set");
#endif
    // A usage error is found before the window system is looked for.
    QTest::addRow("--scale out of range")
        << QStringList{u"--scale"_s, u"15"_s} << QStringList{u"QT_QPA_PLATFORM=offscreen"_s}
        << QByteArray("main: main(): The scale \"15\" is not a factor from 0.5 to 4 such as 1.5. See --help.");
    QTest::addRow("--scale without a factor, no display")
        << QStringList{u"--list-screens"_s, u"--scale"_s} << QStringList()
        << QByteArray("main: main(): No factor given after '--scale'. See --help.");
}

void TestCommandLineProgram::refusesToStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, line);

#ifdef Q_OS_WIN
    // Only the option rows: the program needs its DLLs' path, and under
    // Wine the prefix, from the environment.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
#else
    QProcessEnvironment variables;
#endif
    for (const QString &variable : std::as_const(environment)) {
        const qsizetype equals = variable.indexOf(u'=');
        variables.insert(variable.left(equals), variable.mid(equals + 1));
    }

    const auto [status, exitCode, output, log] = run(executable, arguments, variables);
    QVERIFY2(status == QProcess::NormalExit, log.constData()); // not an abort
    QVERIFY2(exitCode == 1, log.constData());
    QVERIFY2(output.isEmpty(), output.constData());
    QByteArrayList mainLines;
    for (const QByteArray &logged : log.split('\n')) {
        if (logged.startsWith("main: "))
            mainLines.append(logged);
    }
    QCOMPARE(mainLines, QByteArrayList{line});
    QVERIFY2(!log.contains("qt.qpa") && !log.contains("Reinstalling"), log.constData());
}

void TestCommandLineProgram::refusalIsWrittenToTheLogFile_data()
{
    QTest::addColumn<QStringList>("logOption");
    QTest::addColumn<QString>("file"); // relative to the test's folder
    QTest::addRow("--log-file") << QStringList{u"--log-file"_s, m_home.filePath(u"kiosk/display.log"_s)}
                                << u"kiosk/display.log"_s;
#ifdef Q_OS_WIN
    QTest::addRow("Windows' default: %LOCALAPPDATA%") << QStringList()
                                                      << u"local/KIVO Customer Display/logs/display.log"_s;
#endif
}

// A shortcut with a decimal comma, as a German technician types it: the
// start ends, and the log file says why, with the time.
void TestCommandLineProgram::refusalIsWrittenToTheLogFile()
{
    QFETCH(QStringList, logOption);
    QFETCH(QString, file);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"LOCALAPPDATA"_s, QDir::toNativeSeparators(m_home.filePath(u"local"_s)));
    const QString path = m_home.filePath(file);
    QFile::remove(path);

    const auto [status, exitCode, output, log] = run(executable, logOption + QStringList{u"--scale"_s, u"1,5"_s},
                                                     environment);
    QCOMPARE(status, QProcess::NormalExit);
    QVERIFY2(exitCode == 1, log.constData());
    QFile written(path);
    QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(path));
    const QString line = QString::fromUtf8(written.readAll());
    const QRegularExpression expected(
        u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "
        u"main: main\\(\\): The scale \"1,5\" is not a factor from 0\\.5 to 4 such as 1\\.5\\. See --help\\.\\r?\\n$"_s);
    QVERIFY2(expected.match(line).hasMatch(), qPrintable(line));
}

// A log file that cannot be written: one line says so, and the start goes
// on as without it (here to refuse its scale, as it would anyway).
void TestCommandLineProgram::anUnwritableLogFileIsSaidOnce()
{
    QFile blocker(m_home.filePath(u"plain-file"_s));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const QString path = m_home.filePath(u"plain-file/logs/display.log"_s);

    const auto [status, exitCode, output, log] =
        run(executable, {u"--log-file"_s, path, u"--scale"_s, u"15"_s}, environment);
    QCOMPARE(status, QProcess::NormalExit);
    QVERIFY2(exitCode == 1, log.constData());
    QCOMPARE(log.count("main: openLogFile(): Cannot write the log file "), 1);
    QVERIFY2(log.contains("main: main(): The scale \"15\" is not a factor"), log.constData());
}

#ifdef Q_OS_UNIX
// A link under another name, as a shop's start-up script may make one (and
// as the man page is made, from a link named as the installed command): the
// usage line names the link, not the file it points to.
void TestCommandLineProgram::helpNamesTheNameStartedUnder()
{
    const QString link = m_home.filePath(u"till-display"_s);
    QVERIFY(QFile::link(executable, link));
    const auto [status, exitCode, output, log] = run(link, {u"--help"_s}, QProcessEnvironment());
    QCOMPARE(status, QProcess::NormalExit);
    QVERIFY2(exitCode == 0, log.constData());
    QVERIFY2(output.startsWith("Usage: till-display [options]\n"), output.constData());
}
#endif

QTEST_GUILESS_MAIN(TestCommandLineProgram)
#include "tst_command_line_program.moc"
