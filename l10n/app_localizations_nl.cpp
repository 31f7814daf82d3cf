/*
 * Supplies the Dutch texts as fixed literals, reached through the virtual methods of
 * AppLocalizations, so callers need not know which language was loaded.
 */
#include "l10n/app_localizations_nl.h"

using namespace Qt::StringLiterals;

QString AppLocalizationsNl::welcome() const
{
    return u"Welkom"_s;
}

QString AppLocalizationsNl::total() const
{
    return u"Totaal"_s;
}

QString AppLocalizationsNl::bonusPoints() const
{
    return u"Bonuspunten"_s;
}

QString AppLocalizationsNl::pointsShort() const
{
    return u"P."_s;
}

QString AppLocalizationsNl::change() const
{
    return u"Wisselgeld"_s;
}

QString AppLocalizationsNl::payment() const
{
    return u"Betaling"_s;
}

QString AppLocalizationsNl::receipt() const
{
    return u"Rekening"_s;
}
