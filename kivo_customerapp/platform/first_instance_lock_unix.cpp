#include "kivo_customerapp/platform/first_instance_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace {

// The lock files this process holds. A lock file naming this process is
// either one of them or the leftover of an earlier process that had the same
// id; only this list tells the two apart.
struct HeldLockFiles
{
    QMutex mutex;
    QSet<QString> paths;
};

HeldLockFiles &heldLockFiles()
{
    static HeldLockFiles held;
    return held;
}

class HeldLockFile final : public FirstInstanceLock
{
public:
    // Call with heldLockFiles().mutex locked.
    explicit HeldLockFile(std::unique_ptr<QLockFile> lock)
        : m_lock(std::move(lock))
    {
        heldLockFiles().paths.insert(m_lock->fileName());
    }

    ~HeldLockFile() override
    {
        HeldLockFiles &held = heldLockFiles();
        const QMutexLocker locker(&held.mutex);
        m_lock->unlock();
        held.paths.remove(m_lock->fileName());
    }

private:
    std::unique_ptr<QLockFile> m_lock;
};

// QLockFile counts a lock as held while the process it names runs the
// program it names. When that process is this one and the file is none of
// this process's own locks, an earlier process with the same id left it: ids
// come round again after a crash (a container starts with the same ones each
// time). The program name needs no check: on this host the id is this
// process, whatever name the file gives.
bool isLeftoverNamingThisProcess(const QLockFile &lock, const HeldLockFiles &held)
{
    qint64 pid = 0;
    QString hostName;
    QString appName;
    if (!lock.getLockInfo(&pid, &hostName, &appName))
        return false;
    // No host name counts as this host, as QLockFile itself reads it.
    const bool thisHost = hostName.isEmpty() || hostName == QSysInfo::machineHostName();
    return pid == QCoreApplication::applicationPid() && thisHost && !held.paths.contains(lock.fileName());
}

} // namespace

FirstInstanceClaim claimFirstInstance(const QString &id)
{
    FirstInstanceClaim claim;
    const QString runtimeDirectory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtimeDirectory.isEmpty() || !QDir(runtimeDirectory).exists()) {
        claim.errorString = u"no private runtime directory for the current user"_s;
        return claim;
    }
    // A socket inside the user's private (0700) runtime directory: no other
    // user can reach it or occupy its name first.
    claim.serverName = QDir(runtimeDirectory).filePath(id);

    // The lock file decides: creating it is atomic, and a lock left behind by
    // a crashed instance is recognised as stale by its dead process id.
    auto lock = std::make_unique<QLockFile>(QDir(runtimeDirectory).filePath(id + u".lock"_s));
    lock->setStaleLockTime(0);
    HeldLockFiles &held = heldLockFiles();
    const QMutexLocker locker(&held.mutex);
    bool taken = lock->tryLock(0);
    if (!taken && lock->error() == QLockFile::LockFailedError && isLeftoverNamingThisProcess(*lock, held)) {
        // A start racing us sees this live process in the file and waits to
        // hand over; whoever creates the file anew after the removal wins.
        lock->removeStaleLockFile();
        taken = lock->tryLock(0);
        if (!taken && isLeftoverNamingThisProcess(*lock, held)) {
            claim.errorString = u"cannot remove the stale lock file %1"_s.arg(lock->fileName());
            return claim;
        }
    }
    if (taken) {
        claim.outcome = FirstInstanceClaim::Outcome::taken;
        claim.lock = std::make_unique<HeldLockFile>(std::move(lock));
        return claim;
    }
    if (lock->error() == QLockFile::LockFailedError) {
        claim.outcome = FirstInstanceClaim::Outcome::heldByAnother;
        return claim;
    }
    claim.serverName.clear();
    claim.errorString = lock->error() == QLockFile::PermissionError
        ? u"cannot create the lock file in %1"_s.arg(runtimeDirectory)
        : u"cannot lock %1"_s.arg(lock->fileName());
    return claim;
}
