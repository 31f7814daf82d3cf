#pragma once

#include <QString>

#include <memory>
#include <optional>

// The per-user autostart entry of the display: one entry named after the
// application that starts the executable when the user logs in.
//
// The operations are small, local and synchronous; callers on the event loop
// run them from a queued call so that nothing waits for them. Each may fail.
class AutostartEntry
{
public:
    virtual ~AutostartEntry();

    // Sets the entry's name and command; touches nothing on the system.
    void configure(const QString &applicationName, const QString &executablePath);

    QString applicationName() const { return m_applicationName; }
    QString executablePath() const { return m_executablePath; }

    // Whether the entry exists and starts exactly the configured executable;
    // no value when the entry could not be read.
    virtual std::optional<bool> isPresent() const = 0;
    // Writes the entry, replacing one of the same name. False on failure.
    virtual bool store() = 0;
    // Deletes the entry, but only when isPresent() confirms it is ours; an
    // entry that starts another command stays. False on failure.
    virtual bool remove() = 0;

protected:
    AutostartEntry() = default;

private:
    Q_DISABLE_COPY_MOVE(AutostartEntry)

    QString m_applicationName;
    QString m_executablePath;
};

// The implementation for the platform the program is built for.
std::unique_ptr<AutostartEntry> createAutostartEntry();
