/*
 * Builds the payment and receipt panels through their widgets' build() and checks them by geometry
 * and by pixels. A test gets a context from contextFor, a sized panel from buildPanel and an image
 * from render, then compares that image with the panel's own layout or hands it to the ZXing
 * reader. Colours are matched exactly, so blended pixels count as neither dark nor white. Several
 * tests repeat this at fractional display scales, where rounding to device pixels matters. The
 * layout function is also tested alone, with plain numbers.
 */
#include "kivo_customerapp/core/build_context.h"
#include "kivo_customerapp/components/get_receipt_widget.h"
#include "kivo_customerapp/components/payment_widget.h"
#include "kivo_customerapp/components/qr/qr_code_panel.h"
#include "kivo_customerapp/theme.h"
#include "l10n/app_localizations.h"

#include <ZXing/ReadBarcode.h>

#include <QFontMetricsF>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// All three carry a full alpha byte because QImage::pixel reports 0xFF alpha for the RGB32 images
// rendered here; without it no comparison would match.
constexpr QRgb dark = 0xFF464646;
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb page = 0xFFD5DFE6;

// A panel built the way the screens build it, owned by the test.
template<typename Element>
std::unique_ptr<QrCodePanel> buildPanel(const Element &element, const BuildContext &context, QSize size)
{
    // The smart pointer holds the widget until its type is known. If the cast fails, it deletes
    // the widget and the caller gets null; otherwise release() hands over ownership, so that two
    // pointers never delete the same panel.
    std::unique_ptr<QWidget> widget(element.build(context, nullptr));
    auto *panel = qobject_cast<QrCodePanel *>(widget.get());
    if (!panel)
        return nullptr;
    widget.release();
    panel->resize(size);
    return std::unique_ptr<QrCodePanel>(panel);
}

// The panel over the page's colour, at `ratio` device pixels per logical pixel.
QImage render(QWidget &widget, qreal ratio = 1.0)
{
    // Rounding up keeps the last partly covered pixel: 481 logical pixels at 1.25 are 601.25, so
    // the image is 602 wide.
    QImage image(QSize(int(std::ceil(widget.width() * ratio)), int(std::ceil(widget.height() * ratio))),
                 QImage::Format_RGB32);
    // Must be set before painting, so that the painter works in logical coordinates and scales
    // them to the image's device pixels.
    image.setDevicePixelRatio(ratio);
    image.fill(page);
    // No window background: on the page the panel leaves all outside its card
    // unpainted, as a child widget does.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

ZXing::Result decode(const QImage &image)
{
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only borrows the pixels of the grey image, which therefore has to live until the
    // reader returns. The row stride is passed because QImage pads its lines to four bytes, so a
    // line can be longer than the width.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    return ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
}

QRect devicePixels(const QRectF &logical, qreal ratio)
{
    // Rounds outwards to whole pixels, so the result contains the whole scaled area: from 725 to
    // 1195 at 1.25 is 906.25 to 1493.75, which becomes 906 up to 1494.
    return QRectF(logical.topLeft() * ratio, logical.size() * ratio).toAlignedRect();
}

// The bounding box of the dark pixels within `area`; for a symbol its finder
// patterns reach three corners, so this is the symbol's square.
QRect darkBounds(const QImage &image, const QRect &area)
{
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel. Without any
    // dark pixel it stays null, which callers use to tell that nothing was drawn.
    QRect bounds;
    // Clipping keeps the loops from asking for pixels outside the image; with no overlap they do
    // not run at all.
    const QRect clipped = area & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (image.pixel(x, y) == dark)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

QString addressOfBytes(int bytes)
{
    // The prefix has 20 ASCII characters, so `bytes` must be at least 20. Everything is one byte
    // in UTF-8, which makes characters equal to bytes: 100 gives the prefix and 80 times x.
    const QString prefix = u"https://r.example/t?"_s;
    return prefix + QString(bytes - prefix.size(), u'x');
}

} // namespace

class TestQrCodePanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void layout_data();
    void layout();

    void decodesAddress_data();
    void decodesAddress();
    void modulesOnDevicePixels_data();
    void modulesOnDevicePixels();
    void partsPaintInTheirOwnPlaces_data();
    void partsPaintInTheirOwnPlaces();
    void tooLongLeavesAreaEmpty_data();
    void tooLongLeavesAreaEmpty();
    void sameAddressSameCodeInBothPanels();
    void titlesUpperCased_data();
    void titlesUpperCased();
    void narrowPanelScalesTitleDown();
    void widePanelKeepsCodeSquare();

private:
    BuildContext contextFor(const Locale &locale);

    // Owns the translation tables that contexts point to with a raw pointer. They stay until the
    // test object goes, and growth of the vector moves only the smart pointers, so earlier
    // contexts remain valid.
    std::vector<std::unique_ptr<const AppLocalizations>> m_tables;
};

BuildContext TestQrCodePanel::contextFor(const Locale &locale)
{
    m_tables.push_back(lookupAppLocalizations(locale));
    BuildContext context;
    context.locale = locale;
    context.localizations = m_tables.back().get();
    context.theme = buildAppTheme();
    return context;
}

void TestQrCodePanel::initTestCase()
{
    // Runs once before the other tests, since titles are measured and painted with these fonts. Qt
    // Test skips the remaining tests when this fails.
    QVERIFY(registerAppFonts());
}

void TestQrCodePanel::layout_data()
{
    QTest::addColumn<QSizeF>("panel");
    QTest::addColumn<QSizeF>("title");
    QTest::addColumn<QRectF>("card");
    QTest::addColumn<QRectF>("titleBox");
    QTest::addColumn<qreal>("titleScale");
    QTest::addColumn<QRectF>("codeArea");

    // Card: 40 around it, 30 above the title, 50 at the sides and bottom, 30 gap.
    QTest::addRow("wide: square code, card as wide as the code")
        << QSizeF(1920, 600) << QSizeF(200, 40) << QRectF(725, 40, 470, 520) << QRectF(860, 70, 200, 40) << 1.0
        << QRectF(775, 140, 370, 370);
    QTest::addRow("low: card as wide as the title")
        << QSizeF(1000, 300) << QSizeF(400, 40) << QRectF(250, 40, 500, 220) << QRectF(300, 70, 400, 40) << 1.0
        << QRectF(465, 140, 70, 70);
    // The inner width is 300 - 2 * 40 - 2 * 50 = 120, half of the title's 240. Its height halves
    // too, so the code starts at 70 + 20 + 30 = 120 instead of 140.
    QTest::addRow("narrow: title scaled to the inner width, code as wide")
        << QSizeF(300, 1080) << QSizeF(240, 40) << QRectF(40, 40, 220, 1000) << QRectF(90, 70, 120, 20) << 0.5
        << QRectF(90, 120, 120, 870);
    QTest::addRow("title exactly as wide as the inner width")
        << QSizeF(400, 1000) << QSizeF(220, 40) << QRectF(40, 40, 320, 920) << QRectF(90, 70, 220, 40) << 1.0
        << QRectF(90, 140, 220, 770);
    // Margins of 80 exceed the 60 available. Sizes stop at zero instead of turning negative, while
    // the vertical offsets still add up: 40, 40 + 30, 70 + 0 + 30.
    QTest::addRow("smaller than the margins")
        << QSizeF(60, 60) << QSizeF(200, 40) << QRectF(40, 40, 0, 0) << QRectF(40, 70, 0, 0) << 0.0
        << QRectF(40, 100, 0, 0);
}

void TestQrCodePanel::layout()
{
    QFETCH(QSizeF, panel);
    QFETCH(QSizeF, title);
    QFETCH(QRectF, card);
    QFETCH(QRectF, titleBox);
    QFETCH(qreal, titleScale);
    QFETCH(QRectF, codeArea);

    const QrPanelLayout layout = layoutQrPanel(panel, title);
    QCOMPARE(layout.card, card);
    QCOMPARE(layout.title, titleBox);
    QCOMPARE(layout.titleScale, titleScale);
    QCOMPARE(layout.codeArea, codeArea);
}

void TestQrCodePanel::decodesAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("version");

    // 56 bytes, close to the 58 that version 6 holds at level H.
    QTest::addRow("ascii") << u"https://pay.example.com/checkout?order=4711&amount=23.80"_s << 6;
    // 41 characters but 48 bytes: past the 44 bytes of version 5.
    QTest::addRow("non-ascii") << u"https://beleg.example/Příjem/Zürich?名前=ü"_s << 6;
    QTest::addRow("empty") << QString() << 1;
    QTest::addRow("1273 bytes") << addressOfBytes(1273) << 40;
}

void TestQrCodePanel::decodesAddress()
{
    QFETCH(QString, address);
    QFETCH(int, version);
    // The pattern matches any warning with text, so a complaint while building or painting fails
    // the test as well.
    QTest::failOnWarning(QRegularExpression(u"."_s));

    const BuildContext context = contextFor({u"de"_s, u"DE"_s});
    const auto panel = buildPanel(PaymentWidget{address}, context, {960, 1080});
    QVERIFY(panel);
    QVERIFY(panel->symbol());
    QCOMPARE(panel->symbol()->version(), version);

    const ZXing::Result result = decode(render(*panel));
    QVERIFY2(result.isValid(), result.error().msg().c_str());
    const QByteArray utf8 = address.toUtf8();
    // Compares the raw bytes and not the decoded text, because the symbol names no character set
    // (no ECI) and the reader would have to guess one for text.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(result.bytes().data()), qsizetype(result.bytes().size())), utf8);
    QCOMPARE(result.ecLevel(), std::string("H"));
    QVERIFY(!result.hasECI());
}

void TestQrCodePanel::modulesOnDevicePixels_data()
{
    QTest::addColumn<qreal>("ratio");

    QTest::addRow("1") << 1.0;
    QTest::addRow("1.25") << 1.25;
    QTest::addRow("1.5") << 1.5;
    QTest::addRow("1.75") << 1.75;
    QTest::addRow("2") << 2.0;
}

void TestQrCodePanel::modulesOnDevicePixels()
{
    QFETCH(qreal, ratio);

    // A side that is no multiple of the module count, so module widths differ.
    const BuildContext context = contextFor({u"en"_s, u"GB"_s});
    // 100 bytes need version 10, which has 57 modules a side. The inner width is 481 - 80 - 100 =
    // 301, so modules of one whole width could not fill it.
    const QString address = addressOfBytes(100);
    const auto panel = buildPanel(GetReceiptWidget{address}, context, {481, 537});
    QVERIFY(panel);
    const QrSymbol &symbol = *panel->symbol();
    const int size = symbol.size();

    const QImage image = render(*panel, ratio);
    const QRectF area = panel->panelLayout().codeArea;
    // Taken from the painted pixels, not from the layout, so the checks below measure what is
    // really on the image.
    const QRect square = darkBounds(image, devicePixels(area, ratio));

    // The largest square that fits, centred.
    QCOMPARE(square.width(), square.height());
    // The tolerance allows for rounding to device pixels: an area of 301 at 1.25 gives 376.25, and
    // widths from 375 to 377 pass.
    const qreal fits = std::min(area.width(), area.height()) * ratio;
    QVERIFY2(square.width() >= int(fits) - 1 && square.width() <= std::ceil(fits), qPrintable(QString::number(square.width())));
    const QPointF offCentre = QRectF(square).center() - area.center() * ratio;
    QVERIFY(std::abs(offCentre.x()) <= 1 && std::abs(offCentre.y()) <= 1);

    // Sharp: two colours only. No seams: every run of one colour along a row
    // or a column is at least one module wide.
    const int moduleMin = square.width() / size;
    QVERIFY(moduleMin >= 2);
    for (int line = 0; line < square.height(); ++line) {
        // One index serves as row and then as column. This works because the width and height of
        // the square were found equal above.
        for (const bool alongRow : {true, false}) {
            int run = 0;
            QRgb previous = 0;
            for (int i = 0; i < square.width(); ++i) {
                const QPoint p = alongRow ? QPoint(square.left() + i, square.top() + line)
                                          : QPoint(square.left() + line, square.top() + i);
                const QRgb colour = image.pixel(p);
                QVERIFY2(colour == dark || colour == white, qPrintable(u"blended pixel at %1,%2"_s.arg(p.x()).arg(p.y())));
                // A run is measured when the next colour begins. The test for i > 0 keeps the
                // starting value of `previous` from counting as a change of colour.
                if (i > 0 && colour != previous) {
                    QVERIFY2(run >= moduleMin, qPrintable(u"seam before %1,%2"_s.arg(p.x()).arg(p.y())));
                    run = 0;
                }
                previous = colour;
                ++run;
            }
        }
    }

    // Each module's centre shows the module.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Scales the module's middle to the square and cuts off the fraction. With a width of
            // 301 and 57 modules, module 0 is read at 2 and module 56 at 298, so uneven module
            // widths do not matter.
            const QPoint centre(square.left() + int((x + 0.5) * square.width() / size),
                                square.top() + int((y + 0.5) * square.height() / size));
            QCOMPARE(image.pixel(centre) == dark, symbol.isDark(x, y));
        }
    }

    const ZXing::Result result = decode(image);
    QVERIFY(result.isValid());
    QCOMPARE(QString::fromStdString(result.text()), address);
}

void TestQrCodePanel::partsPaintInTheirOwnPlaces_data()
{
    // Shares the display scales with the other test, so a scale added there is tried here too.
    modulesOnDevicePixels_data();
}

// At every display scale the card, the title and the code sit where they sit
// at scale 1, scaled: nothing is painted outside the card, and within it only
// the title and the code put ink on the white.
void TestQrCodePanel::partsPaintInTheirOwnPlaces()
{
    QFETCH(qreal, ratio);
    const BuildContext context = contextFor({u"de"_s, u"DE"_s});
    const auto panel = buildPanel(PaymentWidget{addressOfBytes(120)}, context, {960, 1080});
    QVERIFY(panel);
    const QrPanelLayout layout = panel->panelLayout();
    const QImage image = render(*panel, ratio);

    const QRect card = devicePixels(layout.card, ratio);
    // One device pixel of blend at each edge of what is drawn at fractional places.
    const QRect title = devicePixels(layout.title, ratio).adjusted(-1, -1, 1, 1);
    const QRect code = devicePixels(layout.codeArea, ratio).adjusted(-1, -1, 1, 1);
    QRect titleInk;
    QRect codeInk;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const QPoint at(x, y);
            if (!card.contains(at)) {
                QVERIFY2(pixel == page, qPrintable(u"painted outside the card at %1,%2"_s.arg(x).arg(y)));
                continue;
            }
            // The page has a grey value of 220 and the dark colour 70. The threshold of 200 thus
            // lets white, page and their blends pass, and the rest counts as ink.
            if (qGray(pixel) > 200)
                continue; // the card's white, or its corners' blend with the page
            QVERIFY2(title.contains(at) || code.contains(at),
                     qPrintable(u"ink outside the title and the code at %1,%2"_s.arg(x).arg(y)));
            (title.contains(at) ? titleInk : codeInk) |= QRect(at, QSize(1, 1));
        }
    }
    // Both are there, each filling its place: the code its square, the title its width.
    const QRect square = darkBounds(image, devicePixels(layout.codeArea, ratio));
    // codeInk also counts blended pixels, while darkBounds takes the exact colour only. Their
    // equality shows that no soft fringe surrounds the code.
    QCOMPARE(codeInk, square);
    QVERIFY(std::abs(square.width() - std::min(layout.codeArea.width(), layout.codeArea.height()) * ratio) <= 1);
    // A tenth is allowed for the space that belongs to a title's measured width but carries no
    // ink, as at the sides of its first and last letters.
    QVERIFY2(titleInk.width() >= layout.title.width() * ratio * 0.9, qPrintable(QString::number(titleInk.width())));
}

void TestQrCodePanel::tooLongLeavesAreaEmpty_data()
{
    QTest::addColumn<QString>("address");

    QTest::addRow("1274 bytes") << addressOfBytes(1274);
    QTest::addRow("637 two-byte characters") << QString(637, u'ä');
}

void TestQrCodePanel::tooLongLeavesAreaEmpty()
{
    QFETCH(QString, address);
    // Told once for the panel, not at every paint.
    QTest::ignoreMessage(QtWarningMsg, "Input too long. 10212 > 10208");
    QTest::failOnWarning(QRegularExpression(u"."_s));

    const BuildContext context = contextFor({u"fr"_s, u"FR"_s});
    const auto panel = buildPanel(PaymentWidget{address}, context, {960, 1080});
    QVERIFY(panel);
    QVERIFY(!panel->symbol());

    const QImage first = render(*panel);
    const QImage second = render(*panel);
    QCOMPARE(first, second);

    const QrPanelLayout layout = panel->panelLayout();
    // An empty area would make the next check pass without having looked at a single pixel.
    QVERIFY(!layout.codeArea.isEmpty());
    QVERIFY(darkBounds(first, layout.codeArea.toAlignedRect()).isNull());
    QCOMPARE(first.pixel(layout.codeArea.center().toPoint()), white);
    // The card and its title stay.
    QVERIFY(!darkBounds(first, layout.title.toAlignedRect()).isNull());
    QVERIFY(!decode(first).isValid());
}

void TestQrCodePanel::sameAddressSameCodeInBothPanels()
{
    const BuildContext context = contextFor({u"de"_s, u"CH"_s});
    const QString address = u"https://kivo.example/o/2024-000815"_s;
    const auto payment = buildPanel(PaymentWidget{address}, context, {960, 1080});
    const auto receipt = buildPanel(GetReceiptWidget{address}, context, {960, 1080});
    const auto other = buildPanel(GetReceiptWidget{address + u'6'}, context, {960, 1080});
    QVERIFY(payment && receipt && other);

    QCOMPARE(payment->title(), u"ZAHLUNG"_s);
    QCOMPARE(receipt->title(), u"BELEG"_s);
    QCOMPARE(payment->symbol(), receipt->symbol());
    QVERIFY(payment->symbol() != other->symbol());

    const QRect area = payment->panelLayout().codeArea.toAlignedRect();
    // The areas have to agree before the two cut-outs can be compared pixel by pixel, although the
    // titles above them differ.
    QCOMPARE(receipt->panelLayout().codeArea.toAlignedRect(), area);
    QCOMPARE(render(*payment).copy(area), render(*receipt).copy(area));
    // The counter-check: one more character must change the picture, so the equality above cannot
    // come from two blank areas.
    QVERIFY(render(*other).copy(area) != render(*receipt).copy(area));
}

void TestQrCodePanel::titlesUpperCased_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("paymentTitle");
    QTest::addColumn<QString>("receiptTitle");

    // Czech and French cover accented capitals, which a conversion limited to ASCII letters would
    // leave in lower case.
    QTest::addRow("cs") << u"cs"_s << u"CZ"_s << u"PLATBA"_s << u"PŘÍJEM"_s;
    QTest::addRow("de") << u"de"_s << u"DE"_s << u"ZAHLUNG"_s << u"BELEG"_s;
    QTest::addRow("fr") << u"fr"_s << u"FR"_s << u"PAIEMENT"_s << u"REÇU"_s;
    QTest::addRow("es") << u"es"_s << u"ES"_s << u"PAGO"_s << u"RECIBO"_s;
}

void TestQrCodePanel::titlesUpperCased()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QString, paymentTitle);
    QFETCH(QString, receiptTitle);

    const BuildContext context = contextFor({language, country});
    const auto payment = buildPanel(PaymentWidget{u"https://p.example"_s}, context, {960, 1080});
    const auto receipt = buildPanel(GetReceiptWidget{u"https://p.example"_s}, context, {960, 1080});
    QVERIFY(payment && receipt);
    QCOMPARE(payment->title(), paymentTitle);
    QCOMPARE(receipt->title(), receiptTitle);
}

void TestQrCodePanel::narrowPanelScalesTitleDown()
{
    const BuildContext context = contextFor({u"it"_s, u"IT"_s});
    const QString address = u"https://pay.example/it/991"_s;
    const auto panel = buildPanel(PaymentWidget{address}, context, {300, 1080});
    QVERIFY(panel);
    QCOMPARE(panel->title(), u"PAGAMENTO"_s);

    const QrPanelLayout layout = panel->panelLayout();
    // Card margins and side padding off the panel width: 300 - 80 - 100 = 120.
    const qreal innerWidth = 300 - 2 * 40 - 2 * 50;
    QVERIFY(layout.titleScale < 1);
    QCOMPARE(layout.title.width(), innerWidth);
    QCOMPARE(layout.codeArea.width(), innerWidth);
    QVERIFY(layout.codeArea.height() > 2 * innerWidth);

    const QImage image = render(*panel);
    // The title's ink fills the inner width without leaving it.
    const QRect band(int(layout.card.left()), int(layout.title.top()), int(layout.card.width()),
                     int(std::ceil(layout.title.height())));
    const QRect ink = darkBounds(image, band);
    QVERIFY(!ink.isNull());
    // With the card from 40 to 260, the ink has to stay between 89 and 211: the inner width of 90
    // to 210 and one pixel of tolerance at each side.
    QVERIFY(ink.left() >= layout.card.left() + 50 - 1);
    QVERIFY(ink.right() <= layout.card.right() - 50 + 1);
    QVERIFY2(ink.width() > 0.85 * innerWidth, qPrintable(QString::number(ink.width())));

    // The code as wide as the card allows, centred in its tall area.
    const QRect square = darkBounds(image, layout.codeArea.toAlignedRect());
    // These 26 bytes give version 4 with 33 modules a side. As 120 is no multiple of 33, an exact
    // match shows that the code fills the width instead of shrinking to whole-pixel modules.
    QCOMPARE(square.width(), int(innerWidth));
    QVERIFY(std::abs(QRectF(square).center().y() - layout.codeArea.center().y()) <= 1);
    QCOMPARE(QString::fromStdString(decode(image).text()), address);
}

void TestQrCodePanel::widePanelKeepsCodeSquare()
{
    const BuildContext context = contextFor({u"nl"_s, u"NL"_s});
    const QString address = u"https://bon.example/nl/77"_s;
    const auto panel = buildPanel(GetReceiptWidget{address}, context, {1920, 500});
    QVERIFY(panel);

    // A short title keeps its natural size: bold 32.
    QFont font(u"Inter"_s);
    font.setPixelSize(32);
    font.setWeight(QFont::Bold);
    const QFontMetricsF metrics(font);
    const QrPanelLayout layout = panel->panelLayout();
    QCOMPARE(layout.titleScale, 1.0);
    QCOMPARE(layout.title.size(), QSizeF(std::ceil(metrics.horizontalAdvance(u"REKENING"_s)), std::ceil(metrics.height())));

    // What remains of the height after the margins, the space above the title, the title, the gap
    // and the bottom padding: 310 less the title's height.
    const qreal side = 500 - 2 * 40 - 30 - layout.title.height() - 30 - 50;
    QCOMPARE(layout.codeArea.size(), QSizeF(side, side));
    QCOMPARE(layout.card.width(), std::ceil(side) + 2 * 50);
    QCOMPARE(layout.card.height(), 500.0 - 2 * 40);
    QVERIFY(std::abs(layout.card.center().x() - 960) <= 1);

    const QImage image = render(*panel);
    // White card, page around it.
    QCOMPARE(image.pixel(layout.card.left() + 20, layout.card.center().y()), white);
    QCOMPARE(image.pixel(layout.card.left() - 5, layout.card.center().y()), page);
    QCOMPARE(image.pixel(layout.card.right() + 5, layout.card.center().y()), page);
    const QRect square = darkBounds(image, layout.codeArea.toAlignedRect());
    QCOMPARE(square.width(), square.height());
    QVERIFY(square.width() >= int(side) - 1);
    QCOMPARE(QString::fromStdString(decode(image).text()), address);
}

// Widgets need an application object with a GUI, which this main function creates before the tests
// run.
QTEST_MAIN(TestQrCodePanel)
#include "tst_qr_code_panel.moc"
