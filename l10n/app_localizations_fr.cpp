/*
 * Supplies the French texts as fixed literals; none takes a parameter, so amounts and names have
 * to be added by the caller.
 */
#include "l10n/app_localizations_fr.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsFr::welcome() const
{
    return u"Bienvenue"_s;
}

QString AppLocalizationsFr::total() const
{
    return u"Total"_s;
}

QString AppLocalizationsFr::bonusPoints() const
{
    return u"Points de bonus"_s;
}

QString AppLocalizationsFr::pointsShort() const
{
    return u"P."_s;
}

QString AppLocalizationsFr::change() const
{
    return u"Remboursement"_s;
}

QString AppLocalizationsFr::payment() const
{
    return u"Paiement"_s;
}

QString AppLocalizationsFr::receipt() const
{
    // The cedilla depends on the compiler reading this source as UTF-8.
    return u"Reçu"_s;
}
