/*
 * Keeps the name and path that the platform implementations build their entry from.
 */
#include "kivo_customerapp/platform/autostart_entry.h"

AutostartEntry::~AutostartEntry() = default;

void AutostartEntry::configure(const QString &applicationName, const QString &executablePath)
{
    m_applicationName = applicationName;
    m_executablePath = executablePath;
}
