#pragma once

#include <QString>

// A locale as the display uses it: a language code and a country code.
struct Locale
{
    QString languageCode; // "de"
    QString countryCode;  // "CH"

    // "de_CH"
    QString name() const { return countryCode.isEmpty() ? languageCode : languageCode + u'_' + countryCode; }
    bool operator==(const Locale &) const = default;
};
