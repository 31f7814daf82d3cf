#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;
struct BuildContext;

// A circular progress indicator in the classic Material look, in the theme's
// primary colour. Without a value it spins: an arc that grows and shrinks
// while it turns. With a value it shows that part of the ring, still.
struct CircularProgressIndicator
{
    std::optional<double> value; // 0 to 1; none: spinning

    static CircularProgressIndicator spinning() { return {}; }
    static CircularProgressIndicator complete() { return {1.0}; }

    QWidget *build(const BuildContext &context, QWidget *parent) const;

    bool operator==(const CircularProgressIndicator &) const = default;
};

// The painted indicator. It animates only while it is shown, so a display
// that waits behind a minimised or covered window costs nothing.
class CircularProgressView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int diameter = 36;
    static constexpr qreal strokeWidth = 4.0;

    CircularProgressView(std::optional<double> value, const QColor &color, QWidget *parent);

    std::optional<double> value() const { return m_value; }
    QColor color() const { return m_color; }
    bool isAnimating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::optional<double> m_value;
    QColor m_color;
    QVariantAnimation *m_animation = nullptr; // only for the spinning kind
};
