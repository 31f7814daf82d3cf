// Bytes of the link to records, as the display reads them: framed, then each
// value read as a message. Every value gives a message or exactly one
// failure line, and that line is one bounded line with no control character,
// whatever the peer sent. An accepted display message, written and read
// again, is accepted with the same state.

#include "kivo_customerapp/core/log_text.h"
#include "kivo_customerapp/link/message_framer.h"
#include "kivo_customerapp/link/message_reader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isOneBoundedLine(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x2028 || u == 0x2029)
            return false;
    }
    // logText's bound plus its "… (N more bytes)".
    return text.toUtf8().size() <= logTextLimit + 64;
}

void readValue(const QByteArray &bytes)
{
    const MessageReading reading = readMessage(bytes);
    check(reading.message.has_value() == reading.failure.isEmpty());
    if (!reading.message) {
        // The line the link writes, less its fixed prefix.
        check(isOneBoundedLine(reading.failure));
        return;
    }
    const CustomerDisplayMessage &message = *reading.message;
    check(!message.toString().empty());
    if (message.state == CustomerDisplayState::unknown)
        return;
    const std::string written = message.toJson().dump();
    const MessageReading again = readMessage(QByteArrayView(written.data(), qsizetype(written.size())));
    check(again.message.has_value() && again.message->state == message.state);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A limit well above the fuzzer's inputs: values reach the reader whole.
    MessageFramer framer(1024 * 1024);
    framer.append(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    while (const std::optional<MessageFramer::Frame> frame = framer.next()) {
        check(frame->kind == MessageFramer::Frame::Kind::Value);
        readValue(frame->bytes);
    }
    return 0;
}
