#include "kivo_customerapp/platform/window_system.h"

#include "kivo_customerapp/core/log_text.h"

using namespace Qt::StringLiterals;

namespace {

// Names from the environment or the command line end up in the log line.
constexpr qsizetype nameLimit = 200;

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
                                           const DisplayServerProbes &probes)
{
    QStringList missing;
    for (const QString &candidate : platformCandidates(arguments, environment)) {
        // "vnc:size=800x600": the options after the name are the plugin's.
        const QString name = candidate.section(u':', 0, 0, QString::SectionSkipEmpty).trimmed().toLower();
        if (name.isEmpty())
            continue;
        std::optional<QString> reason;
        if (name == u"xcb") {
            QString display = qtOption(arguments, u"-display").value_or(QString());
            if (display.isEmpty())
                display = environment.value(u"DISPLAY"_s);
            if (display.isEmpty())
                reason = u"no X display, DISPLAY is not set"_s;
            else if (const std::optional<QString> failed = probes.x(display))
                reason = u"cannot connect to the X display %1 (%2)"_s.arg(quoted(display), *failed);
        } else if (name.startsWith(u"wayland")) {
            // A socket handed down by the compositor can be taken only once:
            // asking would leave none for Qt.
            if (environment.contains(u"WAYLAND_SOCKET"_s))
                return std::nullopt;
            const QString display = environment.value(u"WAYLAND_DISPLAY"_s);
            const QString shown = quoted(display.isEmpty() ? u"wayland-0"_s : display);
            // A name is found in the runtime folder; without one the client
            // library would not try, and would say so on its own line.
            if (!display.startsWith(u'/') && !environment.value(u"XDG_RUNTIME_DIR"_s).startsWith(u'/'))
                reason = u"no Wayland display %1, XDG_RUNTIME_DIR is not set"_s.arg(shown);
            else if (const std::optional<QString> failed = probes.wayland(display))
                reason = u"cannot connect to the Wayland display %1 (%2)"_s.arg(shown, *failed);
        }
        if (!reason)
            return std::nullopt; // it opens, or it is for Qt to decide
        missing.append(logText(name, nameLimit) + u": "_s + *reason);
    }
    if (missing.isEmpty())
        return u"no platform is named"_s;
    return missing.join(u"; "_s);
}
