/*
 * Feeds byte streams to a MessageFramer in chosen portions and compares the frames it hands out
 * with the expected values. The table-driven tests go through frameReads(), which appends one
 * read, drains the framer and goes on, so a row's reads stand for the way a network may cut the
 * stream, and its values are collected over all of them. A value dropped for its size appears in
 * the result as a marker, so one list comparison covers values, drops and their order. The tests
 * of memory use and of clear() drive a framer of their own, because they look at it between the
 * steps.
 */
#include "kivo_customerapp/link/message_framer.h"

#include <QFile>
#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// No row sends this text itself, so in a list of values it can stand for a dropped one without
// being mistaken for real bytes.
const QByteArray oversized = "<oversized>"_ba;

// Everything the framer hands out now; a dropped value shows as <oversized>.
QList<QByteArray> drain(MessageFramer &framer)
{
    QList<QByteArray> values;
    // An empty optional from next() means that no complete value is left, not that the stream is
    // over; the start of an unfinished value stays in the framer for the next append().
    while (const std::optional<MessageFramer::Frame> frame = framer.next())
        values.append(frame->kind == MessageFramer::Frame::Kind::Oversized ? oversized : frame->bytes);
    return values;
}

// Each call builds a framer of its own, so no row sees state that an earlier one left behind.
QList<QByteArray> frameReads(const QList<QByteArray> &reads, qsizetype limit = MessageFramer::defaultMaximumValueSize)
{
    MessageFramer framer(limit);
    QList<QByteArray> values;
    for (const QByteArray &read : reads) {
        framer.append(read);
        // Draining between the reads is part of the test: a partial value has to survive a next()
        // that found nothing, as {"a": does before 1} arrives.
        values += drain(framer);
    }
    return values;
}

QByteArray testData(const QString &name)
{
    // The macro has to be a string literal, because it is joined with the slash at compile time.
    QFile file(QStringLiteral(KIVO_TEST_DATA_DIR "/") + name);
    // qFatal() ends the whole run, since a helper that returns bytes cannot fail the test function
    // that called it.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot open %s", qPrintable(file.fileName()));
    return file.readAll();
}

} // namespace

class TestMessageFramer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framesValues_data();
    void framesValues();
    void anySplitOfAStreamGivesTheSameValues_data();
    void anySplitOfAStreamGivesTheSameValues();
    void dropsOversizedValues_data();
    void dropsOversizedValues();
    void keepsNothingOfAnOversizedValue();
    void defaultLimitIs16MiB();
    void clearForgetsAPartialValue();
    void longStreamHoldsAboutOneValue();
    void letsGoOfTheRoomOfALargeValue_data();
    void letsGoOfTheRoomOfALargeValue();
};

// Each element of `reads` is one append(); `values` lists what comes out over all of them, without
// saying after which read.
void TestMessageFramer::framesValues_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("values");

    using List = QList<QByteArray>;
    QTest::addRow("one object") << List{R"({"a":1})"_ba} << List{R"({"a":1})"_ba};
    QTest::addRow("one array") << List{"[1,[2,{}]]"_ba} << List{"[1,[2,{}]]"_ba};
    QTest::addRow("two objects in one read")
        << List{R"({"a":1}{"b":{"c":2}})"_ba} << List{R"({"a":1})"_ba, R"({"b":{"c":2}})"_ba};
    QTest::addRow("newline-delimited")
        << List{"{\"a\":1}\n{\"b\":2}\n"_ba} << List{R"({"a":1})"_ba, R"({"b":2})"_ba};
    QTest::addRow("white space around and between")
        << List{" \t\r\n{\"a\":1} \r\n [2] \n"_ba} << List{R"({"a":1})"_ba, "[2]"_ba};
    QTest::addRow("white space only") << List{" \n\r\t "_ba, "\n"_ba} << List{};
    QTest::addRow("split between reads") << List{R"({"a":)"_ba, "1}"_ba} << List{R"({"a":1})"_ba};
    QTest::addRow("split inside a string")
        << List{R"({"a":"hel)"_ba, R"(lo"})"_ba} << List{R"({"a":"hello"})"_ba};
    QTest::addRow("brackets inside strings")
        << List{R"({"a":"}]{[","b":"]"})"_ba} << List{R"({"a":"}]{[","b":"]"})"_ba};
    QTest::addRow("escaped quote inside a string")
        << List{R"({"a":"say \"}\" now"})"_ba} << List{R"({"a":"say \"}\" now"})"_ba};
    // The second backslash is itself escaped, so the quote after it closes the string and the
    // first object ends at its brace. Looking only at the byte before the quote would take it as
    // escaped and run on into the second object.
    QTest::addRow("escaped backslash before the closing quote")
        << List{R"({"a":"\\"}{"b":1})"_ba} << List{R"({"a":"\\"})"_ba, R"({"b":1})"_ba};
    // The escape has to be remembered across reads. If it were lost, the quote that opens the
    // second read would close the string, and the value would end too early, as {"a":"\"}.
    QTest::addRow("split right after a backslash")
        << List{R"({"a":"\)"_ba, R"("}"})"_ba} << List{R"({"a":"\"}"})"_ba};
    // The two bytes C3 A4 are one character in UTF-8. The framer works on bytes, so half a
    // character at the end of a read must come out unchanged and joined to its other half.
    QTest::addRow("multi-byte character split between reads")
        << List{"{\"a\":\"K\xc3"_ba, "\xa4se\"}"_ba} << List{"{\"a\":\"K\xc3\xa4se\"}"_ba};
    QTest::addRow("incomplete value waits") << List{R"({"a":[1,2)"_ba} << List{};
    QTest::addRow("complete value, then an incomplete one")
        << List{R"({"a":1}{"b":)"_ba} << List{R"({"a":1})"_ba};
    // A number has no closing byte of its own; here the blank ends it, and the blank is not part
    // of the value.
    QTest::addRow("a number ends at a blank")
        << List{R"(42 {"a":1})"_ba} << List{"42"_ba, R"({"a":1})"_ba};
    QTest::addRow("stray text after a value runs to the next bracket")
        << List{R"({"a":1}oops{"b":2})"_ba, R"({"c":3})"_ba}
        << List{R"({"a":1})"_ba, "oops"_ba, R"({"b":2})"_ba, R"({"c":3})"_ba};
    // Depth goes to 1 at the brace and back to 0 at the bracket, whatever their kinds. Whether the
    // bytes are valid JSON is left to whoever parses the frame.
    QTest::addRow("mismatched brackets end by depth") << List{"{]"_ba} << List{"{]"_ba};

    // Stray values and separators never take a following message with them.
    const QByteArray a = R"({"a":1})"_ba;
    const QByteArray b = R"({"b":[2]})"_ba;
    // A NUL between messages vanishes like white space, while the comma in the next row is handed
    // out as a value of its own.
    QTest::addRow("NUL after each") << List{a + '\0' + b + '\0'} << List{a, b};
    QTest::addRow("comma between") << List{a + ',' + b} << List{a, ","_ba, b};
    QTest::addRow("byte-order mark first") << List{"\xEF\xBB\xBF"_ba + a + ' ' + b} << List{a, b};
    // A mark that is cut into single bytes must be held back until its third byte decides. The
    // last row of this table is the counterpart, where the first byte turns out not to begin a
    // mark.
    QTest::addRow("byte-order mark split between reads")
        << List{"\xEF"_ba, "\xBB"_ba, "\xBF"_ba + a} << List{a};
    QTest::addRow("record separator before each")
        << List{'\x1e' + a + '\n' + '\x1e' + b + '\n'} << List{a, b};
    QTest::addRow("string before") << List{"\"ping\"\n"_ba + a} << List{"\"ping\""_ba, a};
    QTest::addRow("string holding brackets and an escaped quote")
        << List{R"("{[\"}")"_ba + a} << List{R"("{[\"}")"_ba, a};
    QTest::addRow("number before") << List{"0\n"_ba + a} << List{"0"_ba, a};
    // The opening brace ends the number and at the same time begins the next value, so it must not
    // be consumed with the number.
    QTest::addRow("number glued to a message") << List{"-1.5e3"_ba + a} << List{"-1.5e3"_ba, a};
    QTest::addRow("null before") << List{"null\n"_ba + a} << List{"null"_ba, a};
    // The literals end at the blank, unlike free text, which may contain blanks. The closing null
    // needs the line end from the second read before it counts as complete.
    QTest::addRow("literals before and after")
        << List{"true false "_ba + a + "null"_ba, "\n"_ba} << List{"true"_ba, "false"_ba, a, "null"_ba};
    QTest::addRow("number split between reads") << List{"12"_ba, "34\n"_ba + a} << List{"1234"_ba, a};
    // More digits could still arrive, as in the row above where 12 and 34 make 1234, so nothing
    // may be handed out yet.
    QTest::addRow("number at the end waits for its end") << List{"42"_ba} << List{};
    // The escaped quote does not close the string, so the braces behind it are text and no object
    // may be framed out of them.
    QTest::addRow("unclosed string waits") << List{R"("{\"a\":1})"_ba} << List{};
    // Free text keeps its comma and blank up to the line end; the carriage return is cut off with
    // the newline.
    QTest::addRow("stray text runs to the line end")
        << List{"hello, world\r\n"_ba + a} << List{"hello, world"_ba, a};
    QTest::addRow("stray text split between reads")
        << List{"hel"_ba, "lo\n"_ba + a} << List{"hello"_ba, a};
    // Closing brackets with nothing open must not push the depth below zero, or the object behind
    // them would end at the wrong place.
    QTest::addRow("closing bracket is stray") << List{"}]"_ba + a} << List{"}]"_ba, a};
    QTest::addRow("a lone byte of a byte-order mark is stray")
        << List{"\xEF"_ba + a} << List{"\xEF"_ba, a};
}

void TestMessageFramer::framesValues()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, values);

    QCOMPARE(frameReads(reads), values);
}

void TestMessageFramer::anySplitOfAStreamGivesTheSameValues_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("expected");

    // Pretty-printed messages with nested objects, escapes and umlauts.
    const QByteArray order = testData(u"order_message.json"_s).trimmed();
    // Both messages are trimmed because the framer strips white space around a value; a line end
    // left in the file's bytes would make the expected values differ from the frames.
    const QByteArray config = testData(u"config_message.json"_s).trimmed();
    QTest::addRow("messages") << order + config + "\r\n"_ba + config + "\n"_ba
                              << QList<QByteArray>{order, config, config};
    // After null the comma begins free text, which takes in the bracket and runs to the line end,
    // hence the single value ,oops] in the expected list.
    QTest::addRow("messages among separators and stray values")
        << "\xEF\xBB\xBF"_ba + order + '\0' + '\x1e' + config + "\"ping\"\n0\nnull,oops]\n"_ba + config + '\n'
        << QList<QByteArray>{order, config, "\"ping\""_ba, "0"_ba, "null"_ba, ",oops]"_ba, config};
}

void TestMessageFramer::anySplitOfAStreamGivesTheSameValues()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, expected);

    // The unsplit stream comes first, so a failure here means that the expected values or the
    // framing are wrong in themselves, not the handling of splits.
    QCOMPARE(frameReads({stream}), expected);

    // With one byte per read, each state the framer can be in has to survive the end of a read.
    QList<QByteArray> bytes;
    for (const char c : stream)
        bytes.append(QByteArray(1, c));
    QCOMPARE(frameReads(bytes), expected);

    // Splits at 0 and at the full size are left out, since they only add an empty read. Each round
    // feeds the whole stream again, so the cost grows with the square of its length.
    for (qsizetype split = 1; split < stream.size(); ++split) {
        if (frameReads({stream.left(split), stream.mid(split)}) != expected)
            QFAIL(qPrintable(u"wrong values when split at byte %1"_s.arg(split)));
    }
}

void TestMessageFramer::dropsOversizedValues_data()
{
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("values");

    using List = QList<QByteArray>;
    // This value is 18 bytes long: the next row accepts it with a limit of 18, the one after drops
    // it with a limit of 17.
    const QByteArray atLimit = R"({"a":"0123456789"})"_ba;
    QTest::addRow("value exactly at the limit") << atLimit.size() << List{atLimit} << List{atLimit};
    QTest::addRow("value one byte over the limit in one read")
        << atLimit.size() - 1 << List{atLimit + R"({"b":1})"_ba} << List{oversized, R"({"b":1})"_ba};
    // The first read is 16 bytes, exactly the limit, so the drop may come only with the second.
    QTest::addRow("value outgrowing the limit over several reads")
        << qsizetype(16) << List{R"({"a":"0123456789)"_ba, R"(abcdef"})"_ba, R"({"b":1})"_ba}
        << List{oversized, R"({"b":1})"_ba};
    // The rest of a dropped value is never read as a message of its own.
    QTest::addRow("rest of a dropped value holds an object")
        << qsizetype(16) << List{R"({"x":"0123456789abcdef","y":)"_ba, R"({"autostart":true}})"_ba, "[1]"_ba}
        << List{oversized, "[1]"_ba};
    // The drop happens in the middle of a string. The framer still has to know that it is inside
    // one, or the brackets that follow would end the value before its real end.
    QTest::addRow("rest of a dropped value holds brackets in a string")
        << qsizetype(16) << List{R"({"x":"0123456789abcdef)"_ba, R"(}}]]"}{"b":1})"_ba}
        << List{oversized, R"({"b":1})"_ba};
    QTest::addRow("stray text over the limit")
        << qsizetype(16) << List{"abcdefghijklmnopqrstuvwxyz"_ba, R"({"b":1})"_ba}
        << List{oversized, R"({"b":1})"_ba};
    // One drop for the whole value, however many reads it spans.
    QTest::addRow("unclosed string outgrowing the limit over several reads")
        << qsizetype(16) << List{R"("0123456789)"_ba, "abcdefghij"_ba, R"(klm{\"no\":1}]")"_ba, R"({"b":1})"_ba}
        << List{oversized, R"({"b":1})"_ba};
    // Digits that arrive after the drop belong to the same number and must not show up as a value
    // 12345.
    QTest::addRow("number over the limit")
        << qsizetype(16) << List{"12345678901234567890"_ba, "12345\n"_ba + R"({"b":1})"_ba}
        << List{oversized, R"({"b":1})"_ba};
}

void TestMessageFramer::dropsOversizedValues()
{
    QFETCH(qsizetype, limit);
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, values);

    QCOMPARE(frameReads(reads, limit), values);
}

void TestMessageFramer::keepsNothingOfAnOversizedValue()
{
    // A peer that sends one endless value must not fill the memory.
    MessageFramer framer(4096);
    // These 12 bytes and four chunks make 4108, so the fourth chunk passes the limit of 4096 and
    // the other 996 arrive while the value is being skipped.
    framer.append(R"({"endless":")"_ba);
    const QByteArray chunk(1024, 'x');
    QList<QByteArray> values;
    for (int i = 0; i < 1000; ++i) {
        framer.append(chunk);
        values += drain(framer);
        // Checked in each round, not just at the end, so that growth which is released later shows
        // as well.
        QVERIFY(framer.bufferedSize() <= framer.maximumValueSize());
    }
    QCOMPARE(values, QList<QByteArray>{oversized});
    QCOMPARE(framer.bufferedSize(), 0);

    // The quote and brace end the skipped value. That works only if string and depth are tracked
    // even while the bytes themselves are thrown away.
    framer.append("\"}\n{\"next\":1}"_ba);
    QCOMPARE(drain(framer), QList<QByteArray>{R"({"next":1})"_ba});
}

void TestMessageFramer::defaultLimitIs16MiB()
{
    const qsizetype mebibytes16 = 16 * 1024 * 1024;
    const QByteArray prefix = R"({"a":")"_ba;
    const QByteArray suffix = R"("})"_ba;
    // Prefix and suffix take 8 bytes, so 16777208 filler bytes bring the value to exactly
    // 16777216.
    const QByteArray fits = prefix + QByteArray(mebibytes16 - prefix.size() - suffix.size(), 'x') + suffix;
    QCOMPARE(fits.size(), mebibytes16);

    MessageFramer framer;
    framer.append(fits);
    std::optional<MessageFramer::Frame> frame = framer.next();
    QVERIFY(frame);
    QCOMPARE(frame->kind, MessageFramer::Frame::Kind::Value);
    QCOMPARE(frame->bytes.size(), mebibytes16);

    const QByteArray tooLarge = prefix + QByteArray(mebibytes16 - prefix.size() - suffix.size() + 1, 'x') + suffix;
    // The same framer goes on, so the accepted value must no longer count towards the size of this
    // one.
    framer.append(tooLarge);
    frame = framer.next();
    QVERIFY(frame);
    QCOMPARE(frame->kind, MessageFramer::Frame::Kind::Oversized);
    QVERIFY(!framer.next());
}

void TestMessageFramer::clearForgetsAPartialValue()
{
    MessageFramer framer;
    framer.append(R"({"a":"unfinished)"_ba);
    // Shows that the value is really pending; otherwise clear() would have nothing to forget.
    QVERIFY(drain(framer).isEmpty());
    framer.clear();
    QCOMPARE(framer.bufferedSize(), 0);
    framer.append(R"({"b":1})"_ba);
    QCOMPARE(drain(framer), QList<QByteArray>{R"({"b":1})"_ba});

    // Also while the rest of a dropped value is being skipped.
    MessageFramer small(8);
    small.append(R"({"a":"0123456789)"_ba);
    QCOMPARE(drain(small), QList<QByteArray>{oversized});
    // The skipping ends with clear() too. If it went on, [1] would pass as more text of the open
    // string and never come out.
    small.clear();
    small.append(R"([1])"_ba);
    QCOMPARE(drain(small), QList<QByteArray>{"[1]"_ba});
}

void TestMessageFramer::longStreamHoldsAboutOneValue()
{
    // A connection that stays open all day: one whole order per read. What
    // has been handed out must be let go, not kept behind the next value.
    const QByteArray order = testData(u"order_message.json"_s).trimmed() + '\n';
    MessageFramer framer;
    qsizetype mostHeld = 0;
    for (int i = 0; i < 2000; ++i) {
        framer.append(order);
        // Measured before draining, when the order just appended is still held, and again after
        // it, when it should be gone.
        mostHeld = std::max(mostHeld, framer.heldSize());
        QCOMPARE(drain(framer).size(), 1);
        mostHeld = std::max(mostHeld, framer.heldSize());
    }
    QVERIFY2(mostHeld < 2 * order.size(),
             qPrintable(u"held %1 bytes for values of %2"_s.arg(mostHeld).arg(order.size())));
}

void TestMessageFramer::letsGoOfTheRoomOfALargeValue_data()
{
    using List = QList<QByteArray>;
    // `after` travels in the same stream as the large value, so it can still be in the buffer when
    // the room is measured; `rest` is appended only after that.
    QTest::addColumn<qsizetype>("readSize"); // 0: all in one read
    QTest::addColumn<QByteArray>("after");   // what follows the large value in the stream
    QTest::addColumn<QByteArray>("rest");    // what arrives later
    QTest::addColumn<List>("following");     // the values after the large one

    QTest::addRow("in one read") << qsizetype(0) << QByteArray() << "[3]\n"_ba << List{"[3]"_ba};
    QTest::addRow("in reads of 64 KiB") << qsizetype(64 * 1024) << QByteArray() << "[3]\n"_ba << List{"[3]"_ba};
    // The unfinished value has to be carried over into the smaller room, not lost with the large
    // one.
    QTest::addRow("with the start of the next value")
        << qsizetype(0) << R"({"next":)"_ba << "1}\n"_ba << List{R"({"next":1})"_ba};
    QTest::addRow("with whole values behind it")
        << qsizetype(64 * 1024) << "[1]\n[2]\n"_ba << "[3]\n"_ba << List{"[1]"_ba, "[2]"_ba, "[3]"_ba};
}

// A basket of tens of thousands of lines, and then small ones for the rest of
// the day: the megabytes the large one took must not stay with the buffer.
void TestMessageFramer::letsGoOfTheRoomOfALargeValue()
{
    QFETCH(qsizetype, readSize);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, rest);
    QFETCH(QList<QByteArray>, following);

    // Eight MiB stay under the default limit, so this is handed out as a value and not dropped.
    const QByteArray large = R"({"a":")"_ba + QByteArray(8 * 1024 * 1024, 'x') + R"("})"_ba;
    const QByteArray stream = large + '\n' + after;
    MessageFramer framer;
    QList<QByteArray> values;
    const qsizetype step = readSize > 0 ? readSize : stream.size();
    for (qsizetype offset = 0; offset < stream.size(); offset += step) {
        // The last portion is usually shorter than a step, and sliced() must not reach past the
        // end of the view.
        framer.append(QByteArrayView(stream).sliced(offset, std::min(step, stream.size() - offset)));
        values += drain(framer);
    }
    QVERIFY(!values.isEmpty());
    QCOMPARE(values.first().size(), large.size());
    // A sixteenth of the value is 524288 bytes: well above one read of 64 KiB, far below the room
    // the value needed.
    QVERIFY2(framer.heldCapacity() < large.size() / 16,
             qPrintable(u"%1 bytes of room kept after a value of %2"_s.arg(framer.heldCapacity()).arg(large.size())));

    framer.append(rest);
    values += drain(framer);
    QCOMPARE(values, QList<QByteArray>{large} + following);
}

// The framer needs neither an event loop nor an application object, so the test runs without one.
QTEST_APPLESS_MAIN(TestMessageFramer)
#include "tst_message_framer.moc"
