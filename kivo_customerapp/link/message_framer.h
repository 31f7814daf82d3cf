#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Cuts the byte stream of the link into JSON values.
//
// TCP keeps no message boundaries: one read may hold half a message or
// several. append() takes each read; next() hands out the complete values at
// the front, in order:
// - a value that starts with '{' or '[' ends at its matching bracket
//   (brackets inside strings do not count);
// - a string ends at its closing quote; a number or a literal (true, false,
//   null) at the first byte that cannot continue it, so that "0\n{...}" is
//   the number and then the object;
// - any other byte starts stray bytes, which run to the next '{', '[' or line
//   end and are handed out as one value for the reader to reject.
// White space, NUL, the record separator 0x1E and a UTF-8 byte-order mark
// between values only separate them. Whatever the framer cannot tell apart
// therefore costs one value, never the message that follows it. A value
// that reaches the end of what has arrived waits for more.
//
// A value longer than the size limit is dropped: next() reports it once as
// Oversized and skips the rest of it as it arrives, so that no part of it is
// mistaken for a message.
//
// The room a large value took is let go once it is handed out: the link may
// then stay quiet for hours, and a buffer keeps its capacity otherwise.
class MessageFramer
{
public:
    static constexpr qsizetype defaultMaximumValueSize = 16 * 1024 * 1024;

    struct Frame
    {
        enum class Kind { Value, Oversized };
        Kind kind = Kind::Value;
        QByteArray bytes; // empty for Oversized

        bool operator==(const Frame &) const = default;
    };

    explicit MessageFramer(qsizetype maximumValueSize = defaultMaximumValueSize);

    void append(QByteArrayView bytes);
    // The next complete value, or nothing while the front is incomplete.
    std::optional<Frame> next();
    // Forgets everything buffered, e.g. when the connection ends.
    void clear();

    // Bytes held that are not handed out yet.
    qsizetype bufferedSize() const { return m_buffer.size() - m_start; }
    // Bytes held in all, with those handed out but not yet dropped: what a
    // long connection costs in memory.
    qsizetype heldSize() const { return m_buffer.size(); }
    // The room the buffer takes, held bytes and spare alike.
    qsizetype heldCapacity() const { return m_buffer.capacity(); }
    qsizetype maximumValueSize() const { return m_maximumValueSize; }

private:
    enum class ValueKind { none, container, string, word, stray };

    void compact();
    void releaseSpareRoom();
    void resetScan();
    // Skips separators at the front and tells what the value there is;
    // false while the front is empty or an incomplete byte-order mark.
    bool startValue();
    // Scans on from where the last call stopped; the end of the value (one
    // past its last byte), or nothing when it has not fully arrived.
    std::optional<qsizetype> scan();

    qsizetype m_maximumValueSize;
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte not handed out
    // Scan of the value that starts at m_start, kept across reads so each byte
    // is looked at once.
    ValueKind m_kind = ValueKind::none;
    qsizetype m_scanned = 0; // bytes of that value scanned so far
    qsizetype m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    bool m_discarding = false; // skipping the rest of an oversized value
};
