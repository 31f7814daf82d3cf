#include "tests/e2e/x_display.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr auto executable = KIVO_CUSTOMERAPP_PATH;
// Generous: the program starts and the window manager answers on a busy
// 2-core machine. (A failing wait goes on for twice as long to report.)
constexpr int timeoutMs = 10000;
const QString windowTitle = u"KIVO Customer Display"_s;
const QRect wholeScreen(0, 0, 1920, 1080);
const QSize normalSize(1280, 800);

// Runs an X client to its end; its standard output, or nothing when it fails.
std::optional<QString> run(const QString &program, const QStringList &arguments, const QString &display)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// What the window manager and the X server say about one top-level window.
struct WindowFacts
{
    QRect geometry;          // absolute, of the client window (without frame)
    QList<int> frameExtents; // left, right, top, bottom; empty while the manager has set none
    bool maximised = false;  // both maximised states in _NET_WM_STATE

    QString describe() const
    {
        QStringList extents;
        for (int e : frameExtents)
            extents << QString::number(e);
        return u"geometry %1,%2 %3x%4, frame extents [%5], %6"_s.arg(geometry.x())
            .arg(geometry.y())
            .arg(geometry.width())
            .arg(geometry.height())
            .arg(extents.join(u", "_s), maximised ? u"maximised"_s : u"not maximised"_s);
    }
    bool frameless() const { return frameExtents == QList<int>{0, 0, 0, 0}; }
};

} // namespace

// The real program under a real EWMH window manager (openbox) on its own X
// server: maximised as a user would, it ends frameless and filling the
// screen; restored, frameless at its normal size; maximised again, filling
// the screen again.
class TestE2eWindowManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void firstMaximiseFillsTheScreenWithoutFrame();
    void restoreKeepsNoFrameAtNormalSize();
    void maximiseAgainFillsTheScreen();
    void cleanupTestCase();

private:
    std::optional<QString> x(const QString &program, const QStringList &arguments) const
    {
        return run(program, arguments, m_x.displayName());
    }
    // The output of an X client that must succeed; empty when it fails.
    QString output(const QString &program, const QStringList &arguments) const
    {
        return x(program, arguments).value_or(QString());
    }
    WindowFacts facts() const;
    bool maximisedWithoutFrame() const;

    XvfbServer m_x;
    QTemporaryDir m_home;
    QProcess m_windowManager;
    std::unique_ptr<DisplayProcess> m_display;
    QString m_windowId; // as wmctrl lists it, "0x00a00005"
};

void TestE2eWindowManager::initTestCase()
{
    for (const QString &tool : {u"openbox"_s, u"wmctrl"_s, u"xdotool"_s, u"xwininfo"_s, u"xprop"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QFAIL(qPrintable(tool + u" is missing; scripts/setup installs it"_s));
    }
    QVERIFY2(m_x.start(), qPrintable(m_x.errorString()));

    // The window manager with its stock configuration, never the user's own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, m_x.displayName());
    environment.insert(u"HOME"_s, m_home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, m_home.filePath(u"config"_s));
    m_windowManager.setProcessEnvironment(environment);
    m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_windowManager.start(u"openbox"_s, {u"--sm-disable"_s});
    QVERIFY2(m_windowManager.waitForStarted(), qPrintable(m_windowManager.errorString()));
    // wmctrl -m answers once an EWMH window manager runs.
    QTRY_VERIFY_WITH_TIMEOUT(x(u"wmctrl"_s, {u"-m"_s}).has_value(), timeoutMs);

    m_display = std::make_unique<DisplayProcess>(QString::fromUtf8(executable), m_x.displayName());
    m_display->start();
    QVERIFY2(m_display->process().waitForStarted(), qPrintable(m_display->process().errorString()));

    // Managed and decorated: listed by the manager, with a frame round it.
    QTRY_VERIFY_WITH_TIMEOUT(!(m_windowId = [this] {
        const QStringList lines = output(u"wmctrl"_s, {u"-l"_s}).split(u'\n');
        for (const QString &line : lines) {
            if (line.endsWith(windowTitle))
                return line.section(u' ', 0, 0);
        }
        return QString();
    }()).isEmpty(), timeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!facts().frameExtents.isEmpty() && !facts().frameless(), timeoutMs);
    const WindowFacts start = facts();
    QVERIFY2(start.geometry.size() == normalSize && !start.maximised, qPrintable(start.describe()));
}

WindowFacts TestE2eWindowManager::facts() const
{
    WindowFacts result;
    const QString info = output(u"xwininfo"_s, {u"-id"_s, m_windowId});
    const auto number = [&info](const QString &label) {
        const QRegularExpression line(QRegularExpression::escape(label) + u":\\s*(-?\\d+)"_s);
        return line.match(info).captured(1).toInt();
    };
    result.geometry = QRect(number(u"Absolute upper-left X"_s), number(u"Absolute upper-left Y"_s),
                            number(u"Width"_s), number(u"Height"_s));

    const QString properties = output(u"xprop"_s, {u"-id"_s, m_windowId, u"_NET_FRAME_EXTENTS"_s, u"_NET_WM_STATE"_s});
    const QRegularExpressionMatch extents
        = QRegularExpression(u"_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), (\\d+), (\\d+)"_s).match(properties);
    if (extents.hasMatch()) {
        for (int i = 1; i <= 4; ++i)
            result.frameExtents << extents.captured(i).toInt();
    }
    result.maximised = properties.contains(u"_NET_WM_STATE_MAXIMIZED_VERT"_s)
                       && properties.contains(u"_NET_WM_STATE_MAXIMIZED_HORZ"_s);
    return result;
}

bool TestE2eWindowManager::maximisedWithoutFrame() const
{
    const WindowFacts now = facts();
    return now.maximised && now.frameless() && now.geometry == wholeScreen;
}

// The user double-clicks the title bar, the window manager's own way to
// maximise (its stock configuration binds it to ToggleMaximize).
void TestE2eWindowManager::firstMaximiseFillsTheScreenWithoutFrame()
{
    const WindowFacts framed = facts();
    const int titleBarY = framed.geometry.top() - framed.frameExtents.value(2) / 2;
    const int centreX = framed.geometry.center().x();
    QVERIFY(x(u"xdotool"_s, {u"mousemove"_s, QString::number(centreX), QString::number(titleBarY), u"click"_s,
                             u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s}));

    QTRY_VERIFY2_WITH_TIMEOUT(maximisedWithoutFrame(), qPrintable(facts().describe()), timeoutMs);
    // And it stays so: a second look, a few X round trips later.
    QVERIFY2(maximisedWithoutFrame(), qPrintable(facts().describe()));
}

// Without a title bar the shop restores through the window manager's request
// (a key binding or a task bar sends the same one).
void TestE2eWindowManager::restoreKeepsNoFrameAtNormalSize()
{
    QVERIFY(x(u"wmctrl"_s, {u"-i"_s, u"-r"_s, m_windowId, u"-b"_s, u"remove,maximized_vert,maximized_horz"_s}));
    QTRY_VERIFY2_WITH_TIMEOUT(
        [this] {
            const WindowFacts now = facts();
            return !now.maximised && now.frameless() && now.geometry.size() == normalSize
                   && wholeScreen.contains(now.geometry);
        }(),
        qPrintable(facts().describe()), timeoutMs);
}

void TestE2eWindowManager::maximiseAgainFillsTheScreen()
{
    QVERIFY(x(u"wmctrl"_s, {u"-i"_s, u"-r"_s, m_windowId, u"-b"_s, u"add,maximized_vert,maximized_horz"_s}));
    QTRY_VERIFY2_WITH_TIMEOUT(maximisedWithoutFrame(), qPrintable(facts().describe()), timeoutMs);
}

void TestE2eWindowManager::cleanupTestCase()
{
    if (m_display)
        m_display->stop();
    if (m_windowManager.state() != QProcess::NotRunning) {
        m_windowManager.terminate();
        if (!m_windowManager.waitForFinished(5000))
            m_windowManager.kill();
    }
}

QTEST_GUILESS_MAIN(TestE2eWindowManager)
#include "tst_e2e_window_manager.moc"
