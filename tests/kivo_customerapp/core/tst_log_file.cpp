/*
 * The log file is tested against real files in a temporary folder that is new for each run of a
 * test. The tests open a LogFile on a path, write lines with a given time, then flush or destroy
 * it before linesOf() reads the result back. They cover the form of a line, appending across
 * starts, rotation, two writers on one file, a folder that cannot be made, and the copying of Qt's
 * messages while a file is installed.
 */
#include "kivo_customerapp/core/log_file.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The category name is expected in front of the copied message, so the text here and in the last
// test belong together.
Q_LOGGING_CATEGORY(lcTestSource, "TestSource")

QByteArrayList linesOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened counts as having no lines, so the callers' checks of the line
    // count fail.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that ends in a newline splits into one empty part too many: "a\nb\n" gives three. Only
    // that last part is dropped, so an unfinished last line and empty lines in between still
    // count.
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row, so no test sees files of
    // another.
    void init();
    void fileLineCarriesTimeAndOffset_data();
    void fileLineCarriesTimeAndOffset();
    void appendsLinesInOrder();
    void rotationKeepsItsBound();
    void twoWritersNeverCutEachOthersLines();
    void anUnwritableFolderIsSaid();
    void copiesEveryMessageOnceInstalled();

private:
    // Held by pointer so that init() can replace it; destroying the earlier object removes its
    // folder.
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestLogFile::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void TestLogFile::fileLineCarriesTimeAndOffset_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QByteArray>("line");
    const QDate date(2026, 12, 18);
    const QTime time(9, 41, 7, 215);
    // The offset is in seconds: 3600 is +01:00, and -19800 below is -05:30, five and a half hours.
    QTest::addRow("an hour east") << QDateTime(date, time, QTimeZone(3600))
                                  << QByteArray("2026-12-18T09:41:07.215+01:00 main: x");
    QTest::addRow("five and a half hours west") << QDateTime(date, time, QTimeZone(-19800))
                                                << QByteArray("2026-12-18T09:41:07.215-05:30 main: x");
    // UTC is written as Z, not as +00:00.
    QTest::addRow("UTC") << QDateTime(date, time, QTimeZone::utc()) << QByteArray("2026-12-18T09:41:07.215Z main: x");
}

void TestLogFile::fileLineCarriesTimeAndOffset()
{
    QFETCH(QDateTime, time);
    QFETCH(QByteArray, line);
    // The line end is part of what fileLine() returns.
    QCOMPARE(LogFile::fileLine(time, u"main: x"), line + '\n');
}

void TestLogFile::appendsLinesInOrder()
{
    // Two folder levels are absent, so open() has to make the whole path.
    const QString path = m_folder->filePath(u"new folder/logs/display.log"_s);
    {
        QFile earlier(m_folder->filePath(u"new folder"_s));
        QVERIFY(!earlier.exists()); // the folder is made
    }
    QString error;
    std::unique_ptr<LogFile> file = LogFile::open(path, &error);
    QVERIFY2(file, qPrintable(error));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 1000; ++i)
        file->write(now, u"main: line %1"_s.arg(i));
    // The file is still open for writing here; without the flush, waiting lines would not be seen
    // by the second handle that reads it.
    file->flush();
    const QByteArrayList lines = linesOf(path);
    QCOMPARE(lines.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        QVERIFY(lines.at(i).endsWith(QByteArray(" main: line " + QByteArray::number(i))));

    // A new start appends.
    file.reset();
    file = LogFile::open(path, &error);
    QVERIFY(file);
    file->write(now, u"main: next start");
    file.reset(); // writes what waits
    // The 1000 lines of the first start are still there, plus the new one.
    QCOMPARE(linesOf(path).size(), 1001);
    QVERIFY(linesOf(path).constLast().endsWith(" main: next start"));
}

// A display that runs for months keeps a few small files, the newest lines
// in the file named first.
void TestLogFile::rotationKeepsItsBound()
{
    const QString path = m_folder->filePath(u"display.log"_s);
    LogFile::Limits limits;
    // With its time stamp a line below takes 53 or 58 bytes, depending on whether the offset is Z
    // or has digits. So at most 18 lines fit in a file, and 500 lines force many rotations.
    limits.fileBytes = 1000;
    limits.keptFiles = 3;
    QString error;
    std::unique_ptr<LogFile> file = LogFile::open(path, &error, limits);
    QVERIFY2(file, qPrintable(error));
    const QDateTime now = QDateTime::currentDateTime();
    constexpr int count = 500;
    for (int i = 0; i < count; ++i)
        file->write(now, u"ServerAppManager: line %1"_s.arg(i, 4, 10, QChar(u'0')));
    file.reset();

    const QStringList kept = QDir(m_folder->path()).entryList(QDir::Files, QDir::Name);
    // The limit of three counts the current file as well, which leaves two numbered ones. By name,
    // the digits sort before the "l" of "log".
    QCOMPARE(kept, (QStringList{u"display.1.log"_s, u"display.2.log"_s, u"display.log"_s}));
    for (const QString &name : kept)
        QVERIFY2(QFileInfo(m_folder->filePath(name)).size() <= limits.fileBytes, qPrintable(name));
    // Oldest to newest without a gap, ending with the last line written.
    const QByteArrayList lines = linesOf(m_folder->filePath(u"display.2.log"_s))
        + linesOf(m_folder->filePath(u"display.1.log"_s)) + linesOf(path);
    // More than one file can hold, so the check below does cross a boundary between files.
    QVERIFY(lines.size() > 20);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Counted back from the last line written: with 51 lines kept, the first must be 500 - 51
        // = 449 and the last 499. A lost, doubled or swapped line shifts the numbers and fails.
        const QByteArray expected = " line " + QByteArray::number(count - lines.size() + i).rightJustified(4, '0');
        QVERIFY2(lines.at(i).endsWith(expected), lines.at(i).constData());
    }
}

// A later start logs into the running display's file while the display
// writes to it: every line of both arrives whole.
void TestLogFile::twoWritersNeverCutEachOthersLines()
{
    const QString path = m_folder->filePath(u"display.log"_s);
    QString error;
    std::unique_ptr<LogFile> display = LogFile::open(path, &error);
    QVERIFY2(display, qPrintable(error));
    // A second object on the same path, opened while the first is still in use, plays the later
    // start.
    std::unique_ptr<LogFile> laterStart = LogFile::open(path, &error);
    QVERIFY2(laterStart, qPrintable(error));
    const QDateTime now = QDateTime::currentDateTime();
    constexpr int count = 2000;
    for (int i = 0; i < count; ++i) {
        display->write(now, u"ServerAppManager: _setupConnection(): Received message from server: %1"_s.arg(i));
        laterStart->write(now, u"main: %1"_s.arg(i));
    }
    display.reset();
    laterStart.reset();

    // Anchored at both ends, so that a line cut short, or with a piece of another in it, does not
    // match.
    const QRegularExpression whole(u"^\\S+ (ServerAppManager: _setupConnection\\(\\): Received message from server|main): \\d+$"_s);
    const QByteArrayList lines = linesOf(path);
    // Only the current file is read, so all 4000 lines have to fit within the default limits
    // without a rotation.
    QCOMPARE(lines.size(), 2 * count);
    for (const QByteArray &line : lines)
        QVERIFY2(whole.match(QString::fromUtf8(line)).hasMatch(), line.constData());
}

void TestLogFile::anUnwritableFolderIsSaid()
{
    // A plain file where the folder would be.
    QFile blocker(m_folder->filePath(u"logs"_s));
    // Opening for writing creates the file, which then holds the name that open() needs for the
    // folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    const std::unique_ptr<LogFile> file = LogFile::open(m_folder->filePath(u"logs/display.log"_s), &error);
    QVERIFY(!file);
    QVERIFY2(error.startsWith(u"cannot make the folder "_s), qPrintable(error));
}

void TestLogFile::copiesEveryMessageOnceInstalled()
{
    const QString path = m_folder->filePath(u"display.log"_s);
    QString error;
    std::unique_ptr<LogFile> file = LogFile::open(path, &error);
    QVERIFY2(file, qPrintable(error));
    // The category part is left out for the default category, which is why the plain qWarning()
    // below is expected as " two" alone.
    qSetMessagePattern(u"%{if-category}%{category}: %{endif}%{message}"_s);
    qCWarning(lcTestSource) << "before";
    installLogFile(file.get());
    qCWarning(lcTestSource).noquote() << "_connect(): one";
    qWarning("two");
    // Taken out before the file is destroyed, since installLogFile() was given a bare pointer
    // while the unique_ptr keeps the ownership.
    installLogFile(nullptr);
    qCWarning(lcTestSource) << "after";
    file->flush();

    const QByteArrayList lines = linesOf(path);
    // Neither "before" nor "after" is copied: only what is logged between the two installLogFile()
    // calls.
    QCOMPARE(lines.size(), 2);
    const QRegularExpression stamp(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "_s);
    QVERIFY2(stamp.match(QString::fromUtf8(lines.at(0))).hasMatch(), lines.at(0).constData());
    QVERIFY2(lines.at(0).endsWith(" TestSource: _connect(): one"), lines.at(0).constData());
    QVERIFY2(lines.at(1).endsWith(" two"), lines.at(1).constData());
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_log_file.moc"
