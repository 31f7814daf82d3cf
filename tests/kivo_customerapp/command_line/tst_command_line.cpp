/*
 * Checks how the customer display reads its command line, looks up and lists monitors, and places
 * its first window, using only values handed in, so no screen is needed. A slot whose name ends in
 * _data fills a table, and Qt Test then runs the slot of the same name once per row, which fetches
 * the columns by name and compares them with what the tested function returns. Geometry is
 * followed through three steps: taking the option out of argv, parsing its text into a request,
 * and turning the request into a size and position in the toolkit's pixels. No state passes from
 * one test to the next, so they can run in any order.
 */
#include "kivo_customerapp/command_line/command_line.h"
#include "kivo_customerapp/command_line/monitor_choice.h"
#include "kivo_customerapp/command_line/window_geometry.h"

#include <QTest>

#include <vector>

using namespace Qt::StringLiterals;

// A test table carries its values through Qt's meta type system, and addColumn does not compile
// for a type that is not declared. A new column type that Qt does not know itself needs a
// declaration too.
Q_DECLARE_METATYPE(CommandLine::Action)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qsizetype>)
Q_DECLARE_METATYPE(std::optional<WindowGeometryRequest>)
Q_DECLARE_METATYPE(std::optional<QPoint>)

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the tests by these private slots. A name must match its _data partner exactly,
    // and so must the column names in addColumn and QFETCH, which are only checked at run time.
    void parse_data();
    void parse();
    void scale_data();
    void scale();
    void helpNamesTheInstalledCommandAndEveryOption();
    void helpNamesTheProgramAsStarted_data();
    void helpNamesTheProgramAsStarted();
    void findMonitor_data();
    void findMonitor();
    void screenTexts();
    void parseWindowGeometry_data();
    void parseWindowGeometry();
    void takeWindowGeometryArguments_data();
    void takeWindowGeometryArguments();
    void firstWindowGeometry_data();
    void firstWindowGeometry();
};

namespace {

// Read-only sample for the monitor lookup: name, rectangle, scale, primary flag. The order
// matters, because the rows expect HDMI-1 at index 0 and DP-2 at index 1.
const QList<MonitorInfo> twoScreens = {
    {u"HDMI-1"_s, QRect(0, 0, 1920, 1080), 1.0, true},
    {u"DP-2"_s, QRect(1920, 0, 1024, 600), 1.0, false},
};

} // namespace

// Each row gives the arguments without the program's name and what must come out of them. The last
// column only says whether a problem is reported, not its wording.
void TestCommandLine::parse_data()
{
    using Action = CommandLine::Action;
    // Typed rather than a bare std::nullopt, because a column only accepts data of exactly its own
    // type.
    const std::optional<QString> none;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<std::optional<QString>>("screen");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("problem");

    QTest::addRow("nothing") << QStringList() << Action::run << none << false << false;
    QTest::addRow("--help") << QStringList{u"--help"_s} << Action::help << none << false << false;
    QTest::addRow("-h") << QStringList{u"-h"_s} << Action::help << none << false << false;
    QTest::addRow("-?") << QStringList{u"-?"_s} << Action::help << none << false << false;
    QTest::addRow("--version") << QStringList{u"--version"_s} << Action::version << none << false << false;
    QTest::addRow("-v") << QStringList{u"-v"_s} << Action::version << none << false << false;
    // Help is given although the version option comes first, so the order of the two does not
    // decide.
    QTest::addRow("help wins over version") << QStringList{u"--version"_s, u"--help"_s} << Action::help << none
                                            << false << false;
    QTest::addRow("--list-screens") << QStringList{u"--list-screens"_s} << Action::listScreens << none << false
                                    << false;
    QTest::addRow("--screen 2") << QStringList{u"--screen"_s, u"2"_s} << Action::run << std::optional(u"2"_s)
                                << false << false;
    QTest::addRow("--screen HDMI-1") << QStringList{u"--screen"_s, u"HDMI-1"_s} << Action::run
                                     << std::optional(u"HDMI-1"_s) << false << false;
    QTest::addRow("--screen=HDMI-1") << QStringList{u"--screen=HDMI-1"_s} << Action::run
                                     << std::optional(u"HDMI-1"_s) << false << false;
    QTest::addRow("-screen with one dash") << QStringList{u"-screen"_s, u"DP-2"_s} << Action::run
                                           << std::optional(u"DP-2"_s) << false << false;
    QTest::addRow("the last --screen counts") << QStringList{u"--screen"_s, u"1"_s, u"--screen"_s, u"DP-2"_s}
                                              << Action::run << std::optional(u"DP-2"_s) << false << false;
    // A missing value is reported as a problem, yet the action stays run and no screen is chosen:
    // a wrong option does not keep the display from starting.
    QTest::addRow("--screen without a value") << QStringList{u"--screen"_s} << Action::run << none << false
                                              << true;
    // An empty value counts as none at all, not as a screen whose name is empty.
    QTest::addRow("--screen with an empty value") << QStringList{u"--screen="_s} << Action::run << none << false
                                                  << true;
    QTest::addRow("--fullscreen") << QStringList{u"--fullscreen"_s} << Action::run << none << true << false;
    QTest::addRow("kiosk set-up") << QStringList{u"--screen"_s, u"HDMI-2"_s, u"--fullscreen"_s} << Action::run
                                  << std::optional(u"HDMI-2"_s) << true << false;
    // The option takes no value, so giving one is a problem and leaves full screen off, even for
    // "yes".
    QTest::addRow("--fullscreen with a value") << QStringList{u"--fullscreen=yes"_s} << Action::run << none
                                               << false << true;

    // Unknown arguments are handed over and logged, never an error, and they
    // take nothing from the options around them.
    QTest::addRow("unknown option") << QStringList{u"--kiosk"_s} << Action::run << none << false << false;
    QTest::addRow("positional arguments") << QStringList{u"a"_s, u"b c"_s} << Action::run << none << false
                                          << false;
    // Neither "--foo=1" and "x" before and after the screen option nor "--bar" before the
    // full-screen one may swallow a neighbour: DP-2 and full screen must both arrive.
    QTest::addRow("unknown around known")
        << QStringList{u"--foo=1"_s, u"--screen"_s, u"DP-2"_s, u"x"_s, u"--bar"_s, u"--fullscreen"_s}
        << Action::run << std::optional(u"DP-2"_s) << true << false;
    // The problem expected here comes from the missing value alone, since an unknown option by
    // itself reports none.
    QTest::addRow("unknown and a missing value") << QStringList{u"--foo"_s, u"--screen"_s} << Action::run << none
                                                 << false << true;
    // The toolkit's own arguments are words, not bundles of short options:
    // -reverse is no -v, -stylesheet no -h.
    QTest::addRow("toolkit arguments") << QStringList{u"-reverse"_s, u"-stylesheet"_s, u"a.qss"_s,
                                                      u"-qwindowgeometry"_s, u"800x600"_s}
                                       << Action::run << none << false << false;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(CommandLine::Action, action);
    QFETCH(std::optional<QString>, screen);
    QFETCH(bool, fullscreen);
    QFETCH(bool, problem);

    const CommandLine result = parseCommandLine(arguments);
    QCOMPARE(result.action, action);
    QCOMPARE(result.screen.value_or(u"(none)"_s), screen.value_or(u"(none)"_s));
    QCOMPARE(result.fullscreen, fullscreen);
    // The two sides must be opposites: with no problem expected the list has to be empty (true !=
    // false), with one expected it has to hold something (false != true).
    QVERIFY2(result.problems.isEmpty() != problem, qPrintable(result.problems.join(u"; "_s)));
}

void TestCommandLine::helpNamesTheInstalledCommandAndEveryOption()
{
    // Called without a name, the help falls back to the installed command's name.
    const QString help = commandLineHelpText();
    QVERIFY2(help.startsWith(u"Usage: kivo-customer-display [options]\n"_s), qPrintable(help));
    for (const QString &option : {u"--help"_s, u"--version"_s, u"--list-screens"_s, u"--screen <NAME|NUMBER>"_s,
                                  u"--fullscreen"_s, u"--scale <FACTOR>"_s}) {
        QVERIFY2(help.contains(option), qPrintable(option));
    }
    // KIVO_EXPECTED_VERSION must expand to a string literal, because the compiler joins it with
    // the literals on either side.
    QCOMPARE(commandLineVersionText(), u"kivo-customer-display " KIVO_EXPECTED_VERSION "\n"_s);
}

// Rows that give a factor expect no error, and rows with an error expect no factor. Zero can stand
// for none because the smallest factor allowed is 0.5.
void TestCommandLine::scale_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<double>("scale"); // 0: none
    QTest::addColumn<QString>("error"); // empty: none

    QTest::addRow("none") << QStringList() << 0.0 << QString();
    QTest::addRow("--scale 1.5") << QStringList{u"--scale"_s, u"1.5"_s} << 1.5 << QString();
    QTest::addRow("--scale=2") << QStringList{u"--scale=2"_s} << 2.0 << QString();
    QTest::addRow("-scale 1.25") << QStringList{u"-scale"_s, u"1.25"_s} << 1.25 << QString();
    QTest::addRow("three decimals") << QStringList{u"--scale"_s, u"1.125"_s} << 1.125 << QString();
    // Both limits are themselves allowed: 0.5 and 4.000 pass here, while 0.499 and 4.001 are
    // refused below. Up to three decimals are read, so 1.125 passes and 1.2345 does not.
    QTest::addRow("the smallest") << QStringList{u"--scale"_s, u"0.5"_s} << 0.5 << QString();
    QTest::addRow("the largest") << QStringList{u"--scale"_s, u"4.000"_s} << 4.0 << QString();
    QTest::addRow("the last counts") << QStringList{u"--scale"_s, u"3"_s, u"--scale"_s, u"1.75"_s} << 1.75
                                     << QString();
    QTest::addRow("among other options")
        << QStringList{u"--screen"_s, u"2"_s, u"--scale"_s, u"2.5"_s, u"--fullscreen"_s, u"--foo"_s} << 2.5
        << QString();

    const auto notAFactor = [](const QString &text) {
        return u"The scale \"%1\" is not a factor from 0.5 to 4 such as 1.5."_s.arg(text);
    };
    // Several of these, such as "1e0", "+1.5", "nan" and "inf", are numbers to a general parser.
    // Only digits with an optional point and decimals are a factor, with no sign, exponent, space
    // or decimal comma.
    for (const QString &text : {u"0.499"_s, u"4.001"_s, u"15"_s, u"0"_s, u"1,5"_s, u"1e0"_s, u"+1.5"_s, u"-1"_s,
                                u"1."_s, u".5"_s, u"1.2345"_s, u"nan"_s, u"inf"_s, u" 1.5"_s, u"0x2"_s, u"1.5x"_s,
                                u"abc"_s, QString()}) {
        // Joined with an equals sign so that "-1" and the empty text arrive as values. "--scale="
        // therefore gives the error quoting an empty factor, not the one for a missing value.
        QTest::addRow("\"%s\"", qPrintable(text)) << QStringList{u"--scale="_s + text} << 0.0 << notAFactor(text);
    }
    // An option after it is taken for its value, so it cannot slip by as one.
    QTest::addRow("an option for a value") << QStringList{u"--scale"_s, u"--fullscreen"_s} << 0.0
                                           << notAFactor(u"--fullscreen"_s);
    // Named last, only this error says so, not also the parser's problem.
    QTest::addRow("no value") << QStringList{u"--fullscreen"_s, u"--scale"_s} << 0.0
                              << u"No factor given after '--scale'."_s;
}

// Whether full screen is expected is worked out from the arguments: it must be named and must not
// come last. In "--scale --fullscreen" it is last and was eaten as the factor, so false is
// expected; in "--fullscreen --scale" it counts. A new row must therefore not end in a
// "--fullscreen" that is meant as an option.
void TestCommandLine::scale()
{
    QFETCH(QStringList, arguments);
    QFETCH(double, scale);
    QFETCH(QString, error);

    const CommandLine result = parseCommandLine(arguments);
    QCOMPARE(result.scale.value_or(0.0), scale);
    // Compares the whole list, so a second error beside the expected one fails as well.
    QCOMPARE(result.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QVERIFY2(result.problems.isEmpty(), qPrintable(result.problems.join(u"; "_s)));
    // The options beside it are read as ever.
    QCOMPARE(result.fullscreen, arguments.contains(u"--fullscreen"_s) && arguments.constLast() != u"--fullscreen");
}

void TestCommandLine::helpNamesTheProgramAsStarted_data()
{
    QTest::addColumn<QString>("startedAs");
    QTest::addColumn<QString>("usage");

    QTest::addRow("the build tree's") << u"kivo_customerapp"_s << u"Usage: kivo_customerapp [options]\n"_s;
    QTest::addRow("a Windows program") << u"kivo-customer-display.exe"_s
                                       << u"Usage: kivo-customer-display.exe [options]\n"_s;
    QTest::addRow("no name") << QString() << u"Usage: kivo-customer-display [options]\n"_s;
    // A file name is outside text: it cannot add a line.
    QTest::addRow("a line break") << u"odd\nname"_s << u"Usage: odd\\nname [options]\n"_s;
}

void TestCommandLine::helpNamesTheProgramAsStarted()
{
    QFETCH(QString, startedAs);
    QFETCH(QString, usage);
    const QString help = commandLineHelpText(startedAs);
    // Both sides drop their first line: mid() skips the usage text including its line break, and
    // section() starts after the first line break. A name that broke the line would shift the
    // remainder and fail here.
    QVERIFY2(help.startsWith(usage), qPrintable(help));
    // The rest is the same whatever the name.
    QCOMPARE(help.mid(usage.size()), commandLineHelpText().section(u'\n', 1));
}

// Numbers given by the user count from 1, while the result is an index from 0, so "2" gives index
// 1. Names match in any case, and a number outside the list finds nothing.
void TestCommandLine::findMonitor_data()
{
    const std::optional<qsizetype> none;
    QTest::addColumn<QList<MonitorInfo>>("screens");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<std::optional<qsizetype>>("index");

    QTest::addRow("name") << twoScreens << u"DP-2"_s << std::optional<qsizetype>(1);
    QTest::addRow("number 1") << twoScreens << u"1"_s << std::optional<qsizetype>(0);
    QTest::addRow("number 2") << twoScreens << u"2"_s << std::optional<qsizetype>(1);
    QTest::addRow("name in other case") << twoScreens << u"hdmi-1"_s << std::optional<qsizetype>(0);
    QTest::addRow("number 0") << twoScreens << u"0"_s << none;
    QTest::addRow("number past the last") << twoScreens << u"3"_s << none;
    QTest::addRow("negative number") << twoScreens << u"-1"_s << none;
    QTest::addRow("unknown name") << twoScreens << u"HDMI-3"_s << none;
    QTest::addRow("no screens") << QList<MonitorInfo>() << u"1"_s << none;
    // The second screen is named "1", so the wanted text fits it by name and the first screen by
    // number. The name wins, giving index 1 rather than 0.
    const QList<MonitorInfo> numbered = {{u"X"_s, QRect(0, 0, 800, 600), 1.0, true},
                                        {u"1"_s, QRect(800, 0, 800, 600), 1.0, false}};
    QTest::addRow("a name before a number") << numbered << u"1"_s << std::optional<qsizetype>(1);
}

void TestCommandLine::findMonitor()
{
    QFETCH(QList<MonitorInfo>, screens);
    QFETCH(QString, wanted);
    QFETCH(std::optional<qsizetype>, index);
    // The leading colons reach the free function, which this slot of the same name hides. No valid
    // index is -1, so it can stand for not found.
    QCOMPARE(::findMonitor(screens, wanted).value_or(-1), index.value_or(-1));
}

void TestCommandLine::screenTexts()
{
    const QList<MonitorInfo> screens = {
        {u"HDMI-1"_s, QRect(0, 0, 1920, 1080), 1.0, false},
        {u"DP-2"_s, QRect(-1280, -200, 1280, 800), 1.5, true},
        // A name is outside text: it stays on its line.
        {u"odd\nname"_s, QRect(1920, 0, 800, 600), 2.0, false},
        {QString(), QRect(2720, 0, 640, 480), 1.0, false},
    };
    // The offsets here are signed coordinates: "-1280-200" is a screen left of and above the
    // origin. In a window geometry the same signs would mean distances from the right and bottom
    // edges.
    QCOMPARE(monitorListText(screens), u"1  HDMI-1  1920x1080+0+0  scale 1\n"
                                      u"2  DP-2  1280x800-1280-200  scale 1.5  primary\n"
                                      u"3  odd\\nname  800x600+1920+0  scale 2\n"
                                      u"4  (no name)  640x480+2720+0  scale 1\n"_s);
    // A screen without a name shows as an empty pair of quotes here, where the list above writes
    // "(no name)".
    QCOMPARE(monitorNamesText(screens), u"1 \"HDMI-1\", 2 \"DP-2\", 3 \"odd\\nname\", 4 \"\""_s);
}

void TestCommandLine::parseWindowGeometry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<WindowGeometryRequest>>("request");

    // Builds the expected request. The offset is a distance without a sign, and the two flags say
    // which edges it is counted from.
    const auto request = [](std::optional<QSize> size, std::optional<QPoint> offset, bool fromRight = false,
                            bool fromBottom = false) {
        return std::optional<WindowGeometryRequest>(WindowGeometryRequest{size, offset, fromRight, fromBottom});
    };
    QTest::addRow("size and place") << u"1920x1080+0+0"_s << request(QSize(1920, 1080), QPoint(0, 0));
    QTest::addRow("size only") << u"800x600"_s << request(QSize(800, 600), std::nullopt);
    QTest::addRow("place only") << u"+10+20"_s << request(std::nullopt, QPoint(10, 20));
    // "-5-0" becomes the distances 5 and 0 with both flags set. The flags are needed because "-0",
    // flush with the far edge, could not be told from "+0" by the number. The leading equals sign
    // and the capital X are accepted.
    QTest::addRow("from the right and bottom") << u"=640X480-5-0"_s << request(QSize(640, 480), QPoint(5, 0), true, true);
    QTest::addRow("empty") << QString() << std::optional<WindowGeometryRequest>();
    QTest::addRow("width alone") << u"800"_s << std::optional<WindowGeometryRequest>();
    QTest::addRow("one offset") << u"800x600+10"_s << std::optional<WindowGeometryRequest>();
    QTest::addRow("zero width") << u"0x600"_s << std::optional<WindowGeometryRequest>();
    QTest::addRow("trailing text") << u"800x600+0+0 "_s << std::optional<WindowGeometryRequest>();
    QTest::addRow("beyond any screen") << u"123456x600"_s << std::optional<WindowGeometryRequest>();
    // The number does not fit in 64 bits; it must make the whole text invalid rather than wrap
    // round to some other offset.
    QTest::addRow("huge offset") << u"+99999999999999999999+0"_s << std::optional<WindowGeometryRequest>();
    // These are the digits 800 in another script, which Unicode also classes as decimal digits.
    // Only ASCII digits count.
    QTest::addRow("arabic-indic digits") << u"\u0668\u0660\u0660x600"_s << std::optional<WindowGeometryRequest>();
}

void TestCommandLine::parseWindowGeometry()
{
    QFETCH(QString, text);
    QFETCH(std::optional<WindowGeometryRequest>, request);
    QCOMPARE(::parseWindowGeometry(text), request);
}

// The option and its value are both taken out, and the other arguments keep their order.
void TestCommandLine::takeWindowGeometryArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<std::optional<QString>>("geometry");

    QTest::addRow("none") << QStringList{u"--scale"_s, u"2"_s} << QStringList{u"--scale"_s, u"2"_s}
                          << std::optional<QString>();
    QTest::addRow("X11's option") << QStringList{u"-geometry"_s, u"1920x1080+0+0"_s, u"--scale"_s, u"2"_s}
                                  << QStringList{u"--scale"_s, u"2"_s} << std::optional<QString>(u"1920x1080+0+0"_s);
    QTest::addRow("the toolkit's, with two dashes, the last wins")
        << QStringList{u"--qwindowgeometry"_s, u"800x600"_s, u"--fullscreen"_s, u"-qwindowgeometry"_s, u"+1+2"_s}
        << QStringList{u"--fullscreen"_s} << std::optional<QString>(u"+1+2"_s);
    // Without a value the option is still removed, and no geometry is returned.
    QTest::addRow("no value at the end") << QStringList{u"--fullscreen"_s, u"-geometry"_s} << QStringList{u"--fullscreen"_s}
                                         << std::optional<QString>();
    // Of the 100 characters 64 are returned, but the argument is removed whole.
    QTest::addRow("a long value is cut")
        << QStringList{u"-geometry"_s, QString(100, u'9')} << QStringList{} << std::optional<QString>(QString(64, u'9'));
}

void TestCommandLine::takeWindowGeometryArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, kept);
    QFETCH(std::optional<QString>, geometry);

    // Owns the bytes that argv points into, so it is filled completely before the first pointer is
    // taken and must outlive the call.
    std::vector<QByteArray> storage{"kivo_customerapp"_ba};
    for (const QString &argument : std::as_const(arguments))
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    // Ends the array with a null pointer, as main() receives it; argc does not count that entry.
    argv.push_back(nullptr);
    int argc = int(argv.size()) - 1;

    // The call changes argc and argv in place. For "-geometry 1920x1080+0+0 --scale 2" argc goes
    // from 5, program name included, to 3, and the loop below then reads entries 1 and 2.
    QCOMPARE(::takeWindowGeometryArguments(argc, argv.data()), geometry);
    QStringList remaining;
    for (int i = 1; i < argc; ++i)
        remaining.append(QString::fromLocal8Bit(argv[std::size_t(i)]));
    QCOMPARE(remaining, kept);
    // The closing null has to move up with the arguments, since code that reads argv up to the
    // null would otherwise meet leftover entries.
    QVERIFY(argv[std::size_t(argc)] == nullptr);
}

void TestCommandLine::firstWindowGeometry_data()
{
    // The ratio is the number of screen pixels per toolkit pixel. The available area is the part
    // of the screen left free, and the expected size and position are in toolkit pixels too.
    QTest::addColumn<QRect>("screen");    // in the toolkit's pixels
    QTest::addColumn<QRect>("available"); // in the toolkit's pixels
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QString>("geometry"); // empty: none given
    QTest::addColumn<QSize>("size");
    QTest::addColumn<std::optional<QPoint>>("position");

    // A full-HD screen at each scale: 1920x1080 screen pixels are 960x540 at 2.
    QTest::addRow("full HD at 1") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080) << 1.0 << QString()
                                  << QSize(1280, 800) << std::optional<QPoint>();
    // The preferred 1280 x 800 is too tall for a screen of 720 toolkit pixels, so only the height
    // is cut.
    QTest::addRow("full HD at 1.5") << QRect(0, 0, 1280, 720) << QRect(0, 0, 1280, 720) << 1.5 << QString()
                                    << QSize(1280, 720) << std::optional<QPoint>();
    QTest::addRow("full HD at 2") << QRect(0, 0, 960, 540) << QRect(0, 0, 960, 540) << 2.0 << QString()
                                  << QSize(960, 540) << std::optional<QPoint>();
    // 1280 x 800 screen pixels at 3 are 427 x 267 rounded, which would be
    // 1281 x 801 again.
    QTest::addRow("1280 x 800 at 3") << QRect(0, 0, 427, 267) << QRect(0, 0, 427, 267) << 3.0 << QString()
                                     << QSize(426, 266) << std::optional<QPoint>();
    // 1366 / 1.5 is 910.67, rounded to 911, and 911 x 1.5 is 1366.5, past the real edge, so the
    // width drops to 910. The height divides evenly, 768 / 1.5 = 512, and stays.
    QTest::addRow("1366 x 768 at 1.5") << QRect(0, 0, 911, 512) << QRect(0, 0, 911, 512) << 1.5 << QString()
                                       << QSize(910, 512) << std::optional<QPoint>();
    // The panel takes the top 20 of 270, so the window may only be 250 high.
    QTest::addRow("full HD at 4, a panel taking 20") << QRect(0, 0, 480, 270) << QRect(0, 20, 480, 250) << 4.0
                                                     << QString() << QSize(480, 250) << std::optional<QPoint>();
    QTest::addRow("pole display at 1") << QRect(0, 0, 1024, 600) << QRect(0, 0, 1024, 600) << 1.0 << QString()
                                       << QSize(1024, 600) << std::optional<QPoint>();
    // -geometry counts the screen's pixels.
    QTest::addRow("the whole screen at 2") << QRect(0, 0, 960, 540) << QRect(0, 0, 960, 540) << 2.0
                                           << u"1920x1080+0+0"_s << QSize(960, 540) << std::optional<QPoint>(QPoint(0, 0));
    // The size is halved to 480 x 270, and the distance 0 from the far edges gives x = 960 - 480 =
    // 480 and y = 540 - 270 = 270.
    QTest::addRow("a quarter at 2, from the bottom right")
        << QRect(0, 0, 960, 540) << QRect(0, 0, 960, 540) << 2.0 << u"960x540-0-0"_s << QSize(480, 270)
        << std::optional<QPoint>(QPoint(480, 270));
    // Offsets count from the screen's own corner: 150 / 1.5 = 100 is added to the screen's 1920,
    // giving 2020, and 30 / 1.5 gives 20.
    QTest::addRow("second screen, offset in its pixels")
        << QRect(1920, 0, 640, 360) << QRect(1920, 0, 640, 360) << 1.5 << u"600x300+150+30"_s << QSize(400, 200)
        << std::optional<QPoint>(QPoint(2020, 20));
    // Cut to the free area's size, the window fits in one place only, the area's corner at (0,
    // 30), whatever offset was asked for.
    QTest::addRow("larger than the screen, pulled in")
        << QRect(0, 0, 1920, 1080) << QRect(0, 30, 1920, 1050) << 1.0 << u"4000x3000+100+100"_s << QSize(1920, 1050)
        << std::optional<QPoint>(QPoint(0, 30));
    // The size fits and is kept, so the position gives way: 1920 - 800 = 1120 and 1080 - 600 =
    // 480.
    QTest::addRow("off the screen, pulled in")
        << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080) << 1.0 << u"800x600+1800+1000"_s << QSize(800, 600)
        << std::optional<QPoint>(QPoint(1120, 480));
    QTest::addRow("place only, default size")
        << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080) << 1.0 << u"+10+20"_s << QSize(1280, 800)
        << std::optional<QPoint>(QPoint(10, 20));
}

// The first window never reaches beyond the screen's free area, at any
// scale, and a requested geometry counts the screen's pixels.
void TestCommandLine::firstWindowGeometry()
{
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(qreal, ratio);
    QFETCH(QString, geometry);
    QFETCH(QSize, size);
    QFETCH(std::optional<QPoint>, position);

    const std::optional<WindowGeometryRequest> request =
        geometry.isEmpty() ? std::nullopt : ::parseWindowGeometry(geometry);
    // Guards the table itself: a mistyped geometry would parse to nothing, and the row would then
    // quietly test the default placement.
    QCOMPARE(request.has_value(), !geometry.isEmpty());
    const FirstWindowGeometry first = ::firstWindowGeometry(QSize(1280, 800), screen, available, ratio, request);
    QCOMPARE(first.size, size);
    QCOMPARE(first.position, position);
    // Without a position, the size is tried at the free area's top left corner, which shows that
    // it fits. A window exactly as large as the area passes.
    QVERIFY(available.contains(QRect(first.position.value_or(available.topLeft()), first.size)));
}

// Runs with a core application only, without a window system. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
