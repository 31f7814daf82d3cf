#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include <optional>

// The first window's size and place: the default size or the one -geometry
// (X11's option) or -qwindowgeometry (Qt's) asks for, always within the
// screen's free area, whatever the display scale.

// A window geometry as X11 writes it, "[=][WxH][{+-}X{+-}Y]", in the screen's
// pixels. A negative sign counts the offset from the right or bottom edge.
struct WindowGeometryRequest
{
    std::optional<QSize> size;
    std::optional<QPoint> offset;
    bool fromRight = false;
    bool fromBottom = false;

    bool operator==(const WindowGeometryRequest &) const = default;
};

// No value for anything else, or for numbers beyond any screen.
std::optional<WindowGeometryRequest> parseWindowGeometry(QStringView text);

// Takes -geometry and -qwindowgeometry (also with two dashes) and their values
// out of the program's arguments, before the toolkit reads them: the toolkit
// would count them in scaled pixels, and let the window out of the screen.
// Returns the last value given; `argv` keeps its terminating null.
std::optional<QString> takeWindowGeometryArguments(int &argc, char **argv);

// The first window's geometry in the toolkit's pixels (the screen's divided
// by `devicePixelRatio`) on a screen with `screenGeometry` and the free area
// `available`, both in the toolkit's pixels. The size is `defaultSize` (in
// the toolkit's pixels, so it grows with the scale) unless `request` gives
// one, and never larger than the free area; a position only when `request`
// gives one, moved as far as needed to keep the window in the free area.
struct FirstWindowGeometry
{
    QSize size;
    std::optional<QPoint> position;

    bool operator==(const FirstWindowGeometry &) const = default;
};
FirstWindowGeometry firstWindowGeometry(QSize defaultSize, const QRect &screenGeometry, const QRect &available,
                                        qreal devicePixelRatio, const std::optional<WindowGeometryRequest> &request);
