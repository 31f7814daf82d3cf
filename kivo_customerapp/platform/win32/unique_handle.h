#pragma once

// Move-only owners for the Win32 handles this layer opens, so that no early
// return can leak a registry key, a file or a pipe.

#include <windows.h>

#include <utility>

namespace win32 {

template <typename Handle, typename Traits>
class UniqueWin32Handle
{
public:
    UniqueWin32Handle() = default;
    explicit UniqueWin32Handle(Handle handle) : m_handle(handle) {}
    ~UniqueWin32Handle() { reset(); }

    UniqueWin32Handle(const UniqueWin32Handle &) = delete;
    UniqueWin32Handle &operator=(const UniqueWin32Handle &) = delete;

    UniqueWin32Handle(UniqueWin32Handle &&other) noexcept : m_handle(other.release()) {}
    UniqueWin32Handle &operator=(UniqueWin32Handle &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return Traits::isValid(m_handle); }

    // For the out-parameter of the Win32 call that opens the handle.
    Handle *put()
    {
        reset();
        return &m_handle;
    }

    Handle release() { return std::exchange(m_handle, Traits::invalid()); }

    void reset(Handle handle = Traits::invalid())
    {
        const Handle old = std::exchange(m_handle, handle);
        if (Traits::isValid(old))
            Traits::close(old);
    }

private:
    Handle m_handle = Traits::invalid();
};

struct HkeyTraits
{
    static HKEY invalid() { return nullptr; }
    static bool isValid(HKEY key) { return key != nullptr; }
    static void close(HKEY key) { RegCloseKey(key); }
};

// Kernel handles: files, pipes, events, mutexes. Both null and
// INVALID_HANDLE_VALUE mean "none", since the opening calls disagree on which
// they return on failure.
struct KernelHandleTraits
{
    static HANDLE invalid() { return nullptr; }
    static bool isValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { CloseHandle(handle); }
};

using UniqueHkey = UniqueWin32Handle<HKEY, HkeyTraits>;
using UniqueHandle = UniqueWin32Handle<HANDLE, KernelHandleTraits>;

} // namespace win32
