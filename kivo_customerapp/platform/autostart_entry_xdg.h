#pragma once

#include "kivo_customerapp/platform/autostart_entry.h"

// The autostart entry of the current user on freedesktop.org desktops: a
// desktop entry file in $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// the variable is unset or not absolute), named after the application.
class XdgAutostartEntry final : public AutostartEntry
{
public:
    XdgAutostartEntry() = default;

    // A missing file, a hidden or disabled entry, or one whose Exec command is
    // not exactly the configured path: no. An unreadable file: no value.
    std::optional<bool> isPresent() const override;
    // Writes the whole entry atomically, creating the directory if needed.
    bool store() override;
    bool remove() override;

    // Where the entry lives: the application name made into a safe file name
    // ("KIVO Customer Display" -> kivo-customer-display.desktop).
    QString filePath() const;
};
