/*
 * Supplies the Czech texts as constant literals, which _s wraps in a QString without copying the
 * characters to the heap.
 */
#include "l10n/app_localizations_cs.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsCs::welcome() const
{
    return u"Vítejte na"_s;
}

QString AppLocalizationsCs::total() const
{
    return u"Celkem"_s;
}

QString AppLocalizationsCs::bonusPoints() const
{
    return u"Bonusové body"_s;
}

QString AppLocalizationsCs::pointsShort() const
{
    return u"B."_s;
}

QString AppLocalizationsCs::change() const
{
    // The accented letters come out right only if the compiler reads this source as UTF-8.
    return u"Vrácení peněz"_s;
}

QString AppLocalizationsCs::payment() const
{
    return u"Platba"_s;
}

QString AppLocalizationsCs::receipt() const
{
    return u"Příjem"_s;
}
