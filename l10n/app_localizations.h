#pragma once

#include "l10n/locale.h"

#include <QString>

#include <memory>
#include <stdexcept>

// The display's fixed texts in one language. Tables are immutable and hold
// nothing but constant strings.
class AppLocalizations
{
public:
    virtual ~AppLocalizations() = default;

    virtual QString welcome() const = 0;
    virtual QString total() const = 0;
    virtual QString bonusPoints() const = 0;
    virtual QString pointsShort() const = 0;
    virtual QString change() const = 0;
    virtual QString payment() const = 0;
    virtual QString receipt() const = 0;

    // The text source the shell registers; stateless.
    class Delegate
    {
    public:
        bool isSupported(const Locale &locale) const;
        // Complete at once; throws LocalizationError for an unsupported locale.
        std::unique_ptr<const AppLocalizations> load(const Locale &locale) const;
        bool shouldReload(const Delegate &old) const;
    };
    static const Delegate delegate;
};

// A fault of the program's structure, not of the data.
class LocalizationError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// The table for the locale's language code; throws LocalizationError when none exists.
std::unique_ptr<const AppLocalizations> lookupAppLocalizations(const Locale &locale);
