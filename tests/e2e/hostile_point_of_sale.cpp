/*
 * Plays a misbehaving point of sale for the end-to-end tests: odd bytes, broken-off links and a
 * stream of baskets. inputs() builds the byte strings that addInputRows() turns into test rows,
 * crashOfRound() picks the ending that crash() carries out, and BasketFlood writes from a timer
 * while checkHandOversDuringAFlood() starts the display again. The flood advances only while the
 * event loop runs, so its users must wait with it running.
 */
#include "tests/e2e/hostile_point_of_sale.h"

#include "tests/e2e/e2e_messages.h"
#include "tests/e2e/x_display.h"

#include <QRandomGenerator>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

using namespace rivezivav_common;

namespace hostile_point_of_sale {

namespace {

// A basket of `lines` lines, as a busy shop's order grows.
QByteArray basket(int lines, const char *storeName)
{
    UpdateBasketPayload content = e2e_messages::teaSale(QStringLiteral("https://pay.example.com/flood"));
    content.store.name = storeName;
    // A copy, because assign() must not be given a reference into the list it replaces. Only the
    // lines multiply; the totals stay those of teaSale().
    const BasketArticle line = content.basket.models.front();
    content.basket.models.assign(std::size_t(lines), line);
    return e2e_messages::display(CustomerDisplayState::displayOrderInfo, content);
}

} // namespace

QList<Input> inputs()
{
    // The same bytes in every run.
    QRandomGenerator random(20261218);
    QByteArray garbage(256 * 1024, Qt::Uninitialized);
    // Fills whole 32-bit words: 262144 / 4 = 65536 of them. A size that is no multiple of 4 would
    // leave the last bytes uninitialized.
    random.fillRange(reinterpret_cast<quint32 *>(garbage.data()), garbage.size() / int(sizeof(quint32)));

    QByteArray flood;
    for (int i = 0; i < 2000; ++i)
        flood += basket(1 + i % 20, "Flood");

    const QByteArray message = basket(3, "Between");
    const QByteArray longName = QByteArray(R"({"state":"displayOrderInfo","update_basket_payload":{"store":{"name":")")
        + QByteArray(8 * 1024 * 1024, 'L') + "\"}}}\n";

    // Each input ends in a line break, so the next message starts on a line of its own. Explicit
    // lengths keep the NUL bytes, which would otherwise end the literal.
    return {
        {"garbage", garbage + '\n'},
        {"NUL and stray bytes between messages", QByteArray("\0\0", 2) + message + QByteArray("\0\xff}]\n", 5) + message},
        {"a flood of 2,000 baskets", flood},
        {"an 8 MB text", longName},
        {"an array nested 60,000 deep", QByteArray(60000, '[') + QByteArray(60000, ']') + '\n'},
    };
}

void addInputRows()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("index");
    int index = 0;
    for (const Input &input : inputs())
        QTest::newRow(input.name) << input.bytes << index++;
}

Crash crashOfRound(int round)
{
    switch (round % 3) {
    case 0:
        return Crash::resetAtOnce;
    case 1:
        return Crash::resetMidMessage;
    default:
        return Crash::closeMidMessage;
    }
}

const char *crashName(Crash crash)
{
    switch (crash) {
    case Crash::resetAtOnce:
        return "reset at once";
    case Crash::resetMidMessage:
        return "reset mid-message";
    case Crash::closeMidMessage:
        return "closed mid-message";
    }
    return "";
}

void crash(QTcpSocket &link, Crash crash, const QByteArray &message)
{
    if (crash != Crash::resetAtOnce) {
        // Half a message lacks the closing line break. The wait hands the bytes to the system
        // first, as abort() would discard what is still buffered.
        link.write(message.left(message.size() / 2));
        link.waitForBytesWritten(5000);
    }
    if (crash == Crash::closeMidMessage) {
        link.disconnectFromHost();
        if (link.state() != QAbstractSocket::UnconnectedState)
            link.waitForDisconnected(5000);
        link.abort();
        return;
    }
    // Lingering for no time makes the close a reset, as a crashed
    // program's system sends it.
    const linger abortive{1, 0};
    ::setsockopt(int(link.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    link.abort();
}

BasketFlood::BasketFlood(QTcpSocket *link)
    : m_link(link)
{
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        // Writes only while less than 256 KiB is unsent, so the display's reading sets the pace
        // and the buffer stays bounded.
        if (m_link->bytesToWrite() < 256 * 1024) {
            m_link->write(basket(1 + m_written % 50, "Flood"));
            ++m_written;
        }
    });
    m_timer.start(1);
}

void checkHandOversDuringAFlood(DisplayProcess &display, QTcpSocket *link, int timeoutMs)
{
    QVERIFY(link);
    const BasketFlood flood(link);
    QTest::qWait(2000); // the display is busy before the first later start
    for (int i = 0; i < 5; ++i) {
        // The number makes each start's log line its own, such as `main: onSecondWindow:
        // [--during-flood, 2]`, so an earlier start's line cannot satisfy a later check.
        const QStringList arguments{QStringLiteral("--during-flood"), QString::number(i)};
        const std::unique_ptr<QProcess> second = display.startAgain(arguments);
        // Waits with the event loop running; a blocking wait would stop the flood's timer.
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, timeoutMs);
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString handOver = QStringLiteral("main: onSecondWindow: [") + arguments.join(QStringLiteral(", ")) + u']';
        QTRY_VERIFY_WITH_TIMEOUT(display.logLines().contains(handOver), timeoutMs);
    }
    // Shows that the flood kept going: on a stalled link the later starts could succeed without
    // any load on the display.
    QVERIFY2(flood.written() > 20, qPrintable(QStringLiteral("only %1 baskets were written").arg(flood.written())));
    QCOMPARE(display.process().state(), QProcess::Running);
}

} // namespace hostile_point_of_sale
