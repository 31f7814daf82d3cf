#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

// Collects the log lines of one category, as the application prints them
// ("Category: text"), from its construction to its end; the lines of other
// categories go on to the handler installed before. Tests wait for lines and
// compare their whole sequence, which QTest::ignoreMessage can neither await
// nor order. Lines may come from any thread. One capture at a time.
class LogCapture
{
public:
    explicit LogCapture(QByteArrayView category);
    ~LogCapture();
    Q_DISABLE_COPY_MOVE(LogCapture)

    // Lines of the category that contain `text` are dropped: neither kept
    // nor passed on.
    void ignore(const QString &text);

    QStringList lines() const;
    // Forgets the lines so far; the timeline keeps them.
    void clear();
    qsizetype count(const QString &line) const;
    qsizetype countStartingWith(const QString &prefix) const;
    // Whether any line holds `text`.
    bool contains(const QString &text) const;
    // Every line with the milliseconds since the capture began.
    QList<std::pair<QString, qint64>> timeline() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    const QByteArray m_category;
    QStringList m_ignored;
    QStringList m_lines;
    QList<std::pair<QString, qint64>> m_timeline;
    QElapsedTimer m_clock;
    QtMessageHandler m_previous = nullptr;
};
