/*
 * Text from elsewhere is turned into a single log line of bounded length by logText(), and these
 * tests fix the exact result. Its two overloads, for UTF-16 text and for UTF-8 bytes, each have a
 * table of input, limit and expected text. The limit counts UTF-8 bytes of the escaped output,
 * while the note at the end counts the input bytes left out. The last test uses the default limit
 * on very large input.
 */
#include "kivo_customerapp/core/log_text.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestLogText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void escapesAndCuts_data();
    void escapesAndCuts();
    void bytesAreCutAtACharacterBoundary_data();
    void bytesAreCutAtACharacterBoundary();
    void aHugeTextGivesABoundedLine();
};

void TestLogText::escapesAndCuts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plain") << u"http://shop/a.png"_s << qsizetype(100) << u"http://shop/a.png"_s;
    // Written raw, the newline would make the rest look like a log line of its own.
    QTest::addRow("forged line") << u"a.png\nServerAppManager: fake"_s << qsizetype(100)
                                 << u"a.png\\nServerAppManager: fake"_s;
    QTest::addRow("cr and tab") << u"a\rb\tc"_s << qsizetype(100) << u"a\\rb\\tc"_s;
    // The _s literal takes its length from the compiler, so the text goes on after the embedded
    // NUL.
    QTest::addRow("nul, escape, del, c1") << u"a\u0000b\u001b[2Jc\u007f\u0085"_s << qsizetype(100)
                                          << u"a\\u0000b\\u001b[2Jc\\u007f\\u0085"_s;
    // Not a control character, but a line break to programs that follow Unicode.
    QTest::addRow("line separator") << u"a\u2028b"_s << qsizetype(100) << u"a\\u2028b"_s;
    QTest::addRow("umlauts kept") << u"Zwiebeln \u00fc\u00e9 \u20ac"_s << qsizetype(100)
                                  << u"Zwiebeln \u00fc\u00e9 \u20ac"_s;
    QTest::addRow("exactly at the limit") << u"abcd"_s << qsizetype(4) << u"abcd"_s;
    // The note comes on top of the limit: four bytes of text are kept and the note follows.
    QTest::addRow("one over") << u"abcde"_s << qsizetype(4) << u"abcd\u2026 (1 more bytes)"_s;
    // "ü" takes two bytes: it does not fit after three, and counts in the rest.
    QTest::addRow("multi-byte at the cut") << u"abc\u00fcd"_s << qsizetype(4)
                                           << u"abc\u2026 (3 more bytes)"_s;
    // An escape is longer than its character; the line holds what fits of it.
    QTest::addRow("escape at the cut") << u"ab\ncd"_s << qsizetype(4) << u"ab\\n\u2026 (2 more bytes)"_s;
    // One byte is left after "abc", but the escape needs two and is not split. The newline, "c"
    // and "d" make the three bytes left over.
    QTest::addRow("escape over the cut") << u"abc\ncd"_s << qsizetype(4) << u"abc\u2026 (3 more bytes)"_s;
    // The emoji takes four bytes in UTF-8, so 1 + 4 just fits the limit of five.
    QTest::addRow("surrogate pair whole") << u"a\U0001F600b"_s << qsizetype(5) << u"a\U0001F600\u2026 (1 more bytes)"_s;
    // One byte less and the whole pair goes: its four bytes and the "b" are the five left over.
    QTest::addRow("surrogate pair not split") << u"a\U0001F600b"_s << qsizetype(4) << u"a\u2026 (5 more bytes)"_s;
}

void TestLogText::escapesAndCuts()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, limit);
    QFETCH(QString, expected);
    QCOMPARE(logText(QStringView(text), limit), expected);
}

void TestLogText::bytesAreCutAtACharacterBoundary_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plain") << QByteArray("12345") << qsizetype(10) << u"12345"_s;
    QTest::addRow("cut") << QByteArray("1234567890") << qsizetype(4) << u"1234\u2026 (6 more bytes)"_s;
    // The euro sign is three bytes; a cut after four would leave two of them, so all three go to
    // the rest.
    QTest::addRow("euro not split") << QByteArray("ab\xe2\x82\xac") << qsizetype(4)
                                    << u"ab\u2026 (3 more bytes)"_s;
    // The invalid byte becomes the replacement character, and the newline right after it is still
    // escaped.
    QTest::addRow("invalid utf-8") << QByteArray("a\xff\nb") << qsizetype(10) << u"a\ufffd\\nb"_s;
    QTest::addRow("escape at the cut") << QByteArray("ab\ncd") << qsizetype(4) << u"ab\\n\u2026 (2 more bytes)"_s;
    QTest::addRow("escape over the cut") << QByteArray("abc\ncd") << qsizetype(4) << u"abc\u2026 (3 more bytes)"_s;
}

void TestLogText::bytesAreCutAtACharacterBoundary()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, limit);
    QFETCH(QString, expected);
    QCOMPARE(logText(QByteArrayView(bytes), limit), expected);
}

void TestLogText::aHugeTextGivesABoundedLine()
{
    const QByteArray digits(20 * 1024 * 1024, '7');
    const QString line = logText(QByteArrayView(digits));
    // Each digit is one byte and needs no escape, so exactly logTextLimit of them are kept.
    QVERIFY(line.startsWith(QString(logTextLimit, u'7')));
    QCOMPARE(line.mid(logTextLimit), u"\u2026 (%1 more bytes)"_s.arg(digits.size() - logTextLimit));

    const QString text(1024 * 1024, u'\n');
    const QString escaped = logText(QStringView(text));
    QVERIFY(!escaped.contains(u'\n'));
    // Each newline becomes two characters; the bound leaves room for the note as well.
    QVERIFY(escaped.size() < 3 * logTextLimit);

    // Controls written as six-character escapes still give a line of the limit.
    const QString controls(1024 * 1024, QChar(0x01));
    const QString cut = logText(QStringView(controls));
    // Each escape is six bytes, and the integer division gives how many fit whole: a limit of 1000
    // would hold 166 of them, 996 bytes. Each control is one input byte, so characters and bytes
    // agree here.
    const QString tail = u"\u2026 (%1 more bytes)"_s.arg(controls.size() - logTextLimit / 6);
    QVERIFY(cut.endsWith(tail));
    // Measured in UTF-8, as the ellipsis in the note is one character but three bytes.
    QVERIFY(cut.toUtf8().size() - tail.toUtf8().size() <= logTextLimit);
}

QTEST_APPLESS_MAIN(TestLogText)
#include "tst_log_text.moc"
