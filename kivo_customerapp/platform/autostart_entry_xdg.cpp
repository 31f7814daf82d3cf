#include "kivo_customerapp/platform/autostart_entry_xdg.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStringList>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcAutostartEntry, "AutostartEntry", QtInfoMsg)

namespace {

constexpr qsizetype maximumBaseNameLength = 100;

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// ASCII letters (lower-cased), digits and '_' are kept; every run of other
// characters becomes one '-'. The result cannot hold a path separator or
// start with a dot.
QString baseNameFor(const QString &applicationName)
{
    QString result;
    bool pendingDash = false;
    for (const QChar c : applicationName) {
        if (isAsciiLetterOrDigit(c) || c == u'_') {
            if (pendingDash && !result.isEmpty())
                result.append(u'-');
            pendingDash = false;
            result.append(c.toLower());
        } else {
            pendingDash = true;
        }
    }
    result.truncate(maximumBaseNameLength);
    while (result.endsWith(u'-'))
        result.chop(1);
    if (result.isEmpty() && !applicationName.isEmpty()) {
        // A name without any ASCII letter still needs a stable, safe file name.
        const QByteArray hash = QCryptographicHash::hash(applicationName.toUtf8(),
                                                         QCryptographicHash::Sha1);
        result = u"application-"_s + QString::fromLatin1(hash.toHex().left(12));
    }
    return result;
}

QString configHome()
{
    // Relative values are invalid and ignored, as the XDG base directory rules say.
    const QString fromEnvironment = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!fromEnvironment.isEmpty() && QDir::isAbsolutePath(fromEnvironment))
        return fromEnvironment;
    return QDir::homePath() + u"/.config"_s;
}

// The escapes of a desktop entry string value: \s \n \t \r \\.
QString escapeStringValue(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\')
            result.append(u"\\\\"_s);
        else if (c == u'\n')
            result.append(u"\\n"_s);
        else if (c == u'\t')
            result.append(u"\\t"_s);
        else if (c == u'\r')
            result.append(u"\\r"_s);
        else if (c == u' ' && i == 0)
            result.append(u"\\s"_s);
        else
            result.append(c);
    }
    return result;
}

QString unescapeStringValue(const QString &value)
{
    QString result;
    result.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            result.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        if (next == u's')
            result.append(u' ');
        else if (next == u'n')
            result.append(u'\n');
        else if (next == u't')
            result.append(u'\t');
        else if (next == u'r')
            result.append(u'\r');
        else if (next == u'\\')
            result.append(u'\\');
        else
            result.append(c).append(next);
    }
    return result;
}

bool isQuotedEscapable(QChar c)
{
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// The Exec value for one program without arguments: '%' doubled (field codes),
// the path in double quotes with " ` $ \ escaped, then the string escapes.
QString execValueFor(const QString &executablePath)
{
    QString quoted = u"\""_s;
    for (const QChar c : executablePath) {
        if (c == u'%')
            quoted.append(u"%%"_s);
        else if (isQuotedEscapable(c))
            quoted.append(u'\\').append(c);
        else
            quoted.append(c);
    }
    quoted.append(u'"');
    return escapeStringValue(quoted);
}

QString unescapePercent(const QString &argument)
{
    QString result = argument;
    result.replace(u"%%"_s, u"%"_s);
    return result;
}

// Splits an (already string-unescaped) Exec value into its arguments; no value
// when the quoting is broken.
std::optional<QStringList> execArguments(const QString &command)
{
    QStringList arguments;
    qsizetype i = 0;
    const qsizetype size = command.size();
    while (i < size) {
        if (command.at(i) == u' ' || command.at(i) == u'\t') {
            ++i;
            continue;
        }
        QString argument;
        if (command.at(i) == u'"') {
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar c = command.at(i++);
                if (c == u'"') {
                    closed = true;
                    break;
                }
                if (c == u'\\') {
                    if (i == size || !isQuotedEscapable(command.at(i)))
                        return std::nullopt;
                    argument.append(command.at(i++));
                } else {
                    argument.append(c);
                }
            }
            if (!closed || (i < size && command.at(i) != u' ' && command.at(i) != u'\t'))
                return std::nullopt;
        } else {
            while (i < size && command.at(i) != u' ' && command.at(i) != u'\t')
                argument.append(command.at(i++));
        }
        arguments.append(unescapePercent(argument));
    }
    return arguments;
}

struct DesktopEntryKeys
{
    std::optional<QString> exec;
    bool hidden = false;
    bool gnomeDisabled = false;
};

DesktopEntryKeys readMainGroup(const QString &content)
{
    DesktopEntryKeys keys;
    bool inMainGroup = false;
    const QStringList lines = content.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            inMainGroup = trimmed == u"[Desktop Entry]"_s;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1);
        while (value.startsWith(u' ') || value.startsWith(u'\t'))
            value.remove(0, 1);
        if (key == u"Exec"_s && !keys.exec)
            keys.exec = unescapeStringValue(value);
        else if (key == u"Hidden"_s)
            keys.hidden = value.trimmed() == u"true"_s;
        else if (key == u"X-GNOME-Autostart-enabled"_s)
            keys.gnomeDisabled = value.trimmed() == u"false"_s;
    }
    return keys;
}

} // namespace

QString XdgAutostartEntry::filePath() const
{
    return configHome() + u"/autostart/"_s + baseNameFor(applicationName()) + u".desktop"_s;
}

std::optional<bool> XdgAutostartEntry::isPresent() const
{
    if (applicationName().isEmpty()) {
        qCWarning(lcAutostartEntry) << "isPresent(): No application name configured";
        return std::nullopt;
    }
    const QString path = filePath();
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAutostartEntry).noquote() << u"isPresent(): Cannot read %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    const DesktopEntryKeys keys = readMainGroup(QString::fromUtf8(file.readAll()));
    if (keys.hidden || keys.gnomeDisabled || !keys.exec)
        return false;
    const std::optional<QStringList> arguments = execArguments(*keys.exec);
    return arguments && arguments->size() == 1 && arguments->constFirst() == executablePath();
}

bool XdgAutostartEntry::store()
{
    if (applicationName().isEmpty() || executablePath().isEmpty()) {
        qCWarning(lcAutostartEntry) << "store(): No application name or executable path configured";
        return false;
    }
    const QString path = filePath();
    const QString directory = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(directory)) {
        qCWarning(lcAutostartEntry).noquote() << u"store(): Cannot create %1"_s.arg(directory);
        return false;
    }
    const QString content = u"[Desktop Entry]\n"
                            u"Type=Application\n"
                            u"Name=%1\n"
                            u"Exec=%2\n"
                            u"X-GNOME-Autostart-enabled=true\n"_s
                                .arg(escapeStringValue(applicationName()), execValueFor(executablePath()));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content.toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcAutostartEntry).noquote() << u"store(): Cannot write %1: %2"_s.arg(path, file.errorString());
        return false;
    }
    return true;
}

bool XdgAutostartEntry::remove()
{
    const std::optional<bool> present = isPresent();
    if (!present)
        return false;
    if (!*present)
        return true;
    QFile file(filePath());
    if (!file.remove()) {
        qCWarning(lcAutostartEntry).noquote() << u"remove(): Cannot delete %1: %2"_s.arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

std::unique_ptr<AutostartEntry> createAutostartEntry()
{
    return std::make_unique<XdgAutostartEntry>();
}
