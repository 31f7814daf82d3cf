#pragma once

#include "kivo_customerapp/components/qr/qr_code.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;
struct BuildContext;

// Where the parts of a QR panel go, in the panel's logical coordinates.
struct QrPanelLayout
{
    static constexpr qreal margin = 40;      // around the card
    static constexpr qreal paddingTop = 30;  // inside the card, above the title
    static constexpr qreal paddingSide = 50; // inside the card, left and right
    static constexpr qreal paddingBottom = 50;
    static constexpr qreal gap = 30;         // between title and code
    static constexpr qreal cornerRadius = 16;

    QRectF card;
    QRectF title;            // the title's box at its shown size
    qreal titleScale = 1.0;  // 1 at its natural size, less when scaled down to fit
    QRectF codeArea;         // the symbol is the largest square in here, centred

    bool operator==(const QrPanelLayout &) const = default;
};

// Lays out a panel of `panelSize` whose title measures `titleSize` at its
// natural size: the card fills the height less the margins and is as wide as
// its widest item; a title wider than the card's inner width is scaled down;
// the code area takes the height that is left, no wider than the card allows.
QrPanelLayout layoutQrPanel(QSizeF panelSize, QSizeF titleSize);

// The payment and receipt panels: a white card with a title over a QR code of
// an address. The address is encoded once, when the panel is made.
class QrCodePanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr QRgb darkColor = 0xFF464646;

    QrCodePanel(const QString &title, const QString &address, const BuildContext &context,
                QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString address() const { return m_address; }
    // Empty when the address does not fit into a symbol.
    const std::optional<QrSymbol> &symbol() const { return m_symbol; }
    QrPanelLayout panelLayout() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintTitle(QPainter &painter, const QrPanelLayout &layout) const;
    void paintSymbol(QPainter &painter, const QRectF &area) const;

    QString m_title;
    QString m_address;
    QFont m_titleFont;
    QColor m_titleColor;
    QSizeF m_titleSize; // natural size, whole pixels
    qreal m_titleAscent = 0;
    std::optional<QrSymbol> m_symbol;
    std::vector<QrSymbol::Run> m_darkRuns;
};

// Paints `symbol` as the largest square that fits `area`, centred, with module
// edges on whole device pixels so that neighbouring modules neither overlap
// nor leave seams. Light modules are left unpainted.
void paintQrSymbol(QPainter &painter, const QRectF &area, int symbolSize,
                   const std::vector<QrSymbol::Run> &darkRuns, const QColor &color);
