/*
 * Checks the free function missingWindowSystem in two tables of rows, one for the reason it
 * returns and one for the platform list it hands back through its last argument. Each row holds
 * arguments and environment entries as plain strings; variables() turns the entries into a process
 * environment, and lambdas stand in for the X and Wayland servers. The first test also records
 * each probe, so a row fixes both the outcome and which servers were asked in what order. The
 * second looks only at the list. Nothing is read from the machine's own environment or displays,
 * so rows are independent of each other and of where they run.
 */
#include "kivo_customerapp/platform/window_system.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The platform plugins this made-up Qt has.
std::optional<QString> knownPlugins(const QString &name)
{
    // Names that rows use as unknown, such as "windows", "xbc" and "wayland-xcomposite-glx", must
    // stay out of this list, or those rows lose their reason.
    static const QStringList known{u"xcb"_s, u"wayland"_s, u"wayland-egl"_s, u"offscreen"_s,
                                   u"minimal"_s, u"vnc"_s, u"eglfs"_s};
    // An empty optional means the plugin is there; a text is the reason it is not. The match is on
    // the whole name, so "vnc:size=800x600" has to arrive here as "vnc" for its row to pass.
    if (known.contains(name))
        return std::nullopt;
    return u"Qt has no such plugin"_s;
}

// Builds an environment from "NAME=value" entries. Each entry needs an equals sign; when a name
// comes twice, the later entry replaces the earlier.
QProcessEnvironment variables(const QStringList &environment)
{
    // Starts empty rather than from the system environment, so a DISPLAY set on the machine cannot
    // change a row's result.
    QProcessEnvironment variables;
    for (const QString &variable : environment) {
        // Splits at the first equals sign only: "QT_QPA_PLATFORM=vnc:size=800x600" gives the value
        // "vnc:size=800x600". "DISPLAY=" gives a variable that is present with an empty value,
        // unlike one left out.
        const qsizetype equals = variable.indexOf(u'=');
        variables.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return variables;
}

} // namespace

// Which platform Qt would start on and whether its display server is there,
// decided from the arguments and the environment, with display servers that
// the test makes up: the X displays ":0" and ":5" and the Wayland display
// "wayland-1" answer, nothing else does; Qt has the plugins knownPlugins
// names.
class TestWindowSystem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with its rows by the _data suffix and runs the slot once per row, so
    // both names have to change together.
    void missingWindowSystem_data();
    void missingWindowSystem();
    void platformVariable_data();
    void platformVariable();
};

// Where several causes are possible, a row is set up so that the wrong choice gives another
// result, for example a DISPLAY that answers beside a -display that does not.
void TestWindowSystem::missingWindowSystem_data()
{
    // Values are streamed into a row in the order of these columns, and QFETCH finds them by the
    // same names and types.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("missing"); // empty: a platform can open
    QTest::addColumn<QStringList>("asked"); // the display servers probed, in order

    // Also the result when no platform is asked for at all, since xcb is then the one tried.
    const QString noDisplay = u"xcb: no X display, DISPLAY is not set"_s;
    // Added only to some rows: those without it show what happens when a Wayland display name has
    // no folder to be looked up in.
    const QStringList runtime{u"XDG_RUNTIME_DIR=/run/user/1000"_s};

    QTest::addRow("nothing set") << QStringList() << QStringList() << noDisplay << QStringList();
    QTest::addRow("an empty DISPLAY") << QStringList() << QStringList{u"DISPLAY="_s} << noDisplay << QStringList();
    QTest::addRow("an X display that answers")
        << QStringList() << QStringList{u"DISPLAY=:0"_s} << QString() << QStringList{u"x :0"_s};
    // The word in parentheses is the probe's own answer, passed on in the message.
    QTest::addRow("an X display that does not answer")
        << QStringList() << QStringList{u"DISPLAY=:9"_s}
        << u"xcb: cannot connect to the X display \":9\" (refused)"_s << QStringList{u"x :9"_s};
    // Outside text: it stays on the log's one line, and the client library,
    // which prints the names it fails on as they are, never sees it.
    QTest::addRow("a display name with a line break")
        << QStringList() << QStringList{u"DISPLAY=:9\nmain: forged"_s}
        << u"xcb: the X display \":9\\nmain: forged\" is no display name"_s << QStringList();
    QTest::addRow("a display name with a terminal escape")
        << QStringList() << QStringList{u"DISPLAY=:0\x1b]0;title\x07"_s}
        << u"xcb: the X display \":0\\u001b]0;title\\u0007\" is no display name"_s << QStringList();
    // The value has 300 + 2 = 302 characters; the message keeps the first 200 and counts the other
    // 102.
    QTest::addRow("a display name longer than a host name")
        << QStringList() << QStringList{u"DISPLAY="_s + QString(300, u'h') + u":0"_s}
        << u"xcb: the X display \""_s + QString(200, u'h') + u"\u2026 (102 more bytes)\" is no display name"_s
        << QStringList();
    // A display is asked once, however often the list names its platform.
    QTest::addRow("xcb named three times")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=xcb;XCB;xcb:option"_s, u"DISPLAY=:9"_s}
        << u"xcb: cannot connect to the X display \":9\" (refused)"_s << QStringList{u"x :9"_s};

    // Qt's own arguments, with one dash or two; -platform wins over the variable.
    QTest::addRow("-platform xcb without DISPLAY")
        << QStringList{u"-platform"_s, u"xcb"_s} << QStringList{u"QT_QPA_PLATFORM=offscreen"_s} << noDisplay
        << QStringList();
    QTest::addRow("--platform offscreen without DISPLAY")
        << QStringList{u"--list-screens"_s, u"--platform"_s, u"offscreen"_s} << QStringList() << QString()
        << QStringList();
    // If the first one counted, offscreen would open and nothing would be missing.
    QTest::addRow("the last -platform counts")
        << QStringList{u"-platform"_s, u"offscreen"_s, u"-platform"_s, u"xcb"_s} << QStringList() << noDisplay
        << QStringList();
    // An option at the end with no value is passed over, and the default platform is tried.
    QTest::addRow("-platform without a value") << QStringList{u"-platform"_s} << QStringList() << noDisplay
                                               << QStringList();
    // A list of nothing but separators is an error of its own: there is no fallback to xcb, though
    // ":0" would answer.
    QTest::addRow("-platform naming nothing") << QStringList{u"-platform"_s, u";"_s} << QStringList{u"DISPLAY=:0"_s}
                                              << u"no platform is named"_s << QStringList();
    QTest::addRow("-display wins over DISPLAY")
        << QStringList{u"-display"_s, u":9"_s} << QStringList{u"DISPLAY=:0"_s}
        << u"xcb: cannot connect to the X display \":9\" (refused)"_s << QStringList{u"x :9"_s};
    QTest::addRow("--display without DISPLAY")
        << QStringList{u"--display"_s, u":5"_s} << QStringList() << QString() << QStringList{u"x :5"_s};

    // Platforms that need no display server, or that are for Qt to judge.
    for (const QString &platform : {u"offscreen"_s, u"minimal"_s, u"vnc:size=800x600"_s, u"eglfs"_s})
        QTest::addRow("QT_QPA_PLATFORM=%s", qPrintable(platform))
            << QStringList() << QStringList{u"QT_QPA_PLATFORM="_s + platform} << QString() << QStringList();
    // Without Qt's plugin of that name Qt would abort.
    const QString noPlugin = u": Qt has no such plugin"_s;
    QTest::addRow("QT_QPA_PLATFORM=windows on Linux")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=windows"_s} << u"windows"_s + noPlugin << QStringList();
    // A wrong name does not fall back to xcb either, even with a display that answers.
    QTest::addRow("a mistyped platform") << QStringList{u"-platform"_s, u"xbc"_s} << QStringList{u"DISPLAY=:0"_s}
                                         << u"xbc"_s + noPlugin << QStringList();
    // The compositor is asked and answers, but the platform still cannot open, so the missing
    // plugin is the reason given.
    QTest::addRow("a compositor that answers, without Qt's plugin for it")
        << QStringList() << (QStringList{u"QT_QPA_PLATFORM=wayland-xcomposite-glx"_s, u"WAYLAND_DISPLAY=wayland-1"_s} + runtime)
        << u"wayland-xcomposite-glx"_s + noPlugin << QStringList{u"wayland wayland-1"_s};
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many.append(u"nosuch%1"_s.arg(i));
    QStringList shown;
    for (int i = 0; i < 8; ++i)
        shown.append(u"nosuch%1"_s.arg(i) + noPlugin);
    // Names nosuch0 to nosuch7 are spelled out, and 20 - 8 = 12 are counted, which bounds the
    // message however long the list is.
    QTest::addRow("20 unknown platforms: the first 8 named, the rest counted")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM="_s + many.join(u';')}
        << shown.join(u"; "_s) + u"; 12 more"_s << QStringList();
    QTest::addRow("an unknown platform with a line break")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=nosuch\nmain: forged"_s}
        << u"nosuch\\nmain"_s + noPlugin << QStringList(); // the options begin at the colon
    // Capitals are accepted, and the message gives the name in lower case.
    QTest::addRow("QT_QPA_PLATFORM in capitals")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=XCB"_s} << noDisplay << QStringList();
    QTest::addRow("an empty QT_QPA_PLATFORM is not set")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM="_s, u"DISPLAY=:0"_s} << QString()
        << QStringList{u"x :0"_s};

    // A list: any one that opens is enough; the first that does ends the search.
    QTest::addRow("wayland;xcb, X opens")
        << QStringList() << (QStringList{u"QT_QPA_PLATFORM=wayland;xcb"_s, u"DISPLAY=:0"_s} + runtime) << QString()
        << QStringList{u"wayland "_s, u"x :0"_s};
    // Without DISPLAY, xcb fails before any probe, and offscreen needs none, so nothing is asked.
    QTest::addRow("xcb;offscreen without DISPLAY")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=xcb;offscreen"_s} << QString() << QStringList();
    QTest::addRow("xcb;wayland, X opens") << QStringList()
                                          << QStringList{u"QT_QPA_PLATFORM=xcb;wayland"_s, u"DISPLAY=:5"_s}
                                          << QString() << QStringList{u"x :5"_s};
    // With WAYLAND_DISPLAY unset the probe gets an empty name, recorded as "wayland " with its
    // trailing space, while the message names the default "wayland-0". The reasons follow the
    // order of the list.
    QTest::addRow("a list of which none opens")
        << QStringList() << (QStringList{u"QT_QPA_PLATFORM=wayland-egl;xcb"_s, u"DISPLAY=:9"_s} + runtime)
        << u"wayland-egl: cannot connect to the Wayland display \"wayland-0\" (refused); "
           u"xcb: cannot connect to the X display \":9\" (refused)"_s
        << QStringList{u"wayland "_s, u"x :9"_s};

    // A Wayland session: its compositor first, X (Xwayland) after it.
    QTest::addRow("a Wayland session")
        << QStringList() << (QStringList{u"WAYLAND_DISPLAY=wayland-1"_s} + runtime) << QString()
        << QStringList{u"wayland wayland-1"_s};
    // The session type alone puts wayland ahead of xcb, with no WAYLAND_DISPLAY set.
    QTest::addRow("a Wayland session without its compositor")
        << QStringList() << (QStringList{u"XDG_SESSION_TYPE=wayland"_s, u"DISPLAY=:0"_s} + runtime) << QString()
        << QStringList{u"wayland "_s, u"x :0"_s};
    // A bare name cannot be turned into a socket path without the folder, so the compositor is not
    // probed; xcb is still tried after it.
    QTest::addRow("a Wayland display without a runtime folder")
        << QStringList() << QStringList{u"WAYLAND_DISPLAY=wayland-1"_s}
        << u"wayland: no Wayland display \"wayland-1\", XDG_RUNTIME_DIR is not set; "_s + noDisplay
        << QStringList();
    // An absolute path needs no runtime folder and reaches the probe unchanged.
    QTest::addRow("a Wayland display by its path")
        << QStringList() << QStringList{u"WAYLAND_DISPLAY=/run/wl/wayland-1"_s}
        << u"wayland: cannot connect to the Wayland display \"/run/wl/wayland-1\" (refused); "_s + noDisplay
        << QStringList{u"wayland /run/wl/wayland-1"_s};
    // The client library prints a socket path too long for a socket itself.
    QTest::addRow("a Wayland display too long for a socket path")
        << QStringList() << (QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY="_s + QString(100, u'w')} + runtime)
        << u"wayland: the Wayland display \""_s + QString(100, u'w')
            + u"\" in the runtime folder \"/run/user/1000\" is no usable socket path"_s
        << QStringList();
    QTest::addRow("a Wayland display with a line break")
        << QStringList() << (QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY=w\nmain: forged"_s} + runtime)
        << u"wayland: the Wayland display \"w\\nmain: forged\" in the runtime folder \"/run/user/1000\" "
           u"is no usable socket path"_s
        << QStringList();
    // The folder is part of the socket path, so it is checked like the name: "wayland-1" would
    // answer, but is not asked.
    QTest::addRow("a runtime folder with a line break")
        << QStringList()
        << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY=wayland-1"_s, u"XDG_RUNTIME_DIR=/run\n"_s}
        << u"wayland: the Wayland display \"wayland-1\" in the runtime folder \"/run\\n\" is no usable socket path"_s
        << QStringList();
    // A socket handed down is taken by the first connection: never asked.
    QTest::addRow("a Wayland socket handed down")
        << QStringList() << QStringList{u"WAYLAND_SOCKET=5"_s, u"WAYLAND_DISPLAY=wayland-9"_s} << QString()
        << QStringList();
}

void TestWindowSystem::missingWindowSystem()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, missing);
    QFETCH(QStringList, asked);

    // Declared before the probes because their lambdas hold a reference to it.
    QStringList probed;
    // The order is X, Wayland, plugins. The first two have the same signature, so swapping them
    // would still compile and only the rows would show it.
    const DisplayServerProbes probes{
        [&probed](const QString &name) -> std::optional<QString> {
            // Recorded before the answer is chosen, so refused probes count too; the prefix tells
            // the two kinds of server apart.
            probed.append(u"x "_s + name);
            if (name == u":0" || name == u":5")
                return std::nullopt;
            return u"refused"_s;
        },
        [&probed](const QString &name) -> std::optional<QString> {
            probed.append(u"wayland "_s + name);
            if (name == u"wayland-1")
                return std::nullopt;
            return u"refused"_s;
        },
        knownPlugins,
    };

    // The leading :: is needed: inside this method the plain name means the test slot, which takes
    // no arguments.
    const std::optional<QString> result = ::missingWindowSystem(arguments, variables(environment), probes);
    QCOMPARE(result.value_or(QString()), missing);
    // The comparison above treats no reason and an empty reason alike; this one fails if a reason
    // is returned without any text.
    QVERIFY(!result || !result->isEmpty());
    // Compares the whole list, so an extra, repeated, skipped or reordered probe fails the row.
    QCOMPARE(probed, asked);
}

void TestWindowSystem::platformVariable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("variable"); // QT_QPA_PLATFORM to set; empty: left as it is

    const QStringList runtime{u"XDG_RUNTIME_DIR=/run/user/1000"_s};
    // Nothing has to be dropped ahead of xcb, so the variable needs no change.
    QTest::addRow("the first opens") << QStringList() << QStringList{u"QT_QPA_PLATFORM=xcb;wayland"_s, u"DISPLAY=:0"_s}
                                     << QString();
    QTest::addRow("a Wayland session without its compositor, X opens")
        << QStringList() << (QStringList{u"XDG_SESSION_TYPE=wayland"_s, u"DISPLAY=:0"_s} + runtime) << u"xcb"_s;
    // Qt would hand the name to the client library, which prints it.
    QTest::addRow("a Wayland display with a line break, X opens")
        << QStringList() << (QStringList{u"WAYLAND_DISPLAY=w\nmain: forged"_s, u"DISPLAY=:0"_s} + runtime) << u"xcb"_s;
    // Only what stands before the first platform that opens is dropped. The xcb after vnc stays,
    // though without DISPLAY it could not open itself.
    QTest::addRow("the rest of the list, options kept")
        << QStringList() << QStringList{u"QT_QPA_PLATFORM=nosuch;vnc:size=800x600;xcb"_s}
        << u"vnc:size=800x600;xcb"_s;
    // The list starts with an unknown name and xcb would open, yet no value is given: -platform
    // wins over the variable, so setting it would have no effect.
    QTest::addRow("the command line's choice is Qt's")
        << QStringList{u"-platform"_s, u"nosuch;xcb"_s} << QStringList{u"DISPLAY=:0"_s} << QString();
    // With no platform left to name, the result stays empty.
    QTest::addRow("nothing opens") << QStringList() << QStringList{u"QT_QPA_PLATFORM=nosuch;xcb"_s} << QString();
}

// Qt tries the platforms in their order, and the libraries behind those
// that cannot open would print about them: Qt is given only the rest.
void TestWindowSystem::platformVariable()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, variable);

    // Wayland refuses every name here, so a row gets past it only through another platform. Probes
    // are not recorded, as this test looks only at the list.
    const DisplayServerProbes probes{
        [](const QString &name) -> std::optional<QString> {
            // The second branch spells out the optional type because nullopt and a plain QString
            // have no common type for the conditional.
            return name == u":0" ? std::nullopt : std::optional<QString>(u"refused"_s);
        },
        [](const QString &) -> std::optional<QString> { return u"refused"_s; },
        knownPlugins,
    };
    // Starts empty, so a row expecting no change also holds when the call leaves it untouched.
    QString platformVariable;
    ::missingWindowSystem(arguments, variables(environment), probes, &platformVariable);
    QCOMPARE(platformVariable, variable);
}

// Runs with a core application only, so the test itself loads no platform plugin and needs no
// display.
QTEST_GUILESS_MAIN(TestWindowSystem)
#include "tst_window_system.moc"
