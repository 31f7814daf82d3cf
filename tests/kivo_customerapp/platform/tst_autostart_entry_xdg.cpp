/*
 * Tests how XdgAutostartEntry names, writes, reads and deletes a desktop entry in the user's
 * autostart folder. Before each test the XDG configuration directory is pointed into a fresh
 * temporary directory, so entries land there and not in the account that runs the tests. Most
 * tests build their entry with configured(), put some file, link or folder in its way, and compare
 * the answers of store(), remove() and isPresent() with what is then on disk. isPresent() has
 * three answers: true, false, and no value when the question cannot be settled.
 */
#include "kivo_customerapp/platform/autostart_entry_xdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The entry's file name is derived from this name, so entryFileName has to change with it: lower
// case, with each blank turned into a hyphen.
const QString applicationName = u"KIVO Customer Display"_s;
const QString executable = u"/opt/kivo/kivo_customerapp"_s;
const QString entryFileName = u"kivo-customer-display.desktop"_s;
// A complete entry whose Exec names `executable`, so an entry made by configured() takes it for
// its own. Tests put it behind links to show that even matching content does not count there.
const QByteArray ownEntry = "[Desktop Entry]\nType=Application\nName=KIVO Customer Display\n"
                            "Exec=\"/opt/kivo/kivo_customerapp\"\nX-GNOME-Autostart-enabled=true\n"_ba;

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike. Comparing the result with content that is not empty therefore also proves that the file
// was there and readable.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // The entry's folder does not exist at the start of a test. Should making it fail, the open
    // below fails too, and the caller sees false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, so a test does not go on with half of its content in
    // place.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// What stands at a name in the autostart folder before a write.
enum class FolderItem {
    file,       // a file of the user's
    lockedFile, // a file that a running write holds
    link,       // a symbolic link to a file elsewhere
    folder,
};

} // namespace

class TestAutostartEntryXdg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row, not just around each test function,
    // so no row finds files that an earlier one left.
    void init();
    void cleanup();

    void namesFileAfterApplication_data();
    void namesFileAfterApplication();
    void fallsBackToHomeConfig_data();
    void fallsBackToHomeConfig();
    void storeWritesEntryThatIsPresent_data();
    void storeWritesEntryThatIsPresent();
    void isPresentReadsEntry_data();
    void isPresentReadsEntry();
    void storeReplacesForeignEntry();
    void removeDeletesOnlyOwnEntry_data();
    void removeDeletesOnlyOwnEntry();
    void reportsFailures();
    void reportsUnreadableEntry();
    void replacesLinkAtEntry_data();
    void replacesLinkAtEntry();
    void refusesLinkedFolder_data();
    void refusesLinkedFolder();
    void writeRemovesLeftoverTemporaryFiles_data();
    void writeRemovesLeftoverTemporaryFiles();

private:
    // Builds a new entry for applicationName on each call. Two of them with different paths share
    // one file but judge it by different commands.
    std::unique_ptr<XdgAutostartEntry> configured(const QString &path = executable) const;

    // Made by init() and destroyed by cleanup(), which deletes everything a test left below it.
    std::unique_ptr<QTemporaryDir> m_home;
    // The environment belongs to the whole process, so the values found by init() are kept here
    // for cleanup() to put back.
    QByteArray m_savedConfigHome;
    QByteArray m_savedHome;
};

void TestAutostartEntryXdg::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_savedConfigHome = qgetenv("XDG_CONFIG_HOME");
    m_savedHome = qgetenv("HOME");
    // Environment values are bytes, hence the conversion to the file system's encoding. The folder
    // "config" is only named here and not created, so a plain store() has to make it as well as
    // the autostart folder below it.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(u"config"_s)));
}

void TestAutostartEntryXdg::cleanup()
{
    qputenv("XDG_CONFIG_HOME", m_savedConfigHome);
    // HOME is put back for every test, although only fallsBackToHomeConfig() changes it.
    qputenv("HOME", m_savedHome);
    m_home.reset();
}

std::unique_ptr<XdgAutostartEntry> TestAutostartEntryXdg::configured(const QString &path) const
{
    auto entry = std::make_unique<XdgAutostartEntry>();
    entry->configure(applicationName, path);
    return entry;
}

void TestAutostartEntryXdg::namesFileAfterApplication_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");

    QTest::addRow("product name") << applicationName << u"kivo-customer-display.desktop"_s;
    // The leading "../../." leaves no trace, the next slash becomes a hyphen, and "config-evil"
    // remains. With no separator left, the name cannot lead out of the autostart folder.
    QTest::addRow("path separators") << u"../../.config/evil"_s << u"config-evil.desktop"_s;
    QTest::addRow("backslashes") << u"..\\..\\x"_s << u"x.desktop"_s;
    // A leading dot would make the entry a hidden file.
    QTest::addRow("leading dot") << u".hidden"_s << u"hidden.desktop"_s;
    QTest::addRow("underscore and digits kept") << u"Kivo_2 Display"_s << u"kivo_2-display.desktop"_s;
    // A run of other characters becomes one hyphen, whatever its length: both "  &  " and " -- "
    // shrink to "-", giving "a-b-c".
    QTest::addRow("runs of other characters") << u"A  &  B -- C"_s << u"a-b-c.desktop"_s;
    // Only ASCII letters are kept. The é and the blank after it form one run and give one hyphen,
    // the ä gives another: "caf-k-se".
    QTest::addRow("non-ASCII letters") << u"Caf\u00e9 K\u00e4se"_s << u"caf-k-se.desktop"_s;
}

void TestAutostartEntryXdg::namesFileAfterApplication()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);

    XdgAutostartEntry entry;
    entry.configure(name, executable);
    // The path is known before anything is stored; the listing below then shows that store() used
    // this very name. QDir::Hidden matters there, as a leftover temporary file starting with a dot
    // would otherwise go unseen.
    QCOMPARE(entry.filePath(), m_home->filePath(u"config/autostart/"_s + fileName));
    QVERIFY(entry.store());
    QCOMPARE(QDir(m_home->filePath(u"config/autostart"_s)).entryList(QDir::Files | QDir::Hidden),
             QStringList{fileName});
}

void TestAutostartEntryXdg::fallsBackToHomeConfig_data()
{
    QTest::addColumn<QByteArray>("configHome");
    // A null array stands for a variable that is not set at all, which the test tells apart with
    // isNull().
    QTest::addRow("unset") << QByteArray();
    // Relative values are not valid and are ignored.
    QTest::addRow("relative") << "relative/config"_ba;
}

void TestAutostartEntryXdg::fallsBackToHomeConfig()
{
    QFETCH(QByteArray, configHome);
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    // The fallback lies below HOME, so this too must point into the temporary directory before the
    // entry is built, or the test would write to the real account.
    qputenv("HOME", QFile::encodeName(m_home->path()));

    const auto entry = configured();
    // Both rows expect the same path: a relative value must have no influence on it.
    QCOMPARE(entry->filePath(), m_home->filePath(u".config/autostart/kivo-customer-display.desktop"_s));
    QVERIFY(entry->store());
    QCOMPARE(entry->isPresent(), std::optional<bool>(true));
}

void TestAutostartEntryXdg::storeWritesEntryThatIsPresent_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("execLine");

    // Quoted, with " ` $ \ escaped inside the quotes, '%' doubled, and then
    // every backslash escaped once more for the string value.
    QTest::addRow("plain") << executable << R"(Exec="/opt/kivo/kivo_customerapp")"_ba;
    QTest::addRow("blanks") << u"/opt/KIVO Display/kivo app"_s << R"(Exec="/opt/KIVO Display/kivo app")"_ba;
    // Each of the three characters gains one backslash from the quoting, and the string escaping
    // doubles it: `"` becomes `\"` and then `\\"`.
    QTest::addRow("quote, dollar, backtick")
        << u"/opt/a\"b$c`d"_s << R"(Exec="/opt/a\\"b\\$c\\`d")"_ba;
    // One backslash ends up as four: the quoting makes two of it, and the string escaping doubles
    // each of these.
    QTest::addRow("backslash") << u"/opt/a\\b"_s << R"(Exec="/opt/a\\\\b")"_ba;
    // A single percent sign in Exec starts a field code such as %f, so a literal one has to be
    // written twice.
    QTest::addRow("percent") << u"/opt/100%/kivo"_s << R"(Exec="/opt/100%%/kivo")"_ba;
    // The file is UTF-8, where ä is the two bytes C3 A4. The "s" that follows is no hexadecimal
    // digit, so it ends the escape in the literal.
    QTest::addRow("non-ASCII") << u"/opt/K\u00e4se/kivo"_s << "Exec=\"/opt/K\xc3\xa4se/kivo\""_ba;
}

void TestAutostartEntryXdg::storeWritesEntryThatIsPresent()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, execLine);

    const auto entry = configured(path);
    // A missing file, here even a missing folder, is a plain "no" and not a failure to find out.
    QCOMPARE(entry->isPresent(), std::optional<bool>(false));
    QVERIFY(entry->store());
    // Closes the circle: isPresent() has to undo the quoting and escaping that store() applied, or
    // paths with special characters would not be recognised.
    QCOMPARE(entry->isPresent(), std::optional<bool>(true));

    // Whole lines are looked up, so the order of the keys is left open. Only the group header has
    // a fixed place, as keys belong to the group named above them.
    const QList<QByteArray> lines = readFile(entry->filePath()).split('\n');
    QCOMPARE(lines.first(), "[Desktop Entry]"_ba);
    QVERIFY(lines.contains("Type=Application"_ba));
    QVERIFY(lines.contains("Name=KIVO Customer Display"_ba));
    QVERIFY(lines.contains("X-GNOME-Autostart-enabled=true"_ba));
    // A mismatch prints the whole file, which shows how the path was really escaped.
    QVERIFY2(lines.contains(execLine), readFile(entry->filePath()).constData());

    // An entry for a path that differs only in part is not ours.
    QCOMPARE(configured(path + u"x"_s)->isPresent(), std::optional<bool>(false));
    // Written atomically: nothing else is left in the folder.
    QCOMPARE(QDir(QFileInfo(entry->filePath()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestAutostartEntryXdg::isPresentReadsEntry_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");

    // Ends inside the [Desktop Entry] group and has no Exec, so the lines a row appends belong to
    // that group and alone decide the answer.
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=KIVO Customer Display\n"_ba;
    QTest::addRow("quoted command") << head + "Exec=\"/opt/kivo/kivo_customerapp\"\n" << true;
    QTest::addRow("unquoted command") << head + "Exec=/opt/kivo/kivo_customerapp\n" << true;
    QTest::addRow("blanks around the equals sign") << head + "Exec = /opt/kivo/kivo_customerapp\n" << true;
    // A carriage return left at the end of the value would make the path differ from the
    // configured one.
    QTest::addRow("CRLF line ends") << "[Desktop Entry]\r\nExec=/opt/kivo/kivo_customerapp\r\n"_ba << true;
    QTest::addRow("explicitly enabled")
        << head + "Exec=/opt/kivo/kivo_customerapp\nHidden=false\nX-GNOME-Autostart-enabled=true\n" << true;
    // The right command is not enough: Hidden=true means that the entry is to be treated as if it
    // did not exist, and the next row's key switches it off as well.
    QTest::addRow("hidden") << head + "Exec=/opt/kivo/kivo_customerapp\nHidden=true\n" << false;
    QTest::addRow("disabled") << head + "Exec=/opt/kivo/kivo_customerapp\nX-GNOME-Autostart-enabled=false\n" << false;
    QTest::addRow("another command") << head + "Exec=/usr/bin/other\n" << false;
    QTest::addRow("case differs") << head + "Exec=/opt/KIVO/kivo_customerapp\n" << false;
    // The command has to be the configured path and nothing more; with an argument added it is
    // another command.
    QTest::addRow("with an argument") << head + "Exec=/opt/kivo/kivo_customerapp --hidden\n" << false;
    // The closing quote is missing. The file could be read, so the answer is false and not
    // "unknown".
    QTest::addRow("broken quoting") << head + "Exec=\"/opt/kivo/kivo_customerapp\n" << false;
    QTest::addRow("no command") << head << false;
    // The right Exec stands under another group, while [Desktop Entry] itself has none. A reader
    // that ignored group headers would wrongly say true.
    QTest::addRow("command in another group")
        << "[Desktop Action x]\nExec=/opt/kivo/kivo_customerapp\n[Desktop Entry]\nType=Application\n"_ba << false;
    QTest::addRow("empty file") << QByteArray() << false;
}

void TestAutostartEntryXdg::isPresentReadsEntry()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);

    const auto entry = configured();
    // Written by hand and not through store(), so the reader is tested on forms that store() does
    // not produce.
    QVERIFY(writeFile(entry->filePath(), content));
    QCOMPARE(entry->isPresent(), std::optional<bool>(present));
}

void TestAutostartEntryXdg::storeReplacesForeignEntry()
{
    const auto entry = configured();
    // This entry is foreign twice over: it has another command, and it is hidden.
    QVERIFY(writeFile(entry->filePath(), "[Desktop Entry]\nExec=/old/place/kivo\nHidden=true\n"_ba));
    QCOMPARE(entry->isPresent(), std::optional<bool>(false));
    QVERIFY(entry->store());
    QCOMPARE(entry->isPresent(), std::optional<bool>(true));
    // The file is replaced as a whole and not edited. Had the old Hidden=true survived beside the
    // new command, the entry would still count as absent.
    QVERIFY(!readFile(entry->filePath()).contains("Hidden"));
}

void TestAutostartEntryXdg::removeDeletesOnlyOwnEntry_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no entry at all
    QTest::addColumn<bool>("deleted");

    QTest::addRow("own entry") << "[Desktop Entry]\nExec=/opt/kivo/kivo_customerapp\n"_ba << true;
    QTest::addRow("entry of another command") << "[Desktop Entry]\nExec=/elsewhere/kivo\n"_ba << false;
    // Deletion follows the same rule as isPresent(): a hidden entry does not count as present, so
    // the file stays even though its command matches.
    QTest::addRow("hidden own entry") << "[Desktop Entry]\nExec=/opt/kivo/kivo_customerapp\nHidden=true\n"_ba << false;
    QTest::addRow("no entry") << QByteArray() << false;
}

void TestAutostartEntryXdg::removeDeletesOnlyOwnEntry()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, deleted);

    const auto entry = configured();
    if (!content.isNull())
        QVERIFY(writeFile(entry->filePath(), content));

    // Success is expected in every row, also where there is nothing to delete: the call reports
    // whether the wanted state holds, not whether a file went away.
    QVERIFY(entry->remove());
    // The file should remain only if there was one and it was not ours. For the foreign entry this
    // is true && true, for "no entry" it is false at once.
    QCOMPARE(QFile::exists(entry->filePath()), !content.isNull() && !deleted);
    // A file that is spared must also keep its content byte for byte.
    if (!deleted && !content.isNull())
        QCOMPARE(readFile(entry->filePath()), content);
    QCOMPARE(entry->isPresent(), std::optional<bool>(false));
}

void TestAutostartEntryXdg::reportsFailures()
{
    const auto entry = configured();

    // Each failure is reported with what failed.
    const auto expectWarning = [](const char *pattern) {
        // Registers one expected message. The test fails if it does not arrive, so each call below
        // demands exactly one warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString::fromLatin1(pattern)));
    };

    // Something that cannot be read or replaced stands where the entry belongs.
    QVERIFY(QDir().mkpath(entry->filePath()));
    // The three warnings belong to the three calls below, in order. The last comes from remove(),
    // which has to read the entry first and so reports under the name isPresent().
    expectWarning("^isPresent\\(\\): Cannot read .*kivo-customer-display\\.desktop: ");
    expectWarning("^store\\(\\): Cannot write .*kivo-customer-display\\.desktop: ");
    expectWarning("^isPresent\\(\\): Cannot read ");
    QCOMPARE(entry->isPresent(), std::nullopt);
    QVERIFY(!entry->store());
    QVERIFY(!entry->remove());
    // rmdir() deletes only an empty folder, so this also shows that the failed store() put nothing
    // inside. The same holds for the autostart folder below, where a leftover temporary file would
    // make it fail.
    QVERIFY(QDir().rmdir(entry->filePath()));

    // The autostart folder cannot be created.
    const QString folder = QFileInfo(entry->filePath()).absolutePath();
    QVERIFY(QDir().rmdir(folder));
    // A plain file now has the folder's name, so the folder can be neither used nor created.
    QVERIFY(writeFile(folder, "not a folder"_ba));
    expectWarning("^store\\(\\): Cannot create .*/config/autostart$");
    QVERIFY(!entry->store());

    // Without a name there is no entry to speak of.
    XdgAutostartEntry unnamed;
    // No file name can be derived from an empty name, so even isPresent() has no answer to give.
    unnamed.configure(QString(), executable);
    expectWarning("^isPresent\\(\\): No application name");
    expectWarning("^store\\(\\): No application name");
    QCOMPARE(unnamed.isPresent(), std::nullopt);
    QVERIFY(!unnamed.store());
}

void TestAutostartEntryXdg::reportsUnreadableEntry()
{
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    const auto entry = configured();
    QVERIFY(entry->store());
    // The entry exists but cannot be read. Whether it is ours is then unknown, so isPresent()
    // gives no value and remove() must leave the file alone.
    QVERIFY(QFile::setPermissions(entry->filePath(), QFileDevice::WriteOwner));
    QCOMPARE(entry->isPresent(), std::nullopt);
    QVERIFY(!entry->remove());
    QVERIFY(QFile::exists(entry->filePath()));

    // A folder the entry cannot be deleted from.
    QVERIFY(QFile::setPermissions(entry->filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QString folder = QFileInfo(entry->filePath()).absolutePath();
    // The entry can still be read through the folder, but creating, renaming and deleting files
    // need write permission on the folder itself. Both calls below therefore fail.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QVERIFY(!entry->remove());
    QVERIFY(!entry->store());
    // Restored for the check below and also for cleanup(), which could not empty the temporary
    // directory otherwise.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The failed store() must have left the old entry whole.
    QCOMPARE(entry->isPresent(), std::optional<bool>(true));
}

void TestAutostartEntryXdg::replacesLinkAtEntry_data()
{
    QTest::addColumn<QByteArray>("targetContent"); // null: the link dangles

    QTest::addRow("link to a foreign file") << "root:x:0:0:root:/root:/bin/sh\n"_ba;
    // Following this link would find a matching entry and answer true. The expected false shows
    // that the link itself is judged.
    QTest::addRow("link to a file holding the entry") << ownEntry;
    // Writing through this link would create the target, which the test notices because the target
    // must still be missing afterwards.
    QTest::addRow("dangling link") << QByteArray();
}

// A symbolic link where the entry belongs is never followed: it is not the
// entry, storing puts a file of our own in its place, and what it points to
// is neither written nor created nor deleted.
void TestAutostartEntryXdg::replacesLinkAtEntry()
{
    QFETCH(QByteArray, targetContent);

    const auto entry = configured();
    const QString target = m_home->filePath(u"elsewhere/passwd"_s);
    QVERIFY(QDir().mkpath(m_home->filePath(u"elsewhere"_s)));
    if (!targetContent.isNull())
        QVERIFY(writeFile(target, targetContent));
    QVERIFY(QDir().mkpath(QFileInfo(entry->filePath()).absolutePath()));
    QVERIFY(QFile::link(target, entry->filePath()));
    const auto targetUntouched = [&] {
        return targetContent.isNull() ? !QFileInfo::exists(target) : readFile(target) == targetContent;
    };
    // The pattern matches any warning with text in it: a link at the entry is an ordinary case,
    // handled without a message.
    QTest::failOnWarning(QRegularExpression(u"."_s));

    QCOMPARE(entry->isPresent(), std::optional<bool>(false));
    // Succeeds without deleting: the link is not our entry, so it has to be there still on the
    // next line.
    QVERIFY(entry->remove());
    QVERIFY(QFileInfo(entry->filePath()).isSymLink());

    QVERIFY(entry->store());
    const QFileInfo stored(entry->filePath());
    // Both checks are needed. isFile() follows links and would also be true for a link to a file;
    // isSymLink() looks at the name itself.
    QVERIFY(!stored.isSymLink());
    QVERIFY(stored.isFile());
    QVERIFY(targetUntouched());
    QCOMPARE(entry->isPresent(), std::optional<bool>(true));

    QVERIFY(entry->remove());
    // exists() follows links and is false for a dangling one too, so on its own it would not prove
    // that the name is free.
    QVERIFY(!QFileInfo(entry->filePath()).isSymLink());
    QVERIFY(!QFileInfo::exists(entry->filePath()));
    QVERIFY(targetUntouched());
}

void TestAutostartEntryXdg::refusesLinkedFolder_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<QByteArray>("entryInTarget"); // null: none

    QTest::addRow("link to an empty folder") << true << QByteArray();
    QTest::addRow("link to a folder holding the entry") << true << ownEntry;
    QTest::addRow("link to a folder holding another entry") << true << "[Desktop Entry]\nExec=/usr/bin/other\n"_ba;
    QTest::addRow("dangling link") << false << QByteArray();
}

// The autostart folder is ours to write in only when it is a folder: a
// symbolic link in its place is refused, one line for each refusal, and
// nothing behind it is written, created or deleted.
void TestAutostartEntryXdg::refusesLinkedFolder()
{
    QFETCH(bool, targetExists);
    QFETCH(QByteArray, entryInTarget);

    const auto entry = configured();
    const QString folder = QFileInfo(entry->filePath()).absolutePath();
    const QString target = m_home->filePath(u"elsewhere"_s);
    if (targetExists)
        QVERIFY(QDir().mkpath(target));
    if (!entryInTarget.isNull())
        QVERIFY(writeFile(target + u'/' + entryFileName, entryInTarget));
    // Only the parent is made. A real autostart folder would take the place where the link has to
    // go.
    QVERIFY(QDir().mkpath(m_home->filePath(u"config"_s)));
    QVERIFY(QFile::link(target, folder));
    // Taken before the calls and compared afterwards, so any file added to or deleted from the
    // target shows up. For the dangling link the list is empty.
    const QStringList targetFiles = QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Any warning fails the test unless an ignoreMessage() call has announced it. Each call
    // announces one, so a refusal reported twice fails as well.
    QTest::failOnWarning(QRegularExpression(u"."_s));
    const QRegularExpression refusal(u"^(isPresent|store)\\(\\): Not following the symbolic link .*/config/autostart$"_s);
    QTest::ignoreMessage(QtWarningMsg, refusal);
    // No value, unlike the plain false for a link at the entry itself: with the folder refused,
    // nothing can be said about what it holds.
    QCOMPARE(entry->isPresent(), std::nullopt);
    QTest::ignoreMessage(QtWarningMsg, refusal);
    QVERIFY(!entry->store());
    QTest::ignoreMessage(QtWarningMsg, refusal);
    QVERIFY(!entry->remove());

    QVERIFY(QFileInfo(folder).isSymLink());
    // For the dangling link this checks that the missing target was not created.
    QCOMPARE(QFileInfo::exists(target), targetExists);
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), targetFiles);
    if (!entryInTarget.isNull())
        QCOMPARE(readFile(target + u'/' + entryFileName), entryInTarget);
}


void TestAutostartEntryXdg::writeRemovesLeftoverTemporaryFiles_data()
{
    QTest::addColumn<bool>("store"); // else remove
    QTest::addColumn<QString>("name");
    QTest::addColumn<FolderItem>("item");
    QTest::addColumn<bool>("removed");

    // What a write killed before its rename leaves: named by the display.
    QTest::addRow("leftover, at store") << true << u".kivo-customer-display.desktop.1k3x9zq"_s << FolderItem::file << true;
    QTest::addRow("leftover, at remove") << false << u".kivo-customer-display.desktop.0"_s << FolderItem::file << true;
    // A write of the display still running holds its file.
    QTest::addRow("file of a running write")
        << true << u".kivo-customer-display.desktop.5d"_s << FolderItem::lockedFile << false;
    // Not made by the display: other programs' names and other kinds of file.
    QTest::addRow("another program's temporary file")
        << true << u"kivo-customer-display.desktop.AbC123"_s << FolderItem::file << false;
    QTest::addRow("capitals in the suffix") << true << u".kivo-customer-display.desktop.Tmp"_s << FolderItem::file << false;
    QTest::addRow("suffix longer than ours")
        << true << u".kivo-customer-display.desktop.12345678"_s << FolderItem::file << false;
    QTest::addRow("suffix with a dot") << true << u".kivo-customer-display.desktop.1.2"_s << FolderItem::file << false;
    QTest::addRow("another entry's name") << false << u".other-app.desktop.1k3x9zq"_s << FolderItem::file << false;
    // The name fits in this row and the next, but only regular files are cleaned up, so neither
    // the link nor the folder is touched.
    QTest::addRow("link named like ours") << true << u".kivo-customer-display.desktop.9z"_s << FolderItem::link << false;
    QTest::addRow("folder named like ours")
        << false << u".kivo-customer-display.desktop.9y"_s << FolderItem::folder << false;
}

// A write of the entry removes the temporary files that an earlier write,
// killed before its rename, left in the folder, and nothing else.
void TestAutostartEntryXdg::writeRemovesLeftoverTemporaryFiles()
{
    QFETCH(bool, store);
    QFETCH(QString, name);
    QFETCH(FolderItem, item);
    QFETCH(bool, removed);

    const auto entry = configured();
    const QString folder = QFileInfo(entry->filePath()).absolutePath();
    const QString path = folder + u'/' + name;
    const QString target = m_home->filePath(u"notes.txt"_s);
    const QByteArray cutShort = "[Desktop Entry]\nType=Appl"_ba;
    QVERIFY(writeFile(target, cutShort));
    // An entry of our own is in place beforehand, so that remove() has something to delete and
    // does not stop early.
    QVERIFY(writeFile(entry->filePath(), ownEntry));
    int held = -1;
    // A failed check returns from the function at once, so the descriptor is closed by a guard.
    // Closing it also gives up the lock; -1 means that none was opened.
    const auto release = qScopeGuard([&held] {
        if (held >= 0)
            ::close(held);
    });
    switch (item) {
    case FolderItem::file:
        QVERIFY(writeFile(path, cutShort));
        break;
    case FolderItem::lockedFile:
        QVERIFY(writeFile(path, cutShort));
        held = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // The lock belongs to this one opening of the file, so another opening meets it even
        // within the same process. That lets the test play the running write itself. LOCK_NB makes
        // a conflict fail at once instead of hanging the test.
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        break;
    case FolderItem::link:
        QVERIFY(QFile::link(target, path));
        break;
    case FolderItem::folder:
        QVERIFY(QDir().mkpath(path));
        break;
    }

    QVERIFY(store ? entry->store() : entry->remove());
    // exists() alone would call a dangling link gone, so the name is also checked for being a
    // link.
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), removed);
    // In the link row this is the file behind the link, which must survive the clean-up unchanged.
    QCOMPARE(readFile(target), cutShort);
    // The write's own temporary file is gone too: what remains is the entry
    // (when stored) and what was not ours.
    QStringList expected;
    if (store)
        expected.append(entryFileName);
    if (!removed)
        expected.append(name);
    // Both lists are sorted in the same way, so the order in which QDir lists the folder plays no
    // part.
    expected.sort();
    // The filters also bring in hidden names, folders and special files, so that nothing left in
    // the folder escapes the comparison.
    QStringList found = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    found.sort();
    QCOMPARE(found, expected);
}

// Supplies main() with a QCoreApplication, so the tests need no graphical display.
QTEST_GUILESS_MAIN(TestAutostartEntryXdg)
#include "tst_autostart_entry_xdg.moc"
