#include "kivo_customerapp/components/slideshow/relay_heads.h"

#include "kivo_customerapp/core/log_text.h"

#include <QList>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// The lines of a head without their line ends and without the blank line.
QList<QByteArray> headLines(const QByteArray &head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// A header's name, and the value after its colon; nullopt when the line is none.
std::optional<std::pair<QByteArray, QByteArray>> headerOf(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.contains('\r') || line.contains('\0'))
        return std::nullopt;
    const QByteArray name = line.left(colon);
    if (name.contains(' ') || name.contains('\t'))
        return std::nullopt;
    return std::pair(name, line.mid(colon + 1).trimmed());
}

bool isNamed(const QByteArray &name, QByteArrayView wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Headers that concern one connection and not the message: ours to set.
bool isHopByHop(const QByteArray &name)
{
    return isNamed(name, "Connection") || isNamed(name, "Keep-Alive") || isNamed(name, "Upgrade")
        || isNamed(name.left(6), "Proxy-");
}

// Compares in a time that does not depend on where the two first differ, so
// that the credentials cannot be guessed a byte at a time.
bool sameSecret(const QByteArray &given, const QByteArray &expected)
{
    unsigned difference = unsigned(given.size() != expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        difference |= unsigned(uchar(expected[i]) ^ uchar(i < given.size() ? given[i] : 0));
    return difference == 0;
}

RelayRefusal refusal(int status, const QByteArray &reason, const QByteArray &headers = {}, const QString &note = {})
{
    return {status, reason, headers, note};
}

} // namespace

qsizetype HeadScanner::end(const QByteArray &bytes)
{
    while (m_searched < bytes.size()) {
        const qsizetype newline = bytes.indexOf('\n', m_searched);
        if (newline < 0) {
            m_searched = bytes.size();
            return -1;
        }
        m_searched = newline + 1;
        const bool carriageReturn = newline > m_lineStart && bytes[newline - 1] == '\r';
        if (newline - m_lineStart - (carriageReturn ? 1 : 0) == 0) {
            *this = {}; // the caller takes the head off the front
            return newline + 1;
        }
        m_lineStart = newline + 1;
    }
    return -1;
}

std::variant<RelayedRequest, RelayRefusal> readRelayRequest(const QByteArray &head, const QByteArray &credentials)
{
    const QList<QByteArray> lines = headLines(head);
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    Headers headers;
    bool wellFormed = requestLine.size() == 3 && requestLine[2].startsWith("HTTP/1.");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto header = headerOf(lines[i]);
        if (header)
            headers.append(*header);
        wellFormed = wellFormed && header.has_value();
    }

    // Nothing is said, done or checked for a client without our credentials.
    int given = 0;
    bool authorized = false;
    for (const auto &[name, value] : std::as_const(headers)) {
        if (!isNamed(name, "Proxy-Authorization"))
            continue;
        ++given;
        const qsizetype space = value.indexOf(' ');
        authorized = space > 0 && isNamed(value.left(space), "Basic")
            && sameSecret(value.mid(space + 1).trimmed(), credentials);
    }
    if (given != 1 || !authorized) {
        // The network layer asks without them first, and again with them after this answer.
        return refusal(407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"pictures\"\r\n",
                       given > 0 ? u"Refused a request with wrong credentials"_s : QString());
    }
    if (!wellFormed)
        return refusal(400, "Bad Request");

    const QByteArray &method = requestLine[0];
    if (method != "GET" && method != "HEAD")
        return refusal(405, "Only GET and HEAD are relayed", "Allow: GET, HEAD\r\n", u"Refused method "_s + logText(method));
    for (const auto &[name, value] : std::as_const(headers)) {
        if (isNamed(name, "Transfer-Encoding") || (isNamed(name, "Content-Length") && value != "0"))
            return refusal(400, "No request bodies are relayed");
    }

    // An absolute http address, of printable characters; its path and query
    // go to the server as they came.
    const QByteArray &target = requestLine[1];
    const QUrl url(QString::fromLatin1(target), QUrl::StrictMode);
    const bool printable = std::all_of(target.cbegin(), target.cend(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (!printable || !isNamed(target.left(7), "http://") || !url.isValid() || url.scheme() != u"http"_s
        || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        // (The address itself may hold credentials: it stays out of the log.)
        return refusal(400, "Only absolute http addresses are relayed", {},
                       u"Refused an address that is not absolute http"_s);
    }
    qsizetype pathStart = 7;
    while (pathStart < target.size() && target[pathStart] != '/' && target[pathStart] != '?' && target[pathStart] != '#')
        ++pathStart;
    QByteArray path = target.mid(pathStart);
    if (const qsizetype fragment = path.indexOf('#'); fragment >= 0)
        path.truncate(fragment);
    if (!path.startsWith('/'))
        path.prepend('/');

    // The host is the address's; the connection is ours, closed after the answer.
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1()
        + "\r\n";
    for (const auto &[name, value] : std::as_const(headers)) {
        if (!isHopByHop(name) && !isNamed(name, "Host"))
            request += name + ": " + value + "\r\n";
    }
    request += "Connection: close\r\n\r\n";
    return RelayedRequest{url.host(), quint16(url.port(80)), request};
}

std::variant<InterimAnswer, ForwardedAnswer, MalformedAnswer> readRelayAnswer(const QByteArray &head)
{
    const QList<QByteArray> lines = headLines(head);
    const QByteArray &statusLine = lines.value(0);
    const QByteArray code = statusLine.mid(9, 3);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const bool wellFormed = statusLine.startsWith("HTTP/1.") && statusLine.size() >= 12 && isDigit(statusLine[7])
        && statusLine[8] == ' ' && (statusLine.size() == 12 || statusLine[12] == ' ')
        && std::all_of(code.cbegin(), code.cend(), isDigit) && !statusLine.contains('\r') && !statusLine.contains('\0');
    const int status = code.toInt();
    // A status past 599 has no meaning a client could act on. A server asking
    // for proxy credentials would look like us asking.
    if (!wellFormed || status < 100 || status > 599 || status == 101 || status == 407)
        return MalformedAnswer{};
    // Interim answers are dropped; the client asked for none.
    if (status < 200)
        return InterimAnswer{status};

    QByteArray answer = statusLine + "\r\n";
    // A line folded onto the status line continues no header: it is dropped too.
    bool dropping = true;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t')) { // continues the header before it
            if (!dropping && !line.contains('\r') && !line.contains('\0'))
                answer += line + "\r\n";
            continue;
        }
        const auto header = headerOf(line);
        dropping = !header || isHopByHop(header->first);
        if (!dropping)
            answer += line + "\r\n";
    }
    answer += "Connection: close\r\nProxy-Connection: close\r\n\r\n";
    return ForwardedAnswer{status, answer};
}
