#include "tests/e2e/e2e_messages.h"
#include "tests/e2e/hostile_point_of_sale.h"
#include "tests/e2e/x_display.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr auto executable = KIVO_CUSTOMERAPP_PATH;
constexpr quint16 displayPort = 4567;
// Generous: the program starts, connects and paints on a busy 2-core machine.
constexpr int screenTimeoutMs = 20000;

const QString paymentUrl = u"https://pay.example.com/checkout/E2E-0001?amount=1250&currency=EUR"_s;
const QString receiptUrl = u"https://receipts.example.com/r/E2E-0001?token=a61c"_s;

UpdateBasketPayload payload()
{
    return e2e_messages::teaSale(paymentUrl);
}

using e2e_messages::configuration;
using e2e_messages::display;

// The basket's footer in a screenshot of a landscape page: the band along the
// bottom of the left half, and the total's text in the white box on it.
struct Footer
{
    int bandHeight = 0;
    int totalHeight = 0; // from the top of the tallest glyph to the lowest pixel
};

Footer footerOf(const QImage &shot)
{
    Footer footer;
    if (shot.isNull())
        return footer;
    const int bottom = shot.height() - 1;
    const QRgb band = shot.pixel(1, bottom);
    int y = bottom;
    while (y >= 0 && shot.pixel(1, y) == band)
        --y;
    footer.bandHeight = bottom - y;
    // The total's digits are the only dark pixels there: the band is a mid
    // grey, the label on it and the box around the amount are white.
    int top = shot.height();
    int lowest = -1;
    for (int row = y + 1; row <= bottom; ++row) {
        for (int x = 0; x < shot.width() / 2; ++x) {
            if (qGray(shot.pixel(x, row)) < 100) {
                top = std::min(top, row);
                lowest = std::max(lowest, row);
            }
        }
    }
    footer.totalHeight = std::max(0, lowest - top + 1);
    return footer;
}

} // namespace

// One display program for the whole run, as in a shop: the slots build on
// one another in order.
class TestE2eDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectsToThePointOfSale();
    void showsThePaymentCode();
    void showsTheReceiptCode();
    void reconnectsAndShowsTheSameScreen();
    void autostartEntryFollowsConfiguration();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void survivesHostileInput_data();
    void survivesHostileInput();
    void survivesARestartingPointOfSale();
    void handOversDuringAFlood();
    void scaleEnlargesTheScreen();
    void cleanupTestCase();

private:
    QStringList codesOnScreen() const { return decodedQrCodes(m_x.screenshot()); }
    QTcpSocket *awaitDisplay();
    void send(const QByteArray &bytes);

    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    std::unique_ptr<DisplayProcess> m_display;
    QTcpSocket *m_link = nullptr;
};

void TestE2eDisplay::initTestCase()
{
    QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));
    QVERIFY2(m_pointOfSale.listen(QHostAddress::LocalHost, displayPort),
             qPrintable(u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString()));
    m_display = std::make_unique<DisplayProcess>(QString::fromUtf8(executable), m_x.displayName());
    m_display->start();
    QVERIFY2(m_display->process().waitForStarted(), qPrintable(m_display->process().errorString()));
}

QTcpSocket *TestE2eDisplay::awaitDisplay()
{
    if (!m_pointOfSale.hasPendingConnections() && !m_pointOfSale.waitForNewConnection(screenTimeoutMs))
        return nullptr;
    return m_pointOfSale.nextPendingConnection();
}

void TestE2eDisplay::send(const QByteArray &bytes)
{
    QVERIFY(m_link);
    m_link->write(bytes);
    // With the event loop running, which reads the display's log: a display
    // whose log nobody reads stops reading its socket.
    QTRY_VERIFY_WITH_TIMEOUT(m_link->bytesToWrite() == 0 || m_link->state() != QAbstractSocket::ConnectedState,
                             screenTimeoutMs);
    QCOMPARE(m_link->bytesToWrite(), 0);
}

void TestE2eDisplay::connectsToThePointOfSale()
{
    m_link = awaitDisplay();
    QVERIFY2(m_link, qPrintable(m_display->logLines().join(u'\n')));
    QTRY_VERIFY(m_display->logLines().contains(u"ServerAppManager: _connect(): Connecting to server on port 4567"_s));
}

// What the customer's phone would scan: the code on the real screen.
void TestE2eDisplay::showsThePaymentCode()
{
    send(configuration(false));
    send(display(CustomerDisplayState::startPayment, payload()));
    QTRY_VERIFY_WITH_TIMEOUT(codesOnScreen() == QStringList{paymentUrl}, screenTimeoutMs);
}

void TestE2eDisplay::showsTheReceiptCode()
{
    UpdateBasketPayload paid = payload();
    paid.order.changeAmount = 3.0;
    paid.order.publicFileUrls = {FileUrl{"invoice", "https://receipts.example.com/i/E2E-0001"},
                                 FileUrl{"ticket", receiptUrl.toStdString()}};
    send(display(CustomerDisplayState::displayOrderInfo, paid));
    QTRY_VERIFY_WITH_TIMEOUT(codesOnScreen() == QStringList{receiptUrl}, screenTimeoutMs);
}

// The point-of-sale application goes away and comes back: meanwhile no code
// shows; afterwards the display shows its last screen again unasked.
void TestE2eDisplay::reconnectsAndShowsTheSameScreen()
{
    m_pointOfSale.close();
    m_link->close();
    m_link->deleteLater();
    m_link = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(codesOnScreen().isEmpty(), screenTimeoutMs);

    QVERIFY(m_pointOfSale.listen(QHostAddress::LocalHost, displayPort));
    m_link = awaitDisplay();
    QVERIFY(m_link);
    QTRY_VERIFY_WITH_TIMEOUT(codesOnScreen() == QStringList{receiptUrl}, screenTimeoutMs);
}

// The real program writes its autostart entry where the desktop looks for it.
void TestE2eDisplay::autostartEntryFollowsConfiguration()
{
    const QDir autostart(m_display->configHome() + u"/autostart"_s);
    const auto entries = [&autostart] { return autostart.entryList({u"*.desktop"_s}, QDir::Files); };
    QVERIFY(entries().isEmpty());

    send(configuration(true));
    QTRY_COMPARE_WITH_TIMEOUT(entries().size(), 1, screenTimeoutMs);
    QFile entry(autostart.filePath(entries().constFirst()));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    const QByteArray path = QFileInfo(QString::fromUtf8(executable)).canonicalFilePath().toUtf8();
    const QList<QByteArray> lines = text.split('\n');
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [&path](const QByteArray &line) { return line.startsWith("Exec=") && line.contains(path); }),
             text.constData());

    send(configuration(false));
    QTRY_VERIFY_WITH_TIMEOUT(entries().isEmpty(), screenTimeoutMs);
}

// A second start hands its arguments to the running display and ends with 0;
// the first one keeps running.
void TestE2eDisplay::secondStartHandsOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("logLine"); // besides the hand-over's own

    QTest::addRow("unknown arguments") << QStringList{u"--from-test"_s, u"two words"_s} << QString();
    // The scale is the running program's: it says so instead of ignoring it.
    QTest::addRow("a scale") << QStringList{u"--scale"_s, u"1.5"_s}
                             << u"main: placeRunningWindow(): --scale 1.5 takes effect at the next start"_s;
}

void TestE2eDisplay::secondStartHandsOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, logLine);

    std::unique_ptr<QProcess> second = m_display->startAgain(arguments);
    QVERIFY(second->waitForFinished(screenTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    const QString handOver = u"main: onSecondWindow: ["_s + arguments.join(u", "_s) + u']';
    QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().contains(handOver), screenTimeoutMs);
    if (!logLine.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().contains(logLine), screenTimeoutMs);
    QCOMPARE(m_display->process().state(), QProcess::Running);
}

void TestE2eDisplay::survivesHostileInput_data()
{
    hostile_point_of_sale::addInputRows();
}

// Whatever came before, the next payment code is the one on the screen.
void TestE2eDisplay::survivesHostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, index);
    send(bytes);
    const QString url = paymentUrl + u"&after="_s + QString::number(index);
    send(display(CustomerDisplayState::startPayment, e2e_messages::teaSale(url)));
    QTRY_COMPARE_WITH_TIMEOUT(codesOnScreen(), QStringList{url}, screenTimeoutMs);
    QCOMPARE(m_display->process().state(), QProcess::Running);
}

// A point of sale that crashes and is started again, 50 times, in the
// middle of writing or at once: each time the display connects again, and
// in the end it shows the new payment code.
void TestE2eDisplay::survivesARestartingPointOfSale()
{
    using namespace hostile_point_of_sale;
    const QByteArray message = display(CustomerDisplayState::startPayment, payload());
    for (int round = 0; round < 50; ++round) {
        QVERIFY(m_link);
        crash(*m_link, crashOfRound(round), message);
        m_link->deleteLater();
        m_link = awaitDisplay();
        QVERIFY2(m_link, qPrintable(u"round %1 (after \"%2\"): the display did not connect again"_s.arg(round)
                                        .arg(QString::fromLatin1(crashName(crashOfRound(round))))));
    }
    const QString url = paymentUrl + u"&restarted=50"_s;
    send(display(CustomerDisplayState::startPayment, e2e_messages::teaSale(url)));
    QTRY_COMPARE_WITH_TIMEOUT(codesOnScreen(), QStringList{url}, screenTimeoutMs);
}

// Later starts while the point of sale floods the display with baskets:
// each one's arguments arrive, and each later start says so with 0.
void TestE2eDisplay::handOversDuringAFlood()
{
    hostile_point_of_sale::checkHandOversDuringAFlood(*m_display, m_link, screenTimeoutMs);
}

// The customer's screen alone made larger: the same sale on the whole
// screen, started without and with --scale 1.5. The total's digits grow by
// half, and so does the footer they sit in: the page is laid out for a
// screen two thirds as large, not merely drawn larger.
void TestE2eDisplay::scaleEnlargesTheScreen()
{
    m_display->stop();
    m_link->deleteLater();
    m_link = nullptr;

    QList<Footer> footers;
    for (const QStringList &scale : {QStringList(), QStringList{u"--scale"_s, u"1.5"_s}}) {
        DisplayProcess program(QString::fromUtf8(executable), m_x.displayName());
        program.start(QStringList{u"--fullscreen"_s} + scale);
        const std::unique_ptr<QTcpSocket> link(awaitDisplay());
        QVERIFY2(link, qPrintable(program.logLines().join(u'\n')));
        link->write(configuration(false) + display(CustomerDisplayState::startPayment, payload()));
        QVERIFY(link->waitForBytesWritten(5000) || link->bytesToWrite() == 0);
        QTRY_VERIFY_WITH_TIMEOUT(codesOnScreen() == QStringList{paymentUrl}, screenTimeoutMs);
        Footer footer;
        QTRY_VERIFY_WITH_TIMEOUT((footer = footerOf(m_x.screenshot())).totalHeight > 0, screenTimeoutMs);
        footers.append(footer);
        program.stop();
    }
    // Rounded to whole pixels, each may be off by one.
    const Footer plain = footers.at(0);
    const Footer scaled = footers.at(1);
    QVERIFY2(std::abs(scaled.totalHeight - 1.5 * plain.totalHeight) <= 2,
             qPrintable(u"the total's text is %1 px high at 1.5, %2 px at 1"_s.arg(scaled.totalHeight)
                            .arg(plain.totalHeight)));
    QVERIFY2(std::abs(scaled.bandHeight - 1.5 * plain.bandHeight) <= 2,
             qPrintable(u"the footer is %1 px high at 1.5, %2 px at 1"_s.arg(scaled.bandHeight)
                            .arg(plain.bandHeight)));
}

void TestE2eDisplay::cleanupTestCase()
{
    if (m_display)
        m_display->stop();
}

QTEST_GUILESS_MAIN(TestE2eDisplay)
#include "tst_e2e_display.moc"
