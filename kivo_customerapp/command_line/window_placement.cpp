#include "kivo_customerapp/command_line/window_placement.h"

#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/core/main_logging.h"
#include "kivo_customerapp/platform/window_control.h"
#include "kivo_customerapp/command_line/monitor_choice.h"
#include "kivo_customerapp/command_line/window_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

QList<MonitorInfo> monitorInfos(const QList<QScreen *> &screens)
{
    QList<MonitorInfo> infos;
    for (const QScreen *screen : screens) {
        infos.append({screen->name(), screen->geometry(), screen->devicePixelRatio(),
                      screen == QGuiApplication::primaryScreen()});
    }
    return infos;
}

void logProblems(const CommandLine &commandLine)
{
    // A start with errors ends before it shows or hands over anything; a
    // hand-over with them comes from elsewhere, and the display runs on.
    for (const QStringList &texts : {commandLine.problems, commandLine.errors}) {
        for (const QString &problem : texts)
            qCWarning(lcMain).noquote() << "logProblems(): Ignored a faulty option:" << logText(problem);
    }
}

// The screen --screen names; none, and one log line naming the screens there
// are, when no screen fits.
QScreen *chosenMonitor(const CommandLine &commandLine, QStringView otherwise)
{
    if (!commandLine.screen)
        return nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    const QList<MonitorInfo> infos = monitorInfos(screens);
    if (const std::optional<qsizetype> index = findMonitor(infos, *commandLine.screen))
        return screens.at(*index);
    qCWarning(lcMain).noquote()
        << u"chosenMonitor(): No screen \"%1\", %2; the screens are: %3"_s.arg(logText(*commandLine.screen),
                                                                            otherwise, monitorNamesText(infos));
    return nullptr;
}

} // namespace

void printMonitorList()
{
    QTextStream(stdout) << monitorListText(monitorInfos(QGuiApplication::screens()));
}

void placeAndShowWindow(WindowControl &windowControl, const CommandLine &commandLine, QSize defaultSize,
                        const std::optional<QString> &geometry)
{
    logProblems(commandLine);
    std::optional<WindowGeometryRequest> request;
    if (geometry) {
        request = parseWindowGeometry(*geometry);
        if (!request) {
            qCWarning(lcMain).noquote()
                << u"placeAndShowWindow(): Ignored the window geometry \"%1\": it is no WIDTHxHEIGHT+X+Y"_s.arg(
                       logText(*geometry));
        }
    }
    QScreen *chosen = chosenMonitor(commandLine, u"the window opens where the desktop puts it");
    QWidget *window = windowControl.window();
    // Sized for the screen it opens on: without a window manager (a kiosk's
    // bare X server) nobody else keeps it within the screen.
    const QScreen *screen = chosen ? chosen : (window ? window->screen() : nullptr);
    if (window && screen) {
        const FirstWindowGeometry first = firstWindowGeometry(defaultSize, screen->geometry(), screen->availableGeometry(),
                                                              screen->devicePixelRatio(), request);
        window->resize(first.size);
        if (chosen)
            windowControl.moveToMonitor(chosen);
        if (first.position)
            window->move(*first.position);
    }
    if (commandLine.fullscreen)
        windowControl.showMaximizedFrameless();
    else if (windowControl.window())
        windowControl.window()->show();
}

void placeRunningWindow(WindowControl &windowControl, const CommandLine &commandLine)
{
    logProblems(commandLine);
    // The scale is the application's, fixed when it started.
    if (commandLine.scale) {
        qCInfo(lcMain).noquote()
            << u"placeRunningWindow(): --scale %1 takes effect at the next start"_s.arg(*commandLine.scale);
    }
    if (QScreen *screen = chosenMonitor(commandLine, u"the window stays where it is"))
        windowControl.moveToMonitor(screen);
    if (commandLine.fullscreen)
        windowControl.showMaximizedFrameless();
}
