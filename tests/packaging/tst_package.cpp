/*
 * Unpacks a built Debian package into a temporary folder and checks its control fields, its
 * installed files and the program in it. initTestCase() runs first and fills m_root; when it skips
 * or fails, Qt Test runs none of the other tests, so they can take the unpacked tree for granted.
 * Outside tools are started through run(), which reports a missing program, a timeout and a crash
 * in one Run value. The control fields come from the package file itself, the rest from the
 * unpacked tree.
 */
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The build has to define these macros as string literals, because QStringLiteral works on
// literals alone.
const QString package = QStringLiteral(KIVO_PACKAGE_PATH);
const QString appId = QStringLiteral(KIVO_APP_ID);
// The path after installation, compared with the desktop entry but never started: the tests run
// the unpacked copy instead.
const QString installedExecutable = u"/usr/bin/kivo-customer-display"_s;

struct Run
{
    bool started = false;
    // Stays -1 when the program didn't start, ran out of time or crashed, so a comparison with 0
    // catches those cases too.
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

// Blocks until the program ends or a time limit passes. Failures are reported in the result and
// not by a failed check, so each caller can word its own message.
Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    // Validators may complain on either stream; merged, their words reach the failure message
    // wherever they were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    result.started = process.waitForStarted(10000);
    // After a crash exitCode() means nothing, hence the check for a normal exit. A program still
    // running after 60 seconds is killed when `process` is destroyed on return.
    if (result.started && process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

} // namespace

// The Debian package, unpacked as dpkg would install it: its files, their
// checks by the desktop's own validators, and the program inside it.
class TestPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void control_data();
    void control();
    void files_data();
    void files();
    void desktopEntryAndMetainfoValidate_data();
    void desktopEntryAndMetainfoValidate();
    void desktopEntryStartsTheInstalledProgram();
    void manPageDescribesTheOptions();
    void manPageDescribesWhatLiesOutside_data();
    void manPageDescribesWhatLiesOutside();
    void unpackedProgramAnswersVersion();

private:
    // Removes the unpacked tree when the test object is destroyed, so no test has to clean up.
    QTemporaryDir m_root;
};

void TestPackage::initTestCase()
{
    // Being set is enough, whatever the value: KIVO_REQUIRE_PACKAGE=0 also turns the skips below
    // into failures.
    const bool required = qEnvironmentVariableIsSet("KIVO_REQUIRE_PACKAGE");
    const QFileInfo info(package);
    if (!info.exists()) {
        if (required)
            QFAIL(qPrintable(u"No package at %1; make it with `cpack` in the build folder"_s.arg(package)));
        QSKIP(qPrintable(u"No package at %1: run `cpack` in the build folder (scripts/test does) to test it"_s
                             .arg(package)));
    }
    // A package older than the program would test yesterday's build.
    const QFileInfo executable(QStringLiteral(KIVO_BUILT_EXECUTABLE));
    // Without a built executable there is nothing to compare, and the package is taken as it is.
    // With a package from 12:00 and a program from 12:05 the test stops here; equal times pass.
    if (executable.exists() && info.lastModified() < executable.lastModified()) {
        const QString message = u"The package %1 is older than the program built; run `cpack` again"_s.arg(package);
        if (required)
            QFAIL(qPrintable(message));
        QSKIP(qPrintable(message));
    }
    QVERIFY(m_root.isValid());
    // Option -x writes out the packaged files alone and runs no maintainer scripts, so no root
    // rights are needed. Control data isn't unpacked, which is why control() asks the package
    // itself.
    const Run unpack = run(u"dpkg-deb"_s, {u"-x"_s, package, m_root.path()});
    QVERIFY2(unpack.started, "dpkg-deb is missing (Debian package dpkg)");
    QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
}

void TestPackage::control_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // a part of the field's value

    QTest::addRow("name") << u"Package"_s << u"kivo-customer-display"_s;
    QTest::addRow("version") << u"Version"_s << QStringLiteral(KIVO_EXPECTED_VERSION);
    // Computed from the libraries the program links.
    QTest::addRow("depends on Qt Widgets") << u"Depends"_s << u"libqt6widgets6"_s;
    // Just the start of a package name, so a library version appended to it still matches.
    QTest::addRow("depends on the QR encoder") << u"Depends"_s << u"libqrcodegencpp"_s;
    // Any value with a mail address in angle brackets passes; the person isn't fixed here.
    QTest::addRow("maintainer") << u"Maintainer"_s << u"<"_s;
    QTest::addRow("description") << u"Description"_s << u"point-of-sale"_s;
}

void TestPackage::control()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // Asked for one field, dpkg-deb prints its value and a line break. A field that is absent
    // gives empty output, which then fails the search for `expected`.
    const Run fieldValue = run(u"dpkg-deb"_s, {u"--field"_s, package, field});
    QCOMPARE(fieldValue.exitCode, 0);
    const QString value = QString::fromUtf8(fieldValue.output);
    QVERIFY2(value.contains(expected), qPrintable(field + u": "_s + value));
}

void TestPackage::files_data()
{
    QTest::addColumn<QString>("path");
    // Paths have no leading slash, because QTemporaryDir::filePath() returns an empty string for
    // an absolute one.
    QTest::addRow("program") << u"usr/bin/kivo-customer-display"_s;
    QTest::addRow("desktop entry") << u"usr/share/applications/%1.desktop"_s.arg(appId);
    QTest::addRow("icon") << u"usr/share/icons/hicolor/scalable/apps/%1.svg"_s.arg(appId);
    QTest::addRow("metainfo") << u"usr/share/metainfo/%1.metainfo.xml"_s.arg(appId);
    QTest::addRow("man page") << u"usr/share/man/man1/kivo-customer-display.1.gz"_s;
    QTest::addRow("copyright") << u"usr/share/doc/kivo-customer-display/copyright"_s;
    QTest::addRow("changelog") << u"usr/share/doc/kivo-customer-display/changelog.gz"_s;
    // The man page points point-of-sale programmers to these.
    QTest::addRow("protocol") << u"usr/share/doc/kivo-customer-display/protocol.md.gz"_s;
    QTest::addRow("link") << u"usr/share/doc/kivo-customer-display/link.md.gz"_s;
    QTest::addRow("schema") << u"usr/share/doc/kivo-customer-display/customer-display-message.schema.json"_s;
}

void TestPackage::files()
{
    QFETCH(QString, path);
    const QFileInfo file(m_root.filePath(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    QVERIFY2(file.size() > 0, qPrintable(path));
    if (path.startsWith(u"usr/bin/"_s))
        QVERIFY(file.isExecutable());
}

void TestPackage::desktopEntryAndMetainfoValidate_data()
{
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("debianPackage");

    QTest::addRow("desktop entry") << u"desktop-file-validate"_s << QStringList()
                                   << u"usr/share/applications/%1.desktop"_s.arg(appId)
                                   << u"desktop-file-utils"_s;
    // Option --no-net keeps the validator from looking up the addresses in the file, so the result
    // doesn't depend on a network.
    QTest::addRow("metainfo") << u"appstreamcli"_s << QStringList{u"validate"_s, u"--no-net"_s}
                              << u"usr/share/metainfo/%1.metainfo.xml"_s.arg(appId) << u"appstream"_s;
}

void TestPackage::desktopEntryAndMetainfoValidate()
{
    QFETCH(QString, validator);
    QFETCH(QStringList, options);
    QFETCH(QString, path);
    QFETCH(QString, debianPackage);
    // The path is appended to this row's own copy of the options and so comes last: appstreamcli
    // validate --no-net, then the file.
    const Run check = run(validator, options << m_root.filePath(path));
    QVERIFY2(check.started, qPrintable(u"%1 is missing (Debian package %2)"_s.arg(validator, debianPackage)));
    QVERIFY2(check.exitCode == 0, check.output.constData());
}

void TestPackage::desktopEntryStartsTheInstalledProgram()
{
    QFile entry(m_root.filePath(u"usr/share/applications/%1.desktop"_s.arg(appId)));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    // Whole lines are compared, so an Exec line with an argument after the program, such as %U,
    // would not pass.
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
    QVERIFY(lines.contains(u"Exec="_s + installedExecutable));
    QVERIFY(lines.contains(u"Icon="_s + appId));
}

void TestPackage::manPageDescribesTheOptions()
{
    // Option -dc writes the page to standard output and leaves the compressed file in place for
    // the other tests.
    const Run page = run(u"gzip"_s, {u"-dc"_s, m_root.filePath(u"usr/share/man/man1/kivo-customer-display.1.gz"_s)});
    QCOMPARE(page.exitCode, 0);
    QVERIFY2(page.output.contains(".TH KIVO-CUSTOMER-DISPLAY \"1\""), page.output.left(400).constData());
    // The synopsis names the installed command, not the file that was built.
    QVERIFY2(page.output.contains(".SH SYNOPSIS\n.B kivo-customer-display\n"), page.output.left(400).constData());
    // The roff source spells a hyphen as \-, which takes two backslashes in C++. A page with a
    // plain "list-screens" would fail.
    for (const char *option : {"list\\-screens", "screen", "fullscreen", "version", "\\-\\-scale"})
        QVERIFY2(page.output.contains(option), option);
}

void TestPackage::manPageDescribesWhatLiesOutside_data()
{
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArrayList>("mentions"); // as the roff source spells them

    QTest::addRow("the link") << QByteArray("CONNECTION") << QByteArrayList{"127.0.0.1:4567"};
    QTest::addRow("exit status") << QByteArray("EXIT STATUS") << QByteArrayList{".B 0", ".B 1"};
    QTest::addRow("environment")
        << QByteArray("ENVIRONMENT")
        << QByteArrayList{"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "%{time", "QT_SCALE_FACTOR", "XDG_RUNTIME_DIR",
                          "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    QTest::addRow("files")
        << QByteArray("FILES")
        << QByteArrayList{"~/.config/autostart/kivo\\-customer\\-display.desktop",
                          "~/.cache/kivo\\-customer\\-display/pictures/",
                          "$XDG_RUNTIME_DIR/kivo_customar_app_pipe_id", "kivo_customar_app_pipe_id.lock"};
    QTest::addRow("see also")
        << QByteArray("SEE ALSO") << QByteArrayList{"/usr/share/doc/kivo\\-customer\\-display/protocol.md.gz"};
}

// Each section is there once and names what it is about, between its own
// heading and the next one.
void TestPackage::manPageDescribesWhatLiesOutside()
{
    QFETCH(QByteArray, section);
    QFETCH(QByteArrayList, mentions);
    const Run page = run(u"gzip"_s, {u"-dc"_s, m_root.filePath(u"usr/share/man/man1/kivo-customer-display.1.gz"_s)});
    QCOMPARE(page.exitCode, 0);
    // A heading of several words is quoted.
    QByteArray heading = ".SH \"" + section + "\"\n";
    // Falls back to the bare form: EXIT STATUS is found as .SH "EXIT STATUS", FILES as .SH FILES.
    if (!page.output.contains(heading))
        heading = ".SH " + section + '\n';
    const qsizetype start = page.output.indexOf(heading);
    QVERIFY2(start >= 0, section.constData());
    QCOMPARE(page.output.indexOf(heading, start + 1), -1);
    const qsizetype end = page.output.indexOf("\n.SH ", start + heading.size());
    // The last section has no heading after it; `end` is then -1, and a length of -1 makes mid()
    // take the rest of the page.
    const QByteArray text = page.output.mid(start, end < 0 ? -1 : end - start);
    for (const QByteArray &mention : mentions)
        QVERIFY2(text.contains(mention), mention.constData());
}

void TestPackage::unpackedProgramAnswersVersion()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a program that links Qt Widgets start on a machine without a
    // display.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    const Run version = run(m_root.filePath(u"usr/bin/kivo-customer-display"_s), {u"--version"_s}, environment);
    QVERIFY(version.started);
    QCOMPARE(version.exitCode, 0);
    // Both streams are in this output, so a single warning printed beside the version makes the
    // test fail.
    QCOMPARE(version.output, QByteArray("kivo-customer-display " KIVO_EXPECTED_VERSION "\n"));
}

// A QCoreApplication without a GUI is enough here, since the tests just start processes and read
// files.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
