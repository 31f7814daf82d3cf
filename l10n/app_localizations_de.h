/*
 * Declares the German table, overriding every pure virtual text of AppLocalizations; makeTable
 * could not instantiate the class if one were left out.
 */
#pragma once

#include "l10n/app_localizations.h"

// The German texts (de).
class AppLocalizationsDe final : public AppLocalizations
{
public:
    QString welcome() const override;
    QString total() const override;
    QString bonusPoints() const override;
    QString pointsShort() const override;
    QString change() const override;
    QString payment() const override;
    QString receipt() const override;
};
