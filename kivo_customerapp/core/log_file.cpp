#include "kivo_customerapp/core/log_file.h"

#include "kivo_customerapp/core/log_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A file that each write appends to as one piece, also while another process
// appends to it: a later start logs into the running display's file (its
// refused options, its hand-over), and lines must never overwrite or cut
// each other. On Windows (where Qt's append mode writes at an offset of its
// own) each line is written at the end while holding a lock that every
// writer of the file takes; elsewhere every write() of a file opened with
// O_APPEND appends as one piece, and the file is unbuffered so that each
// line is one write().
class AppendingFile
{
public:
    explicit AppendingFile(QString path)
        : m_path(std::move(path))
    {
    }
    ~AppendingFile() { close(); }
    AppendingFile(const AppendingFile &) = delete;
    AppendingFile &operator=(const AppendingFile &) = delete;

    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

    bool open()
    {
#ifdef Q_OS_WIN
        // Others may read it, append too, and rename it when it is full.
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(m_path).utf16()),
                               GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE) {
            m_error = qt_error_string(int(GetLastError()));
            return false;
        }
        return true;
#else
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            m_error = m_file.errorString();
            return false;
        }
        return true;
#endif
    }

    bool isOpen() const
    {
#ifdef Q_OS_WIN
        return m_handle != INVALID_HANDLE_VALUE;
#else
        return m_file.isOpen();
#endif
    }

    void close()
    {
#ifdef Q_OS_WIN
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE));
#else
        m_file.close();
#endif
    }

    // The size of the file at its path now, whoever wrote it.
    qint64 size() const { return QFileInfo(m_path).size(); }

    bool append(const QByteArray &bytes)
    {
#ifdef Q_OS_WIN
        // One byte far beyond any log's end stands for the whole file: the
        // lock never keeps a reader from the lines.
        OVERLAPPED region{};
        region.OffsetHigh = 0x40000000;
        if (!LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region))
            return false;
        DWORD written = 0;
        const LARGE_INTEGER none{};
        const bool appended = SetFilePointerEx(m_handle, none, nullptr, FILE_END)
            && WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr)
            && written == DWORD(bytes.size());
        UnlockFileEx(m_handle, 0, 1, 0, &region);
        return appended;
#else
        return m_file.write(bytes) == bytes.size();
#endif
    }

private:
    QString m_path;
    QString m_error;
#ifdef Q_OS_WIN
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    QFile m_file;
#endif
};

} // namespace

struct LogFile::Writer
{
    Writer(std::unique_ptr<AppendingFile> file, Limits limits)
        : limits(limits)
        , file(std::move(file))
        , size(this->file->size())
        , thread([this] { run(); })
    {
    }

    ~Writer()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void queue(QByteArray line)
    {
        {
            const std::lock_guard lock(mutex);
            if (queuedBytes + line.size() > limits.queuedBytes) {
                ++dropped;
                return;
            }
            if (dropped > 0) {
                QByteArray note = "(" + QByteArray::number(dropped) + " lines left out: the log file could not keep up)\n";
                queuedBytes += note.size();
                lines.push_back(std::move(note));
                dropped = 0;
            }
            queuedBytes += line.size();
            lines.push_back(std::move(line));
            ++queued;
        }
        wake.notify_all();
    }

    void flush()
    {
        std::unique_lock lock(mutex);
        const quint64 target = queued;
        done.wait(lock, [&] { return written >= target || stopping; });
    }

    bool flush(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex);
        const quint64 target = queued;
        return done.wait_for(lock, wait, [&] { return written >= target || stopping; });
    }

    // The writer thread: takes what is queued and writes it, outside the lock.
    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stopping || !lines.empty(); });
            if (lines.empty() && stopping)
                return;
            std::deque<QByteArray> batch;
            batch.swap(lines);
            const quint64 batchEnd = queued;
            queuedBytes = 0;
            lock.unlock();
            for (const QByteArray &line : batch)
                append(line);
            lock.lock();
            written = batchEnd;
            done.notify_all();
        }
    }

    void append(const QByteArray &line)
    {
        // Another process may have written to it, or rotated it, meanwhile.
        if (size > 0 && size + line.size() > limits.fileBytes) {
            size = file->size();
            if (size > 0 && size + line.size() > limits.fileBytes)
                rotate();
        }
        if (file->isOpen() && file->append(line))
            size += line.size();
    }

    // display.log -> display.1.log -> display.2.log ...; the oldest goes.
    void rotate()
    {
        const QString path = file->path();
        file->close();
        const QFileInfo info(path);
        const auto numbered = [&info](int number) {
            return info.dir().filePath(u"%1.%2%3"_s.arg(info.completeBaseName()).arg(number).arg(
                info.suffix().isEmpty() ? QString() : u'.' + info.suffix()));
        };
        QFile::remove(numbered(limits.keptFiles - 1));
        for (int number = limits.keptFiles - 2; number >= 1; --number)
            QFile::rename(numbered(number), numbered(number + 1));
        if (limits.keptFiles > 1)
            QFile::rename(path, numbered(1));
        else
            QFile::remove(path);
        file->open();
        size = file->size();
    }

    const Limits limits;
    std::unique_ptr<AppendingFile> file; // the writer thread's alone once it runs
    qint64 size = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<QByteArray> lines;
    qsizetype queuedBytes = 0;
    quint64 queued = 0;
    quint64 written = 0;
    quint64 dropped = 0;
    bool stopping = false;

    std::thread thread; // last: starts once the rest is ready
};

LogFile::LogFile(std::unique_ptr<Writer> writer)
    : m_writer(std::move(writer))
{
}

namespace {

std::mutex installedMutex;
LogFile *installed = nullptr;
QtMessageHandler qtHandler = nullptr;

// Every message passes here, Qt's own too: those name what they found in
// the environment (a runtime folder, a platform's name, a server's answer)
// as it is, so each becomes one line without control characters, cut at
// the line limit, like the program's own.
void writeLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString safe = logText(message, logLineLimit);
    if (qtHandler)
        qtHandler(type, context, safe);
    const QString line = qFormatLogMessage(type, context, safe);
    const std::lock_guard lock(installedMutex);
    if (installed)
        installed->write(QDateTime::currentDateTime(), line);
}

} // namespace

std::unique_ptr<LogFile> LogFile::open(const QString &path, QString *error, Limits limits)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        if (error)
            *error = u"cannot make the folder %1"_s.arg(QDir::toNativeSeparators(info.absolutePath()));
        return nullptr;
    }
    auto file = std::make_unique<AppendingFile>(path);
    if (!file->open()) {
        if (error)
            *error = file->errorString();
        return nullptr;
    }
    limits.keptFiles = std::max(1, limits.keptFiles);
    return std::unique_ptr<LogFile>(new LogFile(std::make_unique<Writer>(std::move(file), limits)));
}

LogFile::~LogFile()
{
    {
        const std::lock_guard lock(installedMutex);
        if (installed == this)
            installed = nullptr;
    }
    m_writer.reset();
}

QString LogFile::path() const
{
    return m_writer->file->path();
}

void LogFile::write(const QDateTime &time, QStringView line)
{
    m_writer->queue(fileLine(time, line));
}

void LogFile::flush()
{
    m_writer->flush();
}

bool LogFile::flush(std::chrono::milliseconds wait)
{
    return m_writer->flush(wait);
}

QByteArray LogFile::fileLine(const QDateTime &time, QStringView line)
{
    // The offset always ("Z" for UTC): a technician compares files from PCs
    // in other zones, and the clock changes twice a year.
    const QDateTime local = time.toOffsetFromUtc(time.offsetFromUtc());
    return local.toString(Qt::ISODateWithMs).toUtf8() + ' ' + line.toUtf8() + '\n';
}

QString defaultLogFilePath(const QString &productName)
{
#ifdef Q_OS_WIN
    // %LOCALAPPDATA%: the user's own, not roamed to other PCs.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (local.isEmpty() || productName.isEmpty())
        return {};
    return QDir(QDir::fromNativeSeparators(local)).filePath(productName + u"/logs/display.log"_s);
#else
    Q_UNUSED(productName);
    return {};
#endif
}

void installLogFile(LogFile *file)
{
    const std::lock_guard lock(installedMutex);
    installed = file;
    if (!qtHandler)
        qtHandler = qInstallMessageHandler(writeLine);
}

void flushInstalledLogFile(std::chrono::milliseconds wait)
{
    // Not under the lock: a line the writer logs meanwhile must not wait for
    // this flush. Only main() installs and removes the file.
    LogFile *file = nullptr;
    {
        const std::lock_guard lock(installedMutex);
        file = installed;
    }
    if (file)
        file->flush(wait);
}
