#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// A monitor as the window system reports it (Qt calls it a screen), reduced
// to what choosing one by the command line needs (kept free of QScreen so
// that it reads as a table).
struct MonitorInfo
{
    QString name;
    QRect geometry;
    qreal scale = 1.0;
    bool primary = false;

    bool operator==(const MonitorInfo &) const = default;
};

// The index into `monitors` of the monitor that `wanted` (the --screen
// option) names: its exact name, else its number counted from 1 as
// --list-screens shows it, else its name regardless of case. No value when none fits.
std::optional<qsizetype> findMonitor(const QList<MonitorInfo> &monitors, const QString &wanted);

// One line a monitor, as --list-screens prints them:
// "1  HDMI-1  1920x1080+0+0  scale 1  primary".
QString monitorListText(const QList<MonitorInfo> &monitors);

// The monitors in a form for one log line: 1 "HDMI-1", 2 "DP-2".
QString monitorNamesText(const QList<MonitorInfo> &monitors);
