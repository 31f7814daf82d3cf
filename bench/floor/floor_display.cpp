// The floor of our stack, for bench_e2e to measure the display against: a
// bare Qt Widgets window that does only what any customer display must.
// It connects to the point-of-sale application on 127.0.0.1:4567 (again
// every two seconds while nobody listens), reads newline-delimited JSON
// messages and parses each one whole, fills the window with the page colour
// and, while the last message is a basket message, paints a white left half
// and the slate footer at the display's own footer height. Every message it
// reads repaints the whole window, as the display rebuilds after each one.
//
//   floor_display [-geometry WxH+X+Y]     (Qt's own arguments work as usual)

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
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
// The display's footer with only its total row: 18 + the 22 px bold total on
// its padded field (27 + 12) + 20, the same at any window size.
constexpr int footerHeight = 77;

class FloorWindow : public QWidget
{
public:
    FloorWindow()
    {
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
        const QRect left(0, 0, width() / 2, height());
        painter.fillRect(left, QColor::fromRgba(panelColor));
        painter.fillRect(left.adjusted(0, left.height() - footerHeight, 0, 0), QColor::fromRgba(footerColor));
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
        if (changed)
            update();
    }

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
        m_basket = message.value(u"update_basket_payload"_s).isObject()
            && (state == u"displayOrderInfo"_s || state == u"displayPaymentInfo"_s || state == u"startPayment"_s);
        return true;
    }

    QTcpSocket m_socket;
    QTimer m_reconnect;
    QByteArray m_buffer;
    bool m_skipping = false; // the rest of an overlong message is still arriving
    bool m_basket = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    FloorWindow window;
    window.show();
    window.connectToPointOfSale();
    return QApplication::exec();
}
