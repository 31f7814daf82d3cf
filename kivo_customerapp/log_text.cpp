#include "kivo_customerapp/log_text.h"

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

} // namespace

QString logText(QStringView text, qsizetype limit)
{
    QString out;
    qsizetype taken = 0; // UTF-8 bytes of the text written so far
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (taken + utf8Length(c) > limit)
            break;
        taken += utf8Length(c);
        if (needsEscape(c))
            appendEscaped(out, c);
        else
            out.append(text.mid(i, units));
        i += units;
    }
    if (i == text.size())
        return out;

    qsizetype rest = 0;
    for (qsizetype j = i; j < text.size(); ++j) {
        const QChar unit = text[j];
        if (unit.isHighSurrogate() && j + 1 < text.size() && text[j + 1].isLowSurrogate()) {
            rest += 4;
            ++j;
        } else {
            rest += utf8Length(unit.unicode());
        }
    }
    return out + moreBytes(rest);
}

QString logText(QByteArrayView bytes, qsizetype limit)
{
    qsizetype cut = std::min(bytes.size(), limit);
    // Do not split a UTF-8 sequence at the cut: step back over continuation
    // bytes to the start of the character that does not fit.
    if (cut < bytes.size()) {
        while (cut > 0 && (uchar(bytes[cut]) & 0xc0) == 0x80)
            --cut;
    }
    const QString head = QString::fromUtf8(bytes.first(cut));
    QString out = logText(QStringView(head), head.size() * 4);
    if (cut < bytes.size())
        out += moreBytes(bytes.size() - cut);
    return out;
}
