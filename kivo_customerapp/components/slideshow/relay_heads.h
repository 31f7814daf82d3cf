#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// The heads that pass through the picture relay, read as plain bytes without
// sockets: the client's request head, which becomes the request sent to the
// server or the relay's refusal, and the server's answer heads, which become
// the head forwarded to the client or the end of the connection. The relay's
// connection does the sockets, timers and bounds around these.

// Finds where a head ends in bytes as they come, looking at each byte once,
// however the bytes are cut.
class HeadScanner
{
public:
    // Where the head at the start of `bytes` ends, past its blank line; -1
    // while it has not all come in. Lines end in CRLF or, leniently, in LF.
    // Once it has found an end it starts afresh, for the bytes that follow
    // with the head taken off their front.
    qsizetype end(const QByteArray &bytes);

private:
    qsizetype m_lineStart = 0;
    qsizetype m_searched = 0;
};

// A request to send to the server: its head in origin form, with the
// address's host and `Connection: close`, without what was meant for the
// relay or for the client's connection.
struct RelayedRequest
{
    QString host;
    quint16 port = 80;
    QByteArray head;

    bool operator==(const RelayedRequest &) const = default;
};

// The relay's own answer instead of the request.
struct RelayRefusal
{
    int status = 400;
    QByteArray reason;  // printable ASCII
    QByteArray headers; // header lines of its own, each ending in CRLF
    QString note;       // what the log says of it, made safe for a log line; empty: nothing

    bool operator==(const RelayRefusal &) const = default;
};

// A client's request head, as the scanner found it. `credentials` are
// "user:password" in base64, as Basic sends them: without them nothing else
// of the request is looked at.
std::variant<RelayedRequest, RelayRefusal> readRelayRequest(const QByteArray &head, const QByteArray &credentials);

// "100 Continue" and the like, dropped before the answer.
struct InterimAnswer
{
    int status = 100;

    bool operator==(const InterimAnswer &) const = default;
};

// The answer's head to forward to the client, closing both connections after
// the body.
struct ForwardedAnswer
{
    int status = 200;
    QByteArray head;

    bool operator==(const ForwardedAnswer &) const = default;
};

// An answer not to forward: a status line that is none, or a status the
// client must never see from the server (switching protocols, asking for
// proxy credentials).
struct MalformedAnswer
{
    bool operator==(const MalformedAnswer &) const = default;
};

// One of the server's answer heads, as the scanner found it.
std::variant<InterimAnswer, ForwardedAnswer, MalformedAnswer> readRelayAnswer(const QByteArray &head);
