#include "kivo_customerapp/platform/autostart_entry.h"

#include "kivo_customerapp/platform/platform_logging.h"
#include "kivo_customerapp/platform/win32/error_text.h"
#include "kivo_customerapp/platform/win32/registry_autostart.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

// The autostart entry of the current user on Windows: a REG_SZ value named
// after the application in the current user's Run key
// (HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run),
// holding the executable's path in quotation marks.
class RegistryAutostartEntry final : public AutostartEntry
{
public:
    std::optional<bool> isPresent() const override
    {
        const win32::AutostartPresence presence = entry().isPresent();
        if (!succeeded("isPresent()", presence.status))
            return std::nullopt;
        return presence.present;
    }

    bool store() override { return succeeded("store()", entry().store()); }

    bool remove() override { return succeeded("remove()", entry().remove()); }

private:
    win32::RegistryAutostart entry() const
    {
        // A native path, unquoted: the entry quotes it for the command line
        // Windows runs, and still knows an unquoted one of an older version.
        return win32::RegistryAutostart::forCurrentUser(applicationName().toStdWString(),
                                                        QDir::toNativeSeparators(executablePath()).toStdWString());
    }

    static bool succeeded(const char *operation, LSTATUS status)
    {
        if (status == ERROR_SUCCESS)
            return true;
        qCWarning(lcAutostartEntry).noquote()
            << u"%1: Run key entry failed: %2"_s.arg(QLatin1StringView(operation),
                                                     QString::fromStdWString(win32::errorText(DWORD(status))));
        return false;
    }
};

} // namespace

std::unique_ptr<AutostartEntry> createAutostartEntry()
{
    return std::make_unique<RegistryAutostartEntry>();
}
