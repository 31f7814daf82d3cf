/*
 * Tests how the owner of a server on the loopback address is found from the text of the kernel's
 * TCP tables. parseProcNetTcp() turns the text into entries, and loopbackServerOwners() picks the
 * user ids that match a server port and a client port. Small helpers compose table lines, all of
 * them through entry(), and the data rows join these lines into whole tables. The running system's
 * tables are not read, so results depend on the machine only through its byte order.
 */
#include "kivo_customerapp/platform/proc_net_tcp.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The kernel prints addresses as 32-bit words of the machine's byte order;
// the texts below are those of a little-endian machine.
constexpr bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;

// The parser has to skip this line; a table that holds nothing else gives no entries.
const QByteArray tcpHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const QByteArray tcp6Heading = "  sl  local_address                         remote_address                        "
                               "st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// As printed for 127.0.0.1, 0.0.0.0, 127.0.0.2, ::ffff:127.0.0.1 and ::.
const QByteArray loopback4 = "0100007F";
const QByteArray any4 = "00000000";
// The bytes 7F 00 00 02 read as one little-endian word, which puts the last byte first.
const QByteArray otherLoopback4 = "0200007F";
// Four words, each reversed on its own: 00 00 FF FF is printed as FFFF0000, and 7F 00 00 01 as
// 0100007F. The order of the words stays.
const QByteArray loopbackMapped = "0000000000000000FFFF00000100007F";
const QByteArray any6 = "00000000000000000000000000000000";

constexpr quint16 serverPort = 4567; // 11D7
constexpr quint16 clientPort = 40000; // 9C40

// The state column is hexadecimal too, so listening is state 10.
const QByteArray listen = "0A";
const QByteArray established = "01";
const QByteArray finWait2 = "05";
const QByteArray timeWait = "06";

// One line of the table, with the columns after the owner as the kernel
// writes them.
QByteArray entry(const QByteArray &local, quint16 localPort, const QByteArray &remote, quint16 remotePort,
                 const QByteArray &state, uint uid)
{
    // Ports are four upper-case hexadecimal digits in normal order, so 80 becomes "0050". The user
    // id is decimal and padded with blanks to five places, so the number of blanks before it
    // varies with its length.
    return "   0: " + local + ':' + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0') + ' '
        + remote + ':'
        + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0') + ' ' + state
        + " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid).rightJustified(5, ' ')
        + "        0 123456 1 0000000000000000 100 0 0 10 0\n";
}

QByteArray listener4(const QByteArray &address, uint uid, quint16 port = serverPort)
{
    // A listener has no peer, hence the wildcard address and port 0 on the remote side.
    return entry(address, port, any4, 0, listen, uid);
}

QByteArray listener6(const QByteArray &address, uint uid)
{
    return entry(address, serverPort, any6, 0, listen, uid);
}

// The server's end of a connection from `client`.
QByteArray serverEnd4(quint16 client, const QByteArray &state, uint uid)
{
    // The server's port is on the local side here. The client's own line for the same connection
    // has the two ports swapped.
    return entry(loopback4, serverPort, loopback4, client, state, uid);
}

} // namespace

class TestProcNetTcp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void parsesEntries();
    void findsTheServersOwners_data();
    void findsTheServersOwners();
};

void TestProcNetTcp::init()
{
    // On a big-endian machine the same texts would mean other addresses, and the expectations
    // below would be wrong.
    if (!littleEndian)
        QSKIP("the sample tables are those of a little-endian machine");
}

void TestProcNetTcp::parsesEntries()
{
    // Copied from a running system, with a cut-off last line.
    const QByteArray tcp = tcpHeading
        + "   0: 0100007F:11D7 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 81234 1 "
          "000000004e743ccf 100 0 0 10 0\n"
          "   1: 0100007F:9C40 0100007F:11D7 01 00000000:00000000 02:000A3C5A 00000000  1000        0 81240 2 "
          "00000000f3ecb2f1 20 4 30 10 -1\n"
          "   2: 020200C0:C8A6 507100CB:0050 06 00000000:00000000 03:00000284 00000000     0        0 0 3 "
          "00000000f3ecb2f1\n"
          "   3: 0100007F:11";
    const QByteArray tcp6 = tcp6Heading
        + "   0: B80D0120000000000000000001000000:01BB 00000000000000000000000000000000:0000 0A "
          "00000000:00000000 00:00000000 00000000 65534        0 4711 1 0000000000000000 100 0 0 10 0\n";

    const QList<TcpTableEntry> expected{
        {QHostAddress(u"127.0.0.1"_s), 4567, QHostAddress(u"0.0.0.0"_s), 0, TcpTableEntry::tcpListen, 1000},
        {QHostAddress(u"127.0.0.1"_s), 40000, QHostAddress(u"127.0.0.1"_s), 4567, TcpTableEntry::tcpEstablished, 1000},
        {QHostAddress(u"192.0.2.2"_s), 51366, QHostAddress(u"203.0.113.80"_s), 80, 0x06, 0},
    };
    QCOMPARE(parseProcNetTcp(tcp), expected);
    // The first word B80D0120 reversed is 20 01 0D B8 and the last, 01000000, is 00 00 00 01,
    // which together make 2001:db8::1; 01BB is 443.
    const QList<TcpTableEntry> expected6{
        {QHostAddress(u"2001:db8::1"_s), 443, QHostAddress(u"::"_s), 0, TcpTableEntry::tcpListen, 65534}};
    QCOMPARE(parseProcNetTcp(tcp6), expected6);
}

void TestProcNetTcp::findsTheServersOwners_data()
{
    QTest::addColumn<QByteArray>("tcp");
    QTest::addColumn<QByteArray>("tcp6");
    QTest::addColumn<QList<uint>>("owners");

    QTest::addRow("IPv4 loopback listener") << tcpHeading + listener4(loopback4, 1000) << tcp6Heading
                                            << QList<uint>{1000};
    // A wildcard listener also accepts connections to the loopback address, so it counts.
    QTest::addRow("IPv4 wildcard listener") << tcpHeading + listener4(any4, 1000) << tcp6Heading
                                            << QList<uint>{1000};
    QTest::addRow("IPv6 wildcard listener") << tcpHeading << tcp6Heading + listener6(any6, 0) << QList<uint>{0};
    QTest::addRow("IPv4-mapped loopback listener") << tcpHeading << tcp6Heading + listener6(loopbackMapped, 1000)
                                                   << QList<uint>{1000};

    // The server's end of our very connection says who accepted it.
    QTest::addRow("server's end before the listener")
        << tcpHeading + listener4(any4, 1000) + serverEnd4(clientPort, established, 65534) << tcp6Heading
        << QList<uint>{65534};
    QTest::addRow("server's end, IPv4-mapped")
        << tcpHeading + listener4(loopback4, 1000)
        << tcp6Heading + entry(loopbackMapped, serverPort, loopbackMapped, clientPort, established, 65534)
        << QList<uint>{65534};
    // The remote port is 40001 and not 40000, so this line says nothing about our connection and
    // the listener decides.
    QTest::addRow("end of another connection")
        << tcpHeading + serverEnd4(clientPort + 1, established, 65534) + listener4(loopback4, 1000) << tcp6Heading
        << QList<uint>{1000};
    // Once the server has closed its end the kernel may list it as root's.
    QTest::addRow("server's end closed, in TIME_WAIT")
        << tcpHeading + serverEnd4(clientPort, timeWait, 0) + listener4(loopback4, 65534) << tcp6Heading
        << QList<uint>{65534};
    QTest::addRow("server's end closed, in FIN_WAIT2")
        << tcpHeading + serverEnd4(clientPort, finWait2, 0) + listener4(loopback4, 65534) << tcp6Heading
        << QList<uint>{65534};
    // Our own end of the connection is not the server's.
    QTest::addRow("only our own end")
        << tcpHeading + entry(loopback4, clientPort, loopback4, serverPort, established, 1000) << tcp6Heading
        << QList<uint>{};

    // With no line for the server's end, either listener could be the one that answers, so both
    // owners are reported.
    QTest::addRow("several listeners")
        << tcpHeading + listener4(loopback4, 1000) << tcp6Heading + listener6(any6, 65534)
        << QList<uint>{1000, 65534};
    // An owner is listed once, however many of the listeners are theirs.
    QTest::addRow("one owner of several listeners")
        << tcpHeading + listener4(any4, 1000) << tcp6Heading + listener6(any6, 1000) << QList<uint>{1000};
    QTest::addRow("listener on another port")
        << tcpHeading + listener4(loopback4, 1000, serverPort + 1) << tcp6Heading << QList<uint>{};
    QTest::addRow("listener on another loopback address")
        << tcpHeading + listener4(otherLoopback4, 1000) << tcp6Heading << QList<uint>{};
    QTest::addRow("empty tables") << tcpHeading << QByteArray() << QList<uint>{};
    QTest::addRow("no tables") << QByteArray() << QByteArray() << QList<uint>{};

    // Each bad line breaks in its own way: no columns, a "G" among the address digits, a negative
    // owner, an owner beyond 32 bits, no owner column, and a cut in the port. None of them may
    // yield an owner or hide the good line between them.
    QTest::addRow("malformed lines around the listener")
        << tcpHeading + "garbage\n\n   1: 0100007G:11D7 00000000:0000 0A 0 0 0 1000\n"
               "   2: 0100007F:11D7 00000000:0000 0A 0 0 0 -1\n"
               "   3: 0100007F:11D7 00000000:0000 0A 0 0 0 99999999999\n"
               "   4: 0100007F:11D7 00000000:0000 0A 0 0 0\n"
               + listener4(loopback4, 1000) + "   5: 0100007F:11"
        << tcp6Heading << QList<uint>{1000};
}

void TestProcNetTcp::findsTheServersOwners()
{
    QFETCH(QByteArray, tcp);
    QFETCH(QByteArray, tcp6);
    QFETCH(QList<uint>, owners);
    // Both tables go into one list, since a server listening on IPv6 can serve an IPv4 client and
    // then appears only in the second table.
    const QList<TcpTableEntry> entries = parseProcNetTcp(tcp) + parseProcNetTcp(tcp6);
    QCOMPARE(loopbackServerOwners(entries, serverPort, clientPort), owners);
}

// No application object is created: parsing text needs no event loop.
QTEST_APPLESS_MAIN(TestProcNetTcp)
#include "tst_proc_net_tcp.moc"
