/*
 * Diverts Qt's process-wide message handler to a static function, which reaches the live capture
 * through a file-level pointer because a plain function pointer carries no object. Matching lines
 * are stored twice, as text and with their time, and others are handed on. Queries take the same
 * mutex as the handler, so tests may read while other threads log.
 */
#include "tests/support/log_capture.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Guards the current capture and everything it holds: the handler runs on
// whichever thread logs.
QMutex captureMutex;
LogCapture *currentCapture = nullptr;

} // namespace

LogCapture::LogCapture(QByteArrayView category)
    : m_category(category.toByteArray())
{
    {
        const QMutexLocker lock(&captureMutex);
        Q_ASSERT_X(!currentCapture, "LogCapture", "one capture at a time");
        currentCapture = this;
        m_clock.start();
    }
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    // Uninstalled before the pointer is cleared; a call already inside handle() that then finds
    // null drops its line.
    qInstallMessageHandler(m_previous);
    const QMutexLocker lock(&captureMutex);
    currentCapture = nullptr;
}

// Affects only lines logged afterwards, and `text` is sought in the message without its category
// prefix.
void LogCapture::ignore(const QString &text)
{
    const QMutexLocker lock(&captureMutex);
    m_ignored.append(text);
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&captureMutex);
    return m_lines;
}

void LogCapture::clear()
{
    const QMutexLocker lock(&captureMutex);
    m_lines.clear();
}

// Compares whole lines: after "net: up", count("up") is 0 and count("net: up") is 1.
qsizetype LogCapture::count(const QString &line) const
{
    const QMutexLocker lock(&captureMutex);
    return m_lines.count(line);
}

qsizetype LogCapture::countStartingWith(const QString &prefix) const
{
    const QMutexLocker lock(&captureMutex);
    return std::count_if(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.startsWith(prefix); });
}

bool LogCapture::contains(const QString &text) const
{
    const QMutexLocker lock(&captureMutex);
    return std::any_of(m_lines.cbegin(), m_lines.cend(), [&](const QString &line) { return line.contains(text); });
}

QList<std::pair<QString, qint64>> LogCapture::timeline() const
{
    const QMutexLocker lock(&captureMutex);
    return m_timeline;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler previous = nullptr;
    {
        const QMutexLocker lock(&captureMutex);
        LogCapture *capture = currentCapture;
        if (!capture)
            return;
        if (!context.category || capture->m_category != context.category) {
            // An ignored line leaves `previous` null, so it goes nowhere.
            previous = capture->m_previous;
        } else if (std::none_of(capture->m_ignored.cbegin(), capture->m_ignored.cend(),
                                [&](const QString &text) { return message.contains(text); })) {
            const QString line = QString::fromLatin1(context.category) + u": "_s + message;
            capture->m_lines.append(line);
            // Timed under the lock, so times follow the order of the lines.
            capture->m_timeline.append({line, capture->m_clock.elapsed()});
        }
    }
    // Outside the lock: the previous handler may take its own.
    if (previous)
        previous(type, context, message);
}
