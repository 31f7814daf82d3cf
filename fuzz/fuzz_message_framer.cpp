// The framer on arbitrary bytes: it must never crash, never hand out a value
// over its limit or an empty one, never hold more than the limit plus one
// read, and cut the stream into the same values however the reads split it.

#include "kivo_customerapp/link/message_framer.h"

#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A small limit, so that the fuzzer reaches the oversize paths with short inputs.
constexpr qsizetype limit = 64;
const QByteArray oversized = QByteArrayLiteral("<oversized>");

void check(bool condition)
{
    if (!condition)
        std::abort();
}

QList<QByteArray> drain(MessageFramer &framer)
{
    QList<QByteArray> values;
    while (const std::optional<MessageFramer::Frame> frame = framer.next()) {
        if (frame->kind == MessageFramer::Frame::Kind::Oversized) {
            check(frame->bytes.isEmpty());
            values.append(oversized);
        } else {
            check(!frame->bytes.isEmpty() && frame->bytes.size() <= limit);
            values.append(frame->bytes);
        }
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the rest is cut into reads.
    const int step = data[0] % 8 + 1;
    const QByteArrayView stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    MessageFramer whole(limit);
    whole.append(stream);
    const QList<QByteArray> expected = drain(whole);

    MessageFramer pieces(limit);
    QList<QByteArray> values;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        const QByteArrayView read = stream.sliced(at, std::min<qsizetype>(step, stream.size() - at));
        pieces.append(read);
        values += drain(pieces);
        check(pieces.bufferedSize() <= limit + step);
    }
    check(values == expected);
    return 0;
}
