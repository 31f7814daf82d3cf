#include "kivo_customerapp/platform/first_instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// How often a start takes the lock anew when the file it locked lost its
// name meanwhile (its holder ended and removed it): each time means another
// start won a race, so a few suffice.
constexpr int lockAttempts = 8;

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
    FileDescriptor(FileDescriptor &&other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1))
    {
    }
    FileDescriptor &operator=(FileDescriptor &&) = delete;
    Q_DISABLE_COPY(FileDescriptor)

    int get() const { return m_descriptor; }
    bool isValid() const { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock is the kernel's lock on the open file, which ends with the process
// however it ends; the file's text only tells a person (and an older version
// of the display, which reads it as Qt's lock files) who holds it.
class HeldLockFile final : public FirstInstanceLock
{
public:
    HeldLockFile(FileDescriptor folder, FileDescriptor file, QByteArray name)
        : m_folder(std::move(folder))
        , m_file(std::move(file))
        , m_name(std::move(name))
    {
    }

    ~HeldLockFile() override
    {
        // Removed while still locked, and only while the name is still this
        // file: a start waiting on it then finds the name gone and tries anew.
        struct stat held {};
        struct stat named {};
        if (::fstat(m_file.get(), &held) == 0
            && ::fstatat(m_folder.get(), m_name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
            ::unlinkat(m_folder.get(), m_name.constData(), 0);
    }

private:
    FileDescriptor m_folder;
    FileDescriptor m_file;
    QByteArray m_name;
};

// What stands at the lock's place when it is not a regular file, for the
// error line.
QString shapeText(mode_t mode)
{
    if (S_ISLNK(mode))
        return u"a symbolic link"_s;
    if (S_ISDIR(mode))
        return u"a folder"_s;
    if (S_ISFIFO(mode))
        return u"a FIFO"_s;
    if (S_ISSOCK(mode))
        return u"a socket"_s;
    return u"no regular file"_s;
}

QByteArray lockFileText()
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n' + program.toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

void writeLockFileText(int descriptor)
{
    // Only informative: a failure (a full disk) does not weaken the lock.
    const QByteArray text = lockFileText();
    if (::ftruncate(descriptor, 0) != 0)
        return;
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(descriptor, text.constData() + written, size_t(text.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return;
        written += result;
    }
}

} // namespace

FirstInstanceClaim claimFirstInstance(const QString &id)
{
    FirstInstanceClaim claim;
    const QString runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const FileDescriptor folder(runtimeDirectory.isEmpty() ? -1
                                                           : ::open(QFile::encodeName(runtimeDirectory).constData(),
                                                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        claim.errorString = u"no private runtime directory for the current user"_s;
        return claim;
    }
    // A socket inside the user's private (0700) runtime directory: no other
    // user can reach it or occupy its name first.
    claim.serverName = QDir(runtimeDirectory).filePath(id);
    const QString lockPath = QDir(runtimeDirectory).filePath(id + u".lock"_s);
    const QByteArray lockName = QFile::encodeName(id + u".lock"_s);
    const auto fail = [&](const QString &why) {
        claim.serverName.clear();
        claim.errorString = u"the lock file %1 %2"_s.arg(lockPath, why);
        return std::move(claim);
    };

    // Whatever a crash, a power cut or anyone else left at the lock's place,
    // its text is never read: only a process that runs holds the kernel's
    // lock on the file. The file is opened for writing only, without
    // following a link and without waiting, so a FIFO there cannot hold the
    // start and a link cannot lead it out of the folder.
    for (int attempt = 0; attempt < lockAttempts; ++attempt) {
        FileDescriptor file(::openat(folder.get(), lockName.constData(),
                                     O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
        if (!file.isValid()) {
            const int error = errno;
            struct stat found {};
            if (::fstatat(folder.get(), lockName.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(found.st_mode))
                return fail(u"is %1, not a file; remove it to start the display"_s.arg(shapeText(found.st_mode)));
            if (error == ENOENT)
                continue; // removed between the two looks: try again
            return fail(u"cannot be opened: %1"_s.arg(qt_error_string(error)));
        }
        struct stat opened {};
        if (::fstat(file.get(), &opened) != 0)
            return fail(u"cannot be examined: %1"_s.arg(qt_error_string(errno)));
        if (!S_ISREG(opened.st_mode))
            return fail(u"is %1, not a file; remove it to start the display"_s.arg(shapeText(opened.st_mode)));

        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                claim.outcome = FirstInstanceClaim::Outcome::heldByAnother;
                return claim;
            }
            return fail(u"cannot be locked: %1"_s.arg(qt_error_string(error)));
        }
        // Its holder may have ended and removed the name between our open
        // and our lock; then a newer file may carry the name, and that one
        // decides.
        struct stat named {};
        if (::fstatat(folder.get(), lockName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(opened, named))
            continue;
        // The text goes into the file: another name for it (a hard link)
        // would be another file of the user's overwritten.
        if (opened.st_nlink != 1)
            return fail(u"has other names (hard links); remove it to start the display"_s);
        // The folder stays open with the lock, to remove the file at the end
        // from the same folder whatever its path has become.
        FileDescriptor ownFolder(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        if (!ownFolder.isValid())
            return fail(u"cannot be kept: %1"_s.arg(qt_error_string(errno)));
        writeLockFileText(file.get());
        claim.outcome = FirstInstanceClaim::Outcome::taken;
        claim.lock = std::make_unique<HeldLockFile>(std::move(ownFolder), std::move(file), lockName);
        return claim;
    }
    return fail(u"keeps being replaced by other starts"_s);
}
