#include "tests/e2e/e2e_messages.h"
#include "tests/e2e/x_display.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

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
    void secondStartHandsOver();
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
    QVERIFY(m_link->waitForBytesWritten(5000) || m_link->bytesToWrite() == 0);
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
void TestE2eDisplay::secondStartHandsOver()
{
    std::unique_ptr<QProcess> second = m_display->startAgain({u"--from-test"_s, u"two words"_s});
    QVERIFY(second->waitForFinished(screenTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().contains(u"main: onSecondWindow: [--from-test, two words]"_s),
                             screenTimeoutMs);
    QCOMPARE(m_display->process().state(), QProcess::Running);
}

void TestE2eDisplay::cleanupTestCase()
{
    if (m_display)
        m_display->stop();
}

QTEST_GUILESS_MAIN(TestE2eDisplay)
#include "tst_e2e_display.moc"
