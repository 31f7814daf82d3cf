#pragma once

#include <QPointer>
#include <QWidget>

// Two children side by side, each exactly half of the width. In an odd width
// the last column stays empty rather than one half growing by a pixel. In
// portrait (taller than wide) they stack instead, `left` on top and `right`
// below, each exactly half of the height.
class HalvesWidget : public QWidget
{
    Q_OBJECT

public:
    explicit HalvesWidget(QWidget *parent);
    void setHalves(QWidget *left, QWidget *right);

    QWidget *left() const { return m_left; }
    QWidget *right() const { return m_right; }
    bool isPortrait() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void _layout();

    QPointer<QWidget> m_left;
    QPointer<QWidget> m_right;
};
