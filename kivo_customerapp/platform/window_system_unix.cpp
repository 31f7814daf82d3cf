#include "kivo_customerapp/platform/window_system.h"

#include <QLibrary>

#include <cerrno>

using namespace Qt::StringLiterals;

// The display servers are asked with the client libraries that Qt's
// platform plugins use, loaded at run time: the program does not link them,
// and where one cannot be loaded, its plugin cannot be either. Qt loads
// them again right after, so they stay loaded.

namespace {

// The connection's error codes (xcb.h), for the reasons worth naming.
constexpr int xcbConnectionError = 1;
constexpr int xcbParseError = 5;
constexpr int xcbInvalidScreen = 6;

// What Qt's xcb plugin does first: connect to the display and complete the
// set-up, authorisation included. A display that cannot be connected to
// makes the plugin fail, and Qt abort.
std::optional<QString> probeX(const QString &name)
{
    QLibrary library(u"xcb"_s, 1);
    using Connect = void *(*)(const char *displayName, int *screen);
    using HasError = int (*)(void *connection);
    using Disconnect = void (*)(void *connection);
    const auto connect = reinterpret_cast<Connect>(library.resolve("xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(library.resolve("xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(library.resolve("xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return u"libxcb cannot be loaded"_s;

    // Never null: a failed connection is an object that holds the error.
    void *connection = connect(name.toLocal8Bit().constData(), nullptr);
    const int error = hasError(connection);
    disconnect(connection);
    switch (error) {
    case 0:
        return std::nullopt;
    case xcbConnectionError:
        return u"no X server accepts the connection"_s;
    case xcbParseError:
        return u"not a display name"_s;
    case xcbInvalidScreen:
        return u"no such screen"_s;
    default:
        return u"the connection failed, error %1"_s.arg(error);
    }
}

// What Qt's Wayland plugin does first: connect to the compositor's socket.
std::optional<QString> probeWayland(const QString &name)
{
    QLibrary library(u"wayland-client"_s, 0);
    using Connect = void *(*)(const char *name);
    using Disconnect = void (*)(void *display);
    const auto connect = reinterpret_cast<Connect>(library.resolve("wl_display_connect"));
    const auto disconnect = reinterpret_cast<Disconnect>(library.resolve("wl_display_disconnect"));
    if (!connect || !disconnect)
        return u"libwayland-client cannot be loaded"_s;

    // Empty: the library's own default, as Qt's plugin asks for it.
    const QByteArray localName = name.toLocal8Bit();
    errno = 0;
    void *display = connect(name.isEmpty() ? nullptr : localName.constData());
    if (display) {
        disconnect(display);
        return std::nullopt;
    }
    return errno ? qt_error_string(errno) : u"the connection failed"_s;
}

} // namespace

std::optional<QString> missingWindowSystem(const QStringList &arguments)
{
    return missingWindowSystem(arguments, QProcessEnvironment::systemEnvironment(), {probeX, probeWayland});
}
