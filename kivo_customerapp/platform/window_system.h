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
// Only what the platforms that need a display server need is checked: X
// (xcb) a display that accepts a connection, Wayland a compositor's socket.
// Every other platform (offscreen, minimal, vnc, eglfs, ...) and a plugin
// that is not installed are left to Qt to decide.

// How a display server is reached: nothing when it accepts a connection,
// otherwise why not, briefly ("the connection failed").
struct DisplayServerProbes
{
    // The X display `name` (never empty), as -display or DISPLAY names it.
    std::function<std::optional<QString>(const QString &name)> x;
    // The Wayland display `name`; empty for the client library's default.
    std::function<std::optional<QString>(const QString &name)> wayland;
};

// The platforms Qt tries, in its order, each "name" or "name:options": the
// -platform argument, else QT_QPA_PLATFORM (a list such as "wayland;xcb"),
// else a Wayland session's compositor first and X.
QStringList platformCandidates(const QStringList &arguments, const QProcessEnvironment &environment);

// Nothing when one of the candidates can open; otherwise what each of them
// is missing ("xcb: no X display, DISPLAY is not set").
std::optional<QString> missingWindowSystem(const QStringList &arguments, const QProcessEnvironment &environment,
                                           const DisplayServerProbes &probes);

// The same for this process: its arguments (without the program's name),
// its environment and the platform's own probes. On Windows the window
// system is always there.
std::optional<QString> missingWindowSystem(const QStringList &arguments);
