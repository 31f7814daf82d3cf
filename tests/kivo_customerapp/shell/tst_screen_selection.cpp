/*
 * Checks which screen selectScreen picks, and which receipt address it hands back, from a table of
 * connection flag, optional message and state. The data slot fills the rows, displayMessage builds
 * the message a row describes, and the test slot runs once per row. The rows pin an order of
 * precedence: a missing connection wins over everything, then a missing message, then the state,
 * and only the order info and payment info states go on to look at the files.
 */
#include "kivo_customerapp/shell/screen_selection.h"

#include <QTest>

using namespace rivezivav_common;

// The table keeps its cells as meta types, so both enums are declared before addColumn and QFETCH
// name them.
Q_DECLARE_METATYPE(CustomerDisplayState)
Q_DECLARE_METATYPE(Screen)

using namespace Qt::StringLiterals;

namespace {

using Files = std::vector<FileUrl>;

// Always returns a message; the optional return type only lets the call share a conditional
// expression with std::nullopt in selectsInOrder.
std::optional<CustomerDisplayMessage> displayMessage(CustomerDisplayState state, bool withPayload, const Files &files)
{
    CustomerDisplayMessage message;
    message.state = state;
    if (withPayload) {
        UpdateBasketPayload payload;
        payload.order.publicFileUrls = files;
        // Payment address and store image are in every payload, so a row such as "order info, no
        // files" also shows that their presence does not pull in another screen.
        payload.paymentQrCodeUrl = "https://pay.example/p/1";
        payload.store.images = {"https://pics.example/1.png"};
        message.updateBasketPayload = payload;
    }
    return message;
}

} // namespace

class TestScreenSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selectsInOrder_data();
    void selectsInOrder();
};

void TestScreenSelection::selectsInOrder_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("hasMessage");
    QTest::addColumn<CustomerDisplayState>("state");
    QTest::addColumn<bool>("hasPayload");
    QTest::addColumn<Files>("files");
    QTest::addColumn<Screen>("screen");
    QTest::addColumn<QString>("receiptUrl");

    using S = CustomerDisplayState;
    const Files none;
    const Files ticket{{"ticket", "https://r.example/1"}};
    // The invoice comes first, so expecting address 1 shows both that other types are skipped and
    // that the first ticket wins over the second.
    const Files twoTickets{{"invoice", "https://r.example/i"}, {"ticket", "https://r.example/1"},
                           {"ticket", "https://r.example/2"}};

    QTest::addRow("not connected yet") << false << false << S::unknown << false << none << Screen::connecting << QString();
    QTest::addRow("connection lost while a basket shows")
        << false << true << S::startPayment << true << ticket << Screen::connecting << QString();
    QTest::addRow("connected, nothing to show yet")
        << true << false << S::unknown << false << none << Screen::waitingForMessage << QString();
    QTest::addRow("message in state unknown") << true << true << S::unknown << true << none << Screen::unknownState
                                              << QString();
    QTest::addRow("state beyond startPayment")
        << true << true << static_cast<S>(42) << true << none << Screen::unknownState << QString();
    QTest::addRow("store images, even with a receipt")
        << true << true << S::displayStoreImages << true << ticket << Screen::storeImages << QString();
    // Store images need no payload, while the same gap in the order info and start payment rows
    // below leads to missingPayload.
    QTest::addRow("store images without payload")
        << true << true << S::displayStoreImages << false << none << Screen::storeImages << QString();
    QTest::addRow("order info, no files") << true << true << S::displayOrderInfo << true << none
                                          << Screen::basketAndSlideshow << QString();
    QTest::addRow("payment info, no files") << true << true << S::displayPaymentInfo << true << none
                                            << Screen::basketAndSlideshow << QString();
    QTest::addRow("order info, ticket") << true << true << S::displayOrderInfo << true << ticket
                                        << Screen::basketAndReceipt << u"https://r.example/1"_s;
    QTest::addRow("payment info, ticket") << true << true << S::displayPaymentInfo << true << ticket
                                          << Screen::basketAndReceipt << u"https://r.example/1"_s;
    QTest::addRow("the first of two tickets") << true << true << S::displayOrderInfo << true << twoTickets
                                              << Screen::basketAndReceipt << u"https://r.example/1"_s;
    QTest::addRow("type differing in case only")
        << true << true << S::displayOrderInfo << true << Files{{"Ticket", "https://r.example/1"}}
        << Screen::basketAndSlideshow << QString();
    // The type alone picks the receipt screen, so an empty receiptUrl does not mean that no
    // receipt screen was chosen.
    QTest::addRow("ticket without address") << true << true << S::displayOrderInfo << true << Files{{"ticket", ""}}
                                            << Screen::basketAndReceipt << QString();
    QTest::addRow("start payment, whatever the files")
        << true << true << S::startPayment << true << ticket << Screen::basketAndPayment << QString();
    QTest::addRow("order info without payload")
        << true << true << S::displayOrderInfo << false << none << Screen::missingPayload << QString();
    QTest::addRow("start payment without payload")
        << true << true << S::startPayment << false << none << Screen::missingPayload << QString();
}

void TestScreenSelection::selectsInOrder()
{
    QFETCH(bool, connected);
    QFETCH(bool, hasMessage);
    QFETCH(CustomerDisplayState, state);
    QFETCH(bool, hasPayload);
    QFETCH(Files, files);
    QFETCH(Screen, screen);
    QFETCH(QString, receiptUrl);

    const std::optional<CustomerDisplayMessage> message =
        hasMessage ? displayMessage(state, hasPayload, files) : std::nullopt;
    // The state is passed even without a message; when there is one, it equals message->state.
    const ScreenSelection selection = selectScreen(connected, message ? &*message : nullptr, state);
    QCOMPARE(selection.screen, screen);
    // A null QString equals an empty one, so rows with QString() demand an empty address.
    QCOMPARE(QString::fromStdString(selection.receiptUrl), receiptUrl);
}

QTEST_APPLESS_MAIN(TestScreenSelection)
#include "tst_screen_selection.moc"
