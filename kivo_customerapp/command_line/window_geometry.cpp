#include "kivo_customerapp/command_line/window_geometry.h"

#include <QByteArrayView>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Larger than any screen's pixels; also keeps the arithmetic far from overflow.
constexpr int maximumDigits = 5;

// Reads the digits at `at`; none, or too many, give no value.
std::optional<int> readNumber(QStringView text, qsizetype &at)
{
    const qsizetype start = at;
    int value = 0;
    while (at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 128) {
        if (at - start == maximumDigits)
            return std::nullopt;
        value = value * 10 + (text.at(at).unicode() - u'0');
        ++at;
    }
    if (at == start)
        return std::nullopt;
    return value;
}

bool isGeometryOption(const char *argument)
{
    QByteArrayView name(argument);
    if (name.startsWith("--"))
        name = name.sliced(1);
    return name == "-geometry" || name == "-qwindowgeometry";
}

int toToolkitPixels(int screenPixels, qreal devicePixelRatio)
{
    return int(std::lround(screenPixels / devicePixelRatio));
}

// The screen's own pixel counts are not public; the toolkit rounds them to
// its pixels, and a window's back: 1280 pixels at 3 are 427, and a window
// 427 wide is 1281 pixels, one more than the screen has. This is the largest
// length in the toolkit's pixels that fits the screen length that rounds to
// `logical`, taking that length to be even, as screens' pixel counts are
// (1280, 1366, 1080, 2160, ...): `logical` times the ratio when that is one,
// else the smallest even one that could be, else the smallest one.
int fittingLength(int logical, qreal devicePixelRatio)
{
    if (devicePixelRatio == 1.0 || logical <= 1)
        return logical;
    const int lowest = int(std::ceil(devicePixelRatio * (logical - 0.5)));
    int screenPixels = lowest;
    const qreal exact = logical * devicePixelRatio;
    if (exact == std::floor(exact) && std::fmod(exact, 2.0) == 0) {
        screenPixels = int(exact);
    } else {
        // A few candidates at most: as many as the ratio is large.
        for (int candidate = lowest; qRound(candidate / devicePixelRatio) == logical; ++candidate) {
            if (candidate % 2 == 0) {
                screenPixels = candidate;
                break;
            }
        }
    }
    int length = std::min(logical, int(screenPixels / devicePixelRatio) + 1);
    while (length > 1 && qRound(length * devicePixelRatio) > screenPixels)
        --length;
    return length;
}

} // namespace

std::optional<WindowGeometryRequest> parseWindowGeometry(QStringView text)
{
    WindowGeometryRequest request;
    qsizetype at = 0;
    if (at < text.size() && text.at(at) == u'=')
        ++at;
    if (at < text.size() && text.at(at).isDigit()) {
        const std::optional<int> width = readNumber(text, at);
        if (!width || at == text.size() || (text.at(at) != u'x' && text.at(at) != u'X'))
            return std::nullopt;
        ++at;
        const std::optional<int> height = readNumber(text, at);
        if (!height || *width == 0 || *height == 0)
            return std::nullopt;
        request.size = QSize(*width, *height);
    }
    if (at < text.size()) {
        QPoint offset;
        for (const bool horizontal : {true, false}) {
            if (at == text.size() || (text.at(at) != u'+' && text.at(at) != u'-'))
                return std::nullopt;
            const bool negative = text.at(at) == u'-';
            ++at;
            const std::optional<int> value = readNumber(text, at);
            if (!value)
                return std::nullopt;
            (horizontal ? request.fromRight : request.fromBottom) = negative;
            (horizontal ? offset.rx() : offset.ry()) = *value;
        }
        if (at != text.size())
            return std::nullopt;
        request.offset = offset;
    }
    if (!request.size && !request.offset)
        return std::nullopt;
    return request;
}

std::optional<QString> takeWindowGeometryArguments(int &argc, char **argv)
{
    std::optional<QString> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (isGeometryOption(argv[i])) {
            if (i + 1 < argc) {
                ++i;
                // Bounded: a geometry has at most 24 characters, and a longer
                // value cut here still reads as none.
                value = QString::fromLocal8Bit(argv[i], qsizetype(strnlen(argv[i], 64)));
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

FirstWindowGeometry firstWindowGeometry(QSize defaultSize, const QRect &screenGeometry, const QRect &available,
                                        qreal devicePixelRatio, const std::optional<WindowGeometryRequest> &request)
{
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    FirstWindowGeometry result;
    result.size = defaultSize;
    if (request && request->size) {
        result.size = QSize(std::max(1, toToolkitPixels(request->size->width(), ratio)),
                            std::max(1, toToolkitPixels(request->size->height(), ratio)));
    }
    const QSize room(fittingLength(available.width(), ratio), fittingLength(available.height(), ratio));
    result.size = result.size.boundedTo(room);
    if (!request || !request->offset)
        return result;

    // Offsets count from the screen's edges, in its pixels.
    const int x = toToolkitPixels(request->offset->x(), ratio);
    const int y = toToolkitPixels(request->offset->y(), ratio);
    QPoint position(request->fromRight ? screenGeometry.x() + screenGeometry.width() - x - result.size.width()
                                       : screenGeometry.x() + x,
                    request->fromBottom ? screenGeometry.y() + screenGeometry.height() - y - result.size.height()
                                        : screenGeometry.y() + y);
    position.setX(std::clamp(position.x(), available.left(), available.x() + available.width() - result.size.width()));
    position.setY(std::clamp(position.y(), available.top(), available.y() + available.height() - result.size.height()));
    result.position = position;
    return result;
}
