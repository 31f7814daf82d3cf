/*
 * Checks the QR encoder from three sides: the version it picks for a given number of bytes, the
 * error it throws when even version 40 is too small, and the runs of dark modules it offers for
 * drawing. Inputs are byte arrays handed over as string views, so lengths count bytes and not
 * characters. The expected versions and bit counts follow from byte mode at error correction level
 * H.
 */
#include "kivo_customerapp/components/qr_code.h"

#include <QByteArray>
#include <QTest>

#include <string>

using namespace Qt::StringLiterals;

namespace {

// The view does not own the bytes, so the array has to outlive it. The length is passed along, so
// zero bytes would not end the input early.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

// Counts units, not bytes: 636 times the two-byte "\xC3\xA4" gives 1272 bytes.
QByteArray repeated(const char *unit, int count)
{
    return QByteArray(unit).repeated(count);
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
    // Version 9 holds 800 data bits; less 4 for the mode and 8 for the count, 788 remain, enough
    // for 98 bytes but not for 99.
    QTest::addRow("99 bytes") << repeated("a", 99) << 10;
    // Digits would fit a smaller symbol in numeric mode; byte mode is kept.
    QTest::addRow("17 digits in byte mode") << repeated("1", 17) << 3;
    QTest::addRow("1273 bytes") << repeated("a", 1273) << 40;
    QTest::addRow("1273 bytes with two-byte characters") << repeated("\xC3\xA4", 636) + "a" << 40;
    // Eight bytes need version 2; counting four characters would wrongly give version 1.
    QTest::addRow("4 two-byte characters") << repeated("\xC3\xA4", 4) << 2;
}

void TestQrCode::smallestVersion()
{
    QFETCH(QByteArray, input);
    QFETCH(int, version);

    const QrSymbol symbol = encodeQrSymbol(view(input));
    QCOMPARE(symbol.version(), version);
    // Each version adds four modules a side, from 21 in version 1 to 177 in version 40.
    QCOMPARE(symbol.size(), 17 + 4 * version);
}

void TestQrCode::tooLong_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");

    // 4 mode bits, 16 count bits and 1274 * 8 = 10192 data bits make 10212, while version 40
    // offers 1276 * 8 = 10208.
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
        // Reached only if nothing was thrown; without it an encoder that accepts the input would
        // pass.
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
    // 1272 bytes are one short of the limit, so this covers the largest symbol, 177 modules wide.
    QTest::addRow("version 40") << repeated("\xC3\xA4", 636);
}

void TestQrCode::darkRunsCoverTheDarkModules()
{
    QFETCH(QByteArray, input);

    const QrSymbol symbol = encodeQrSymbol(view(input));
    const int size = symbol.size();
    // Counts, row by row, how many runs cover each module; a plain flag could not reveal
    // overlapping runs.
    std::vector<int> covered(std::size_t(size * size), 0);
    for (const QrSymbol::Run &run : symbol.darkRuns()) {
        QVERIFY(run.begin < run.end);
        // Maximal: a run never stops next to another dark module.
        QVERIFY(run.begin == 0 || !symbol.isDark(run.begin - 1, run.row));
        // end is exclusive, so it names the first module after the run. Comparing it with size
        // first keeps isDark() within the symbol.
        QVERIFY(run.end == size || !symbol.isDark(run.end, run.row));
        for (int x = run.begin; x < run.end; ++x)
            ++covered[std::size_t(run.row * size + x)];
    }
    // Demands exactly one run for each dark module and none for a light one: a gap gives 0 and an
    // overlap 2.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x)
            QCOMPARE(covered[std::size_t(y * size + x)], symbol.isDark(x, y) ? 1 : 0);
    }
}

// Encoding needs no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestQrCode)
#include "tst_qr_code.moc"
