/*
 * Supplies the Spanish texts, each a fixed literal returned by value, so a caller can keep a text
 * after the table is gone.
 */
#include "l10n/app_localizations_es.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsEs::welcome() const
{
    return u"Bienvenido"_s;
}

QString AppLocalizationsEs::total() const
{
    return u"Total"_s;
}

QString AppLocalizationsEs::bonusPoints() const
{
    // The accented letter depends on the compiler reading this source as UTF-8.
    return u"Puntos de bonificación"_s;
}

QString AppLocalizationsEs::pointsShort() const
{
    return u"P."_s;
}

QString AppLocalizationsEs::change() const
{
    return u"Reembolso"_s;
}

QString AppLocalizationsEs::payment() const
{
    return u"Pago"_s;
}

QString AppLocalizationsEs::receipt() const
{
    return u"Recibo"_s;
}
