// The floor of our stack, for bench_e2e to measure the display against: a
// bare Qt Widgets window that does only what any customer display must.
// It connects to the point-of-sale application on 127.0.0.1:4567 (again
// every two seconds while nobody listens), reads newline-delimited JSON
// messages and parses each one whole, fills the window with the page colour
// and, while the last message is a basket message, paints a white left half
// with what a customer must read of the basket: each line's quantity, name
// and price as far as the half has room, newest first as the display lists
// them, in the display's face and size, and the slate footer with the
// total. The display's rows are as high as an article's line with the bar
// under it, so the same lines are in view. Every basket message repaints the
// basket half, as the display does when only its basket changed; a change of
// screen repaints the whole window.
//
//   floor_display [-geometry WxH+X+Y]     (Qt's own arguments work as usual)

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcFloor, "floor")

constexpr quint16 port = 4567;
constexpr int reconnectMs = 2000;
// As the display: a longer message is dropped, not buffered without end.
constexpr qsizetype maximumMessageSize = 16 * 1024 * 1024;

constexpr QRgb pageColor = 0xFFD5DFE6;
constexpr QRgb panelColor = 0xFFFFFFFF;
constexpr QRgb footerColor = 0xFF6C768A;
constexpr QRgb lineTextColor = 0xFF464646;
constexpr QRgb footerTextColor = 0xFFFFFFFF;
// The display's footer with only its total row: 18 + the 22 px bold total on
// its padded field (27 + 12) + 20, the same at any window size.
constexpr int footerHeight = 77;
// The display's basket geometry in logical pixels: the texts' distance from
// the half's edges, the room above and below an article's line, the bar
// under it, and the welcome line above the list (30 px bold with 20 above
// and below it, then a bar).
constexpr int sidePadding = 24;
constexpr int linePadding = 12;
constexpr int barHeight = 2;
constexpr int welcomeMargin = 20;
// What the total's field adds on its right.
constexpr int totalFieldPadding = 16;

QFont interBold(int pixelSize)
{
    QFont font;
    font.setFamilies({u"Inter"_s});
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    return font;
}

class FloorWindow : public QWidget
{
public:
    FloorWindow()
        : m_lineFont(interBold(18))
        , m_totalFont(interBold(22))
        , m_prices(QLocale::English, QLocale::UnitedKingdom)
    {
        const QFontMetricsF lineMetrics(m_lineFont);
        m_lineAscent = lineMetrics.ascent();
        m_rowHeight = 2 * linePadding + QFontMetrics(m_lineFont).height() + barHeight;
        m_listTop = 2 * welcomeMargin + QFontMetrics(interBold(30)).height() + barHeight;
        setWindowTitle(u"Floor"_s);
        // The display's own first size; -geometry overrides it.
        resize(1280, 800);
        // paintEvent() covers every pixel: no background fill before it.
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_reconnect.setSingleShot(true);
        m_reconnect.setInterval(reconnectMs);
        connect(&m_reconnect, &QTimer::timeout, this, [this] { connectToPointOfSale(); });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { readMessages(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { m_socket.abort(); m_reconnect.start(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_reconnect.start(); });
    }

    void connectToPointOfSale()
    {
        m_buffer.clear();
        m_skipping = false;
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(pageColor));
        if (!m_basket)
            return;
        const QRect left = basketRect();
        painter.fillRect(left, QColor::fromRgba(panelColor));
        const QRect footer = left.adjusted(0, left.height() - footerHeight, 0, 0);

        // The lines in view, the last of `models` first; the footer covers a
        // line cut at its top edge.
        painter.setFont(m_lineFont);
        painter.setPen(QColor::fromRgba(lineTextColor));
        const QFontMetricsF metrics(m_lineFont);
        const qreal priceRight = left.right() + 1 - sidePadding;
        int top = m_listTop;
        for (qsizetype i = m_models.size() - 1; i >= 0 && top < footer.top(); --i, top += m_rowHeight) {
            const QJsonObject line = m_models.at(i).toObject();
            const QString label = QString::number(line.value(u"quantity"_s).toInteger()) + u" x "_s
                + line.value(u"article"_s).toObject().value(u"name"_s).toString();
            const QString price = priceText(line.value(u"amount"_s).toDouble());
            const qreal baseline = top + linePadding + m_lineAscent;
            painter.drawText(QPointF(sidePadding, baseline), label);
            painter.drawText(QPointF(priceRight - metrics.horizontalAdvance(price), baseline), price);
        }

        painter.fillRect(footer, QColor::fromRgba(footerColor));
        painter.setFont(m_totalFont);
        painter.setPen(QColor::fromRgba(footerTextColor));
        const QFontMetricsF totalMetrics(m_totalFont);
        const qreal totalBaseline = footer.center().y() - totalMetrics.height() / 2 + totalMetrics.ascent();
        painter.drawText(QPointF(sidePadding, totalBaseline), u"Total"_s);
        const QString total = priceText(m_total);
        painter.drawText(QPointF(priceRight - totalFieldPadding - totalMetrics.horizontalAdvance(total), totalBaseline),
                         total);
    }

private:
    void readMessages()
    {
        m_buffer += m_socket.readAll();
        bool changed = false;
        qsizetype start = 0;
        for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1) {
            if (!m_skipping)
                changed |= readMessage(QByteArrayView(m_buffer).sliced(start, end - start));
            m_skipping = false;
        }
        m_buffer.remove(0, start);
        if (m_buffer.size() > maximumMessageSize) {
            qCWarning(lcFloor, "readMessages(): Message longer than %lld bytes dropped", qlonglong(maximumMessageSize));
            m_buffer.clear();
            m_skipping = true;
        }
        if (!changed)
            return;
        // A basket after a basket changes only the basket half.
        if (m_basket && m_basketPainted)
            update(basketRect());
        else
            update();
        m_basketPainted = m_basket;
    }

    QRect basketRect() const { return QRect(0, 0, width() / 2, height()); }

    // As the display shows prices in English with the euro.
    QString priceText(double amount) const { return u"€"_s + m_prices.toString(amount, 'f', 2); }

    // True when the message was read; a line that is no JSON object changes nothing.
    bool readMessage(QByteArrayView line)
    {
        if (line.trimmed().isEmpty())
            return false;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
        if (!document.isObject()) {
            qCWarning(lcFloor, "readMessage(): Not a JSON object: %ls", qUtf16Printable(error.errorString()));
            return false;
        }
        const QJsonObject message = document.object();
        const QString state = message.value(u"state"_s).toString();
        if (state == u"unknown"_s)
            return true; // a configuration message keeps the screen
        const QJsonObject payload = message.value(u"update_basket_payload"_s).toObject();
        m_basket = !payload.isEmpty()
            && (state == u"displayOrderInfo"_s || state == u"displayPaymentInfo"_s || state == u"startPayment"_s);
        m_models = m_basket ? payload.value(u"basket"_s).toObject().value(u"models"_s).toArray() : QJsonArray();
        m_total = payload.value(u"order"_s).toObject().value(u"amount"_s).toObject().value(u"value"_s).toDouble();
        return true;
    }

    QTcpSocket m_socket;
    QTimer m_reconnect;
    QByteArray m_buffer;
    bool m_skipping = false; // the rest of an overlong message is still arriving
    bool m_basket = false;
    bool m_basketPainted = false; // the window shows a basket, or will at the next paint
    QJsonArray m_models;
    double m_total = 0.0;

    const QFont m_lineFont;
    const QFont m_totalFont;
    const QLocale m_prices;
    qreal m_lineAscent = 0;
    int m_rowHeight = 0;
    int m_listTop = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (QFontDatabase::addApplicationFont(u":/floor/fonts/Inter-Bold.otf"_s) < 0)
        qCWarning(lcFloor, "main(): Inter is missing, the platform's font stands in");
    FloorWindow window;
    window.show();
    window.connectToPointOfSale();
    return QApplication::exec();
}
