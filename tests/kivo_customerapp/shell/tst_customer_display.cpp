/*
 * Drives the whole customer display as a point-of-sale application would: each test starts the
 * shell against a local TCP server, writes JSON messages to the accepted socket and checks the
 * widgets that result. The fixture owns shell and server and is made anew for each test.
 * startShell() has to come before send(), because it accepts the connection that send() writes to.
 * The display handles a message only when the event loop runs, so checks after a send poll first
 * and compare directly once the new state is there.
 */
#include "kivo_customerapp/customer_display.h"
#include "kivo_customerapp/shell/halves_widget.h"
#include "kivo_customerapp/shell/my_app.h"
#include "tests/kivo_customerapp/shell/display_messages.h"
#include "kivo_customerapp/components/basket/basket_lines_view.h"
#include "kivo_customerapp/components/slideshow/image_cache.h"
#include "kivo_customerapp/components/slideshow/image_carousel.h"
#include "kivo_customerapp/components/progress_indicator.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"
#include "kivo_customerapp/formatting.h"
#include "tests/support/fake_autostart_entry.h"
#include "tests/support/shell_fixture.h"

#include <QLabel>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTranslator>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// Wider than tall, so the halves stand side by side unless a test resizes the window. It is also
// the size expected back after maximising.
constexpr QSize windowSize(1280, 800);

// A missing label gives a null string, which fails a comparison with a real text instead of
// crashing. A null string equals an empty one, so expect a non-empty text to prove that the label
// exists.
QString labelText(const QWidget *root, const QString &name)
{
    const auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so a row inherits
// no connection, language or screen from the one before. A function ending in _data fills the
// table for the test of the same name.
class TestCustomerDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void showsProgressUntilTheFirstDisplayMessage();
    void showsEveryScreenOfTheOrder_data();
    void showsEveryScreenOfTheOrder();
    void halvesAreExactlyEqual_data();
    void halvesAreExactlyEqual();
    void reconnectionShowsTheLastScreenAgain();
    void languageChangeRendersTextsAndPricesAnew();
    void pricesAreInTheOrdersCurrency();
    void qtTextsInTheLogStayEnglish_data();
    void qtTextsInTheLogStayEnglish();
    void messagesOfOneTurnGiveOneRebuild();
    void maximisingMakesTheWindowFramelessForGood();
    void slideshowKeepsRunningAtTheSamePlace();
    void keptScreenShowsOnlyTheNewMessage_data();
    void keptScreenShowsOnlyTheNewMessage();
    void autostartIsTheOneTheShellWasGiven();

private:
    // Connects the shell to a fresh peer and waits for the connection.
    void startShell();
    void send(const QByteArray &bytes);
    void send(const CustomerDisplayMessage &message) { send(wire(message)); }
    // What the window has selected now, not what the last message asked for; the two differ until
    // the display has processed that message.
    Screen screen() const { return m_app->window()->screenContent().selection().screen; }

    // Owns the application and the server, so the raw pointers below are valid only while it
    // lives.
    std::unique_ptr<ShellFixture> m_shell;
    MyApp *m_app = nullptr;         // owned by m_shell
    QTcpServer *m_server = nullptr; // owned by m_shell
    // The socket belongs to the server that accepted it and goes with it; the QPointer then turns
    // null by itself.
    QPointer<QTcpSocket> m_peer;
};

// Also called by hand in keptScreenShowsOnlyTheNewMessage(), which needs a second shell within one
// test.
void TestCustomerDisplay::init()
{
    m_shell = std::make_unique<ShellFixture>();
    // A fixture that could not set itself up fails here, before the pointers below are taken from
    // it.
    QVERIFY2(m_shell->isValid(), qPrintable(m_shell->errorString()));
    m_app = &m_shell->app();
    m_server = &m_shell->server();
}

// The borrowed pointers are cleared before the fixture destroys what they point to.
void TestCustomerDisplay::cleanup()
{
    m_app = nullptr;
    m_server = nullptr;
    m_shell.reset();
}

// Leaves the display connected and waiting, with no message received. Tests that look at the time
// before the connection have to do these steps themselves.
void TestCustomerDisplay::startShell()
{
    m_app->start();
    m_app->window()->resize(windowSize);
    m_app->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window()));
    // Both ends live in this thread, so the connection is made only while the polling macro runs
    // the event loop.
    QTRY_VERIFY(m_server->hasPendingConnections());
    m_peer = m_server->nextPendingConnection();
    // Accepting on the server side does not mean the display has noticed yet; its own screen tells
    // when it has.
    QTRY_COMPARE(screen(), Screen::waitingForMessage);
}

// flush() hands the bytes to the system at once, but the display reads them only when the caller
// next runs the event loop.
void TestCustomerDisplay::send(const QByteArray &bytes)
{
    QVERIFY(m_peer);
    m_peer->write(bytes);
    m_peer->flush();
}

// Does the work of startShell() step by step, since that helper returns only after the connecting
// screen has gone.
void TestCustomerDisplay::showsProgressUntilTheFirstDisplayMessage()
{
    m_app->start();
    m_app->window()->resize(windowSize);
    m_app->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_app->window()));

    // Before the connection stands: the spinning indicator, centred.
    QCOMPARE(screen(), Screen::connecting);
    // An indicator without a value spins; one with a value draws that share of the ring and stands
    // still. Here there is no value yet, while after connecting it is 1.0, the full ring.
    auto *spinner = m_app->window()->content()->findChild<CircularProgressView *>();
    QVERIFY(spinner);
    QVERIFY(!spinner->value());
    QTRY_VERIFY(spinner->isAnimating());
    // Both centres are compared in window coordinates, so nested layouts in between do not matter.
    QCOMPARE(spinner->mapTo(m_app->window(), spinner->rect().center()), m_app->window()->rect().center());
    // German is the language before any configuration has arrived; the German titles in the tables
    // below rely on it.
    QCOMPARE(m_app->locale().name(), u"de_DE"_s);

    QTRY_VERIFY(m_server->hasPendingConnections());
    m_peer = m_server->nextPendingConnection();
    QTRY_COMPARE(screen(), Screen::waitingForMessage);
    // Looked up again rather than reused, so the check does not depend on the earlier widget still
    // existing.
    auto *ring = m_app->window()->content()->findChild<CircularProgressView *>();
    QVERIFY(ring);
    QCOMPARE(ring->value(), std::optional<double>(1.0));
    QVERIFY(!ring->isAnimating());

    // Configuration alone keeps the still ring, in the new language.
    send(configurationMessage(AppLanguage::Francais));
    QTRY_COMPARE(m_app->locale().name(), u"fr_FR"_s);
    QCOMPARE(screen(), Screen::waitingForMessage);
    QVERIFY(m_app->window()->content()->findChild<CircularProgressView *>());
}

// The state and the file named "ticket" together choose the screen. Order info shows the receipt
// if there is a ticket and the slideshow if not, whereas store images and payment keep their own
// screen even with a ticket in the order.
void TestCustomerDisplay::showsEveryScreenOfTheOrder_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<QString>("rightTitle"); // the QR panel's title, empty for the slideshow
    QTest::addColumn<QString>("address");    // what the QR panel encodes

    using S = CustomerDisplayState;
    const std::vector<FileUrl> ticket{{"ticket", "https://r.example/receipt/77"}};
    QTest::addRow("store images over the whole window")
        << wire(displayMessage(S::displayStoreImages, basketPayload(ticket))) << Screen::storeImages << QString()
        << QString();
    // No ticket in the default payload, so the right half falls back to the slideshow and has no
    // title or address to check.
    QTest::addRow("order info with the slideshow")
        << wire(displayMessage(S::displayOrderInfo)) << Screen::basketAndSlideshow << QString() << QString();
    QTest::addRow("payment info with the slideshow")
        << wire(displayMessage(S::displayPaymentInfo)) << Screen::basketAndSlideshow << QString() << QString();
    QTest::addRow("order info with the receipt")
        << wire(displayMessage(S::displayOrderInfo, basketPayload(ticket))) << Screen::basketAndReceipt
        << u"BELEG"_s << u"https://r.example/receipt/77"_s;
    // Carries the receipt address as well, so the row also proves that the payment panel encodes
    // the payment address and not the receipt's.
    QTest::addRow("start payment")
        << wire(displayMessage(S::startPayment, basketPayload(ticket))) << Screen::basketAndPayment
        << u"ZAHLUNG"_s << u"https://pay.example/p/1"_s;
}

void TestCustomerDisplay::showsEveryScreenOfTheOrder()
{
    QFETCH(QByteArray, message);
    QFETCH(Screen, screen);
    QFETCH(QString, rightTitle);
    QFETCH(QString, address);

    startShell();
    send(message);
    // The fetched variable hides the member function of the same name, hence this->.
    QTRY_COMPARE(this->screen(), screen);
    QWidget *content = m_app->window()->content();
    // The content has no margins: it covers the window from corner to corner.
    QCOMPARE(content->geometry(), m_app->window()->rect());

    if (screen == Screen::storeImages) {
        // The slideshow alone, over the whole window: no basket.
        QVERIFY(qobject_cast<ImageCarousel *>(content));
        QVERIFY(!content->findChild<QWidget *>(u"basketPanel"_s));
        return;
    }

    auto *halves = qobject_cast<HalvesWidget *>(content);
    QVERIFY(halves);
    QCOMPARE(halves->left()->objectName(), u"basketPanel"_s);
    // The expected text comes from the same formatter and locale as the display uses, so the check
    // is about the amount and the label, not about how German prices are written.
    QCOMPARE(labelText(halves->left(), u"totalAmount"_s), formattedPrice(m_app->locale(), 12.5));
    if (rightTitle.isEmpty()) {
        QVERIFY(qobject_cast<ImageCarousel *>(halves->right()));
    } else {
        // The payment code and the receipt code each carry their own address.
        auto *panel = qobject_cast<QrCodePanel *>(halves->right());
        QVERIFY(panel);
        QCOMPARE(panel->title(), rightTitle);
        QCOMPARE(panel->address(), address);
        // Compares the symbol itself with a fresh encoding, as a panel could hold the right
        // address and still draw an old code.
        QVERIFY(panel->symbol() == encodeQrSymbol(address.toStdString()));
    }
}

// Each half gets the integer half of the divided side, so an odd size leaves one pixel over
// instead of making one half larger.
void TestCustomerDisplay::halvesAreExactlyEqual_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QRect>("basket");
    QTest::addColumn<QRect>("panel");
    // Side by side, each exactly half of the width.
    QTest::addRow("even") << QSize(1280, 700) << QRect(0, 0, 640, 700) << QRect(640, 0, 640, 700);
    // 1281 / 2 = 640: the panel starts at 640 and ends before 1280, and the last column belongs to
    // neither half.
    QTest::addRow("odd") << QSize(1281, 700) << QRect(0, 0, 640, 700) << QRect(640, 0, 640, 700);
    QTest::addRow("narrow") << QSize(301, 300) << QRect(0, 0, 150, 300) << QRect(150, 0, 150, 300);
    // Equal sides count as landscape; only a height greater than the width stacks the halves.
    QTest::addRow("square stays side by side") << QSize(800, 800) << QRect(0, 0, 400, 800) << QRect(400, 0, 400, 800);
    // Taller than wide: stacked, the basket on top, each exactly half of the height.
    QTest::addRow("portrait") << QSize(1080, 1920) << QRect(0, 0, 1080, 960) << QRect(0, 960, 1080, 960);
    // 1025 / 2 = 512, so the halves cover 1024 rows and one is left over at the bottom.
    QTest::addRow("portrait, odd height") << QSize(600, 1025) << QRect(0, 0, 600, 512) << QRect(0, 512, 600, 512);
    // One pixel more than the width is enough to stack: 801 / 2 = 400 for each half.
    QTest::addRow("just taller than wide") << QSize(800, 801) << QRect(0, 0, 800, 400) << QRect(0, 400, 800, 400);
}

void TestCustomerDisplay::halvesAreExactlyEqual()
{
    QFETCH(QSize, window);
    QFETCH(QRect, basket);
    QFETCH(QRect, panel);
    startShell();
    send(displayMessage(CustomerDisplayState::startPayment));
    QTRY_COMPARE(screen(), Screen::basketAndPayment);
    m_app->window()->resize(window);
    auto *halves = qobject_cast<HalvesWidget *>(m_app->window()->content());
    QVERIFY(halves);
    // The new size reaches the content through the event loop, so the geometry is compared only
    // after it has arrived.
    QTRY_COMPARE(halves->size(), window);

    QCOMPARE(halves->left()->geometry(), basket);
    QCOMPARE(halves->right()->geometry(), panel);
    QCOMPARE(halves->left()->objectName(), u"basketPanel"_s);

    // Turning the screen swaps the arrangement at once.
    m_app->window()->resize(window.transposed());
    QTRY_COMPARE(halves->size(), window.transposed());
    // After the turn the old width is the height. 1280 × 700 becomes 700 × 1280 and is portrait
    // because 700 < 1280; the 800 × 800 row stays landscape.
    QCOMPARE(halves->isPortrait(), window.height() < window.width());
}

void TestCustomerDisplay::reconnectionShowsTheLastScreenAgain()
{
    startShell();
    const std::vector<FileUrl> ticket{{"ticket", "https://r.example/receipt/77"}};
    send(displayMessage(CustomerDisplayState::displayOrderInfo, basketPayload(ticket)));
    QTRY_COMPARE(screen(), Screen::basketAndReceipt);

    // The point-of-sale application goes away: the spinner, whatever showed.
    const quint16 port = m_server->serverPort();
    // The server stops listening before the peer is closed, or the display could reconnect at once
    // and the connecting screen would be missed. The port was read first because a closed server
    // reports 0.
    m_server->close();
    m_peer->close();
    QTRY_COMPARE(screen(), Screen::connecting);
    QVERIFY(m_app->window()->content()->findChild<CircularProgressView *>());

    // It comes back: the last display message shows again.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
    // The display comes back in its own time, so this waits longer than the macro's usual five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->hasPendingConnections(), 10000);
    m_peer = m_server->nextPendingConnection();
    // Nothing is sent over the new connection, so the receipt can only come from what the display
    // kept.
    QTRY_COMPARE(screen(), Screen::basketAndReceipt);
    QCOMPARE(m_app->window()->screenContent().selection().receiptUrl, std::string("https://r.example/receipt/77"));
    auto *halves = qobject_cast<HalvesWidget *>(m_app->window()->content());
    QVERIFY(halves && qobject_cast<QrCodePanel *>(halves->right()));
}

void TestCustomerDisplay::languageChangeRendersTextsAndPricesAnew()
{
    startShell();
    send(displayMessage(CustomerDisplayState::startPayment));
    QTRY_COMPARE(screen(), Screen::basketAndPayment);
    // Taken before the switch, as the references that the Czech texts must differ from and the
    // Swiss ones must partly match.
    const QString germanTotal = m_app->texts()->total();
    const QString germanPrice = formattedPrice(m_app->locale(), 12.5);
    QCOMPARE(labelText(m_app->window()->content(), u"totalAmount"_s), germanPrice);

    // Created after the payment screen is up, so it counts only rebuilds that follow the language
    // message.
    QSignalSpy rebuilt(m_app, &MyApp::rebuilt);
    send(configurationMessage(AppLanguage::Czech));
    QTRY_COMPARE(m_app->locale().name(), u"cs_CZ"_s);
    // The locale can change before the widgets are renewed; reading the labels has to wait for the
    // rebuild.
    QTRY_VERIFY(rebuilt.count() >= 1);
    QCOMPARE(screen(), Screen::basketAndPayment); // the same screen, in Czech

    auto *halves = qobject_cast<HalvesWidget *>(m_app->window()->content());
    QVERIFY(halves);
    const QString czechPrice = formattedPrice(m_app->locale(), 12.5);
    // Were both locales to write 12.5 alike, the label check below would pass even with the old
    // text still there.
    QVERIFY(czechPrice != germanPrice);
    QCOMPARE(labelText(halves->left(), u"totalAmount"_s), czechPrice);
    QVERIFY(m_app->texts()->total() != germanTotal);
    QCOMPARE(labelText(halves->left(), u"totalLabel"_s), m_app->texts()->total());
    QCOMPARE(labelText(halves->left(), u"welcome"_s), m_app->texts()->welcome());
    auto *payment = qobject_cast<QrCodePanel *>(halves->right());
    QVERIFY(payment);
    QCOMPARE(payment->title(), m_app->texts()->payment().toUpper());
    // The application-wide default locale has to follow too, since code that creates a plain
    // QLocale uses it.
    QCOMPARE(QLocale().name(), u"cs_CZ"_s);

    // Swiss German: German texts, Swiss prices.
    send(configurationMessage(AppLanguage::Schweizerdeutsch));
    QTRY_COMPARE(m_app->locale().name(), u"de_CH"_s);
    // Polls because the label is renewed after the locale. The total label must equal the German
    // one again, while the price follows de_CH.
    QTRY_COMPARE(labelText(m_app->window()->content(), u"totalAmount"_s), formattedPrice(m_app->locale(), 12.5));
    QCOMPARE(labelText(m_app->window()->content(), u"totalLabel"_s), germanTotal);
}

void TestCustomerDisplay::qtTextsInTheLogStayEnglish_data()
{
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QString>("localeName");
    // Qt Test wants a cell to have exactly the type of its column, so the value is spelled out as
    // an AppLanguage.
    QTest::addRow("German") << AppLanguage(AppLanguage::Deutsch) << u"de_DE"_s;
    QTest::addRow("Czech") << AppLanguage(AppLanguage::Czech) << u"cs_CZ"_s;
}

// Whoever reads the log to help a shop reads Qt's error texts in English,
// whatever language the customer sees.
void TestCustomerDisplay::qtTextsInTheLogStayEnglish()
{
    QFETCH(AppLanguage, language);
    QFETCH(QString, localeName);
    // Qt's translation is on this machine, so a display that installed it
    // would log the error below in the customer's language.
    QTranslator available;
#ifdef Q_OS_WIN
    // The Qt for Windows the display ships with has no translations at all.
    if (!available.load(QLocale(localeName), u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QSKIP("This Qt for Windows has no translations to install");
#endif
    // This translator is a probe and is not installed. It shows that a translation exists and
    // differs from English, without which an English log line would prove nothing.
    QVERIFY(available.load(QLocale(localeName), u"qtbase"_s, u"_"_s,
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QVERIFY(available.translate("QAbstractSocket", "Connection refused") != u"Connection refused"_s);

    // A picture server that is not there: nothing listens on a port just freed.
    QTcpServer closed;
    // The system picks a free port, and the address is built before closing because the port is
    // gone from the server object afterwards.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString picture = u"http://127.0.0.1:%1/a.png"_s.arg(closed.serverPort());
    closed.close();

    startShell();
    send(configurationMessage(language));
    QTRY_COMPARE(m_app->locale().name(), localeName);
    QSignalSpy failed(m_app->imageCache(), &ImageCache::imageFailed);
    // Has to be set before the message is logged. The $ ties the English text to the end of the
    // line, so a translated error does not match, and Qt Test fails the test if the expected
    // warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Failed to load .*/a\\.png: Connection refused$"_s));
    // The slideshow over the whole window is what makes the display fetch the picture.
    send(displayMessage(CustomerDisplayState::displayStoreImages, basketPayload({}, {picture.toStdString()})));
    QTRY_COMPARE(failed.count(), 1);
}

// A shop in the euro area with its display in English for tourists: every
// price of the basket, footer included, is in euros, in the English format.
void TestCustomerDisplay::pricesAreInTheOrdersCurrency()
{
    UpdateBasketPayload payload;
    // A negative amount, so the sign has to come before the currency symbol: -€3.00.
    payload.basket.vouchers = {Voucher{"Lunch discount", -3.0, 1}};
    payload.basket.boxes = {Box{1, "Family box"}};
    BasketArticle inBox;
    inBox.quantity = 1;
    inBox.amount = 9.5;
    inBox.article.name = "Pizza Margherita";
    // Matches the id of the box above, which puts this article under the box. As its only article
    // it makes the box sum 9.50 too, so that price appears twice.
    inBox.boxId = 1;
    BasketArticle withTopping;
    withTopping.quantity = 1;
    withTopping.amount = 12.0;
    withTopping.article.name = "Pizza Funghi";
    withTopping.article.toppings = {Topping{"Extra cheese", 1, 1.5}};
    BasketArticle withDeposit;
    withDeposit.quantity = 2;
    withDeposit.amount = 4.4;
    // Shown as given: the row reads €0.50 although the quantity is 2.
    withDeposit.deposit = 0.5;
    withDeposit.article.name = "Cola 0.5 l";
    payload.basket.models = {inBox, withTopping, withDeposit};
    // 9.50 + 12.00 + 4.40 for the articles, plus 0.50 deposit, minus 3.00 voucher, is 23.40; the
    // topping's 1.50 is not added on top.
    payload.order.amount.value = 23.4;
    payload.order.changeAmount = 6.6;
    payload.order.currency = "€";
    payload.order.currencyCode = "EUR";

    startShell();
    send(configurationMessage(AppLanguage::English));
    send(displayMessage(CustomerDisplayState::displayOrderInfo, payload));
    QTRY_COMPARE(labelText(m_app->window()->content(), u"totalAmount"_s), u"€23.40"_s);
    QCOMPARE(m_app->locale().name(), u"en_GB"_s);

    const QWidget *content = m_app->window()->content();
    const auto *lines = content->findChild<BasketLinesView *>(u"basketLines"_s);
    QVERIFY(lines);
    QStringList prices;
    // Collects prices in display order and passes over rows that are not text or show no price, so
    // the comparison covers both the amounts and the order of the rows.
    for (int i = 0; i < lines->lineCount(); ++i) {
        const BasketLine &line = lines->line(i);
        if (line.kind == BasketLine::Kind::Text && line.showsPrice && line.price)
            prices.append(lines->rightText(i));
    }
    // Voucher, box sum, the box's article, then the other articles from the
    // last to the first with their deposit and topping.
    const QStringList expected{u"-€3.00"_s, u"€9.50"_s, u"€9.50"_s, u"€4.40"_s,
                               u"€0.50"_s,  u"€12.00"_s, u"€1.50"_s};
    QCOMPARE(prices, expected);
    const auto *change = content->findChild<BasketLinesView *>(u"changeLine"_s);
    QVERIFY(change);
    // The change stands in a list view of its own, outside the basket lines, and is its first row.
    QCOMPARE(change->rightText(0), u"€6.60"_s);

    // The next order names no currency: the locale's own again.
    payload.order.currencyCode.clear();
    // Only the currency code was cleared and the "€" symbol is still in the order. The pound of
    // en_GB is expected all the same, so the code decides the currency, not the symbol.
    send(displayMessage(CustomerDisplayState::displayOrderInfo, payload));
    QTRY_COMPARE(labelText(m_app->window()->content(), u"totalAmount"_s), u"£23.40"_s);
}

void TestCustomerDisplay::messagesOfOneTurnGiveOneRebuild()
{
    startShell();
    // Watches from here on, so rebuilds during start-up do not count.
    QSignalSpy rebuilt(m_app, &MyApp::rebuilt);
    // Three messages in one write arrive together and notify three times.
    send(wire(configurationMessage(AppLanguage::English)) + wire(displayMessage(CustomerDisplayState::displayOrderInfo))
         + wire(displayMessage(CustomerDisplayState::startPayment)));
    QTRY_COMPARE(screen(), Screen::basketAndPayment);
    QCOMPARE(m_app->locale().name(), u"en_GB"_s);
    // The single rebuild carries the language of the first message and the screen of the last; the
    // order info in between gets no rebuild of its own.
    QCOMPARE(rebuilt.count(), 1);
}

void TestCustomerDisplay::maximisingMakesTheWindowFramelessForGood()
{
    startShell();
    CustomerDisplay *window = m_app->window();
    // The window starts with a frame, without which the later checks would show no change.
    QVERIFY(!window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(window->windowTitle(), u"KIVO Customer Display"_s);

    window->showMaximized();
    // The flag follows the change of window state, so it is polled for. Changing the flags of a
    // shown window hides it in Qt; the checks for visible and maximised make sure that it was
    // shown again in the same state.
    QTRY_VERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->isVisible());
    QVERIFY(window->isMaximized());

    window->showNormal();
    QTRY_COMPARE(window->size(), windowSize);
    // Leaving the maximised state restores the size but not the frame.
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));

    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Maximising a second time, with the flag already set, must not leave the window hidden
    // either.
    QVERIFY(window->isVisible());
}

void TestCustomerDisplay::slideshowKeepsRunningAtTheSamePlace()
{
    startShell();
    using S = CustomerDisplayState;
    // No picture has to load here; the test compares only the lists, the widgets and the page
    // numbers.
    send(displayMessage(S::displayStoreImages, basketPayload({}, {"http://127.0.0.1:9/a.png"})));
    QTRY_COMPARE(screen(), Screen::storeImages);
    // The QPointer tells later whether this very carousel was kept or destroyed.
    QPointer<ImageCarousel> whole = m_app->window()->screenContent().carousel();
    QVERIFY(whole);
    QVERIFY(whole->isAdvancing());
    whole->setPosition(3.0); // as if three pictures had gone by

    // Another store message: the same show goes on, at its page, with the new list.
    send(displayMessage(S::displayStoreImages, basketPayload({}, {"http://127.0.0.1:9/b.png"})));
    // The new list is the sign that the second message was handled; after it the same widget must
    // still be there, still advancing.
    QTRY_COMPARE(whole->images(), QStringList{u"http://127.0.0.1:9/b.png"_s});
    QCOMPARE(m_app->window()->screenContent().carousel(), whole.data());
    QCOMPARE(m_app->window()->content(), whole.data());
    // The page stays 3 although the list holds one picture: pages count on and are not cut to the
    // length of the list.
    QCOMPARE(whole->currentPage(), 3);
    QVERIFY(whole->isAdvancing());

    // It moves to the right half beside the basket: a new show from the start.
    send(displayMessage(S::displayOrderInfo, basketPayload({}, {"http://127.0.0.1:9/b.png"})));
    QTRY_COMPARE(screen(), Screen::basketAndSlideshow);
    // Waits for the old carousel to be really gone, which can take another turn of the event loop
    // after the screen has changed.
    QTRY_VERIFY(!whole);
    QPointer<ImageCarousel> right = m_app->window()->screenContent().carousel();
    QVERIFY(right);
    QCOMPARE(qobject_cast<HalvesWidget *>(m_app->window()->content())->right(), right.data());
    QCOMPARE(right->currentPage(), 0);
    right->setPosition(2.0);

    // A new basket beside it: the show in the right half goes on.
    UpdateBasketPayload bigger = basketPayload({}, {"http://127.0.0.1:9/b.png"});
    // A different quantity makes this a changed basket, so the left half has a reason to update
    // while the right one must stay.
    bigger.basket.quantity = 3;
    send(displayMessage(S::displayPaymentInfo, bigger));
    QTRY_COMPARE(m_app->window()->screenContent().selection().screen, Screen::basketAndSlideshow);
    // Exactly one pair of halves may remain; a second would mean an old screen was left in the
    // window.
    QTRY_VERIFY(m_app->window()->findChildren<HalvesWidget *>().size() == 1);
    QCOMPARE(m_app->window()->screenContent().carousel(), right.data());
    QCOMPARE(right->currentPage(), 2);

    // A receipt takes its place: the show ends.
    send(displayMessage(S::displayOrderInfo, basketPayload({{"ticket", "https://r.example/1"}})));
    QTRY_COMPARE(screen(), Screen::basketAndReceipt);
    QTRY_VERIFY(!right);
    // With no slideshow on the screen there is no carousel to hand out, not even a stale one.
    QVERIFY(!m_app->window()->screenContent().carousel());
}

// Each row gives a first message, the one that follows it, and the bytes that bring a new display
// straight to the same result. The QR panel is kept when only the basket or its footer changes,
// and replaced when its address, its language or the kind of right half changes.
void TestCustomerDisplay::keptScreenShowsOnlyTheNewMessage_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("then");
    QTest::addColumn<QByteArray>("fresh");     // the same screen from a fresh start
    QTest::addColumn<bool>("codeKept");        // the QR panel is the one of `first`

    using S = CustomerDisplayState;
    const QByteArray english = wire(configurationMessage(AppLanguage::English));
    const auto pay = [&](const UpdateBasketPayload &payload) { return wire(displayMessage(S::startPayment, payload)); };
    const std::vector<FileUrl> ticket{{"ticket", "https://r.example/receipt/77"}};
    UpdateBasketPayload withReceipt = basketOf(3, 4.5);
    withReceipt.order.publicFileUrls = ticket;
    // Three lines at 4.5, with a ticket, so order info picks the receipt.
    const QByteArray receipt = wire(displayMessage(S::displayOrderInfo, withReceipt));

    // The first basket is long enough to scroll; the test scrolls it to its end.
    QTest::addRow("a line removed") << english + pay(basketOf(40, 2.5)) << pay(basketOf(39, 2.5))
                                    << english + pay(basketOf(39, 2.5)) << true;
    // The number of lines stays at 40 while each price and the total change, from 100 to 150, so a
    // row that kept its old text would show up.
    QTest::addRow("a price changed") << english + pay(basketOf(40, 2.5)) << pay(basketOf(40, 3.75))
                                     << english + pay(basketOf(40, 3.75)) << true;
    QTest::addRow("bonus and change appear") << english + pay(basketOf(40, 2.5)) << pay(basketOf(40, 2.5, 12, 7.5))
                                             << english + pay(basketOf(40, 2.5, 12, 7.5)) << true;
    // Goes from 40 lines to 2 as well, so both the footer rows and the need to scroll disappear.
    QTest::addRow("bonus and change go") << english + pay(basketOf(40, 2.5, 12, 7.5)) << pay(basketOf(2, 2.5))
                                         << english + pay(basketOf(2, 2.5)) << true;
    // The basket is identical; the address alone must be enough to replace the panel.
    QTest::addRow("the payment address changed")
        << english + pay(basketOf(40, 2.5)) << pay(basketOf(40, 2.5, 0, 0, "https://pay.example/p/2"))
        << english + pay(basketOf(40, 2.5, 0, 0, "https://pay.example/p/2")) << false;
    // The second message brings no order, so the basket has to be drawn again from the one kept.
    // The fresh display gets Czech first and then that order.
    QTest::addRow("the language changed") << english + pay(basketOf(40, 2.5))
                                          << wire(configurationMessage(AppLanguage::Czech))
                                          << wire(configurationMessage(AppLanguage::Czech)) + pay(basketOf(40, 2.5))
                                          << false;
    QTest::addRow("payment to receipt") << english + pay(basketOf(40, 2.5)) << receipt << english + receipt << false;
    QTest::addRow("receipt to slideshow")
        << english + receipt << wire(displayMessage(S::displayOrderInfo, basketOf(40, 2.5)))
        << english + wire(displayMessage(S::displayOrderInfo, basketOf(40, 2.5))) << false;
    // The right half starts as a carousel, so there is no QR panel that could be kept.
    QTest::addRow("slideshow to payment") << english + wire(displayMessage(S::displayPaymentInfo, basketOf(40, 2.5)))
                                          << pay(basketOf(3, 4.5)) << english + pay(basketOf(3, 4.5)) << false;
}

// Compares a display that was updated with one started afresh, pixel by pixel, so anything left
// over from the first message makes the test fail. The fresh one runs first because its picture is
// the reference.
void TestCustomerDisplay::keptScreenShowsOnlyTheNewMessage()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, then);
    QFETCH(QByteArray, fresh);
    QFETCH(bool, codeKept);

    // What a display started afresh shows for the second message.
    startShell();
    QSignalSpy freshBuilt(m_app, &MyApp::rebuilt);
    send(fresh);
    QTRY_VERIFY(!freshBuilt.isEmpty());
    const Screen expectedScreen = screen();
    // Both pictures are brought to the same format, since images of different formats do not
    // compare equal.
    const QImage expected = m_app->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Replaces the shell in the middle of the test. Afterwards m_app and m_server point to new
    // objects, so the spy on the old application cannot be used again.
    cleanup();
    init();

    startShell();
    QSignalSpy rebuilt(m_app, &MyApp::rebuilt);
    send(first);
    QTRY_VERIFY(!rebuilt.isEmpty());
    // Guarded pointers, so a widget destroyed by the update reads as null and does not dangle.
    QPointer<QWidget> halves = m_app->window()->content();
    QVERIFY(qobject_cast<HalvesWidget *>(halves));
    QPointer<QWidget> basket = qobject_cast<HalvesWidget *>(halves)->left();
    // Null when the right half is a slideshow, as in the row that goes from slideshow to payment.
    QPointer<QrCodePanel> code = qobject_cast<QrCodePanel *>(qobject_cast<HalvesWidget *>(halves)->right());
    // The customer has scrolled down the list.
    auto *list = halves->findChild<QScrollArea *>(u"basketList"_s);
    QVERIFY(list);
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());

    // Forgets the rebuild of the first message; otherwise the wait below would end before the
    // second is handled.
    rebuilt.clear();
    send(then);
    QTRY_VERIFY(!rebuilt.isEmpty());
    QCOMPARE(screen(), expectedScreen);
    // The same widgets, showing the second message only: the window's pixels
    // as flushed are those of the fresh start.
    QCOMPARE(m_app->window()->content(), halves.data());
    QCOMPARE(qobject_cast<HalvesWidget *>(halves)->left(), basket.data());
    // The null check comes first: a destroyed panel, or one that never was, counts as not kept.
    QCOMPARE(code && qobject_cast<HalvesWidget *>(halves)->right() == code.data(), codeKept);
    // The list starts at its top, its bar too: the next drag starts from there.
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    // Hides the member function screen() from here on, so the check of the selected screen has to
    // stay above.
    QScreen *screen = m_app->window()->screen();
    // Reads back what is on the screen. QWidget::grab() would paint the widgets anew and so cover
    // up an area that the update forgot to repaint.
    const auto shown = [&] {
        return screen->grabWindow(m_app->window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    // The lambda takes a new picture at each attempt, until the repaint has reached the screen or
    // the time runs out.
    QTRY_COMPARE(shown(), expected);
}

void TestCustomerDisplay::autostartIsTheOneTheShellWasGiven()
{
    startShell();
    // The link reconciles the entry the shell was made with, not one of its own.
    CustomerDisplayMessage message = configurationMessage(AppLanguage::English);
    // Overrides the false that configurationMessage() sets, so that there is an entry to store.
    message.autostart = true;
    send(message);
    // The fake records its calls in order: first the question whether the entry is present, then
    // the store. The extra parentheses keep the macro from splitting the list at its comma.
    QTRY_COMPARE(m_shell->autostart().calls, (QStringList{u"isPresent"_s, u"store"_s}));
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCustomerDisplay)
#include "tst_customer_display.moc"
