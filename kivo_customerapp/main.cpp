#include "kivo_customerapp/command_line/command_line.h"
#include "kivo_customerapp/customer_display.h"
#include "kivo_customerapp/shell/my_app.h"
#include "kivo_customerapp/core/log_file.h"
#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/core/main_logging.h"
#include "kivo_customerapp/platform/application_name.h"
#include "kivo_customerapp/platform/autostart_entry.h"
#include "kivo_customerapp/platform/console.h"
#include "kivo_customerapp/platform/session_end.h"
#include "kivo_customerapp/platform/single_instance_guard.h"
#include "kivo_customerapp/platform/window_control.h"
#include "kivo_customerapp/platform/window_system.h"
#include "kivo_customerapp/command_line/window_geometry.h"
#include "kivo_customerapp/command_line/window_placement.h"

#include <QApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int startupFailed = 1;
// A display runs already, but this start's arguments did not reach it.
constexpr int handOverFailed = 2;
constexpr QSize initialWindowSize(1280, 800);

QString listText(const QStringList &list)
{
    return u'[' + list.join(QStringLiteral(", ")) + u']';
}

QStringList rawArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// The file name the program was started under: "kivo_customerapp" in the
// build tree, "kivo-customer-display" installed.
QString startedName(int argc, char *argv[])
{
    if (argc < 1 || !argv[0])
        return {};
    return QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
}

// A later start handed its arguments over: the window comes to the front and
// goes where they say.
void onSecondWindow(WindowControl &windowControl, const QStringList &arguments)
{
    // The arguments are the later start's, so they may hold anything.
    qCInfo(lcMain).noquote() << QStringLiteral("onSecondWindow: ") + logText(listText(arguments));
    windowControl.bringToFront();
    placeRunningWindow(windowControl, parseCommandLine(arguments));
}

// The log file the command line asks for, or the platform's default one;
// null when there is none. A file that cannot be written is said in one line
// to the debugger output and standard error, and the display runs on.
std::unique_ptr<LogFile> openLogFile(const CommandLine &commandLine)
{
    if (commandLine.noLogFile)
        return nullptr;
    const QString path = commandLine.logFile.value_or(defaultLogFilePath(QStringLiteral(KIVO_PRODUCT_NAME)));
    if (path.isEmpty())
        return nullptr;
    QString error;
    std::unique_ptr<LogFile> file = LogFile::open(path, &error);
    if (!file) {
        const QString line = QStringLiteral("main: openLogFile(): Cannot write the log file %1: %2")
                                 .arg(logText(path, 1024), logText(error, 1024));
        const QString text = line + u'\n';
#ifdef Q_OS_WIN
        // Qt's handler writes to one of the two only.
        OutputDebugStringW(reinterpret_cast<const wchar_t *>(text.utf16()));
#endif
        std::fputs(qPrintable(text), stderr);
        std::fflush(stderr);
    }
    return file;
}

} // namespace

int main(int argc, char *argv[])
{
    // "ServerAppManager: _connect(): Failed to connect, will retry"
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    // Counted in the screen's pixels here, not by the toolkit in scaled ones.
    const std::optional<QString> windowGeometry = takeWindowGeometryArguments(argc, argv);

    // --help and --version answer before anything else happens: no window
    // system is needed, no instance is looked for.
    const QStringList arguments = rawArguments(argc, argv);
    const CommandLine early = parseCommandLine(arguments);
    // What a technician typed a command for answers in that window.
    if (early.action != CommandLine::Action::run || !early.errors.isEmpty())
        useStartingConsole();
    if (early.action == CommandLine::Action::help || early.action == CommandLine::Action::version) {
        QTextStream(stdout) << (early.action == CommandLine::Action::help ? commandLineHelpText(startedName(argc, argv))
                                                                          : commandLineVersionText());
        return 0;
    }
    // From here on every line, also one that ends the start, goes to the file.
    const std::unique_ptr<LogFile> logFile = openLogFile(early);
    installLogFile(logFile.get());
    if (!early.errors.isEmpty()) {
        qCCritical(lcMain).noquote() << "main():" << logText(early.errors.join(u' ')) << "See --help.";
        return startupFailed;
    }
    // Read by the application object when it starts, so set before it;
    // the option wins over the variable, being the nearer choice.
    if (early.scale)
        qputenv("QT_SCALE_FACTOR", QByteArray::number(*early.scale));

    // Without a window system the application object would abort the
    // process; an autostart before the desktop is ready must end cleanly.
    if (const std::optional<QString> missing = missingWindowSystem(arguments)) {
        qCCritical(lcMain).noquote() << "main(): No window system to show the display on:" << *missing;
        return startupFailed;
    }

    QApplication application(argc, argv);
    // Read again once the toolkit has taken its own arguments (-platform ...).
    const CommandLine commandLine = parseCommandLine(QCoreApplication::arguments().mid(1));
    if (commandLine.action == CommandLine::Action::listScreens) {
        printMonitorList();
        return 0;
    }

    SingleInstanceGuard singleInstance;
    switch (singleInstance.claim(QCoreApplication::arguments().mid(1))) {
    case SingleInstanceGuard::Claim::firstInstance:
        break;
    case SingleInstanceGuard::Claim::handedOver:
        // The running display has confirmed the arguments.
        return 0;
    case SingleInstanceGuard::Claim::notHandedOver:
        qCCritical(lcMain).noquote() << "main(): A display runs already, but it did not take this start's arguments:"
                                     << logText(singleInstance.errorString());
        return handOverFailed;
    case SingleInstanceGuard::Claim::failed:
        qCCritical(lcMain).noquote() << "main(): Cannot tell whether a display runs already:"
                                     << logText(singleInstance.errorString());
        return startupFailed;
    }

    // An installer that replaces the program's files ends it, and starts it
    // again after, with the same arguments.
    followWindowsSessionEnd(QCoreApplication::arguments().mid(1));

    const std::optional<QString> applicationName = readApplicationName();
    if (!applicationName) {
        qCCritical(lcMain) << "main(): Failed to read the executable's version information";
        return startupFailed;
    }
    const QString executablePath = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    if (executablePath.isEmpty()) {
        qCCritical(lcMain).noquote() << "main(): The executable file is missing:"
                                     << QCoreApplication::applicationFilePath();
        return startupFailed;
    }
    std::unique_ptr<AutostartEntry> autostart = createAutostartEntry();
    autostart->configure(*applicationName, executablePath);

    WindowControl windowControl;
    if (!windowControl.initialise()) {
        qCCritical(lcMain) << "main(): No window system to show the display on";
        return startupFailed;
    }

    MyApp shell(windowControl, std::move(autostart));
    QObject::connect(&singleInstance, &SingleInstanceGuard::secondStart, &shell,
                     [&windowControl](const QStringList &arguments) { onSecondWindow(windowControl, arguments); });
    shell.start();
    placeAndShowWindow(windowControl, commandLine, initialWindowSize, windowGeometry);
    return QApplication::exec();
}
