/*
 * Cuts a byte stream into top-level JSON objects and arrays by counting brackets outside strings,
 * without parsing them. append() adds received bytes, and next() is called until it returns no
 * value. An unfinished value stays buffered with its scan state, so a later call resumes where the
 * last one stopped. A value over the limit is reported once as Oversized and the rest of it is
 * skipped.
 */
#include "kivo_customerapp/message_framer.h"

namespace {

bool isJsonWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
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
        // m_scanned counts from m_start, so a half-scanned value keeps its place when the bytes
        // shift.
        m_buffer.remove(0, m_start);
        m_start = 0;
    }
}

std::optional<MessageFramer::Frame> MessageFramer::next()
{
    const char *data = m_buffer.constData();
    const qsizetype size = m_buffer.size();

    // While discarding, m_scanned is 0 too, but the bytes then continue a dropped value rather
    // than start one.
    if (m_scanned == 0 && !m_discarding) {
        while (m_start < size && isJsonWhiteSpace(data[m_start]))
            ++m_start;
        if (m_start == size)
            return std::nullopt;
        const char first = data[m_start];
        // Without an opening bracket there is no end to look for, so everything buffered goes out
        // as one frame.
        if (first != '{' && first != '[') {
            const qsizetype length = size - m_start;
            Frame frame;
            if (length > m_maximumValueSize)
                frame.kind = Frame::Kind::Oversized;
            else
                frame.bytes = m_buffer.sliced(m_start);
            clear();
            return frame;
        }
    }

    qsizetype position = m_start + m_scanned;
    while (position < size) {
        const char c = data[position++];
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (c == '"') {
            m_inString = true;
        } else if (c == '{' || c == '[') {
            // Both bracket kinds share one counter: {"a":[1]} goes 1, 2, 1, 0 and ends at the last
            // brace.
            ++m_depth;
        } else if ((c == '}' || c == ']') && --m_depth == 0) {
            const qsizetype length = position - m_start;
            std::optional<Frame> frame;
            // A dropped value was reported when it outgrew the limit.
            if (!m_discarding) {
                if (length > m_maximumValueSize)
                    frame = Frame{Frame::Kind::Oversized, {}};
                else
                    frame = Frame{Frame::Kind::Value, m_buffer.sliced(m_start, length)};
            }
            m_start = position;
            m_discarding = false;
            resetScan();
            if (frame)
                return frame;
            // The tail of a dropped value is complete; go on with what follows.
            return next();
        }
    }

    if (m_discarding) {
        // Nothing of a dropped value is kept; only where its scan stands.
        m_buffer.clear();
        m_start = 0;
        // Depth and string state stay, as the dropped value's end is still to be found.
        m_scanned = 0;
        return std::nullopt;
    }
    m_scanned = position - m_start;
    // With a limit of 10, ten unfinished bytes still wait; an eleventh drops the value.
    if (m_scanned > m_maximumValueSize) {
        m_buffer.clear();
        m_start = 0;
        m_scanned = 0;
        m_discarding = true;
        return Frame{Frame::Kind::Oversized, {}};
    }
    return std::nullopt;
}
