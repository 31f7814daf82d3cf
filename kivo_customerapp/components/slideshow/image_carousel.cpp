#include "kivo_customerapp/components/slideshow/image_carousel.h"

#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/slideshow_logging.h"

#include <QEasingCurve>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Fast start, slow end.
QEasingCurve slideCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// A release faster than this (pages per millisecond, half a page a second)
// flings on to the neighbour in the drag's direction.
constexpr qreal flingVelocity = 0.0005;

bool isWhole(qreal value)
{
    return std::abs(value - std::round(value)) < 1e-9;
}

qreal snapToDevicePixel(qreal logical, qreal devicePixelRatio)
{
    return std::round(logical * devicePixelRatio) / devicePixelRatio;
}

} // namespace

ImageCarousel::ImageCarousel(ImageCache *cache, QWidget *parent)
    : QWidget(parent)
    , m_cache(cache)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_advanceTimer.setInterval(defaultAdvanceInterval);
    connect(&m_advanceTimer, &QTimer::timeout, this, &ImageCarousel::_advance);

    m_slide.setEasingCurve(slideCurve());
    // Setting up the next slide makes a stopped animation report values too; only a running one moves the show.
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_slide.state() == QAbstractAnimation::Running)
            _moveTo(value.toDouble());
    });
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        _moveTo(m_slide.endValue().toDouble()); // land exactly on the page
        Q_EMIT settled(currentPage());
    });

    if (m_cache) {
        connect(m_cache, &ImageCache::imageReady, this, &ImageCarousel::_onImageReady);
        connect(m_cache, &ImageCache::imageFailed, this, &ImageCarousel::_onImageFailed);
    } else {
        qCWarning(lcImageCarousel).noquote() << u"ImageCarousel(): No picture cache, pages stay empty"_s;
    }
}

ImageCarousel::~ImageCarousel()
{
    // Pictures still waiting for their turn at the server need not come.
    if (m_cache) {
        for (auto it = m_asked.cbegin(); it != m_asked.cend(); ++it)
            m_cache->cancel(it.key(), it->bounds, it->devicePixelRatio);
    }
}

void ImageCarousel::setImages(const QStringList &images)
{
    if (images == m_images)
        return;
    m_images = images;
    m_keptPages.clear(); // the kept pages may show other pictures now
    _updatePages();
    update();
}

QString ImageCarousel::imageAt(qint64 page) const
{
    const qint64 count = m_images.size();
    if (count == 0)
        return {};
    return m_images.at(((page % count) + count) % count);
}

void ImageCarousel::setPosition(qreal position)
{
    m_slide.stop();
    _moveTo(position);
}

qint64 ImageCarousel::currentPage() const
{
    return qint64(std::round(m_position));
}

void ImageCarousel::setAdvanceInterval(std::chrono::milliseconds interval)
{
    m_advanceTimer.setInterval(interval);
}

void ImageCarousel::setSlideDuration(std::chrono::milliseconds duration)
{
    m_slideDuration = duration;
}

QSize ImageCarousel::sizeHint() const
{
    return {640, 360};
}

void ImageCarousel::_advance()
{
    _slideTo(qreal(currentPage() + 1), m_slideDuration);
}

void ImageCarousel::_slideTo(qreal target, std::chrono::milliseconds duration)
{
    m_slide.stop();
    if (m_position == target || duration.count() <= 0) {
        _moveTo(target);
        Q_EMIT settled(currentPage());
        return;
    }
    m_slide.setDuration(int(duration.count()));
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(target);
    m_slide.start();
}

void ImageCarousel::_moveTo(qreal position)
{
    if (position == m_position)
        return;
    const QList<Placed> before = _placements(m_position);
    m_position = position;
    _updatePages();
    // Most frames of a slide are the last one moved sideways: the pixels on
    // screen move along and only the strip that comes into view is painted.
    // Where that would not give exactly the frame a whole repaint gives, the
    // whole show is painted.
    if (const std::optional<int> distance = _scrollDistance(before, _placements(m_position))) {
        if (*distance != 0)
            scroll(*distance, 0);
    } else {
        update();
    }
    Q_EMIT positionChanged(m_position);
}

QList<ImageCarousel::Placed> ImageCarousel::_placements(qreal position) const
{
    QList<Placed> placed;
    const qreal ratio = devicePixelRatioF();
    const QSizeF page = size();
    for (qint64 number : _visiblePages(position)) {
        const auto shown = m_shown.constFind(imageAt(number));
        if (shown == m_shown.cend())
            continue;
        const QImage &image = shown->image;
        QSizeF picture = image.deviceIndependentSize();
        // Only a picture decoded for an older, larger page needs scaling here.
        constexpr qreal slack = 0.01; // rounding of the decoded size
        const bool scaled = picture.width() > page.width() + slack || picture.height() > page.height() + slack;
        if (scaled)
            picture.scale(page, Qt::KeepAspectRatio);
        const qreal pageLeft = (qreal(number) - position) * page.width();
        const QPointF topLeft(snapToDevicePixel(pageLeft + (page.width() - picture.width()) / 2, ratio),
                              snapToDevicePixel((page.height() - picture.height()) / 2, ratio));
        Placed one;
        one.page = number;
        one.image = &image;
        one.imageKey = image.cacheKey();
        one.target = QRectF(topLeft, picture);
        one.scaled = scaled;
        one.pixelForPixel = !scaled && image.devicePixelRatio() == ratio;
        if (one.pixelForPixel)
            one.devicePixels = QRect(QPoint(int(std::lround(topLeft.x() * ratio)), int(std::lround(topLeft.y() * ratio))),
                                     image.size());
        placed.append(one);
    }
    return placed;
}

std::optional<int> ImageCarousel::_scrollDistance(const QList<Placed> &from, const QList<Placed> &to) const
{
    if (!m_backdrop)
        return std::nullopt; // the show is see-through: what lies behind it would have to move too
    // Copied pixels only land on whole device pixels if the show itself does.
    if (!_onWholeDevicePixels())
        return std::nullopt;
    const qreal ratio = devicePixelRatioF();
    const QRect area(0, 0, int(std::lround(width() * ratio)), int(std::lround(height() * ratio)));

    const auto find = [](const QList<Placed> &frame, qint64 page) {
        return std::find_if(frame.cbegin(), frame.cend(), [page](const Placed &one) { return one.page == page; });
    };
    // A picture in both frames tells the distance; all of them must agree.
    std::optional<int> shift;
    for (const Placed &before : from) {
        if (!before.pixelForPixel)
            return std::nullopt;
        const auto after = find(to, before.page);
        if (after == to.cend())
            continue;
        if (!after->pixelForPixel || after->imageKey != before.imageKey
            || after->devicePixels.size() != before.devicePixels.size()
            || after->devicePixels.y() != before.devicePixels.y())
            return std::nullopt;
        const int distance = after->devicePixels.x() - before.devicePixels.x();
        if (shift && *shift != distance)
            return std::nullopt;
        shift = distance;
    }
    if (!shift) {
        // Empty pages moving over empty pages change nothing on screen.
        if (from.isEmpty() && to.isEmpty())
            return 0;
        return std::nullopt;
    }
    // A picture leaving the view must not be copied into it, and one coming
    // into view must lie wholly in the strip that is painted afresh.
    const QRect kept = area & area.translated(*shift, 0);
    for (const Placed &before : from) {
        if (find(to, before.page) == to.cend() && before.devicePixels.translated(*shift, 0).intersects(kept))
            return std::nullopt;
    }
    for (const Placed &after : to) {
        if (!after.pixelForPixel)
            return std::nullopt;
        if (find(from, after.page) == from.cend() && after.devicePixels.intersects(kept))
            return std::nullopt;
    }
    // The window system copies whole logical pixels.
    const qreal logical = *shift / ratio;
    if (!isWhole(logical))
        return std::nullopt;
    return int(std::lround(logical));
}

bool ImageCarousel::_onWholeDevicePixels() const
{
    const qreal ratio = devicePixelRatioF();
    const QPoint origin = mapTo(window(), QPoint());
    return isWhole(origin.x() * ratio) && isWhole(origin.y() * ratio) && isWhole(width() * ratio)
        && isWhole(height() * ratio);
}

void ImageCarousel::_setHeld(Qt::MouseButtons buttons, bool touching)
{
    const bool wasPressed = isPressed();
    m_buttons = buttons;
    m_touching = touching;
    if (isPressed() == wasPressed)
        return;
    // Any press holds the show at once; the next advance comes a whole
    // interval after the last one ends.
    if (isPressed())
        m_advanceTimer.stop();
    else if (m_started)
        m_advanceTimer.start();
}

void ImageCarousel::_startDrag(Dragger by, qreal x, quint64 timestamp)
{
    if (m_dragBy != Dragger::none)
        return; // a finger or the left button drags, one at a time
    // A running slide stops where it is, so the finger takes it from there.
    m_dragBy = by;
    m_slide.stop();
    m_pressX = x;
    m_pressPosition = m_position;
    m_lastX = x;
    m_lastTimestamp = timestamp;
    m_velocity = 0.0;
}

void ImageCarousel::_drag(Dragger by, qreal x, quint64 timestamp)
{
    if (m_dragBy != by || width() <= 0)
        return;
    if (timestamp > m_lastTimestamp)
        m_velocity = -(x - m_lastX) / width() / qreal(timestamp - m_lastTimestamp);
    m_lastX = x;
    m_lastTimestamp = timestamp;
    // Dragging to the right brings the earlier page in from the left.
    _moveTo(m_pressPosition - (x - m_pressX) / width());
}

void ImageCarousel::_endDrag(Dragger by, bool cancelled)
{
    if (m_dragBy != by)
        return;
    m_dragBy = Dragger::none;

    qreal target = std::round(m_position);
    if (!cancelled && std::abs(m_velocity) > flingVelocity)
        target = m_velocity > 0 ? std::ceil(m_position) : std::floor(m_position);
    const qreal distance = std::min(1.0, std::abs(target - m_position));
    _slideTo(target, std::chrono::milliseconds(std::lround(qreal(m_slideDuration.count()) * distance)));
}

bool ImageCarousel::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto *touch = static_cast<QTouchEvent *>(event);
        event->accept();
        if (event->type() == QEvent::TouchBegin)
            _setHeld(m_buttons, true);
        if (!touch->points().isEmpty()) {
            const qreal x = touch->points().constFirst().position().x();
            if (event->type() == QEvent::TouchBegin)
                _startDrag(Dragger::touch, x, touch->timestamp());
            else
                _drag(Dragger::touch, x, touch->timestamp());
        }
        if (event->type() == QEvent::TouchEnd) {
            _endDrag(Dragger::touch, false);
            _setHeld(m_buttons, false);
        }
        return true;
    }
    case QEvent::TouchCancel:
        event->accept();
        _endDrag(Dragger::touch, true);
        _setHeld(m_buttons, false);
        return true;
    default:
        return QWidget::event(event);
    }
}

void ImageCarousel::mousePressEvent(QMouseEvent *event)
{
    // Every button holds the show; only the left one drags it.
    _setHeld(event->buttons() | event->button(), m_touching);
    if (event->button() == Qt::LeftButton)
        _startDrag(Dragger::mouse, event->position().x(), event->timestamp());
    event->accept();
}

void ImageCarousel::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragBy != Dragger::mouse) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    _drag(Dragger::mouse, event->position().x(), event->timestamp());
}

void ImageCarousel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_dragBy == Dragger::mouse) {
        _drag(Dragger::mouse, event->position().x(), event->timestamp());
        _endDrag(Dragger::mouse, false);
    }
    _setHeld(event->buttons() & ~event->button(), m_touching);
    event->accept();
}

void ImageCarousel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The rhythm begins when the show first comes onto the screen; later hides
    // and shows (a new parent, a minimised window) leave it running.
    if (!m_started) {
        m_started = true;
        if (!isPressed())
            m_advanceTimer.start();
    }
    _updateBackdrop();
    _updatePages();
}

void ImageCarousel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _updatePages();
}

QList<qint64> ImageCarousel::_visiblePages(qreal position) const
{
    const qreal first = std::floor(position);
    if (first == position)
        return {qint64(first)};
    return {qint64(first), qint64(first) + 1};
}

QSize ImageCarousel::_pageBounds() const
{
    const qreal ratio = devicePixelRatioF();
    return {int(std::lround(width() * ratio)), int(std::lround(height() * ratio))};
}

QList<qint64> ImageCarousel::_keptPages() const
{
    // The pages in view, and at rest the next one too: its picture is asked
    // for and decoded while this one stands, so it is there when its slide
    // begins. Never more than two, so a long list costs nothing until its
    // pictures' turn is near.
    const qint64 first = qint64(std::floor(m_position));
    return {first, first + 1};
}

void ImageCarousel::_updatePages()
{
    if (!m_cache)
        return;
    if (m_images.isEmpty()) {
        // An empty list keeps nothing: what was asked for need not come.
        for (auto it = m_asked.cbegin(); it != m_asked.cend(); ++it)
            m_cache->cancel(it.key(), it->bounds, it->devicePixelRatio);
        m_asked.clear();
        m_shown.clear();
        return;
    }
    if (!isVisible() || width() <= 0 || height() <= 0)
        return;

    const QList<qint64> pages = _keptPages();
    const QSize bounds = _pageBounds();
    const qreal ratio = devicePixelRatioF();
    const bool resized = bounds != m_bounds || ratio != m_devicePixelRatio;
    const QList<qint64> before = m_keptPages;
    m_keptPages = pages;
    m_bounds = bounds;
    m_devicePixelRatio = ratio;

    QStringList urls;
    for (qint64 page : pages)
        urls.append(imageAt(page));
    // Pictures that are no longer kept are the cache's business again; those
    // still on their way need not come.
    for (auto it = m_asked.begin(); it != m_asked.end();) {
        if (urls.contains(it.key()) && !resized) {
            ++it;
            continue;
        }
        m_cache->cancel(it.key(), it->bounds, it->devicePixelRatio);
        it = m_asked.erase(it);
    }
    m_shown.removeIf([&](const auto &entry) { return !urls.contains(entry.key()); });
    // A page that comes to be kept asks for its picture; this is also when a
    // failed picture is tried again, once a turn.
    for (qint64 page : pages) {
        if (resized || !before.contains(page))
            _want(imageAt(page));
    }
}

void ImageCarousel::_want(const QString &url)
{
    const auto shown = m_shown.constFind(url);
    if (shown != m_shown.cend() && shown->bounds == m_bounds && shown->devicePixelRatio == m_devicePixelRatio)
        return;
    const QImage image = m_cache->cachedImage(url, m_bounds, m_devicePixelRatio);
    if (image.isNull()) {
        // Until it arrives the page shows what it has (a picture of the old size) or nothing.
        if (!m_asked.contains(url)) {
            m_asked.insert(url, {{}, m_bounds, m_devicePixelRatio});
            m_cache->load(url, m_bounds, m_devicePixelRatio);
        }
        return;
    }
    _keep(url, image);
}

void ImageCarousel::_keep(const QString &url, const QImage &image)
{
    m_shown.insert(url, {image, m_bounds, m_devicePixelRatio});
    // The next page's picture arriving while this one stands changes nothing on screen.
    for (qint64 page : _visiblePages(m_position)) {
        if (imageAt(page) == url) {
            update();
            return;
        }
    }
}

void ImageCarousel::_onImageReady(const QString &url)
{
    if (!m_asked.contains(url))
        return;
    const QImage image = m_cache->cachedImage(url, m_bounds, m_devicePixelRatio);
    if (image.isNull())
        return; // the picture at another size
    m_asked.remove(url);
    _keep(url, image);
}

void ImageCarousel::_onImageFailed(const QString &url)
{
    // Asked again when its page next comes to be kept.
    m_asked.remove(url);
}

bool ImageCarousel::isPictureReady(qint64 page) const
{
    const auto shown = m_shown.constFind(imageAt(page));
    return shown != m_shown.cend() && shown->bounds == m_bounds && shown->devicePixelRatio == m_devicePixelRatio;
}

void ImageCarousel::paintEvent(QPaintEvent *event)
{
    const QList<Placed> placed = _placements(m_position);
    if (placed.isEmpty() && !m_backdrop)
        return;
    QPainter painter(this);
    if (m_backdrop) {
        // The page colour, where no opaque picture covers it.
        QRegion uncovered = event->region();
        // A show between device pixels has pictures whose edges do not meet the fill exactly.
        const bool exact = _onWholeDevicePixels();
        for (const Placed &one : placed) {
            if (exact && one.pixelForPixel && !one.image->hasAlphaChannel()) {
                // Whole logical pixels inside the picture: what they leave out is filled.
                const QRectF &target = one.target;
                uncovered -= QRect(QPoint(int(std::ceil(target.left())), int(std::ceil(target.top()))),
                                   QPoint(int(std::floor(target.right())) - 1, int(std::floor(target.bottom())) - 1));
            }
        }
        for (const QRect &rect : uncovered)
            painter.fillRect(rect, *m_backdrop);
    }
    for (const Placed &one : placed) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, one.scaled);
        painter.drawImage(one.target, *one.image);
    }
}

void ImageCarousel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange)
        _updateBackdrop();
}

void ImageCarousel::_updateBackdrop()
{
    // A show that paints its own background is opaque, which is what lets a
    // slide move the pixels already on screen. It may only do so where its
    // background is exactly what lies behind it: the solid page colour it
    // inherits from the widget that fills the page.
    const QWidget *behind = this;
    while (!behind->isWindow() && !(behind != this && behind->autoFillBackground()))
        behind = behind->parentWidget();
    const QBrush backdrop = behind->palette().brush(behind->backgroundRole());
    if (backdrop.style() == Qt::SolidPattern && backdrop.isOpaque() && palette().brush(backgroundRole()) == backdrop)
        m_backdrop = backdrop.color();
    else
        m_backdrop.reset();
    setAttribute(Qt::WA_OpaquePaintEvent, m_backdrop.has_value());
}
