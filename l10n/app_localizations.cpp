/*
 * Picks the text table for a locale and creates it. Delegate::isSupported and
 * lookupAppLocalizations both search through tableFor, so they agree on which locales have a
 * table, and load only forwards to the lookup. Each successful load creates a new table that the
 * caller owns.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_cs.h"
#include "l10n/app_localizations_de.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_es.h"
#include "l10n/app_localizations_fr.h"
#include "l10n/app_localizations_it.h"
#include "l10n/app_localizations_nl.h"

#include <array>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

struct TableEntry
{
    std::u16string_view languageCode;
    // A function pointer keeps the array constexpr and creates no table until one is asked for.
    std::unique_ptr<const AppLocalizations> (*make)();
};

// Gives every table class a maker of the same signature, with the result converted to a pointer to
// the base class.
template<typename Table>
std::unique_ptr<const AppLocalizations> makeTable()
{
    return std::make_unique<const Table>();
}

// Matched by language code alone, first match wins.
constexpr std::array<TableEntry, 7> tables{{
    {u"cs", &makeTable<AppLocalizationsCs>},
    {u"de", &makeTable<AppLocalizationsDe>},
    {u"en", &makeTable<AppLocalizationsEn>},
    {u"es", &makeTable<AppLocalizationsEs>},
    {u"fr", &makeTable<AppLocalizationsFr>},
    {u"it", &makeTable<AppLocalizationsIt>},
    {u"nl", &makeTable<AppLocalizationsNl>},
}};

// The comparison is exact and case-sensitive, so "DE" finds nothing. The result points into the
// static array and must not be deleted.
const TableEntry *tableFor(const Locale &locale)
{
    const QStringView code = locale.languageCode;
    for (const TableEntry &entry : tables) {
        if (code == QStringView(entry.languageCode))
            return &entry;
    }
    return nullptr;
}

} // namespace

const AppLocalizations::Delegate AppLocalizations::delegate;

bool AppLocalizations::Delegate::isSupported(const Locale &locale) const
{
    return tableFor(locale) != nullptr;
}

std::unique_ptr<const AppLocalizations> AppLocalizations::Delegate::load(const Locale &locale) const
{
    return lookupAppLocalizations(locale);
}

bool AppLocalizations::Delegate::shouldReload(const Delegate &) const
{
    // The tables are constants: a new source instance never brings other texts.
    return false;
}

std::unique_ptr<const AppLocalizations> lookupAppLocalizations(const Locale &locale)
{
    if (const TableEntry *entry = tableFor(locale))
        return entry->make();
    const QString message = u"AppLocalizations.delegate failed to load unsupported locale \""_s
        + locale.name()
        + u"\". This is likely an issue with the tool that generated the display text tables."_s;
    // std::logic_error takes a std::string, so the text is handed over as UTF-8.
    throw LocalizationError(message.toStdString());
}
