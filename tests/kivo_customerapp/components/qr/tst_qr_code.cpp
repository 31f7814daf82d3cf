/*
 * Checks the symbols that encodeQrSymbol builds from raw bytes: the version it picks, its error
 * for inputs beyond capacity, its dark runs and its mask choice. Data rows give inputs around the
 * capacity limits, and each test passes the bytes on as a string view. The strongest check encodes
 * the same bytes a second time with the qrcodegen library, which picks a mask by itself, and
 * compares version, mask and every module. A closing round of 300 random inputs repeats that
 * comparison and also demands that all eight masks turn up.
 */
#include "kivo_customerapp/components/qr/qr_code.h"

#include <QByteArray>
#include <QTest>

#include <qrcodegen.hpp>

#include <random>
#include <set>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// The view borrows the array's memory, so the array must outlive it; callers pass named locals.
// The explicit length keeps zero bytes inside the data, which the random inputs can contain.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

QByteArray repeated(const char *unit, int count)
{
    return QByteArray(unit).repeated(count);
}

// A payment address of the given length with a token that varies, so that
// the data modules look like those of real addresses.
QByteArray address(int length)
{
    // This prefix is 35 bytes long. Shorter lengths would be cut out of it by left(); longer ones
    // are filled up with token characters.
    QByteArray text("https://pay.example/checkout?token=");
    // Seeding with the length makes each address repeatable: the same length gives the same text
    // in each run, so the expected versions and any failure can be reproduced.
    std::minstd_rand random{std::uint32_t(length)};
    const QByteArray alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    while (text.size() < length)
        text.append(alphabet.at(qsizetype(random() % std::uint32_t(alphabet.size()))));
    return text.left(length);
}

// Compares with the encoder library choosing the mask itself; returns a
// description of the first difference, or an empty text.
QString differenceFromEncoderChoice(const QrSymbol &symbol, const QByteArray &input)
{
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;

    const std::vector<std::uint8_t> bytes(input.begin(), input.end());
    // Versions 1 to 40 are open to the library, -1 lets it try the masks itself, and false keeps
    // the error correction level as given. Byte mode is forced through makeBytes, since a denser
    // mode for digits could give a smaller version.
    const QrCode expected = QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::HIGH, 1, 40, -1, false);
    // Version comes first: equal versions mean equal sizes, without which comparing modules by
    // coordinate would say nothing.
    if (symbol.version() != expected.getVersion())
        return u"version %1, expected %2"_s.arg(symbol.version()).arg(expected.getVersion());
    if (symbol.mask() != expected.getMask())
        return u"mask %1, expected %2"_s.arg(symbol.mask()).arg(expected.getMask());
    for (int y = 0; y < symbol.size(); ++y) {
        for (int x = 0; x < symbol.size(); ++x) {
            if (symbol.isDark(x, y) != expected.getModule(x, y))
                return u"module (%1, %2) differs with mask %3"_s.arg(x).arg(y).arg(symbol.mask());
        }
    }
    return {};
}

} // namespace

class TestQrCode : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void smallestVersion_data();
    void smallestVersion();
    void tooLong_data();
    void tooLong();
    void darkRunsCoverTheDarkModules_data();
    void darkRunsCoverTheDarkModules();
    void sameSymbolAsEncoderChoice_data();
    void sameSymbolAsEncoderChoice();
    void sameSymbolAsEncoderChoiceForRandomInput();
};

void TestQrCode::smallestVersion_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("version");

    // Byte capacities at level H: 7 in version 1, 14 in version 2, 98 in
    // version 9; from version 10 on the count takes 16 bits instead of 8.
    QTest::addRow("empty") << QByteArray() << 1;
    QTest::addRow("7 bytes") << repeated("a", 7) << 1;
    QTest::addRow("8 bytes") << repeated("a", 8) << 2;
    QTest::addRow("14 bytes") << repeated("a", 14) << 2;
    QTest::addRow("15 bytes") << repeated("a", 15) << 3;
    QTest::addRow("98 bytes") << repeated("a", 98) << 9;
    QTest::addRow("99 bytes") << repeated("a", 99) << 10;
    // Digits would fit a smaller symbol in numeric mode; byte mode is kept.
    QTest::addRow("17 digits in byte mode") << repeated("1", 17) << 3;
    QTest::addRow("1273 bytes") << repeated("a", 1273) << 40;
    QTest::addRow("1273 bytes with two-byte characters") << repeated("\xC3\xA4", 636) + "a" << 40;
    // Eight bytes, hence version 2; counting characters instead would give 4 and version 1.
    QTest::addRow("4 two-byte characters") << repeated("\xC3\xA4", 4) << 2;
}

void TestQrCode::smallestVersion()
{
    QFETCH(QByteArray, input);
    QFETCH(int, version);

    const QrSymbol symbol = encodeQrSymbol(view(input));
    QCOMPARE(symbol.version(), version);
    // Each version adds four modules a side: 21 for version 1, 177 for version 40.
    QCOMPARE(symbol.size(), 17 + 4 * version);
}

void TestQrCode::tooLong_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    // Needed bits are 4 for the mode, 16 for the count and 8 for each byte: 20 + 8 * 1274 = 10212.
    // One byte less gives 10204, which fits into 10208.
    QTest::addRow("1274 bytes") << repeated("a", 1274) << u"Input too long. 10212 > 10208"_s;
    QTest::addRow("637 two-byte characters") << repeated("\xC3\xA4", 637) << u"Input too long. 10212 > 10208"_s;
    // Beyond what a 16-bit count can hold the figures still come out.
    QTest::addRow("70000 bytes") << repeated("a", 70000) << u"Input too long. 560020 > 10208"_s;
}

void TestQrCode::tooLong()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, message);

    try {
        encodeQrSymbol(view(input));
        // Reached only when nothing was thrown, so an encoder that silently accepts the input
        // fails here.
        QFAIL("encoded an input beyond the capacity");
    } catch (const QrInputTooLong &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
        QCOMPARE(error.availableBits(), 10208);
        QVERIFY(error.neededBits() > error.availableBits());
    }
}

void TestQrCode::darkRunsCoverTheDarkModules_data()
{
    QTest::addColumn<QByteArray>("input");

    QTest::addRow("version 1") << QByteArray("https://k.example/1");
    QTest::addRow("version 40") << repeated("\xC3\xA4", 636);
}

void TestQrCode::darkRunsCoverTheDarkModules()
{
    QFETCH(QByteArray, input);

    const QrSymbol symbol = encodeQrSymbol(view(input));
    const int size = symbol.size();
    // One counter per module, indexed row by row. Counting instead of flagging exposes overlaps: a
    // module covered by two runs ends at 2, a missed one at 0.
    std::vector<int> covered(std::size_t(size * size), 0);
    for (const QrSymbol::Run &run : symbol.darkRuns()) {
        QVERIFY(run.begin < run.end);
        // Maximal: a run never stops next to another dark module.
        QVERIFY(run.begin == 0 || !symbol.isDark(run.begin - 1, run.row));
        QVERIFY(run.end == size || !symbol.isDark(run.end, run.row));
        for (int x = run.begin; x < run.end; ++x)
            ++covered[std::size_t(run.row * size + x)];
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            QCOMPARE(covered[std::size_t(y * size + x)], symbol.isDark(x, y) ? 1 : 0);
    }
}

void TestQrCode::sameSymbolAsEncoderChoice_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("version");

    QTest::addRow("empty") << QByteArray() << 1;
    QTest::addRow("version 1") << QByteArray("k.ex/1") << 1;
    QTest::addRow("version 2") << QByteArray("https://k.ex") << 2;
    QTest::addRow("version 6") << address(50) << 6;
    // The first version with version information.
    QTest::addRow("version 7") << address(60) << 7;
    QTest::addRow("version 10") << address(110) << 10;
    QTest::addRow("version 14") << address(185) << 14;
    QTest::addRow("version 21") << address(395) << 21;
    QTest::addRow("version 27") << address(610) << 27;
    QTest::addRow("version 32") << address(820) << 32;
    QTest::addRow("version 40") << address(1273) << 40;
    QTest::addRow("version 40, one letter") << repeated("a", 1273) << 40;
    QTest::addRow("non-ASCII") << QByteArray("https://k.ex/quittung?für=Jürgen&€=5") << 5;
}

void TestQrCode::sameSymbolAsEncoderChoice()
{
    QFETCH(QByteArray, input);
    QFETCH(int, version);

    const QrSymbol symbol = encodeQrSymbol(view(input));
    QCOMPARE(symbol.version(), version);
    QCOMPARE(differenceFromEncoderChoice(symbol, input), QString());
}

void TestQrCode::sameSymbolAsEncoderChoiceForRandomInput()
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(0, int(qrMaxBytes));
    std::uniform_int_distribution<int> byte(0, 255);
    std::set<int> masks;
    for (int round = 0; round < 300; ++round) {
        // The bytes start uninitialised because the loop below overwrites each one.
        QByteArray input(length(random), Qt::Uninitialized);
        // The distribution yields int, as the standard does not allow character types for it; the
        // cast then brings 0 to 255 into a char.
        for (char &c : input)
            c = char(byte(random));
        const QrSymbol symbol = encodeQrSymbol(view(input));
        const QString difference = differenceFromEncoderChoice(symbol, input);
        if (!difference.isEmpty())
            QFAIL(qPrintable(u"%1 bytes, round %2: %3"_s.arg(input.size()).arg(round).arg(difference)));
        masks.insert(symbol.mask());
    }
    // Otherwise the inputs would not have tried every mask.
    QCOMPARE(masks.size(), std::size_t(8));
}

QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qr_code.moc"
