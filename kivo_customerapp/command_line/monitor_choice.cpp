/*
 * Matches a monitor asked for by name or number against a list of monitors, and writes such a list
 * as text. The number findMonitor() accepts is the one both text functions print, index plus one,
 * so the three must keep counting from 1 together.
 */
#include "kivo_customerapp/command_line/monitor_choice.h"

#include "kivo_customerapp/core/log_text.h"

using namespace Qt::StringLiterals;

namespace {

// Monitor names come from the window system (the monitor's connector or a
// name the technician chose); keep them to one line.
constexpr qsizetype nameLimit = 200;

// A negative coordinate brings its own minus sign, so only the others get a plus: 1920 by 1080 at
// x -1920, y 0 gives "1920x1080-1920+0".
QString geometryText(const QRect &geometry)
{
    return u"%1x%2%3%4%5%6"_s.arg(geometry.width())
        .arg(geometry.height())
        .arg(geometry.x() < 0 ? u""_s : u"+"_s)
        .arg(geometry.x())
        .arg(geometry.y() < 0 ? u""_s : u"+"_s)
        .arg(geometry.y());
}

} // namespace

std::optional<qsizetype> findMonitor(const QList<MonitorInfo> &monitors, const QString &wanted)
{
    // Exact names go first so that a monitor called "2" stays reachable by its name, even when it
    // is not the second one.
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (monitors.at(i).name == wanted)
            return i;
    }
    bool isNumber = false;
    const qsizetype number = wanted.toLongLong(&isNumber);
    // A number outside the list, such as 0 or 3 with two monitors, is not refused here but still
    // tried as a name below.
    if (isNumber && number >= 1 && number <= monitors.size())
        return number - 1;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        if (monitors.at(i).name.compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

QString monitorListText(const QList<MonitorInfo> &monitors)
{
    QString text;
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const MonitorInfo &monitor = monitors.at(i);
        const QString name = monitor.name.isEmpty() ? u"(no name)"_s : logText(monitor.name, nameLimit);
        text += u"%1  %2  %3  scale %4"_s.arg(i + 1)
                    .arg(name, geometryText(monitor.geometry))
                    .arg(monitor.scale);
        if (monitor.primary)
            text += u"  primary"_s;
        text += u'\n';
    }
    return text;
}

QString monitorNamesText(const QList<MonitorInfo> &monitors)
{
    QStringList parts;
    for (qsizetype i = 0; i < monitors.size(); ++i)
        parts.append(u"%1 \"%2\""_s.arg(i + 1).arg(logText(monitors.at(i).name, nameLimit)));
    return parts.join(u", "_s);
}
