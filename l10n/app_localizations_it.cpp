/*
 * Supplies the Italian texts as fixed literals; the choice of language happens before, in
 * lookupAppLocalizations, so no method here checks a locale.
 */
#include "l10n/app_localizations_it.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsIt::welcome() const
{
    return u"Benvenuti"_s;
}

QString AppLocalizationsIt::total() const
{
    return u"Totale"_s;
}

QString AppLocalizationsIt::bonusPoints() const
{
    return u"Punti bonus"_s;
}

QString AppLocalizationsIt::pointsShort() const
{
    return u"P."_s;
}

QString AppLocalizationsIt::change() const
{
    return u"Rimborso"_s;
}

QString AppLocalizationsIt::payment() const
{
    return u"Pagamento"_s;
}

QString AppLocalizationsIt::receipt() const
{
    return u"Ricevuta"_s;
}
