/*
 * Turns one framed value into a message or a loggable reason, checking encoding, then JSON syntax,
 * then object kind before any field is read.
 */
#include "kivo_customerapp/link/message_reader.h"

#include "kivo_customerapp/core/log_text.h"
#include "kivo_json/src/json_parse.h"

#include <QUtf8StringView>

#include <exception>
#include <string_view>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// Error texts may quote what the peer sent (nlohmann's "last read: '...'").
QString failureText(std::string_view text)
{
    return logText(QByteArrayView(text.data(), qsizetype(text.size())));
}

} // namespace

MessageReading readMessage(QByteArrayView bytes)
{
    if (!QUtf8StringView(bytes).isValidUtf8())
        return {std::nullopt, u"the data are not valid UTF-8"_s};
    // Covers fromJson() as well as the parser: a standard exception from either becomes the
    // failure text.
    try {
        const Json json = parseJson(std::string_view(bytes.data(), std::size_t(bytes.size())));
        // The framer also hands out bare numbers and strings, so "0" parses but is refused here.
        if (!json.is_object())
            return {std::nullopt, u"expected a JSON object, found "_s + failureText(jsonKindName(json))};
        return {CustomerDisplayMessage::fromJson(json), {}};
    } catch (const std::exception &error) {
        return {std::nullopt, failureText(error.what())};
    }
}
