#include "kivo_customerapp/components/slideshow/image_carousel.h"

#include "kivo_customerapp/components/slideshow/slideshow_logging.h"
#include "kivo_customerapp/core/device_pixels.h"

#include <QEasingCurve>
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

} // namespace

ImageCarousel::ImageCarousel(ImageCache *cache, QWidget *parent)
    : QWidget(parent)
    , m_pictures(cache)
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

    connect(&m_pictures, &CarouselPictures::pictureKept, this, &ImageCarousel::_onPictureKept);
    if (!m_pictures.hasCache())
        qCWarning(lcImageCarousel).noquote() << u"ImageCarousel(): No picture cache, pages stay empty"_s;
}

ImageCarousel::~ImageCarousel() = default;

void ImageCarousel::setImages(const QStringList &images)
{
    if (images == m_images)
        return;
    m_images = images;
    m_pictures.forgetPages(); // the kept pages may show other pictures now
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
    const QList<PlacedPicture> before = _placements(m_position);
    m_position = position;
    _updatePages();
    // Most frames of a slide are the last one moved sideways: the pixels on
    // screen move along and only the strip that comes into view is painted.
    // Where that would not give exactly the frame a whole repaint gives, the
    // whole show is painted. A see-through show cannot: what lies behind it
    // would have to move too; nor one between device pixels, as copied pixels
    // only land on whole device pixels if the show itself does.
    std::optional<int> distance;
    if (m_backdrop && _onWholeDevicePixels())
        distance = scrollDistance(before, _placements(m_position), _pageBounds(), devicePixelRatioF());
    if (distance) {
        if (*distance != 0)
            scroll(*distance, 0);
    } else {
        update();
    }
    Q_EMIT positionChanged(m_position);
}

QList<PlacedPicture> ImageCarousel::_placements(qreal position) const
{
    QList<PlacedPicture> placed;
    for (qint64 page : pagesInView(position)) {
        const QImage image = m_pictures.picture(imageAt(page));
        if (!image.isNull())
            placed.append(placePicture(page, image, position, size(), devicePixelRatioF()));
    }
    return placed;
}

bool ImageCarousel::_onWholeDevicePixels() const
{
    const qreal ratio = devicePixelRatioF();
    const QPoint origin = mapTo(window(), QPoint());
    return isOnDevicePixel(origin.x(), ratio) && isOnDevicePixel(origin.y(), ratio) && isOnDevicePixel(width(), ratio)
        && isOnDevicePixel(height(), ratio);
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

QSize ImageCarousel::_pageBounds() const
{
    return devicePixelSize(size(), devicePixelRatioF());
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
    if (m_images.isEmpty()) {
        // An empty list keeps nothing: what was asked for need not come.
        m_pictures.clear();
        return;
    }
    if (!isVisible() || width() <= 0 || height() <= 0)
        return;
    QList<CarouselPictures::Page> pages;
    for (qint64 page : _keptPages())
        pages.append({page, imageAt(page)});
    m_pictures.keep(pages, _pageBounds(), devicePixelRatioF());
}

void ImageCarousel::_onPictureKept(const QString &url)
{
    // The next page's picture arriving while this one stands changes nothing on screen.
    for (qint64 page : pagesInView(m_position)) {
        if (imageAt(page) == url) {
            update();
            return;
        }
    }
}

bool ImageCarousel::isPictureReady(qint64 page) const
{
    return m_pictures.isReady(imageAt(page));
}

void ImageCarousel::paintEvent(QPaintEvent *event)
{
    const QList<PlacedPicture> placed = _placements(m_position);
    if (placed.isEmpty() && !m_backdrop)
        return;
    QPainter painter(this);
    if (m_backdrop) {
        // The page colour, where no opaque picture covers it.
        QRegion uncovered = event->region();
        // A show between device pixels has pictures whose edges do not meet the fill exactly.
        const bool exact = _onWholeDevicePixels();
        if (exact) {
            for (const PlacedPicture &one : placed)
                uncovered -= opaqueCover(one);
        }
        for (const QRect &rect : uncovered)
            painter.fillRect(rect, *m_backdrop);
    }
    for (const PlacedPicture &one : placed) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, one.scaled);
        painter.drawImage(one.target, one.image);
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
