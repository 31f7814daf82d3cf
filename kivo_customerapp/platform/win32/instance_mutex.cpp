#include "kivo_customerapp/platform/win32/instance_mutex.h"

namespace win32 {

InstanceMutex createInstanceMutex(const std::wstring &name)
{
    InstanceMutex mutex;
    // No security attributes: the default security of the user's token, and
    // a handle that is not inheritable. Nobody waits on the mutex; that it
    // exists is the lock.
    const HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    mutex.handle = UniqueHandle(handle);
    if (mutex.handle) {
        if (error == ERROR_ALREADY_EXISTS) {
            mutex.handle.reset();
            mutex.outcome = InstanceMutex::Outcome::heldByAnother;
        } else {
            mutex.outcome = InstanceMutex::Outcome::created;
        }
        return mutex;
    }
    // It exists but may not be opened, as when the instance holding it runs
    // elevated: it is held all the same.
    if (error == ERROR_ACCESS_DENIED) {
        mutex.outcome = InstanceMutex::Outcome::heldByAnother;
        return mutex;
    }
    mutex.error = error;
    return mutex;
}

std::optional<DWORD> currentSessionId(DWORD &error)
{
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        error = GetLastError();
        return std::nullopt;
    }
    return session;
}

} // namespace win32
