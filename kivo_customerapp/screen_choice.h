#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

// A screen as the window system reports it, reduced to what choosing one by
// the command line needs (kept free of QScreen so that it reads as a table).
struct ScreenInfo
{
    QString name;
    QRect geometry;
    qreal scale = 1.0;
    bool primary = false;

    bool operator==(const ScreenInfo &) const = default;
};

// The index into `screens` of the screen that `wanted` names: its exact name,
// else its number counted from 1 as --list-screens shows it, else its name
// regardless of case. No value when none fits.
std::optional<qsizetype> findScreen(const QList<ScreenInfo> &screens, const QString &wanted);

// One line a screen, as --list-screens prints them:
// "1  HDMI-1  1920x1080+0+0  scale 1  primary".
QString screenListText(const QList<ScreenInfo> &screens);

// The screens in a form for one log line: 1 "HDMI-1", 2 "DP-2".
QString screenNamesText(const QList<ScreenInfo> &screens);
