#pragma once

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// One framed value of the link read as a message, or why it is none.
struct MessageReading
{
    std::optional<rivezivav_common::CustomerDisplayMessage> message;
    // Empty for a message; otherwise the reason, ready for a log line: the
    // peer's bytes that an error text quotes are escaped and cut.
    QString failure;
};

// Decodes the bytes as UTF-8, parses them as one JSON value (bounded in
// depth) and reads that as a message; never throws.
MessageReading readMessage(QByteArrayView bytes);
