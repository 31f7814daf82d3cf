/*
 * Shows an address as a QR code under a title on a white card. The constructor does the costly
 * work once: it encodes the address, collects the dark runs and measures the title. A paint then
 * derives the layout afresh from the widget's current size and draws the card, the title and the
 * code in that order. If the address is too long to encode, m_symbol stays empty and the card
 * appears without a code.
 */
#include "kivo_customerapp/components/qr/qr_code_panel.h"

#include "kivo_customerapp/components/qr/qr_logging.h"
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/core/device_pixels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>

namespace {

TextStyle titleStyle(const BuildContext &context)
{
    TextStyle title;
    title.pixelSize = 32;
    title.weight = 700;
    title.color = QColor::fromRgba(QrCodePanel::darkColor);
    return context.theme.defaultTextStyle().merged(title);
}

std::optional<QrSymbol> encodeAddress(const QString &address)
{
    // The view passed on borrows this buffer, so it has to live until the encoder returns. The
    // limit counts UTF-8 bytes, so non-ASCII characters use it up faster.
    const QByteArray utf8 = address.toUtf8();
    try {
        return encodeQrSymbol(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    } catch (const QrInputTooLong &error) {
        // Nothing for the customer to see: the card stays, the code area stays empty.
        qCWarning(lcQrCodePanel).noquote() << QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

} // namespace

// Example: a panel of 800 x 600 with a 300 x 40 title leaves at most 720 x 520 for the card. The
// code area is 520 - 30 - 40 - 30 - 50 = 370 high and as wide, so the card becomes 370 + 100 = 470
// wide and starts at 40 + 125 = 165.
QrPanelLayout layoutQrPanel(QSizeF panelSize, QSizeF titleSize)
{
    using L = QrPanelLayout;
    const qreal maxCardWidth = std::max<qreal>(0, panelSize.width() - 2 * L::margin);
    const qreal cardHeight = std::max<qreal>(0, panelSize.height() - 2 * L::margin);
    const qreal innerWidth = std::max<qreal>(0, maxCardWidth - 2 * L::paddingSide);

    QrPanelLayout layout;
    // An inner width of 0 gives scale 0, which paintTitle takes as nothing to draw. The height
    // shrinks too, leaving the code more room.
    if (titleSize.width() > innerWidth)
        layout.titleScale = titleSize.width() > 0 ? innerWidth / titleSize.width() : 1.0;
    const QSizeF shownTitle = titleSize * layout.titleScale;

    const qreal areaHeight = std::max<qreal>(
        0, cardHeight - L::paddingTop - shownTitle.height() - L::gap - L::paddingBottom);
    const qreal areaWidth = std::min(areaHeight, innerWidth);

    // Whole pixels for the card so that its straight edges stay crisp.
    const qreal cardWidth = std::min(maxCardWidth, std::ceil(std::max(shownTitle.width(), areaWidth)) + 2 * L::paddingSide);
    const qreal cardLeft = L::margin + std::floor((maxCardWidth - cardWidth) / 2);
    layout.card = QRectF(cardLeft, L::margin, cardWidth, cardHeight);

    const qreal centreX = layout.card.left() + cardWidth / 2;
    layout.title = QRectF(centreX - shownTitle.width() / 2, layout.card.top() + L::paddingTop,
                          shownTitle.width(), shownTitle.height());
    layout.codeArea = QRectF(centreX - areaWidth / 2, layout.title.bottom() + L::gap, areaWidth, areaHeight);
    return layout;
}

void paintQrSymbol(QPainter &painter, const QRectF &area, int symbolSize,
                   const std::vector<QrSymbol::Run> &darkRuns, const QColor &color)
{
    if (symbolSize <= 0 || area.isEmpty())
        return;

    // Work on the device's pixel grid: every module edge is a whole device
    // pixel, shared by the modules on both sides of it.
    const std::optional<QTransform> toDevice = deviceScaling(painter);
    if (!toDevice)
        return; // the panel is never drawn rotated or sheared
    const QRectF deviceArea = toDevice->mapRect(area);
    const qint64 side = qint64(std::floor(std::min(deviceArea.width(), deviceArea.height())));
    if (side <= 0)
        return;
    const int left = nearestDevicePixel(deviceArea.left() + (deviceArea.width() - qreal(side)) / 2);
    const int top = nearestDevicePixel(deviceArea.top() + (deviceArea.height() - qreal(side)) / 2);

    // Rounding each edge, not a module width, spreads the remainder: 21 modules on 100 pixels give
    // edges 0, 5, 10, 14 and end exactly at 100. The largest symbol, 177 modules wide, has 178
    // edges.
    QVarLengthArray<int, 178> edges(symbolSize + 1);
    for (int i = 0; i <= symbolSize; ++i)
        edges[i] = int((2 * i * side + symbolSize) / (2 * symbolSize)); // round(i * side / size)

    painter.save();
    // Undoes the logical scaling so that painter units are device pixels.
    painter.setWorldTransform(toDevice->inverted() * painter.worldTransform());
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QrSymbol::Run &run : darkRuns) {
        // QRect's corner points are inclusive, hence the - 1. With fewer pixels than modules two
        // edges can coincide, and the empty rectangle is skipped.
        const QRect rect(QPoint(left + edges[run.begin], top + edges[run.row]),
                         QPoint(left + edges[run.end] - 1, top + edges[run.row + 1] - 1));
        if (!rect.isEmpty())
            painter.fillRect(rect, color);
    }
    painter.restore();
}

QrCodePanel::QrCodePanel(const QString &title, const QString &address, const BuildContext &context,
                         QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_address(address)
    , m_symbol(encodeAddress(address))
{
    const TextStyle style = titleStyle(context);
    m_titleFont = style.font();
    m_titleColor = style.color.value_or(QColor::fromRgba(darkColor));
    const QFontMetricsF metrics(m_titleFont);
    m_titleSize = QSizeF(std::ceil(metrics.horizontalAdvance(m_title)), std::ceil(metrics.height()));
    m_titleAscent = metrics.ascent();
    if (m_symbol)
        m_darkRuns = m_symbol->darkRuns();

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QrPanelLayout QrCodePanel::panelLayout() const
{
    return layoutQrPanel(size(), m_titleSize);
}

QSize QrCodePanel::sizeHint() const
{
    // Room for the title and a code of a comfortable scanning size.
    using L = QrPanelLayout;
    // With a 300 x 40 title the hint is 360 + 180 = 540 wide and 30 + 40 + 30 + 360 + 50 + 80 =
    // 590 high.
    const qreal codeSide = 360;
    const qreal width = std::max(m_titleSize.width(), codeSide) + 2 * (L::paddingSide + L::margin);
    const qreal height = L::paddingTop + m_titleSize.height() + L::gap + codeSide + L::paddingBottom + 2 * L::margin;
    return QSizeF(width, height).toSize();
}

QSize QrCodePanel::minimumSizeHint() const
{
    // Lets a layout squeeze the panel below its hint; layoutQrPanel clamps its sizes at 0.
    return {0, 0};
}

void QrCodePanel::paintEvent(QPaintEvent *)
{
    const QrPanelLayout layout = panelLayout();
    if (layout.card.isEmpty())
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(layout.card, QrPanelLayout::cornerRadius, QrPanelLayout::cornerRadius);

    paintTitle(painter, layout);
    // Light modules are not painted, so the white card has to be there already.
    if (m_symbol)
        paintQrSymbol(painter, layout.codeArea, m_symbol->size(), m_darkRuns, QColor::fromRgba(darkColor));
}

void QrCodePanel::paintTitle(QPainter &painter, const QrPanelLayout &layout) const
{
    if (m_title.isEmpty() || layout.titleScale <= 0)
        return;
    painter.save();
    painter.setClipRect(layout.card); // a tiny panel cuts the title off at the card
    // The whole line is scaled, so a long title keeps its proportions.
    painter.translate(layout.title.topLeft());
    painter.scale(layout.titleScale, layout.titleScale);
    painter.setFont(m_titleFont);
    painter.setPen(m_titleColor);
    // The point given is the baseline, so the ascent brings the top of the line to the top of the
    // title's box.
    painter.drawText(QPointF(0, m_titleAscent), m_title);
    painter.restore();
}
