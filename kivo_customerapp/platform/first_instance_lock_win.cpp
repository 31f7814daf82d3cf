#include "kivo_customerapp/platform/first_instance_lock.h"

// First: it brings Winsock, which has to come before <windows.h>.
#include "kivo_customerapp/platform/win32/server_owner.h"

#include "kivo_customerapp/platform/win32/error_text.h"
#include "kivo_customerapp/platform/win32/instance_mutex.h"

using namespace Qt::StringLiterals;

namespace {

class HeldInstanceMutex final : public FirstInstanceLock
{
public:
    explicit HeldInstanceMutex(win32::UniqueHandle mutex)
        : m_mutex(std::move(mutex))
    {
    }

private:
    win32::UniqueHandle m_mutex;
};

} // namespace

// Not a lock file: a file outlives a crash or a power cut, and the process id
// it names comes round again (Wine gives the first process the same one each
// time), so a new start would take itself for a later one and never run. The
// mutex ends with its holder.
FirstInstanceClaim claimFirstInstance(const QString &id)
{
    FirstInstanceClaim claim;
    win32::Sid user = win32::currentUserSid();
    if (user.empty()) {
        claim.errorString = u"cannot tell the current user"_s;
        return claim;
    }
    DWORD error = ERROR_SUCCESS;
    const std::optional<DWORD> session = win32::currentSessionId(error);
    if (!session) {
        claim.errorString = u"cannot tell the logon session: "_s + QString::fromStdWString(win32::errorText(error));
        return claim;
    }
    const QString name = userPipeName(id, QString::fromStdWString(win32::sidText(user.data())), *session);

    win32::InstanceMutex mutex = win32::createInstanceMutex(L"Local\\" + name.toStdWString());
    switch (mutex.outcome) {
    case win32::InstanceMutex::Outcome::created:
        claim.outcome = FirstInstanceClaim::Outcome::taken;
        claim.lock = std::make_unique<HeldInstanceMutex>(std::move(mutex.handle));
        claim.serverName = name;
        break;
    case win32::InstanceMutex::Outcome::heldByAnother:
        claim.outcome = FirstInstanceClaim::Outcome::heldByAnother;
        claim.serverName = name;
        break;
    case win32::InstanceMutex::Outcome::failed:
        claim.errorString = u"cannot create the mutex Local\\%1: %2"_s.arg(
            name, QString::fromStdWString(win32::errorText(mutex.error)));
        break;
    }
    return claim;
}
