/*
 * Supplies the English texts as fixed literals. The lookup does not use them as a fallback: a
 * locale without a table throws instead of getting English.
 */
#include "l10n/app_localizations_en.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsEn::welcome() const
{
    return u"Welcome"_s;
}

QString AppLocalizationsEn::total() const
{
    return u"Total"_s;
}

QString AppLocalizationsEn::bonusPoints() const
{
    return u"Bonus points"_s;
}

QString AppLocalizationsEn::pointsShort() const
{
    return u"p."_s;
}

QString AppLocalizationsEn::change() const
{
    return u"Change"_s;
}

QString AppLocalizationsEn::payment() const
{
    return u"Payment"_s;
}

QString AppLocalizationsEn::receipt() const
{
    return u"Receipt"_s;
}
