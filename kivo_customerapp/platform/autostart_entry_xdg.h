#pragma once

#include "kivo_customerapp/platform/autostart_entry.h"

// The autostart entry of the current user on freedesktop.org desktops: a
// desktop entry file in $XDG_CONFIG_HOME/autostart (~/.config/autostart when
// the variable is unset or not absolute), named after the application.
//
// Only a real folder is written in and symbolic links are never followed:
// a link in the folder's place is refused, a link in the entry's place is not
// the entry and is replaced by a file of our own, never written through.
class XdgAutostartEntry final : public AutostartEntry
{
public:
    XdgAutostartEntry() = default;

    // A missing file, a hidden or disabled entry, or one whose Exec command is
    // not exactly the configured path: no; a symbolic link or another
    // non-regular file there is no entry either. An unreadable file or a
    // folder that is a link: no value.
    std::optional<bool> isPresent() const override;
    // Writes the whole entry atomically, creating the directory if needed: a
    // new file in the folder renamed over the entry's name. Such new files
    // that an earlier write left behind when it was killed are removed here,
    // and by a remove() that deletes the entry.
    bool store() override;
    bool remove() override;

    // Where the entry lives: the application name made into a safe file name
    // ("KIVO Customer Display" -> kivo-customer-display.desktop).
    QString filePath() const;
};
