#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Outside text (a picture address, a handed-over argument, a rejected value)
// made safe for one log line: control characters are escaped, so that no
// peer can start a line of its own, and the text is cut once the line holds
// logTextLimit bytes of UTF-8 (escapes counted as written), followed by
// "… (N more bytes)" of the text left out, so that no peer can make a line
// huge. The work is bounded by the limit, not by the
// size of the text.
inline constexpr qsizetype logTextLimit = 4096;

// The longest message of one log line, whoever writes it: one outside text
// at its limit with the words around it. Longer ones are cut the same way.
inline constexpr qsizetype logLineLimit = logTextLimit + 1024;

QString logText(QStringView text, qsizetype limit = logTextLimit);
// Raw bytes, read as UTF-8; bytes that are not UTF-8 show as U+FFFD.
QString logText(QByteArrayView bytes, qsizetype limit = logTextLimit);
