/*
 * Paints a ring that either shows a fixed share or spins. Without a value, the constructor creates
 * an animation that serves as a clock: each tick requests a repaint, and paintEvent() has
 * spinningArc() work out the arc from the loop time. Show and hide events start and stop that
 * clock.
 */
#include "kivo_customerapp/components/progress_indicator.h"

#include "kivo_customerapp/core/build_context.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// The spinning arc follows two rhythms: its head and tail chase each other
// once every 1333 ms while the whole arc turns once every 2222 ms. One loop
// of the animation holds a whole number of both.
constexpr int pathPeriodMs = 1333;
constexpr int rotationPeriodMs = 2222;
// 1333 * 2222 = 2961926 ms, about 49 minutes, which fits an int. Both remainders are zero there,
// so the loop restarts without a jump.
constexpr int loopMs = pathPeriodMs * rotationPeriodMs;
constexpr qreal maxSweepDegrees = 270.0;

struct Arc
{
    qreal startDegrees; // clockwise from three o'clock
    qreal sweepDegrees; // clockwise
};

Arc spinningArc(int elapsedMs)
{
    static const QEasingCurve fastOutSlowIn = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
        return curve;
    }();
    const qreal path = qreal(elapsedMs % pathPeriodMs) / pathPeriodMs;
    const qreal rotation = qreal(elapsedMs % rotationPeriodMs) / rotationPeriodMs;
    // The head runs ahead in the first half of a path, the tail catches up in the second.
    const qreal head = fastOutSlowIn.valueForProgress(std::clamp(path * 2.0, 0.0, 1.0));
    const qreal tail = fastOutSlowIn.valueForProgress(std::clamp(path * 2.0 - 1.0, 0.0, 1.0));
    // Over one path the tail adds 270 degrees and the last term 90, together a full turn, so the
    // start angle does not jump when path falls back to 0.
    const qreal start = -90.0 + tail * maxSweepDegrees + rotation * 360.0 + path * 90.0;
    // Head and tail meet at both ends of a path; the minimum keeps a dot visible there.
    const qreal sweep = std::max((head - tail) * maxSweepDegrees, 0.1);
    return {start, sweep};
}

} // namespace

QWidget *CircularProgressIndicator::build(const BuildContext &context, QWidget *parent) const
{
    return new CircularProgressView(value, context.theme.primaryColor, parent);
}

CircularProgressView::CircularProgressView(std::optional<double> value, const QColor &color, QWidget *parent)
    : QWidget(parent)
    , m_value(value)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (!m_value) {
        m_animation = new QVariantAnimation(this);
        m_animation->setStartValue(0);
        m_animation->setEndValue(loopMs);
        m_animation->setDuration(loopMs);
        m_animation->setLoopCount(-1);
        // The animated value itself is not used; the signal only asks for a repaint.
        connect(m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }
}

bool CircularProgressView::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

QSize CircularProgressView::sizeHint() const
{
    return {diameter, diameter};
}

QSize CircularProgressView::minimumSizeHint() const
{
    return sizeHint();
}

void CircularProgressView::paintEvent(QPaintEvent *)
{
    // m_animation is null exactly when there is a value, so the spinning branch can use it
    // unchecked. A value of 0.25 gives 90 degrees clockwise from twelve o'clock.
    const Arc arc = m_value ? Arc{-90.0, std::clamp(*m_value, 0.0, 1.0) * 360.0}
                            : spinningArc(m_animation->currentLoopTime());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, strokeWidth);
    pen.setCapStyle(m_value ? Qt::FlatCap : Qt::SquareCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    const qreal side = std::min(width(), height());
    // The pen straddles the ring's outline, so half its width is kept free: at 36 pixels the ring
    // is 32 wide, inset by 2.
    const qreal inset = strokeWidth / 2.0;
    const QRectF ring(QPointF((width() - side) / 2.0 + inset, (height() - side) / 2.0 + inset),
                      QSizeF(side - strokeWidth, side - strokeWidth));
    // Qt counts angles counter-clockwise in sixteenths of a degree.
    if (arc.sweepDegrees >= 360.0)
        painter.drawEllipse(ring);
    else
        painter.drawArc(ring, int(std::lround(-arc.startDegrees * 16.0)), int(std::lround(-arc.sweepDegrees * 16.0)));
}

void CircularProgressView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starting after a stop begins at time 0, so each show restarts the spin.
    if (m_animation)
        m_animation->start();
}

void CircularProgressView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_animation)
        m_animation->stop();
}
