#pragma once

#include "kivo_customerapp/theme.h"
#include "l10n/app_localizations.h"
#include "l10n/locale.h"

class ImageCache;

// What every screen element's build() receives: the locale in force, its text
// table, the currency of the order shown, the theme, and the shared services
// of the screens.
struct BuildContext
{
    Locale locale{QStringLiteral("de"), QStringLiteral("DE")};
    // The currency of every price on the screen: the order's ISO 4217 code,
    // upper-case (orderCurrency()); empty for the locale's own currency.
    QString currency;
    const AppLocalizations *localizations = nullptr; // never null while screens build
    AppTheme theme;
    ImageCache *imageCache = nullptr;                // shared picture cache of the slideshow

    // The text table for this build; a missing table is a fault of the program.
    const AppLocalizations &texts() const;
};
