#include "kivo_customerapp/components/slideshow/picture_relay.h"
#include "kivo_customerapp/components/slideshow/relay_heads.h"

#include "tests/support/loopback_picture_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What a client got from the relay before the connection ended.
struct Answer
{
    QByteArray bytes;
    bool closed = false;

    QByteArray head() const { return bytes.left(bytes.indexOf("\r\n\r\n") + 4); }
    QByteArray body() const { return bytes.mid(bytes.indexOf("\r\n\r\n") + 4); }
    int status() const { return bytes.mid(9, 3).toInt(); }
    QByteArray reason() const { return head().split('\n').constFirst().mid(13).trimmed(); }
    bool hasHeader(const QByteArray &line) const { return head().contains(QByteArray("\r\n" + line + "\r\n")); }
};

// A client of the relay that reads what comes as it comes, or holds it
// unread while paused; its socket keeps no more than 64 KiB unread, so a
// paused client stops the bytes on their way.
class Client
{
public:
    explicit Client(const QNetworkProxy &relay)
    {
        m_socket.setReadBufferSize(64 * 1024);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            if (!m_paused)
                m_answer.bytes += m_socket.readAll();
        });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, &m_socket, [this] {
            m_answer.bytes += m_socket.readAll();
            m_answer.closed = true;
        });
        m_socket.connectToHost(relay.hostName(), relay.port());
    }

    void send(const QByteArray &bytes) { m_socket.write(bytes); }
    void pause() { m_paused = true; }
    void resume()
    {
        m_paused = false;
        m_answer.bytes += m_socket.readAll();
    }
    qint64 unread() const { return m_socket.bytesAvailable(); }
    const Answer &answer() const { return m_answer; }

private:
    QTcpSocket m_socket;
    Answer m_answer;
    bool m_paused = false;
};

// Sends `request` and waits until the relay has closed the connection.
Answer ask(const QNetworkProxy &relay, const QByteArray &request)
{
    Client client(relay);
    client.send(request);
    if (!QTest::qWaitFor([&] { return client.answer().closed; }, 20000))
        return {};
    return client.answer();
}

QByteArray credentials(const QString &user, const QString &password)
{
    return "Proxy-Authorization: Basic " + (user + u':' + password).toUtf8().toBase64() + "\r\n";
}

QByteArray rightCredentials(const QNetworkProxy &relay)
{
    return credentials(relay.user(), relay.password());
}

QByteArray get(const QString &url, const QByteArray &headers)
{
    return "GET " + url.toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Bytes that show any that went missing or came out of order.
QByteArray countingBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

enum class Credentials { right, none, wrongPassword, wrongUser, otherScheme, cutShort, twice };

// How the relay reads one answer head.
enum class AnswerKind { interim, forwarded, malformed };

AnswerKind kindOf(const std::variant<InterimAnswer, ForwardedAnswer, MalformedAnswer> &reading)
{
    if (std::holds_alternative<InterimAnswer>(reading))
        return AnswerKind::interim;
    return std::holds_alternative<ForwardedAnswer>(reading) ? AnswerKind::forwarded : AnswerKind::malformed;
}

// The end the relay gives every answer it forwards.
const QByteArray relayEnd = "Connection: close\r\nProxy-Connection: close\r\n\r\n";

} // namespace

class TestPictureRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void asksForCredentials_data();
    void asksForCredentials();
    void refusesOtherRequests_data();
    void refusesOtherRequests();
    void closesOversizedOrSlowRequests_data();
    void closesOversizedOrSlowRequests();
    void relaysAnswersWhole_data();
    void relaysAnswersWhole();
    void boundsAnswerHeads_data();
    void boundsAnswerHeads();
    void unreachableServerIsBadGateway();
    void readsRequestHeads_data();
    void readsRequestHeads();
    void readsAnswerHeads_data();
    void readsAnswerHeads();

private:
    PictureRelay::Limits limits() const
    {
        PictureRelay::Limits limits;
        limits.headerDeadline = 1s;
        return limits;
    }

    RawPictureServer m_server;
    QByteArray m_picture = LoopbackPictureServer::png(LoopbackPictureServer::picture({40, 40}, Qt::green));
};

void TestPictureRelay::initTestCase()
{
    QVERIFY(m_server.isListening());
    m_server.setPicture(m_picture);
}

void TestPictureRelay::asksForCredentials_data()
{
    QTest::addColumn<Credentials>("given");

    QTest::addRow("right ones: relayed") << Credentials::right;
    QTest::addRow("none") << Credentials::none;
    QTest::addRow("wrong password") << Credentials::wrongPassword;
    QTest::addRow("wrong user") << Credentials::wrongUser;
    QTest::addRow("other scheme") << Credentials::otherScheme;
    QTest::addRow("right ones cut short") << Credentials::cutShort;
    QTest::addRow("right ones and wrong ones") << Credentials::twice;
}

void TestPictureRelay::asksForCredentials()
{
    QFETCH(Credentials, given);

    PictureRelay relay(limits());
    QVERIFY(relay.isListening());
    const QNetworkProxy proxy = relay.proxy();
    QVERIFY(!proxy.user().isEmpty() && !proxy.password().isEmpty());
    QByteArray headers;
    switch (given) {
    case Credentials::right:
        headers = rightCredentials(proxy);
        break;
    case Credentials::none:
        break;
    case Credentials::wrongPassword:
        headers = credentials(proxy.user(), proxy.password().chopped(1) + u'x');
        break;
    case Credentials::wrongUser:
        headers = credentials(u"pictures"_s, proxy.password());
        break;
    case Credentials::otherScheme:
        headers = "Proxy-Authorization: Bearer " + (proxy.user() + u':' + proxy.password()).toUtf8().toBase64() + "\r\n";
        break;
    case Credentials::cutShort:
        headers = rightCredentials(proxy);
        headers.chop(4); // one character of the token and the line's end
        headers += "\r\n";
        break;
    case Credentials::twice:
        headers = rightCredentials(proxy) + credentials(proxy.user(), u"guess"_s);
        break;
    }

    const int requestsBefore = m_server.requests();
    const Answer answer = ask(proxy, get(m_server.url(u"/valid"_s), headers));
    QVERIFY(answer.closed);
    if (given == Credentials::right) {
        QCOMPARE(answer.status(), 200);
        QCOMPARE(answer.body(), m_picture);
        QCOMPARE(m_server.requests(), requestsBefore + 1);
        return;
    }
    // Nothing but the question, and no server hears of it.
    QCOMPARE(answer.status(), 407);
    QVERIFY2(answer.hasHeader("Proxy-Authenticate: Basic realm=\"pictures\""), answer.head().constData());
    QVERIFY(answer.body().isEmpty());
    QCOMPARE(m_server.requests(), requestsBefore);
}

void TestPictureRelay::refusesOtherRequests_data()
{
    QTest::addColumn<QByteArray>("requestLine"); // "%1" is the server's port
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<int>("status");

    QTest::addRow("POST") << QByteArray("POST http://127.0.0.1:%1/valid HTTP/1.1") << QByteArray() << 405;
    QTest::addRow("CONNECT") << QByteArray("CONNECT 127.0.0.1:%1 HTTP/1.1") << QByteArray() << 405;
    QTest::addRow("GET with a body") << QByteArray("GET http://127.0.0.1:%1/valid HTTP/1.1")
                                     << QByteArray("Content-Length: 5\r\n") << 400;
    QTest::addRow("GET with a chunked body") << QByteArray("GET http://127.0.0.1:%1/valid HTTP/1.1")
                                             << QByteArray("Transfer-Encoding: chunked\r\n") << 400;
    QTest::addRow("https address") << QByteArray("GET https://127.0.0.1:%1/valid HTTP/1.1") << QByteArray() << 400;
    QTest::addRow("ftp address") << QByteArray("GET ftp://127.0.0.1:%1/valid HTTP/1.1") << QByteArray() << 400;
    QTest::addRow("path alone") << QByteArray("GET /valid HTTP/1.1") << QByteArray() << 400;
    QTest::addRow("address with a user") << QByteArray("GET http://me:secret@127.0.0.1:%1/valid HTTP/1.1")
                                         << QByteArray() << 400;
    QTest::addRow("malformed header") << QByteArray("GET http://127.0.0.1:%1/valid HTTP/1.1")
                                      << QByteArray("No colon here\r\n") << 400;
}

void TestPictureRelay::refusesOtherRequests()
{
    QFETCH(QByteArray, requestLine);
    QFETCH(QByteArray, headers);
    QFETCH(int, status);

    PictureRelay relay(limits());
    QVERIFY(relay.isListening());
    const QByteArray port = m_server.url({}).section(u':', 2).toLatin1();
    const int requestsBefore = m_server.requests();
    const Answer answer = ask(relay.proxy(), requestLine.replace("%1", port) + "\r\nHost: 127.0.0.1\r\n"
                                                 + rightCredentials(relay.proxy()) + headers + "\r\nhello");
    QVERIFY(answer.closed);
    QCOMPARE(answer.status(), status);
    QVERIFY(answer.body().isEmpty());
    QCOMPARE(m_server.requests(), requestsBefore);
}

void TestPictureRelay::closesOversizedOrSlowRequests_data()
{
    QTest::addColumn<qsizetype>("headerBytes");

    QTest::addRow("head larger than 64 KiB") << qsizetype(70 * 1024);
    QTest::addRow("head never ends") << qsizetype(100);
}

void TestPictureRelay::closesOversizedOrSlowRequests()
{
    QFETCH(qsizetype, headerBytes);

    PictureRelay relay(limits());
    QVERIFY(relay.isListening());
    const int requestsBefore = m_server.requests();
    Client client(relay.proxy());
    client.send("GET " + m_server.url(u"/valid"_s).toLatin1() + " HTTP/1.1\r\n" + rightCredentials(relay.proxy())
                + "X-Filler: " + QByteArray(headerBytes, 'x') + "\r\n");
    // Closed without a word: at once when too large, at the deadline when too slow.
    QTRY_VERIFY_WITH_TIMEOUT(client.answer().closed, 20000);
    QVERIFY(client.answer().bytes.isEmpty());
    QCOMPARE(m_server.requests(), requestsBefore);
}

void TestPictureRelay::relaysAnswersWhole_data()
{
    QTest::addColumn<qsizetype>("size"); // of the picture; 0: the fixture's
    QTest::addColumn<QString>("path");

    QTest::addRow("picture") << qsizetype(0) << u"/valid"_s;
    QTest::addRow("picture after interim answers") << qsizetype(0) << u"/continued"_s;
    QTest::addRow("8 MiB, read slowly") << qsizetype(8 * 1024 * 1024) << u"/valid-large?size=8"_s;
}

void TestPictureRelay::relaysAnswersWhole()
{
    QFETCH(qsizetype, size);
    QFETCH(QString, path);

    RawPictureServer server;
    QVERIFY(server.isListening());
    const QByteArray picture = size > 0 ? countingBytes(size) : m_picture;
    server.setPicture(picture);
    PictureRelay relay(limits());
    QVERIFY(relay.isListening());

    Client client(relay.proxy());
    if (size > 0)
        client.pause();
    client.send(get(server.url(path), rightCredentials(relay.proxy()) + "Proxy-Connection: keep-alive\r\n"
                                          + "Connection: keep-alive\r\nAccept: image/*\r\n"));
    if (size > 0) {
        // The way is full and waits for the client; then everything comes.
        QTRY_VERIFY_WITH_TIMEOUT(client.unread() >= 64 * 1024, 20000);
        client.resume();
    }
    QTRY_VERIFY_WITH_TIMEOUT(client.answer().closed, 60000);
    const Answer &answer = client.answer();
    QCOMPARE(answer.status(), 200);
    QVERIFY(answer.body() == picture);
    QVERIFY(!answer.head().contains("100 Continue"));
    QVERIFY(answer.hasHeader("Connection: close"));
    QVERIFY(answer.hasHeader("Proxy-Connection: close"));
    // The server's answer, not one of the relay's own.
    QVERIFY(!answer.head().contains("Proxy-Status"));

    // The server got the request in the form a server expects, without what was meant for the relay.
    const QByteArray request = server.lastRequest();
    QVERIFY2(request.startsWith(QByteArray("GET " + path.toLatin1() + " HTTP/1.1\r\n")), request.constData());
    QVERIFY(request.contains("\r\nAccept: image/*\r\n"));
    QVERIFY(request.contains("\r\nConnection: close\r\n"));
    QVERIFY(!request.contains("keep-alive"));
    QVERIFY(!request.contains("Proxy-"));
}

void TestPictureRelay::boundsAnswerHeads_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");

    QTest::addRow("one endless header line") << u"/endless-header-line"_s << 502
                                             << QByteArray("Headers larger than 65536 bytes");
    QTest::addRow("endless header lines") << u"/endless-headers"_s << 502
                                          << QByteArray("Headers larger than 65536 bytes");
    QTest::addRow("endless 100 Continue") << u"/endless-continue"_s << 502
                                          << QByteArray("More than 8 interim answers");
    QTest::addRow("no answer") << u"/silent"_s << 504 << QByteArray("No complete headers within 1 s");
}

void TestPictureRelay::boundsAnswerHeads()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);

    RawPictureServer hostile;
    QVERIFY(hostile.isListening());
    PictureRelay relay(limits());
    QVERIFY(relay.isListening());
    const Answer answer = ask(relay.proxy(), get(hostile.url(path), rightCredentials(relay.proxy())));
    QVERIFY(answer.closed);
    QCOMPARE(answer.status(), status);
    QCOMPARE(answer.reason(), reason);
    // Marked as the relay's own answer, which the picture cache logs by its reason alone.
    QVERIFY(answer.hasHeader("Proxy-Status: picture-relay"));
    QVERIFY(answer.body().isEmpty());
    // The relay closed the server's connection: nothing is read from it any
    // longer. (When the server learns of it is the system's business: under
    // Wine on a busy machine it may take long.)
    QCOMPARE(hostile.requests(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(relay.openConnections(), 0, 20000);
}

void TestPictureRelay::unreachableServerIsBadGateway()
{
    // A port that was free a moment ago.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    PictureRelay relay(limits());
    QVERIFY(relay.isListening());
    const Answer answer = ask(relay.proxy(), get(u"http://127.0.0.1:%1/valid"_s.arg(port), rightCredentials(relay.proxy())));
    QVERIFY(answer.closed);
    // The socket's own words, which the picture cache logs.
    QCOMPARE(answer.status(), 502);
    QVERIFY2(answer.reason().size() > 3, answer.head().constData());
}

void TestPictureRelay::readsRequestHeads_data()
{
    QTest::addColumn<QByteArray>("head"); // "%1" is the right credentials' line
    QTest::addColumn<QByteArray>("forwarded");

    QTest::addRow("LF alone ends lines")
        << QByteArray("GET http://example.com/a.png HTTP/1.1\n%1Accept: image/*\n\n")
        << QByteArray("GET /a.png HTTP/1.1\r\nHost: example.com\r\nAccept: image/*\r\nConnection: close\r\n\r\n");
    QTest::addRow("the address's host, not the client's Host")
        << QByteArray("HEAD http://example.com:8080/a.png HTTP/1.1\r\nHost: elsewhere\r\n%1\r\n")
        << QByteArray("HEAD /a.png HTTP/1.1\r\nHost: example.com:8080\r\nConnection: close\r\n\r\n");
    QTest::addRow("query kept, fragment cut")
        << QByteArray("GET http://example.com/a.png?size=large#top HTTP/1.1\r\n%1\r\n")
        << QByteArray("GET /a.png?size=large HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n");
    QTest::addRow("query without a path")
        << QByteArray("GET http://example.com?size=large HTTP/1.1\r\n%1\r\n")
        << QByteArray("GET /?size=large HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n");
    QTest::addRow("the connection's headers and any Proxy- one dropped")
        << QByteArray("GET http://example.com/ HTTP/1.1\r\n%1Keep-Alive: 5\r\nUpgrade: h2c\r\nPROXY-CONNECTION: "
                      "keep-alive\r\nProxy-Status: picture-relay\r\nX-Kept: yes\r\n\r\n")
        << QByteArray("GET / HTTP/1.1\r\nHost: example.com\r\nX-Kept: yes\r\nConnection: close\r\n\r\n");
    QTest::addRow("a folded header: refused")
        << QByteArray("GET http://example.com/ HTTP/1.1\r\n%1X-Note: one\r\n two\r\n\r\n") << QByteArray();
    QTest::addRow("a line with a bare CR: refused")
        << QByteArray("GET http://example.com/ HTTP/1.1\r\n%1X-Note: one\rHost: other\r\n\r\n") << QByteArray();
}

void TestPictureRelay::readsRequestHeads()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, forwarded);

    const QByteArray credentials = QByteArray("pictures:secret").toBase64();
    const auto reading = readRelayRequest(head.replace("%1", QByteArray("Proxy-Authorization: Basic " + credentials + "\r\n")),
                                          credentials);
    if (forwarded.isEmpty()) {
        QVERIFY(std::holds_alternative<RelayRefusal>(reading));
        QCOMPARE(std::get<RelayRefusal>(reading).status, 400);
        return;
    }
    QVERIFY(std::holds_alternative<RelayedRequest>(reading));
    QCOMPARE(std::get<RelayedRequest>(reading).head, forwarded);
    QCOMPARE(std::get<RelayedRequest>(reading).host, u"example.com"_s);
}

void TestPictureRelay::readsAnswerHeads_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<AnswerKind>("kind");
    QTest::addColumn<QByteArray>("forwarded"); // without the relay's end

    QTest::addRow("LF alone ends lines") << QByteArray("HTTP/1.0 200 OK\nContent-Type: image/png\n\n")
                                         << AnswerKind::forwarded
                                         << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n");
    QTest::addRow("a folded header kept whole")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\nX-Note: one\r\n\ttwo\r\n\r\n") << AnswerKind::forwarded
        << QByteArray("HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\nX-Note: one\r\n\ttwo\r\n");
    QTest::addRow("a folded connection header dropped whole")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive,\r\n Upgrade\r\nETag: \"a\"\r\n\r\n")
        << AnswerKind::forwarded << QByteArray("HTTP/1.1 200 OK\r\nETag: \"a\"\r\n");
    QTest::addRow("the server's own Proxy- headers dropped")
        << QByteArray("HTTP/1.1 200 OK\r\nProxy-Status: picture-relay\r\nproxy-authenticate: Basic realm=\"x\"\r\n"
                      "Proxy-Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nETag: \"a\"\r\n\r\n")
        << AnswerKind::forwarded << QByteArray("HTTP/1.1 200 OK\r\nETag: \"a\"\r\n");
    QTest::addRow("a line folded onto the status line dropped")
        << QByteArray("HTTP/1.1 200 OK\r\n Proxy-Authenticate: Basic\r\nETag: \"a\"\r\n\r\n") << AnswerKind::forwarded
        << QByteArray("HTTP/1.1 200 OK\r\nETag: \"a\"\r\n");
    QTest::addRow("lines that are no header dropped")
        << QByteArray("HTTP/1.1 200 OK\r\nno colon\r\n continued\r\nX-Bare: a\rb\r\nX-Nul: a") + '\0'
            + QByteArray("b\r\nETag: \"a\"\r\n\r\n")
        << AnswerKind::forwarded << QByteArray("HTTP/1.1 200 OK\r\nETag: \"a\"\r\n");
    QTest::addRow("103 Early Hints") << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </a.png>\r\n\r\n")
                                     << AnswerKind::interim << QByteArray();
    QTest::addRow("101 Switching Protocols") << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\n")
                                             << AnswerKind::malformed << QByteArray();
    QTest::addRow("407 from the server") << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n")
                                         << AnswerKind::malformed << QByteArray();
    QTest::addRow("status past 599") << QByteArray("HTTP/1.1 600 Odd\r\n\r\n") << AnswerKind::malformed << QByteArray();
    QTest::addRow("version not a digit") << QByteArray("HTTP/1.x 200 OK\r\n\r\n") << AnswerKind::malformed << QByteArray();
    QTest::addRow("status of two digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << AnswerKind::malformed << QByteArray();
    QTest::addRow("no status line") << QByteArray("Content-Type: image/png\r\n\r\n") << AnswerKind::malformed
                                    << QByteArray();
}

void TestPictureRelay::readsAnswerHeads()
{
    QFETCH(QByteArray, head);
    QFETCH(AnswerKind, kind);
    QFETCH(QByteArray, forwarded);

    const auto reading = readRelayAnswer(head);
    QCOMPARE(kindOf(reading), kind);
    if (kind == AnswerKind::forwarded)
        QCOMPARE(std::get<ForwardedAnswer>(reading).head, forwarded + relayEnd);
}

QTEST_GUILESS_MAIN(TestPictureRelay)
#include "tst_picture_relay.moc"
