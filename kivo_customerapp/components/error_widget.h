#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

struct BuildContext;

// The program's own error panel: a warning sign above a message, centred in
// the space it is given. Its texts are fixed English texts for the service
// technician, not display texts.
struct ErrorWidget
{
    QString message;

    QWidget *build(const BuildContext &context, QWidget *parent) const;

    bool operator==(const ErrorWidget &) const = default;
};

// A rounded warning triangle with an exclamation mark, painted at any size.
class WarningIcon : public QWidget
{
    Q_OBJECT

public:
    WarningIcon(int size, const QColor &color, QWidget *parent);

    QColor color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_size;
    QColor m_color;
};
