/*
 * Finds which users own the server end of a loopback connection from the text of the kernel's TCP
 * tables. parseProcNetTcp() splits the text into lines and keeps those whose addresses, state and
 * uid parse; loopbackServerOwners() then searches the resulting entries, first for the connection
 * itself and then for listeners on its port. Malformed lines are dropped without a report, so an
 * empty result can mean unreadable text as well as no match.
 */
#include "kivo_customerapp/platform/proc_net_tcp.h"

#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The blank-separated fields of one line, at most `maxFields`.
QList<QByteArrayView> fields(QByteArrayView line, qsizetype maxFields)
{
    QList<QByteArrayView> result;
    qsizetype i = 0;
    while (i < line.size() && result.size() < maxFields) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            result.append(line.sliced(start, i - start));
    }
    return result;
}

// Exactly `digits.size()` (1 to 8) hexadecimal digits.
std::optional<quint32> hexNumber(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    quint32 value = 0;
    for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        // Each digit adds four bits, so eight fill the value exactly: "11D7" gives 0x11D7, port
        // 4567.
        value = value << 4 | quint32(digit);
    }
    return value;
}

std::optional<uint> decimalNumber(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    // Ten digits fit in 64 bits without overflow, so the range check can wait until after the
    // loop.
    quint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    if (value > std::numeric_limits<uint>::max())
        return std::nullopt;
    return uint(value);
}

// "0100007F:11D7": the address as the kernel stores it (network order),
// printed as 32-bit words of this machine's byte order, and the port.
std::optional<std::pair<QHostAddress, quint16>> endpoint(QByteArrayView text)
{
    const qsizetype colon = text.indexOf(':');
    // Eight hex digits are an IPv4 address, 32 an IPv6 one; a missing colon gives -1 and is
    // refused too.
    if (colon != 8 && colon != 32)
        return std::nullopt;
    const std::optional<quint32> port = hexNumber(text.sliced(colon + 1));
    if (!port || text.size() - colon - 1 != 4)
        return std::nullopt;

    std::array<quint8, 16> bytes{};
    for (qsizetype word = 0; word < colon / 8; ++word) {
        const std::optional<quint32> value = hexNumber(text.sliced(word * 8, 8));
        if (!value)
            return std::nullopt;
        // Storing the word in this machine's byte order restores the kernel's bytes: on a
        // little-endian machine 0x0100007F becomes 7F 00 00 01, which is 127.0.0.1.
        std::memcpy(bytes.data() + word * 4, &*value, 4);
    }
    const QHostAddress address = colon == 8
        ? QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3])
        : QHostAddress(bytes.data());
    return std::pair{address, quint16(*port)};
}

bool isLoopback(const QHostAddress &address)
{
    return address.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4);
}

// Whether a socket listening on `address` takes connections to 127.0.0.1.
// An IPv6 wildcard may be IPv6-only; counting it errs on the side of caution.
bool takesLoopback(const QHostAddress &address)
{
    return isLoopback(address)
        || address.isEqual(QHostAddress(QHostAddress::AnyIPv4), QHostAddress::ConvertV4MappedToIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6);
}

} // namespace

QList<TcpTableEntry> parseProcNetTcp(QByteArrayView text)
{
    // "  0: 0100007F:11D7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 12345 ..."
    constexpr qsizetype uidField = 7;
    QList<TcpTableEntry> entries;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = end < 0 ? text : text.first(end);
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);

        const QList<QByteArrayView> f = fields(line, uidField + 1);
        // The table's heading starts with a field that has no colon at its end, so it is skipped
        // here along with blank and short lines.
        if (f.size() <= uidField || !f[0].endsWith(':'))
            continue;
        const auto local = endpoint(f[1]);
        const auto remote = endpoint(f[2]);
        const std::optional<quint32> state = f[3].size() == 2 ? hexNumber(f[3]) : std::nullopt;
        const std::optional<uint> uid = decimalNumber(f[uidField]);
        if (!local || !remote || !state || !uid)
            continue;
        entries.append({local->first, local->second, remote->first, remote->second, int(*state), *uid});
    }
    return entries;
}

QList<uint> loopbackServerOwners(const QList<TcpTableEntry> &entries, quint16 serverPort, quint16 clientPort)
{
    for (const TcpTableEntry &entry : entries) {
        // The client's own row has the two ports swapped, so only the server's end matches; its
        // uid alone settles the question.
        if (entry.state == TcpTableEntry::tcpEstablished && entry.localPort == serverPort
            && entry.remotePort == clientPort && isLoopback(entry.localAddress) && isLoopback(entry.remoteAddress))
            return {entry.uid};
    }
    // Without such a row each distinct owner of a matching listener is returned, since the table
    // does not tell which one took the connection; checkLoopbackServer() refuses if one is neither
    // root nor the current user.
    QList<uint> owners;
    for (const TcpTableEntry &entry : entries) {
        if (entry.state == TcpTableEntry::tcpListen && entry.localPort == serverPort
            && takesLoopback(entry.localAddress) && !owners.contains(entry.uid))
            owners.append(entry.uid);
    }
    return owners;
}
