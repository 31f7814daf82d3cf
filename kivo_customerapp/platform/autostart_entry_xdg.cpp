#include "kivo_customerapp/platform/autostart_entry_xdg.h"

#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/platform/platform_logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype maximumBaseNameLength = 100;
// Ours is a few hundred bytes; a larger file in its place is not ours.
constexpr qsizetype maximumEntrySize = 64 * 1024;
// How many names of the autostart folder are looked at for leftovers of an
// interrupted write; a folder holds a few dozen.
constexpr int maximumFolderEntries = 10000;
// A temporary file's name ends in a 32-bit random number in base 36.
constexpr qsizetype maximumRandomLength = 7;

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

QString entryFileName(const QString &applicationName)
{
    return baseNameFor(applicationName) + u".desktop"_s;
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

class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor = -1)
        : m_descriptor(descriptor)
    {
    }
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    Q_DISABLE_COPY_MOVE(FileDescriptor)

    int get() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

QString autostartFolder()
{
    return configHome() + u"/autostart"_s;
}

bool isSymbolicLink(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The autostart folder is opened without following a link in its place, and
// the entry is then read, written and deleted relative to it, so that a link
// put there later cannot redirect any of it. Returns -1 with errno set.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A new hidden file beside `name` in `folder`, its name in `temporaryName`,
// locked for as long as it is open: removeLeftoverTemporaryFiles() leaves a
// locked one to the write that made it. Returns -1 with errno set.
int createTemporaryFile(int folder, const QByteArray &name, QByteArray &temporaryName)
{
    int descriptor = -1;
    for (int attempt = 0; attempt < 8 && descriptor < 0; ++attempt) {
        temporaryName = '.' + name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        descriptor = ::openat(folder, temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor >= 0)
        ::flock(descriptor, LOCK_EX | LOCK_NB);
    return descriptor;
}

// Whether `candidate` is named as createTemporaryFile() names the temporary
// files beside `name`: a dot, the name, a dot and the random number.
bool isTemporaryFileName(const QByteArray &candidate, const QByteArray &name)
{
    const QByteArray prefix = '.' + name + '.';
    if (!candidate.startsWith(prefix))
        return false;
    const QByteArray random = candidate.mid(prefix.size());
    if (random.isEmpty() || random.size() > maximumRandomLength)
        return false;
    return std::all_of(random.cbegin(), random.cend(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// A write killed between creating its temporary file and renaming it leaves
// that file behind. Removed here are such files only: named as ours,
// regular files of this user of an entry's size, and not locked, so neither
// another program's file nor the one a running write still holds.
void removeLeftoverTemporaryFiles(int folder, const QByteArray &name, const QString &folderPath)
{
    const int listing = ::dup(folder);
    if (listing < 0)
        return;
    DIR *directory = ::fdopendir(listing);
    if (!directory) {
        ::close(listing);
        return;
    }
    ::rewinddir(directory);
    QList<QByteArray> leftovers;
    int examined = 0;
    while (const dirent *entry = ::readdir(directory)) {
        if (++examined > maximumFolderEntries)
            break;
        const QByteArray candidate(entry->d_name);
        if (isTemporaryFileName(candidate, name))
            leftovers.append(candidate);
    }
    ::closedir(directory);

    for (const QByteArray &leftover : std::as_const(leftovers)) {
        const FileDescriptor file(
            ::openat(folder, leftover.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!file.isValid() || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)
            || opened.st_uid != ::geteuid() || opened.st_size > maximumEntrySize
            || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file that was examined, not one put in its place since.
        struct stat named {};
        if (::fstatat(folder, leftover.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev
            || named.st_ino != opened.st_ino)
            continue;
        if (::unlinkat(folder, leftover.constData(), 0) == 0) {
            qCInfo(lcAutostartEntry).noquote() << u"removeLeftoverTemporaryFiles(): Removed %1, left by an interrupted write"_s.arg(
                logText(QString(folderPath + u'/' + QFile::decodeName(leftover))));
        }
    }
}

bool writeAll(int descriptor, const QByteArray &data)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t result = ::write(descriptor, data.constData() + written, size_t(data.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

// Up to `limit` + 1 bytes, so that a caller sees when the file is larger.
std::optional<QByteArray> readAtMost(int descriptor, qsizetype limit)
{
    QByteArray data(limit + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < data.size()) {
        const ssize_t result = ::read(descriptor, data.data() + size, size_t(data.size() - size));
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return std::nullopt;
        if (result == 0)
            break;
        size += result;
    }
    data.truncate(size);
    return data;
}

} // namespace

QString XdgAutostartEntry::filePath() const
{
    return autostartFolder() + u'/' + entryFileName(applicationName());
}

std::optional<bool> XdgAutostartEntry::isPresent() const
{
    if (applicationName().isEmpty()) {
        qCWarning(lcAutostartEntry) << "isPresent(): No application name configured";
        return std::nullopt;
    }
    const QString folderPath = autostartFolder();
    const FileDescriptor folder(openFolder(folderPath));
    if (!folder.isValid()) {
        const int error = errno;
        if (isSymbolicLink(folderPath)) {
            qCWarning(lcAutostartEntry).noquote() << u"isPresent(): Not following the symbolic link %1"_s.arg(logText(folderPath));
            return std::nullopt;
        }
        if (error == ENOENT || error == ENOTDIR)
            return false;
        qCWarning(lcAutostartEntry).noquote()
            << u"isPresent(): Cannot read %1: %2"_s.arg(logText(folderPath), qt_error_string(error));
        return std::nullopt;
    }

    const QString path = filePath();
    // Not blocking, so that a FIFO in the entry's place cannot hold the caller.
    const FileDescriptor file(::openat(folder.get(), QFile::encodeName(entryFileName(applicationName())).constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid()) {
        const int error = errno;
        // A symbolic link is not our entry, whatever it points to; store()
        // puts a file in its place.
        if (error == ENOENT || error == ELOOP)
            return false;
        qCWarning(lcAutostartEntry).noquote() << u"isPresent(): Cannot read %1: %2"_s.arg(logText(path), qt_error_string(error));
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || S_ISDIR(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
        qCWarning(lcAutostartEntry).noquote() << u"isPresent(): Cannot read %1: %2"_s.arg(logText(path), qt_error_string(error));
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode))
        return false;
    const std::optional<QByteArray> content = readAtMost(file.get(), maximumEntrySize);
    if (!content) {
        qCWarning(lcAutostartEntry).noquote() << u"isPresent(): Cannot read %1: %2"_s.arg(logText(path), qt_error_string(errno));
        return std::nullopt;
    }
    if (content->size() > maximumEntrySize)
        return false;
    const DesktopEntryKeys keys = readMainGroup(QString::fromUtf8(*content));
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
    const QString folderPath = autostartFolder();
    // Checked before mkpath(), which would accept a link to a folder.
    if (isSymbolicLink(folderPath)) {
        qCWarning(lcAutostartEntry).noquote() << u"store(): Not following the symbolic link %1"_s.arg(logText(folderPath));
        return false;
    }
    if (!QDir().mkpath(folderPath)) {
        qCWarning(lcAutostartEntry).noquote() << u"store(): Cannot create %1"_s.arg(logText(folderPath));
        return false;
    }
    const FileDescriptor folder(openFolder(folderPath));
    if (!folder.isValid()) {
        const int error = errno;
        if (isSymbolicLink(folderPath))
            qCWarning(lcAutostartEntry).noquote() << u"store(): Not following the symbolic link %1"_s.arg(logText(folderPath));
        else
            qCWarning(lcAutostartEntry).noquote() << u"store(): Cannot create %1: %2"_s.arg(logText(folderPath), qt_error_string(error));
        return false;
    }
    const QString content = u"[Desktop Entry]\n"
                            u"Type=Application\n"
                            u"Name=%1\n"
                            u"Exec=%2\n"
                            u"X-GNOME-Autostart-enabled=true\n"_s
                                .arg(escapeStringValue(applicationName()), execValueFor(executablePath()));

    // Written to a new file beside the entry and renamed over it: rename()
    // replaces whatever has the entry's name, a symbolic link included,
    // without following it, and readers see the old entry or the whole new one.
    const QByteArray name = QFile::encodeName(entryFileName(applicationName()));
    removeLeftoverTemporaryFiles(folder.get(), name, folderPath);
    QByteArray temporaryName;
    const FileDescriptor temporary(createTemporaryFile(folder.get(), name, temporaryName));
    bool written = temporary.isValid();
    int error = errno;
    if (written) {
        written = writeAll(temporary.get(), content.toUtf8()) && ::fsync(temporary.get()) == 0
                  && ::renameat(folder.get(), temporaryName.constData(), folder.get(), name.constData()) == 0;
        error = errno;
        if (!written)
            ::unlinkat(folder.get(), temporaryName.constData(), 0);
    }
    if (!written) {
        qCWarning(lcAutostartEntry).noquote() << u"store(): Cannot write %1: %2"_s.arg(logText(path), qt_error_string(error));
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
    const QString path = filePath();
    const FileDescriptor folder(openFolder(autostartFolder()));
    const QByteArray name = QFile::encodeName(entryFileName(applicationName()));
    // unlinkat() deletes the name only: had a link taken the entry's place
    // since, the link would go, not what it points to.
    if (!folder.isValid() || ::unlinkat(folder.get(), name.constData(), 0) != 0) {
        qCWarning(lcAutostartEntry).noquote() << u"remove(): Cannot delete %1: %2"_s.arg(logText(path), qt_error_string(errno));
        return false;
    }
    removeLeftoverTemporaryFiles(folder.get(), name, autostartFolder());
    return true;
}

std::unique_ptr<AutostartEntry> createAutostartEntry()
{
    return std::make_unique<XdgAutostartEntry>();
}
