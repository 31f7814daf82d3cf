#include "kivo_customerapp/platform/window_system.h"

#include "kivo_customerapp/core/log_text.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Names from the environment or the command line end up in the log line.
constexpr qsizetype nameLimit = 200;
// So many platforms that cannot open are named in the line; the rest counted.
constexpr qsizetype shownMissing = 8;
// The longest X display name and Wayland socket path (in bytes) handed to
// the client libraries: an X display is a host name and two numbers, a
// socket path must fit a sockaddr_un with its terminating zero.
constexpr qsizetype xDisplayNameLimit = 255;
constexpr qsizetype waylandSocketPathLimit = 107;

// The value of Qt's own option `option` ("-platform"), which Qt takes with
// one dash or two; the last one counts, as in Qt. No value when not given.
std::optional<QString> qtOption(const QStringList &arguments, QStringView option)
{
    std::optional<QString> value;
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        QStringView argument = arguments.at(i);
        if (argument.startsWith(u"--"))
            argument = argument.mid(1);
        if (argument == option)
            value = arguments.at(++i);
    }
    return value;
}

// Whether `name` may be handed to a client library, which prints the names
// it fails on as they are: no control characters, and not longer than
// `limit` bytes.
bool fitsLibraryName(const QString &name, qsizetype limit)
{
    if (name.toLocal8Bit().size() > limit)
        return false;
    return std::none_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
    });
}

QString quoted(const QString &name)
{
    return u'"' + logText(name, nameLimit) + u'"';
}

} // namespace

QStringList platformCandidates(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QString names;
    if (const std::optional<QString> platform = qtOption(arguments, u"-platform")) {
        names = *platform;
    } else if (const QString variable = environment.value(u"QT_QPA_PLATFORM"_s); !variable.isEmpty()) {
        names = variable;
    } else {
        // Qt's own order on Linux: a Wayland session's compositor first,
        // X as the default.
        QStringList order;
        if (environment.contains(u"WAYLAND_DISPLAY"_s) || environment.value(u"XDG_SESSION_TYPE"_s) == u"wayland")
            order.append(u"wayland"_s);
        order.append(u"xcb"_s);
        return order;
    }
    return names.split(u';', Qt::SkipEmptyParts);
}

std::optional<QString> missingWindowSystem(const QStringList &arguments, const QProcessEnvironment &environment,
                                           const DisplayServerProbes &probes, QString *platformVariable)
{
    // A list of thousands of names asks each server and plugin once.
    QHash<QString, std::optional<QString>> xAnswers;
    QHash<QString, std::optional<QString>> waylandAnswers;
    QHash<QString, std::optional<QString>> pluginAnswers;
    const auto asked = [](QHash<QString, std::optional<QString>> &answers, const auto &probe, const QString &name) {
        const auto known = answers.constFind(name);
        if (known != answers.constEnd())
            return *known;
        return *answers.insert(name, probe(name));
    };

    const QStringList candidates = platformCandidates(arguments, environment);
    QStringList missing;
    qsizetype notShown = 0;
    for (qsizetype index = 0; index < candidates.size(); ++index) {
        // "vnc:size=800x600": the options after the name are the plugin's.
        const QString name = candidates.at(index).section(u':', 0, 0, QString::SectionSkipEmpty).trimmed().toLower();
        if (name.isEmpty())
            continue;
        std::optional<QString> reason;
        if (name == u"xcb") {
            QString display = qtOption(arguments, u"-display").value_or(QString());
            if (display.isEmpty())
                display = environment.value(u"DISPLAY"_s);
            if (display.isEmpty())
                reason = u"no X display, DISPLAY is not set"_s;
            else if (!fitsLibraryName(display, xDisplayNameLimit))
                reason = u"the X display %1 is no display name"_s.arg(quoted(display));
            else if (const std::optional<QString> failed = asked(xAnswers, probes.x, display))
                reason = u"cannot connect to the X display %1 (%2)"_s.arg(quoted(display), *failed);
        } else if (name.startsWith(u"wayland")) {
            // A socket handed down by the compositor can be taken only once:
            // asking would leave none for Qt.
            if (environment.contains(u"WAYLAND_SOCKET"_s))
                return std::nullopt;
            const QString display = environment.value(u"WAYLAND_DISPLAY"_s);
            const QString runtime = environment.value(u"XDG_RUNTIME_DIR"_s);
            const QString shown = quoted(display.isEmpty() ? u"wayland-0"_s : display);
            // The client library prints the socket's path itself when it is
            // too long for one, so such names never reach it.
            const QString socketPath =
                display.startsWith(u'/') ? display : runtime + u'/' + (display.isEmpty() ? u"wayland-0"_s : display);
            // A name is found in the runtime folder; without one the client
            // library would not try, and would say so on its own line.
            if (!display.startsWith(u'/') && !runtime.startsWith(u'/'))
                reason = u"no Wayland display %1, XDG_RUNTIME_DIR is not set"_s.arg(shown);
            else if (!fitsLibraryName(socketPath, waylandSocketPathLimit))
                reason = display.startsWith(u'/')
                    ? u"the Wayland display %1 is no usable socket path"_s.arg(shown)
                    : u"the Wayland display %1 in the runtime folder %2 is no usable socket path"_s.arg(
                          shown, quoted(runtime));
            else if (const std::optional<QString> failed = asked(waylandAnswers, probes.wayland, display))
                reason = u"cannot connect to the Wayland display %1 (%2)"_s.arg(shown, *failed);
        }
        if (!reason) {
            if (const std::optional<QString> failed = asked(pluginAnswers, probes.plugin, name))
                reason = *failed;
        }
        if (!reason) {
            // It opens, or it is for Qt to decide.
            if (platformVariable && index > 0 && !qtOption(arguments, u"-platform"))
                *platformVariable = candidates.sliced(index).join(u';');
            return std::nullopt;
        }
        const QString line = logText(name, nameLimit) + u": "_s + *reason;
        if (missing.contains(line))
            continue;
        if (missing.size() < shownMissing)
            missing.append(line);
        else
            ++notShown;
    }
    if (missing.isEmpty())
        return u"no platform is named"_s;
    if (notShown > 0)
        missing.append(u"%1 more"_s.arg(notShown));
    return missing.join(u"; "_s);
}
