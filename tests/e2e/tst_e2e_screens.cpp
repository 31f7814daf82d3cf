#include "tests/e2e/x_display.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr auto executable = KIVO_CUSTOMERAPP_PATH;
// Generous: the program starts and paints on a busy 2-core machine.
constexpr int screenTimeoutMs = 20000;
// The display's page colour; the corners of a window that covers a screen
// show it (the spinner sits in the middle while nobody is connected).
const QRgb pageColour = qRgb(0xD5, 0xDF, 0xE6);

// Every corner of the screen shows the page: the window covers the screen,
// without a frame.
bool covered(const QImage &shot)
{
    if (shot.isNull())
        return false;
    const int right = shot.width() - 2;
    const int bottom = shot.height() - 2;
    for (const QPoint corner : {QPoint(1, 1), QPoint(right, 1), QPoint(1, bottom), QPoint(right, bottom)}) {
        if (shot.pixel(corner) != pageColour)
            return false;
    }
    return true;
}

// Nothing of the page is on the screen.
bool bare(const QImage &shot)
{
    if (shot.isNull())
        return false;
    for (int y = 0; y < shot.height(); y += 8) {
        for (int x = 0; x < shot.width(); x += 8) {
            if (shot.pixel(x, y) == pageColour)
                return false;
        }
    }
    return true;
}

} // namespace

// The real display program on an X server with two screens, as a shop's PC
// with the cashier's and the customer's monitor: --list-screens, a start on
// the chosen screen, and a later start that moves the running display.
class TestE2eScreens : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void listScreensShowsBoth();
    void startsOnTheChosenScreen();
    void firstWindowFitsTheScreen_data();
    void firstWindowFitsTheScreen();
    void laterStartMovesTheRunningDisplay_data();
    void laterStartMovesTheRunningDisplay();
    void cleanupTestCase();

private:
    QStringList listScreens();
    bool waitUntilConnecting(DisplayProcess &display);
    QList<QRect> displayWindows();

    XvfbServer m_x;
    std::unique_ptr<DisplayProcess> m_display;
};

void TestE2eScreens::initTestCase()
{
    QVERIFY2(m_x.start({u"1280x800x24"_s, u"1024x600x24"_s}), qPrintable(m_x.errorString()));
}

void TestE2eScreens::cleanupTestCase()
{
    m_display.reset();
}

QStringList TestE2eScreens::listScreens()
{
    QProcess list;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, m_x.displayName());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    list.setProcessEnvironment(environment);
    list.start(QString::fromUtf8(executable), {u"--list-screens"_s});
    if (!list.waitForFinished(screenTimeoutMs) || list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0)
        return {};
    return QString::fromUtf8(list.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

bool TestE2eScreens::waitUntilConnecting(DisplayProcess &display)
{
    // The window is shown right before the link's first attempt.
    QSignalSpy logged(&display, &DisplayProcess::lineLogged);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < screenTimeoutMs) {
        if (display.logLines().join(u'\n').contains(u"ServerAppManager: _connect(): Connecting"_s))
            return true;
        logged.wait(500);
    }
    return false;
}

void TestE2eScreens::listScreensShowsBoth()
{
    const QStringList lines = listScreens();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(u"1  "_s) && lines.at(0).contains(u"  1280x800+0+0  scale 1  primary"_s),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(u"2  "_s) && lines.at(1).contains(u"  1024x600+"_s)
                 && !lines.at(1).contains(u"primary"_s),
             qPrintable(lines.at(1)));
}

void TestE2eScreens::startsOnTheChosenScreen()
{
    // The kiosk set-up: straight onto the customer's screen, maximised and
    // frameless, without anybody clicking.
    DisplayProcess display(QString::fromUtf8(executable), m_x.displayName());
    display.start({u"--screen"_s, u"2"_s, u"--fullscreen"_s});
    QVERIFY2(waitUntilConnecting(display), qPrintable(display.logLines().join(u'\n')));
    QTRY_VERIFY_WITH_TIMEOUT(covered(m_x.screenshot(1)), screenTimeoutMs);
    QVERIFY(bare(m_x.screenshot(0)));
}

// The display's top-level windows as the X server has them, read with
// xwininfo: without a window manager they are the root's children.
QList<QRect> TestE2eScreens::displayWindows()
{
    QProcess info;
    info.start(u"xwininfo"_s, {u"-display"_s, m_x.displayName(), u"-root"_s, u"-children"_s});
    if (!info.waitForFinished(screenTimeoutMs) || info.exitCode() != 0)
        return {};
    // 0x400007 "KIVO Customer Display": ("kivo_customerapp" "kivo_customerapp")  1280x800+0+0  +0+0
    static const QRegularExpression window(
        u"\"KIVO Customer Display\":.*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"_s);
    QList<QRect> windows;
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(u'\n')) {
        if (const QRegularExpressionMatch match = window.match(line); match.hasMatch()) {
            windows.append(QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                                 match.captured(2).toInt()));
        }
    }
    return windows;
}

void TestE2eScreens::firstWindowFitsTheScreen_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QRect>("geometry"); // in screen 1's pixels; null: anywhere on it

    // Screen 1 has 1280 x 800 pixels, and no window manager keeps anything
    // on it.
    QTest::addRow("--scale 2") << QStringList{u"--scale"_s, u"2"_s} << QRect(0, 0, 1280, 800);
    QTest::addRow("--scale 3") << QStringList{u"--scale"_s, u"3"_s} << QRect();
    QTest::addRow("-geometry of the whole screen, --scale 2")
        << QStringList{u"-geometry"_s, u"1280x800+0+0"_s, u"--scale"_s, u"2"_s} << QRect(0, 0, 1280, 800);
    QTest::addRow("-qwindowgeometry at the bottom right, --scale 2")
        << QStringList{u"-qwindowgeometry"_s, u"640x400-0-0"_s, u"--scale"_s, u"2"_s} << QRect(640, 400, 640, 400);
}

// The first window stays on its screen at any scale, and a geometry given on
// the command line counts the screen's pixels.
void TestE2eScreens::firstWindowFitsTheScreen()
{
    QFETCH(QStringList, arguments);
    QFETCH(QRect, geometry);

    DisplayProcess display(QString::fromUtf8(executable), m_x.displayName());
    display.start(arguments);
    QVERIFY2(waitUntilConnecting(display), qPrintable(display.logLines().join(u'\n')));
    const QRect screen(0, 0, 1280, 800);
    QList<QRect> windows;
    const auto placed = [&] {
        windows = displayWindows();
        return windows.size() == 1 && (geometry.isNull() ? screen.contains(windows.first()) : windows.first() == geometry);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(placed(), qPrintable(u"the display's windows: %1"_s.arg(QDebug::toString(windows))),
                              screenTimeoutMs);
    // The page reaches the screen's corners.
    if (geometry == screen)
        QTRY_VERIFY_WITH_TIMEOUT(covered(m_x.screenshot(0)), screenTimeoutMs);
}

void TestE2eScreens::laterStartMovesTheRunningDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("screen");         // where the window is afterwards
    QTest::addColumn<QString>("logLine");    // besides the hand-over's own

    // The rows run in order on one display, started without options on
    // screen 1 (1280 x 800, the window's own size).
    QTest::addRow("to screen 2, full screen")
        << QStringList{u"--screen"_s, u"2"_s, u"--fullscreen"_s} << 1 << QString();
    QTest::addRow("back to screen 1, still full screen")
        << QStringList{u"--screen"_s, u"1"_s} << 0 << QString();
    QTest::addRow("an unknown screen leaves it where it is")
        << QStringList{u"--screen"_s, u"HDMI-9"_s, u"--fullscreen"_s} << 0
        << u"main: chosenMonitor(): No screen \"HDMI-9\", the window stays where it is; the screens are: 1 \""_s;
    QTest::addRow("unknown arguments are no error")
        << QStringList{u"--screen"_s, u"2"_s, u"--no-such-option"_s, u"x"_s} << 1 << QString();
    // Xvfb names each of its screens "screen": the name finds the first.
    QTest::addRow("by name") << QStringList{u"--screen"_s, u"screen"_s} << 0 << QString();
    QTest::addRow("a faulty option is ignored")
        << QStringList{u"--screen"_s} << 0
        << u"main: logProblems(): Ignored a faulty option: Missing value after '--screen'."_s;
}

void TestE2eScreens::laterStartMovesTheRunningDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, screen);
    QFETCH(QString, logLine);

    if (!m_display) {
        m_display = std::make_unique<DisplayProcess>(QString::fromUtf8(executable), m_x.displayName());
        m_display->start();
        QVERIFY2(waitUntilConnecting(*m_display), qPrintable(m_display->logLines().join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(covered(m_x.screenshot(0)), screenTimeoutMs);
    }

    const std::unique_ptr<QProcess> later = m_display->startAgain(arguments);
    QVERIFY(later->waitForFinished(screenTimeoutMs));
    QCOMPARE(later->exitStatus(), QProcess::NormalExit);
    QCOMPARE(later->exitCode(), 0);

    // The hand-over is logged as always, with every argument.
    const QString handOver = u"main: onSecondWindow: ["_s + arguments.join(u", "_s) + u']';
    QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().contains(handOver), screenTimeoutMs);
    if (!logLine.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().join(u'\n').contains(logLine), screenTimeoutMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(covered(m_x.screenshot(screen)), screenTimeoutMs);
    QVERIFY(bare(m_x.screenshot(1 - screen)));
}

QTEST_GUILESS_MAIN(TestE2eScreens)
#include "tst_e2e_screens.moc"
