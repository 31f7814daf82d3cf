#include "kivo_customerapp/core/log_text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool needsEscape(char32_t c)
{
    // C0 and C1 controls, DEL, and the Unicode line and paragraph separators
    // that some log viewers break lines at.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

void appendEscaped(QString &out, char32_t c)
{
    switch (c) {
    case '\n': out += u"\\n"_s; return;
    case '\r': out += u"\\r"_s; return;
    case '\t': out += u"\\t"_s; return;
    default: break;
    }
    out += u"\\u"_s + QString::number(uint(c), 16).rightJustified(4, u'0');
}

qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

QString moreBytes(qsizetype count)
{
    return u"\u2026 (%1 more bytes)"_s.arg(count);
}

// Writes `text` into `out`, escaped, for as long as the line stays within
// `limit` bytes of UTF-8; an escape counts as written, being longer than the
// character it stands for. Returns the UTF-16 units taken.
qsizetype appendWithin(QString &out, QStringView text, qsizetype limit)
{
    qsizetype taken = 0; // UTF-8 bytes written so far
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        const qsizetype before = out.size();
        qsizetype written = utf8Length(c);
        if (needsEscape(c)) {
            appendEscaped(out, c);
            written = out.size() - before; // escapes are ASCII
        } else {
            out.append(text.mid(i, units));
        }
        if (taken + written > limit) {
            out.truncate(before);
            break;
        }
        taken += written;
        i += units;
    }
    return i;
}

// The UTF-8 length of `text`.
qsizetype utf8Bytes(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype j = 0; j < text.size(); ++j) {
        const QChar unit = text[j];
        if (unit.isHighSurrogate() && j + 1 < text.size() && text[j + 1].isLowSurrogate()) {
            bytes += 4;
            ++j;
        } else {
            bytes += utf8Length(unit.unicode());
        }
    }
    return bytes;
}

} // namespace

QString logText(QStringView text, qsizetype limit)
{
    QString out;
    const qsizetype taken = appendWithin(out, text, limit);
    if (taken == text.size())
        return out;
    return out + moreBytes(utf8Bytes(text.sliced(taken)));
}

QString logText(QByteArrayView bytes, qsizetype limit)
{
    // No more than the line can take is decoded: a line holds at most
    // `limit` bytes of the text.
    qsizetype cut = std::min(bytes.size(), limit);
    // Do not split a UTF-8 sequence at the cut: step back over continuation
    // bytes to the start of the character that does not fit.
    if (cut < bytes.size()) {
        while (cut > 0 && (uchar(bytes[cut]) & 0xc0) == 0x80)
            --cut;
    }
    const QString head = QString::fromUtf8(bytes.first(cut));
    QString out;
    const qsizetype taken = appendWithin(out, head, limit);
    if (taken == head.size() && cut == bytes.size())
        return out;
    // What escapes left out of the head, counted as it decodes.
    return out + moreBytes(utf8Bytes(QStringView(head).sliced(taken)) + bytes.size() - cut);
}
