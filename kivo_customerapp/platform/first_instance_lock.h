#pragma once

#include <QString>

#include <memory>

// What makes a process the first instance of the display: a lock that it
// holds for as long as it keeps this object, and that ends with the process
// however the process ends. Each platform has its own kind:
// first_instance_lock_unix.cpp, first_instance_lock_win.cpp.
class FirstInstanceLock
{
public:
    FirstInstanceLock() = default;
    virtual ~FirstInstanceLock() = default;
    FirstInstanceLock(const FirstInstanceLock &) = delete;
    FirstInstanceLock &operator=(const FirstInstanceLock &) = delete;
};

struct FirstInstanceClaim
{
    enum class Outcome {
        taken,         // this process is the first instance; `lock` holds it
        heldByAnother, // a live process holds the lock
        failed,        // no decision could be made; `errorString` says why
    };

    Outcome outcome = Outcome::failed;
    std::unique_ptr<FirstInstanceLock> lock;
    // The hand-over channel (a QLocalServer name) that belongs to the lock:
    // the holder listens on it, later starts write to it. Set unless failed.
    QString serverName;
    QString errorString;
};

// Takes the current user's lock for `id`, or finds it held. Atomic: of starts
// racing for the lock exactly one takes it, and none takes it while its
// holder lives.
FirstInstanceClaim claimFirstInstance(const QString &id);

// The name of the hand-over pipe on Windows, and under "Local\" that of the
// lock: `id`, a dash and 16 hex digits that stand for the user (`userSid`,
// "S-1-5-21-...") and the logon session (`sessionId`). Pipe names are one
// namespace for the whole machine, so each user needs names of their own;
// the lock is per session, so the channel must be too.
QString userPipeName(const QString &id, const QString &userSid, quint32 sessionId);
