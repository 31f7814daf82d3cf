#include "kivo_customerapp/link/message_framer.h"

#include <algorithm>

namespace {

constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
constexpr qsizetype byteOrderMarkSize = 3;
// Room kept across values: orders of a few hundred lines fit in it without
// the buffer growing anew for each.
constexpr qsizetype keptCapacity = 256 * 1024;

// Bytes that may stand between values: JSON white space, NUL and the record
// separator that some senders put before each value.
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\x1e';
}

bool startsWord(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// A number or literal ends at a separator or at JSON punctuation.
bool endsWord(char c)
{
    switch (c) {
    case '{': case '}': case '[': case ']': case '"': case ',': case ':':
        return true;
    default:
        return isSeparator(c);
    }
}

// Stray bytes end where a message may start or at a line end.
bool endsStray(char c)
{
    return c == '{' || c == '[' || c == '\n' || c == '\r' || c == '\0' || c == '\x1e';
}

} // namespace

MessageFramer::MessageFramer(qsizetype maximumValueSize)
    : m_maximumValueSize(maximumValueSize)
{
}

void MessageFramer::append(QByteArrayView bytes)
{
    compact();
    m_buffer.append(bytes);
}

void MessageFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_discarding = false;
    resetScan();
}

void MessageFramer::resetScan()
{
    m_kind = ValueKind::none;
    m_scanned = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

void MessageFramer::compact()
{
    // Dropping handed-out bytes once per read keeps removal linear even when
    // one read holds many values.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
}

void MessageFramer::releaseSpareRoom()
{
    // Only once what is held has shrunk to a quarter of the room: draining a
    // long burst of values then copies its bytes a bounded number of times.
    const qsizetype held = m_buffer.size() - m_start;
    if (m_buffer.capacity() <= keptCapacity || held > m_buffer.capacity() / 4)
        return;
    m_buffer = held > 0 ? m_buffer.sliced(m_start) : QByteArray();
    m_start = 0;
}

bool MessageFramer::startValue()
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    while (m_start < size) {
        if (isSeparator(data[m_start])) {
            ++m_start;
            continue;
        }
        if (data[m_start] == byteOrderMark[0]) {
            const qsizetype available = std::min(size - m_start, byteOrderMarkSize);
            if (QByteArrayView(data + m_start, available) == QByteArrayView(byteOrderMark, available)) {
                if (available < byteOrderMarkSize)
                    return false; // the rest of the mark may follow
                m_start += byteOrderMarkSize;
                continue;
            }
        }
        break;
    }
    if (m_start == size)
        return false;

    const char first = data[m_start];
    if (first == '{' || first == '[') {
        m_kind = ValueKind::container;
    } else if (first == '"') {
        m_kind = ValueKind::string;
        m_inString = true;
        m_scanned = 1;
    } else if (startsWord(first)) {
        m_kind = ValueKind::word;
    } else {
        m_kind = ValueKind::stray;
        m_scanned = 1; // whatever it is, the first byte belongs to it
    }
    return true;
}

std::optional<qsizetype> MessageFramer::scan()
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();
    qsizetype position = m_start + m_scanned;
    while (position < size) {
        const char c = data[position];
        if (m_inString) {
            ++position;
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"') {
                m_inString = false;
                if (m_kind == ValueKind::string)
                    return position;
            }
            continue;
        }
        switch (m_kind) {
        case ValueKind::word:
            if (endsWord(c))
                return position;
            break;
        case ValueKind::stray:
            if (endsStray(c))
                return position;
            break;
        default:
            if (c == '"')
                m_inString = true;
            else if (c == '{' || c == '[')
                ++m_depth;
            else if ((c == '}' || c == ']') && --m_depth == 0)
                return position + 1;
            break;
        }
        ++position;
    }
    m_scanned = position - m_start;
    return std::nullopt;
}

std::optional<MessageFramer::Frame> MessageFramer::next()
{
    while (true) {
        if (m_kind == ValueKind::none && !startValue())
            return std::nullopt;

        if (const std::optional<qsizetype> end = scan()) {
            const qsizetype length = *end - m_start;
            std::optional<Frame> frame;
            // A dropped value was reported when it outgrew the limit.
            if (!m_discarding) {
                if (length > m_maximumValueSize)
                    frame = Frame{Frame::Kind::Oversized, {}};
                else
                    frame = Frame{Frame::Kind::Value, m_buffer.sliced(m_start, length)};
            }
            m_start = *end;
            m_discarding = false;
            resetScan();
            releaseSpareRoom();
            if (frame)
                return frame;
            // The tail of a dropped value is complete; go on with what follows.
            continue;
        }

        if (m_discarding) {
            // Nothing of a dropped value is kept; only where its scan stands.
            m_buffer.clear();
            m_start = 0;
            m_scanned = 0;
            return std::nullopt;
        }
        if (m_scanned > m_maximumValueSize) {
            m_buffer.clear();
            m_start = 0;
            m_scanned = 0;
            m_discarding = true;
            return Frame{Frame::Kind::Oversized, {}};
        }
        return std::nullopt;
    }
}
