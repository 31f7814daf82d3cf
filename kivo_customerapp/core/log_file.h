#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <chrono>
#include <memory>

// The log's copy in a file, for the technician who comes when something went
// wrong: each line stamped with the local time and its offset from UTC, then
// the line as it goes to the debugger output or standard error. A thread of
// its own writes the file, so that the screen never waits for the disk. The
// file is bounded: once it would grow past fileBytes it becomes
// "<name>.1<ext>" (the older ones move up a number), and at most keptFiles
// files are kept in all.
class LogFile
{
public:
    struct Limits
    {
        qint64 fileBytes = 1024 * 1024;
        int keptFiles = 5;
        // Lines waiting for the writer; beyond this they are counted and
        // dropped (the disk is stuck or far too slow), and the count is
        // written once there is room again.
        qsizetype queuedBytes = 1024 * 1024;
    };

    // Opens (appends to) the file at `path`, making its folder when missing.
    // Null when it cannot be written; `error` then says why.
    static std::unique_ptr<LogFile> open(const QString &path, QString *error, Limits limits);
    static std::unique_ptr<LogFile> open(const QString &path, QString *error) { return open(path, error, {}); }
    // Writes what is still waiting, then closes the file.
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QString path() const;
    // Queues one line; returns at once. Safe from any thread.
    void write(const QDateTime &time, QStringView line);
    // Waits until every line queued so far is in the file (tests, the end
    // of the program).
    void flush();
    // The same, waiting at most `wait`; false when lines are still waiting.
    bool flush(std::chrono::milliseconds wait);

    // "2026-12-18T09:41:07.215+01:00 ServerAppManager: ..."
    static QByteArray fileLine(const QDateTime &time, QStringView line);

private:
    struct Writer;
    explicit LogFile(std::unique_ptr<Writer> writer);
    std::unique_ptr<Writer> m_writer;
};

// Where the log file goes when the command line names none: on Windows
// "%LOCALAPPDATA%\<product name>\logs\display.log"; elsewhere the journal or
// the terminal keeps the log, and there is no file unless asked for (empty).
QString defaultLogFilePath(const QString &productName);

// From now on every message of the program also goes to `file`, formatted as
// the message pattern gives it; Qt's own handler (the debugger output or
// standard error) keeps getting them too. Null stops it. The file must
// outlive its installation. From the first call on, also with null, every
// message, Qt's and its plugins' included, is one line without control
// characters and within logLineLimit, in the file and in Qt's handler.
void installLogFile(LogFile *file);
// Waits, at most `wait`, until every line logged so far is in the installed
// file, if there is one: for an end that may come before the program's own
// (Windows may end the process soon after it says the session ends).
void flushInstalledLogFile(std::chrono::milliseconds wait);
