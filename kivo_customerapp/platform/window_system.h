#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Whether the window system Qt is about to open is there, asked before the
// application object exists: Qt ends a process that finds none with an
// abort (a core dump, and advice to reinstall), which an autostart that runs
// before the desktop is ready, or a start over ssh, must not cause.
//
// Every platform needs Qt's plugin of its name. The platforms that need a
// display server need it to answer: X (xcb) a display that completes the
// connection and has the screen asked for, Wayland a compositor that answers
// on its socket. Names that would reach the client libraries, which print
// them as they are, are checked first. Every other platform (offscreen,
// minimal, vnc, eglfs, ...) is left to Qt to decide once its plugin is there.

// How a display server is reached: nothing when it answers, otherwise why
// not, briefly ("the connection failed"). Each is asked at most once per
// name, and returns within a few seconds.
struct DisplayServerProbes
{
    // The X display `name` (never empty), as -display or DISPLAY names it.
    std::function<std::optional<QString>(const QString &name)> x;
    // The Wayland display `name`; empty for the client library's default.
    std::function<std::optional<QString>(const QString &name)> wayland;
    // Qt's platform plugin `name` (lower case): nothing when Qt can load it,
    // otherwise why not.
    std::function<std::optional<QString>(const QString &name)> plugin;
};

// The platforms Qt tries, in its order, each "name" or "name:options": the
// -platform argument, else QT_QPA_PLATFORM (a list such as "wayland;xcb"),
// else a Wayland session's compositor first and X.
QStringList platformCandidates(const QStringList &arguments, const QProcessEnvironment &environment);

// Nothing when one of the candidates can open; otherwise what each of them
// is missing ("xcb: no X display, DISPLAY is not set"), the first few of
// them. When the candidates come from QT_QPA_PLATFORM or Qt's default and
// some before the one that opens cannot, `platformVariable` (if given) is
// set to the list from that one on: Qt would try the others first, and
// their libraries would print about the values that failed here.
std::optional<QString> missingWindowSystem(const QStringList &arguments, const QProcessEnvironment &environment,
                                           const DisplayServerProbes &probes, QString *platformVariable = nullptr);

// The same for this process: its arguments (without the program's name),
// its environment and the platform's own probes; QT_QPA_PLATFORM is set as
// above. On Windows the window system is always there.
std::optional<QString> missingWindowSystem(const QStringList &arguments);
