#pragma once

#include "kivo_customerapp/platform/autostart_entry.h"

#include <QStringList>

#include <optional>

// An autostart entry that touches nothing on the system: it records what it
// is asked ("isPresent", "store", "remove") and answers as told.
class FakeAutostartEntry : public AutostartEntry
{
public:
    std::optional<bool> isPresent() const override;
    bool store() override;
    bool remove() override;

    // The answer to isPresent(); no value: the entry could not be read.
    std::optional<bool> present = false;
    // The answer to store() and remove().
    bool changeSucceeds = true;
    mutable QStringList calls;
};
