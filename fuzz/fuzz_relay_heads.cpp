// The heads that pass through the picture relay: bytes cut into pieces as a
// socket might deliver them go through the end-of-head scanner, and each head
// it finds is read as a client's request and as a server's answer. Never a
// crash; the heads found are the same however the bytes are cut; a request is
// only forwarded with the right credentials, in origin form with one Host and
// nothing meant for the relay; a refusal is a 4xx or 5xx with a printable
// reason; an answer forwarded has a plain status line, no header of the
// server's own that a proxy would act on, and is hardly longer than it came.
//
// Input: one byte of flags (bit 0: the right credentials go in after the
// head's first line when it is read as a request), one byte whose low three
// bits count the piece sizes that follow (one byte each, 1..256), then the
// bytes themselves, cut in pieces of those sizes in turn.

#include "kivo_customerapp/components/slideshow/relay_heads.h"

#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

const QByteArray credentials = QByteArray("pictures:secret").toBase64();
const QByteArray rightCredentials = "Proxy-Authorization: Basic " + credentials + "\r\n";

// What the relay adds to an answer's head: its own end of both connections.
const QByteArray relayEnd = "Connection: close\r\nProxy-Connection: close\r\n\r\n";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool startsWithNoCase(QByteArrayView bytes, QByteArrayView prefix)
{
    return bytes.size() >= prefix.size() && bytes.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The lines of a head the relay wrote: every line ends in CRLF, none holds a
// CR, LF or NUL of its own, and the last is the blank line.
QList<QByteArray> writtenLines(const QByteArray &head)
{
    check(head.endsWith("\r\n\r\n"));
    QList<QByteArray> lines = head.chopped(4).split('\n'); // the last without its CRLF
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray &line = lines[i];
        if (i < lines.size() - 1) {
            check(line.endsWith('\r'));
            line.chop(1);
        }
        check(!line.contains('\r') && !line.contains('\0'));
    }
    return lines;
}

// The heads in `bytes`, found by feeding them to the scanner in pieces of
// `sizes` in turn; the bytes past the last head stay in `rest`.
QList<QByteArray> headsOf(QByteArrayView bytes, const QList<qsizetype> &sizes, QByteArray *rest)
{
    QList<QByteArray> heads;
    HeadScanner scanner;
    QByteArray buffer;
    qsizetype given = 0;
    for (qsizetype piece = 0; given < bytes.size(); ++piece) {
        const qsizetype size = std::min(sizes[piece % sizes.size()], bytes.size() - given);
        buffer += bytes.sliced(given, size);
        given += size;
        for (;;) {
            const qsizetype end = scanner.end(buffer);
            if (end < 0)
                break;
            check(end > 0 && end <= buffer.size());
            const QByteArray head = buffer.left(end);
            // It ends with a blank line: LF alone or CRLF after a line's end, or at the start.
            QByteArrayView last = QByteArrayView(head).chopped(1);
            check(head.endsWith('\n'));
            if (last.endsWith('\r'))
                last.chop(1);
            check(last.isEmpty() || last.endsWith('\n'));
            heads.append(head);
            buffer.remove(0, end);
        }
    }
    *rest = buffer;
    return heads;
}

void checkRequest(const QByteArray &head)
{
    const auto reading = readRelayRequest(head, credentials);
    if (const auto *refusal = std::get_if<RelayRefusal>(&reading)) {
        check(refusal->status >= 400 && refusal->status <= 599);
        check(!refusal->reason.isEmpty());
        for (const char c : refusal->reason)
            check(c >= 0x20 && c < 0x7f);
        if (!refusal->headers.isEmpty())
            writtenLines(refusal->headers + "\r\n");
        check(!refusal->note.contains(u'\n') && !refusal->note.contains(u'\r'));
        return;
    }
    const auto &request = std::get<RelayedRequest>(reading);
    // Only ever with the credentials, and only theirs.
    check(head.contains(credentials));
    check(!request.host.isEmpty());

    const QByteArray &forwarded = request.head;
    check(forwarded.startsWith("GET /") || forwarded.startsWith("HEAD /"));
    check(forwarded.endsWith("\r\nConnection: close\r\n\r\n"));
    const QList<QByteArray> lines = writtenLines(forwarded);
    const QList<QByteArray> requestLine = lines.constFirst().split(' ');
    check(requestLine.size() == 3 && requestLine[2] == "HTTP/1.1");
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        check(line.indexOf(':') > 0);
        check(!startsWithNoCase(line, "Proxy-"));
        hosts += startsWithNoCase(line, "Host:") ? 1 : 0;
    }
    check(hosts == 1);
}

void checkAnswer(const QByteArray &head)
{
    const auto reading = readRelayAnswer(head);
    if (const auto *interim = std::get_if<InterimAnswer>(&reading)) {
        check(interim->status >= 100 && interim->status <= 199 && interim->status != 101);
        return;
    }
    const auto *answer = std::get_if<ForwardedAnswer>(&reading);
    if (!answer)
        return;

    const QByteArray &forwarded = answer->head;
    check(forwarded.endsWith(QByteArray("\r\n" + relayEnd)));
    // LF alone becomes CRLF; nothing else grows.
    check(forwarded.size() <= head.size() + head.count('\n') + relayEnd.size());
    const QList<QByteArray> lines = writtenLines(forwarded);

    // "HTTP/1.x NNN", a reason after a space if any.
    const QByteArray &statusLine = lines.constFirst();
    check(statusLine.size() >= 12 && statusLine.startsWith("HTTP/1.") && isDigit(statusLine[7]) && statusLine[8] == ' ');
    check(isDigit(statusLine[9]) && isDigit(statusLine[10]) && isDigit(statusLine[11]));
    check(statusLine.size() == 12 || statusLine[12] == ' ');
    const int status = statusLine.mid(9, 3).toInt();
    check(status == answer->status && status >= 200 && status <= 599 && status != 407);

    // Headers, each maybe folded over more lines; of the Proxy- ones only the relay's own.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const bool folded = line.startsWith(' ') || line.startsWith('\t');
        check(!folded || i > 1); // folded onto a header, never onto the status line
        if (folded)
            continue;
        check(line.indexOf(':') > 0);
        check(!startsWithNoCase(line, "Proxy-") || (i == lines.size() - 1 && line == "Proxy-Connection: close"));
    }

    // What the relay forwards, it would forward again as it is.
    check(readRelayAnswer(forwarded) == reading);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const bool withCredentials = (data[0] & 1) != 0;
    const std::size_t pieceCount = (data[1] & 7) + 1;
    if (size < 2 + pieceCount)
        return 0;
    QList<qsizetype> sizes;
    for (std::size_t i = 0; i < pieceCount; ++i)
        sizes.append(qsizetype(data[2 + i]) + 1);
    const QByteArrayView bytes(reinterpret_cast<const char *>(data) + 2 + pieceCount, qsizetype(size - 2 - pieceCount));

    // However the bytes are cut, the same heads, and the same bytes left over.
    QByteArray rest;
    const QList<QByteArray> heads = headsOf(bytes, sizes, &rest);
    QByteArray wholeRest;
    check(headsOf(bytes, {bytes.size() + 1}, &wholeRest) == heads && wholeRest == rest);

    for (const QByteArray &head : heads) {
        QByteArray request = head;
        if (withCredentials) {
            const qsizetype lineEnd = request.indexOf('\n');
            request.insert(lineEnd + 1, rightCredentials);
        }
        checkRequest(request);
        checkAnswer(head);
    }
    return 0;
}
