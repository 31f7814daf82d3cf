/*
 * Checks that a locale's language code picks the right table of display texts, that an unsupported
 * language is refused with a fixed message, and that the delegate asks for no reload. Qt Test
 * calls a slot's _data() function first and then runs the slot once per row, so a new locale needs
 * a row and no new code. Rows go through both ways to a table, the free lookup function and the
 * delegate, and the two have to agree. textsOf() flattens a table into a list so that one
 * comparison covers its texts.
 */
#include "l10n/app_localizations.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// welcome, total, bonusPoints, pointsShort, change, payment, receipt
QStringList textsOf(const AppLocalizations &table)
{
    // The expected lists in tableForLocale_data() are matched against this one index by index, so
    // a text added or moved here has to be added or moved there too.
    return {table.welcome(), table.total(), table.bonusPoints(), table.pointsShort(),
            table.change(), table.payment(), table.receipt()};
}

} // namespace

class TestAppLocalizations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tableForLocale_data();
    void tableForLocale();
    void unsupportedLocale_data();
    void unsupportedLocale();
    void neverReloads();
};

void TestAppLocalizations::tableForLocale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QStringList>("texts");

    // The accented letters are written directly in UTF-16 literals, so this source file has to
    // stay UTF-8 for the comparison to hold.
    const QStringList cs{u"Vítejte na"_s, u"Celkem"_s, u"Bonusové body"_s, u"B."_s,
                         u"Vrácení peněz"_s, u"Platba"_s, u"Příjem"_s};
    const QStringList de{u"Willkommen"_s, u"Gesamt"_s, u"Bonuspunkte"_s, u"P."_s,
                         u"Rückgeld"_s, u"Zahlung"_s, u"Beleg"_s};
    const QStringList en{u"Welcome"_s, u"Total"_s, u"Bonus points"_s, u"p."_s,
                         u"Change"_s, u"Payment"_s, u"Receipt"_s};
    const QStringList es{u"Bienvenido"_s, u"Total"_s, u"Puntos de bonificación"_s, u"P."_s,
                         u"Reembolso"_s, u"Pago"_s, u"Recibo"_s};
    const QStringList fr{u"Bienvenue"_s, u"Total"_s, u"Points de bonus"_s, u"P."_s,
                         u"Remboursement"_s, u"Paiement"_s, u"Reçu"_s};
    const QStringList it{u"Benvenuti"_s, u"Totale"_s, u"Punti bonus"_s, u"P."_s,
                         u"Rimborso"_s, u"Pagamento"_s, u"Ricevuta"_s};
    const QStringList nl{u"Welkom"_s, u"Totaal"_s, u"Bonuspunten"_s, u"P."_s,
                         u"Wisselgeld"_s, u"Betaling"_s, u"Rekening"_s};

    // The eight display locales.
    QTest::addRow("de_DE") << u"de"_s << u"DE"_s << de;
    // Switzerland shares the German list: there is no separate set of Swiss texts to expect.
    QTest::addRow("de_CH") << u"de"_s << u"CH"_s << de;
    QTest::addRow("en_GB") << u"en"_s << u"GB"_s << en;
    QTest::addRow("nl_NL") << u"nl"_s << u"NL"_s << nl;
    QTest::addRow("cs_CZ") << u"cs"_s << u"CZ"_s << cs;
    QTest::addRow("it_IT") << u"it"_s << u"IT"_s << it;
    QTest::addRow("es_ES") << u"es"_s << u"ES"_s << es;
    QTest::addRow("fr_FR") << u"fr"_s << u"FR"_s << fr;
    // Only the language code chooses the table.
    QTest::addRow("fr_CA") << u"fr"_s << u"CA"_s << fr;
    QTest::addRow("nl_BE") << u"nl"_s << u"BE"_s << nl;
    // A null country has to do no harm, since the language alone is enough to find a table.
    QTest::addRow("en without country") << u"en"_s << QString() << en;
}

void TestAppLocalizations::tableForLocale()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QStringList, texts);
    const Locale locale{language, country};

    // Asked first, because the lookup below throws for a language without a table; this way a
    // missing language shows as a plain failed check.
    QVERIFY(AppLocalizations::delegate.isSupported(locale));
    QCOMPARE(textsOf(*lookupAppLocalizations(locale)), texts);
    // load() hands the table over at once, already filled.
    const std::unique_ptr<const AppLocalizations> loaded = AppLocalizations::delegate.load(locale);
    QVERIFY(loaded);
    QCOMPARE(textsOf(*loaded), texts);
}

void TestAppLocalizations::unsupportedLocale_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("message");

    QTest::addRow("pl_PL") << u"pl"_s << u"PL"_s
        << u"AppLocalizations.delegate failed to load unsupported locale \"pl_PL\". "
           "This is likely an issue with the tool that generated the display text tables."_s;
    // Without a country the name in the message is the bare language, with no underscore after it:
    // "pl", as against "pl_PL" above.
    QTest::addRow("pl") << u"pl"_s << QString()
        << u"AppLocalizations.delegate failed to load unsupported locale \"pl\". "
           "This is likely an issue with the tool that generated the display text tables."_s;
    QTest::addRow("empty") << QString() << QString()
        << u"AppLocalizations.delegate failed to load unsupported locale \"\". "
           "This is likely an issue with the tool that generated the display text tables."_s;
}

void TestAppLocalizations::unsupportedLocale()
{
    QFETCH(QString, language);
    QFETCH(QString, country);
    QFETCH(QString, message);
    const Locale locale{language, country};

    QVERIFY(!AppLocalizations::delegate.isSupported(locale));
    // Caught by hand because the wording matters here. QVERIFY_THROWS_EXCEPTION, used below,
    // checks just the type of the exception.
    try {
        lookupAppLocalizations(locale);
        QFAIL("lookupAppLocalizations() accepted an unsupported locale");
    } catch (const LocalizationError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), message);
    }
    // The delegate has to throw as well, so that a caller never gets a null table to deal with.
    QVERIFY_THROWS_EXCEPTION(LocalizationError, AppLocalizations::delegate.load(locale));
}

void TestAppLocalizations::neverReloads()
{
    // A second delegate object and the delegate itself must both get "no", so the answer can't
    // depend on object identity.
    const AppLocalizations::Delegate other;
    QVERIFY(!AppLocalizations::delegate.shouldReload(other));
    QVERIFY(!AppLocalizations::delegate.shouldReload(AppLocalizations::delegate));
}

// No application object is created, so a test added here can't count on an event loop. The moc
// file is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestAppLocalizations)
#include "tst_app_localizations.moc"
