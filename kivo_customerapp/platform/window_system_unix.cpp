#include "kivo_customerapp/platform/window_system.h"

#include "kivo_customerapp/core/log_text.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// The display servers are asked with the client libraries that Qt's
// platform plugins use, loaded at run time: the program does not link them,
// and where one cannot be loaded, its plugin cannot be either. Qt loads
// them again right after, so they stay loaded.
//
// Each is asked in a child process that gets a few seconds: a server that
// accepts and never answers, an authority file that never ends, or a
// network display that drops the connection request would otherwise hold
// the start for good, and the libraries write what the server says (an X
// server's refusal) straight to standard error, where it must not pass as
// it is.

namespace {

// How long a display server gets to answer.
constexpr int answerMilliseconds = 5000;
// What a probe wrote to standard error, kept for the log line.
constexpr qsizetype keptOutput = 1024;
// An X authority file holds a few cookies; one far larger is no such file.
constexpr qint64 authorityFileLimit = 1024 * 1024;
// Folders and files looked at for Qt's platform plugins.
constexpr qsizetype pluginFolderLimit = 64;
constexpr qsizetype pluginFileLimit = 1024;
// The reason shown from a server's or library's own words.
constexpr qsizetype saidLimit = 200;

// The connection's error codes (xcb.h), for the reasons worth naming.
constexpr int xcbConnectionError = 1;
constexpr int xcbParseError = 5;
constexpr int xcbInvalidScreen = 6;

using ChildValues = std::array<int, 4>;

struct ChildOutcome
{
    enum class Ending { reported, timedOut, failed };
    Ending ending = Ending::failed;
    ChildValues values{};
    QByteArray said; // its standard error, at most keptOutput bytes
};

void closeDescriptor(int &descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

// Runs `probe` in a child process with its standard error caught, and
// waits for its values at most `milliseconds`; a child still running then
// is killed. The probe may only call what is safe after fork(): functions
// resolved before it.
ChildOutcome runInChild(ChildValues (*probe)(void *context), void *context, int milliseconds)
{
    ChildOutcome outcome;
    int report[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0)
        return outcome;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        closeDescriptor(report[0]);
        closeDescriptor(report[1]);
        return outcome;
    }
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDERR_FILENO);
        const ChildValues values = probe(context);
        [[maybe_unused]] const ssize_t written = ::write(report[1], values.data(), sizeof values);
        ::_exit(0);
    }
    closeDescriptor(report[1]);
    closeDescriptor(output[1]);
    if (child < 0) {
        closeDescriptor(report[0]);
        closeDescriptor(output[0]);
        return outcome;
    }

    QByteArray values;
    const QDeadlineTimer deadline(milliseconds);
    while (report[0] >= 0 || output[0] >= 0) {
        pollfd watched[2] = {{report[0], POLLIN, 0}, {output[0], POLLIN, 0}};
        const int ready = ::poll(watched, 2, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // the time is up
        char buffer[512];
        if (watched[0].revents) {
            const ssize_t got = ::read(report[0], buffer, sizeof buffer);
            if (got > 0 && values.size() < qsizetype(sizeof(ChildValues)))
                values.append(buffer, got);
            else if (got == 0 || (got < 0 && errno != EINTR))
                closeDescriptor(report[0]);
        }
        if (watched[1].revents) {
            const ssize_t got = ::read(output[0], buffer, sizeof buffer);
            if (got > 0)
                outcome.said.append(buffer, std::min<qsizetype>(got, keptOutput - outcome.said.size()));
            else if (got == 0 || (got < 0 && errno != EINTR))
                closeDescriptor(output[0]);
        }
    }
    const bool timedOut = report[0] >= 0 || output[0] >= 0;
    if (timedOut)
        ::kill(child, SIGKILL);
    closeDescriptor(report[0]);
    closeDescriptor(output[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        outcome.ending = ChildOutcome::Ending::timedOut;
    } else if (values.size() >= qsizetype(sizeof(ChildValues))) {
        std::memcpy(outcome.values.data(), values.constData(), sizeof(ChildValues));
        outcome.ending = ChildOutcome::Ending::reported;
    }
    return outcome;
}

// A library's or server's own words, as one piece of a log line.
QString saidText(const QByteArray &said)
{
    return logText(said.trimmed(), saidLimit);
}

QString seconds()
{
    return QString::number(answerMilliseconds / 1000);
}

// The file libxcb takes the cookies from: it reads it to the end, so one
// that never ends (a FIFO, a device) would hold the start.
std::optional<QString> unusableAuthorityFile()
{
    QString path = qEnvironmentVariable("XAUTHORITY");
    if (path.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            return std::nullopt;
        path = home + u"/.Xauthority"_s;
    }
    const QFileInfo file(path);
    if (!file.exists())
        return std::nullopt; // no cookies: the server decides
    const QString shown = u'"' + logText(path, saidLimit) + u'"';
    if (!file.isFile())
        return u"the X authority file %1 is not a regular file"_s.arg(shown);
    if (file.size() > authorityFileLimit)
        return u"the X authority file %1 is larger than 1 MiB"_s.arg(shown);
    return std::nullopt;
}

struct XFunctions
{
    using Connect = void *(*)(const char *displayName, int *screen);
    using HasError = int (*)(void *connection);
    using GetSetup = const void *(*)(void *connection);
    using RootsLength = int (*)(const void *setup);
    using Disconnect = void (*)(void *connection);
    Connect connect = nullptr;
    HasError hasError = nullptr;
    GetSetup getSetup = nullptr;
    RootsLength rootsLength = nullptr;
    Disconnect disconnect = nullptr;
    QByteArray name;
};

// In the child: the connection's error, the screen asked for, and the
// screens the server has.
ChildValues connectX(void *context)
{
    const auto &x = *static_cast<const XFunctions *>(context);
    int screen = 0;
    void *connection = x.connect(x.name.constData(), &screen);
    const int error = x.hasError(connection);
    const int roots = error ? -1 : x.rootsLength(x.getSetup(connection));
    x.disconnect(connection);
    return {error, screen, roots, 0};
}

// What Qt's xcb plugin does first: connect to the display and complete the
// set-up, authorisation included, and take the screen the name asks for.
// A display that cannot be connected to makes the plugin fail, and a screen
// that is not there makes Qt abort.
std::optional<QString> probeX(const QString &name)
{
    if (const std::optional<QString> authority = unusableAuthorityFile())
        return authority;
    QLibrary library(u"xcb"_s, 1);
    XFunctions x;
    x.connect = reinterpret_cast<XFunctions::Connect>(library.resolve("xcb_connect"));
    x.hasError = reinterpret_cast<XFunctions::HasError>(library.resolve("xcb_connection_has_error"));
    x.getSetup = reinterpret_cast<XFunctions::GetSetup>(library.resolve("xcb_get_setup"));
    x.rootsLength = reinterpret_cast<XFunctions::RootsLength>(library.resolve("xcb_setup_roots_length"));
    x.disconnect = reinterpret_cast<XFunctions::Disconnect>(library.resolve("xcb_disconnect"));
    if (!x.connect || !x.hasError || !x.getSetup || !x.rootsLength || !x.disconnect)
        return u"libxcb cannot be loaded"_s;
    x.name = name.toLocal8Bit();

    const ChildOutcome outcome = runInChild(connectX, &x, answerMilliseconds);
    switch (outcome.ending) {
    case ChildOutcome::Ending::timedOut:
        return u"the X server did not complete the connection within %1 s"_s.arg(seconds());
    case ChildOutcome::Ending::failed:
        return u"the connection could not be tried"_s;
    case ChildOutcome::Ending::reported:
        break;
    }
    const auto [error, screen, roots, unused] = outcome.values;
    switch (error) {
    case 0:
        if (roots <= 0)
            return u"the X server has no screens"_s;
        if (screen < 0 || screen >= roots)
            return u"the X server has no screen %1, only %2"_s.arg(screen).arg(roots);
        return std::nullopt;
    case xcbConnectionError:
        // libxcb writes the server's refusal itself ("Authorization
        // required, ...").
        if (!outcome.said.trimmed().isEmpty())
            return u"the X server refused the connection: %1"_s.arg(saidText(outcome.said));
        return u"no X server accepts the connection"_s;
    case xcbParseError:
        return u"not a display name"_s;
    case xcbInvalidScreen:
        return u"the X server has no screen %1"_s.arg(screen);
    default:
        return u"the connection failed, error %1"_s.arg(error);
    }
}

struct WaylandFunctions
{
    using Connect = void *(*)(const char *name);
    using Roundtrip = int (*)(void *display);
    using Disconnect = void (*)(void *display);
    Connect connect = nullptr;
    Roundtrip roundtrip = nullptr;
    Disconnect disconnect = nullptr;
    QByteArray name; // empty: the library's default
};

// In the child: whether it connected (and errno if not), and whether the
// compositor answered a round trip.
ChildValues connectWayland(void *context)
{
    const auto &wayland = *static_cast<const WaylandFunctions *>(context);
    errno = 0;
    void *display = wayland.connect(wayland.name.isEmpty() ? nullptr : wayland.name.constData());
    if (!display)
        return {0, errno, 0, 0};
    const int answered = wayland.roundtrip(display) >= 0;
    wayland.disconnect(display);
    return {1, 0, answered, 0};
}

// What Qt's Wayland plugin does first: connect to the compositor's socket
// and wait for its answer.
std::optional<QString> probeWayland(const QString &name)
{
    QLibrary library(u"wayland-client"_s, 0);
    WaylandFunctions wayland;
    wayland.connect = reinterpret_cast<WaylandFunctions::Connect>(library.resolve("wl_display_connect"));
    wayland.roundtrip = reinterpret_cast<WaylandFunctions::Roundtrip>(library.resolve("wl_display_roundtrip"));
    wayland.disconnect = reinterpret_cast<WaylandFunctions::Disconnect>(library.resolve("wl_display_disconnect"));
    if (!wayland.connect || !wayland.roundtrip || !wayland.disconnect)
        return u"libwayland-client cannot be loaded"_s;
    wayland.name = name.toLocal8Bit();

    const ChildOutcome outcome = runInChild(connectWayland, &wayland, answerMilliseconds);
    switch (outcome.ending) {
    case ChildOutcome::Ending::timedOut:
        return u"the compositor did not answer within %1 s"_s.arg(seconds());
    case ChildOutcome::Ending::failed:
        return u"the connection could not be tried"_s;
    case ChildOutcome::Ending::reported:
        break;
    }
    const auto [connected, error, answered, unused] = outcome.values;
    if (!connected)
        return error ? qt_error_string(error) : u"the connection failed"_s;
    if (!answered)
        return u"the compositor's answer is not Wayland"_s;
    return std::nullopt;
}

// Qt's platform plugins: where Qt looks for them, the file that has each
// name (in lower case), the first found winning as in Qt.
class PlatformPlugins
{
public:
    PlatformPlugins(const QStringList &arguments, const QProcessEnvironment &environment)
    {
        QStringList folders;
        // -platformpluginpath, else QT_QPA_PLATFORM_PLUGIN_PATH: a folder
        // of platform plugins itself.
        QString own;
        for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
            if (arguments.at(i) == u"-platformpluginpath" || arguments.at(i) == u"--platformpluginpath")
                own = arguments.at(i + 1);
        }
        if (own.isEmpty())
            own = environment.value(u"QT_QPA_PLATFORM_PLUGIN_PATH"_s);
        if (!own.isEmpty())
            folders.append(own);
        // Then "platforms" in each of Qt's library paths: Qt's own plugin
        // folder, QT_PLUGIN_PATH, the executable's folder.
        QStringList libraryPaths{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
        libraryPaths += environment.value(u"QT_PLUGIN_PATH"_s).split(QDir::listSeparator(), Qt::SkipEmptyParts);
        libraryPaths.append(QFileInfo(QFileInfo(u"/proc/self/exe"_s).canonicalFilePath()).absolutePath());
        for (const QString &path : std::as_const(libraryPaths))
            folders.append(path + u"/platforms"_s);
        folders.resize(std::min(folders.size(), pluginFolderLimit));

        for (const QStaticPlugin &plugin : QPluginLoader::staticPlugins())
            addKeys(plugin.metaData(), QString());
        for (const QString &folder : std::as_const(folders)) {
            const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
            for (qsizetype i = 0; i < std::min(files.size(), pluginFileLimit); ++i) {
                const QString file = files.at(i).absoluteFilePath();
                if (QLibrary::isLibrary(file))
                    addKeys(QPluginLoader(file).metaData(), file);
            }
        }
    }

    std::optional<QString> missing(const QString &name) const
    {
        const auto found = m_files.constFind(name);
        if (found == m_files.constEnd())
            return u"Qt has no platform plugin of this name"_s;
        if (found->isEmpty())
            return std::nullopt; // built into the program
        // Loaded, not started: Qt takes the same library when it starts.
        QPluginLoader loader(*found);
        if (!loader.load())
            return u"Qt's platform plugin cannot be loaded: %1"_s.arg(logText(loader.errorString(), saidLimit));
        return std::nullopt;
    }

private:
    void addKeys(const QJsonObject &metaData, const QString &file)
    {
        if (!metaData.value(u"IID"_s).toString().startsWith(u"org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface"))
            return;
        const QJsonArray keys = metaData.value(u"MetaData"_s).toObject().value(u"Keys"_s).toArray();
        for (const QJsonValue &key : keys) {
            const QString name = key.toString().toLower();
            if (!name.isEmpty() && !m_files.contains(name))
                m_files.insert(name, file);
        }
    }

    QHash<QString, QString> m_files;
};

} // namespace

std::optional<QString> missingWindowSystem(const QStringList &arguments)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<PlatformPlugins> plugins;
    const auto plugin = [&](const QString &name) {
        // Looked for only once a platform is to be decided on.
        if (!plugins)
            plugins.emplace(arguments, environment);
        return plugins->missing(name);
    };
    QString platformVariable;
    const std::optional<QString> missing =
        missingWindowSystem(arguments, environment, {probeX, probeWayland, plugin}, &platformVariable);
    if (!missing && !platformVariable.isEmpty())
        qputenv("QT_QPA_PLATFORM", platformVariable.toLocal8Bit());
    return missing;
}
