/*
 * Supplies the German texts; each method returns a fixed literal and reads no state, so calls may
 * come in any order.
 */
#include "l10n/app_localizations_de.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsDe::welcome() const
{
    return u"Willkommen"_s;
}

QString AppLocalizationsDe::total() const
{
    return u"Gesamt"_s;
}

QString AppLocalizationsDe::bonusPoints() const
{
    return u"Bonuspunkte"_s;
}

QString AppLocalizationsDe::pointsShort() const
{
    return u"P."_s;
}

QString AppLocalizationsDe::change() const
{
    // The umlaut depends on the compiler reading this source as UTF-8.
    return u"Rückgeld"_s;
}

QString AppLocalizationsDe::payment() const
{
    return u"Zahlung"_s;
}

QString AppLocalizationsDe::receipt() const
{
    return u"Beleg"_s;
}
