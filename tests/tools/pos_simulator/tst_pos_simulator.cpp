/*
 * Tests the picture server and the scenario player inside this process, and the command line as a
 * child process judged by its exit code and output. A Listener stands in for the display and
 * gathers bytes only while an event loop runs, so the tests wait with signal spies and QTRY macros
 * before they compare. Where a test has a _data function, it runs once for each row.
 */
#include "tools/pos_simulator/demo_pictures.h"
#include "tools/pos_simulator/picture_server.h"
#include "tools/pos_simulator/scenario_player.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The build has to define this macro as the simulator's path, in UTF-8.
constexpr auto simulator = POS_SIMULATOR_PATH;

// Reads everything a peer sends until it closes the connection or `enough` bytes came.
class Listener : public QObject
{
public:
    explicit Listener(quint16 port)
    {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        // Returns before the connection stands; the caller has to wait for a state or for bytes.
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    QByteArray received;
};

// Each message is 8 bytes with its newline, 24 in all, a sum startsAgainForANewConnection() relies
// on. The middle cue has no name.
std::vector<Cue> threeCues()
{
    return {Cue{0ms, u"first"_s, "{\"n\":1}\n"_ba}, Cue{20ms, {}, "{\"n\":2}\n"_ba},
            Cue{20ms, u"third"_s, "{\"n\":3}\n"_ba}};
}

} // namespace

class TestPosSimulator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void servesThePictures_data();
    void servesThePictures();
    void playsTheCuesInOrder();
    void startsAgainForANewConnection();
    void sendCommand_data();
    void sendCommand();
    void answersWithoutWarnings_data();
    void answersWithoutWarnings();
};

void TestPosSimulator::servesThePictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isPicture");
    // Both ends of the range, 1 and 10, and below them the numbers just outside, 0 and 11, so that
    // an off-by-one shows on either side.
    QTest::addRow("first") << u"/images/1.png"_s << true;
    QTest::addRow("last") << u"/images/10.png"_s << true;
    QTest::addRow("zero") << u"/images/0.png"_s << false;
    QTest::addRow("one too many") << u"/images/11.png"_s << false;
    QTest::addRow("no extension") << u"/images/3"_s << false;
    QTest::addRow("outside") << u"/etc/passwd"_s << false;
}

void TestPosSimulator::servesThePictures()
{
    QFETCH(QString, path);
    QFETCH(bool, isPicture);
    PictureServer server;
    QVERIFY(server.listen());
    QCOMPARE(server.pictureUrls().size(), DemoPictures::count());

    QNetworkAccessManager network;
    // Declared after `network`, which is the reply's parent, so that the reply is deleted first
    // and not a second time through its parent.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(u"http://127.0.0.1:%1%2"_s.arg(server.port()).arg(path)))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(20000));
    if (!isPicture) {
        // A 404 also sets the reply's error, so this case has to return before the check for
        // NoError.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        return;
    }
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), u"image/png"_s);
    const QImage picture = QImage::fromData(reply->readAll(), "PNG");
    QCOMPARE(picture.size(), QSize(1920, 1080));
    // A painted poster, not a blank: the caption band is darker than the sky above it.
    QVERIFY(picture.pixelColor(960, 100) != picture.pixelColor(30, 850));
}

void TestPosSimulator::playsTheCuesInOrder()
{
    ScenarioPlayer player(threeCues(), false);
    QVERIFY(player.listen(0));
    QSignalSpy sent(&player, &ScenarioPlayer::stepSent);
    QSignalSpy finished(&player, &ScenarioPlayer::finished);

    Listener display(player.port());
    QVERIFY(finished.wait(5000));
    // The player being finished doesn't mean that the bytes were read at this end, hence the
    // retries. Comparing the whole text also catches a message sent twice.
    QTRY_COMPARE(display.received, "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n"_ba);
    // The cue without a name is reported too; names are the signal's second argument.
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent.at(0).at(1).toString(), u"first"_s);
    QCOMPARE(sent.at(2).at(1).toString(), u"third"_s);
}

// A display that reconnects sees the scenario from its beginning, and only
// the newest connection is played to.
void TestPosSimulator::startsAgainForANewConnection()
{
    ScenarioPlayer player(threeCues(), true);
    QVERIFY(player.listen(0));
    QSignalSpy connected(&player, &ScenarioPlayer::displayConnected);

    Listener first(player.port());
    // Lets the first display get as far as the last message, so that a second one starting at
    // message 1 shows a restart and not a continuation.
    QTRY_VERIFY(first.received.contains("{\"n\":3}"));
    Listener second(player.port());
    QTRY_COMPARE(connected.size(), 2);
    // The Listener never closes its own socket, so the player must have dropped it.
    QTRY_COMPARE(first.socket.state(), QAbstractSocket::UnconnectedState);
    // Three messages of 8 bytes: the comparison below isn't retried and needs them all. More may
    // have come by then, so only the beginning is compared.
    QTRY_VERIFY(second.received.size() >= 24);
    QVERIFY(second.received.startsWith("{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n"));
}

void TestPosSimulator::sendCommand_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected"); // received by the display, or the error text
    // The file gives one field, yet the display is to receive the others as well, filled in.
    QTest::addRow("one message") << R"({"autostart": true})"_ba << QStringList{} << 0
                                 << R"({"state":"unknown","update_basket_payload":null,"app_language_code":"de","app_language_country":"DE","autostart":true})"_ba;
    // Matches only the end of the second message, which shows that the array was sent through to
    // its last element.
    QTest::addRow("two messages") << R"([{"autostart": true}, {"autostart": false}])"_ba << QStringList{} << 0
                                  << "\"autostart\":false}\n"_ba;
    QTest::addRow("raw") << "not even JSON"_ba << QStringList{u"--raw"_s} << 0 << "not even JSON"_ba;
    // The first message is valid and the second is not; counted from 1, the error names message 2.
    QTest::addRow("rejected") << R"([{"autostart": true}, {"state": "startPayment"}])"_ba << QStringList{} << 1
                              << "the display would reject message 2"_ba;
    // The only character is in column 1, so the text ends at column 2.
    QTest::addRow("not JSON") << "{"_ba << QStringList{} << 1
                              << "message.json: line 1, column 2: the text ends inside an object: missing '}'"_ba;
}

// `send FILE` waits for the display, sends, and ends; a file the display
// would reject is refused before anything is sent.
void TestPosSimulator::sendCommand()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QFile message(dir.filePath(u"message.json"_s));
    QVERIFY(message.open(QIODevice::WriteOnly));
    message.write(file);
    // Flushes the text to disk before the child process reads it.
    message.close();

    // A free port: bind one, let it go, hand it over.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    // The number is read first because a closed server reports port 0, and the port must be free
    // before the child binds it.
    probe.close();

    QProcess process;
    process.start(QString::fromUtf8(simulator),
                  QStringList{u"send"_s, message.fileName(), u"--port"_s, QString::number(port), u"--timeout"_s, u"20"_s} + options);
    QVERIFY(process.waitForStarted());
    // No display connects on this path, so the refusal has to come without one.
    if (exitCode != 0) {
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY2(process.readAllStandardError().contains(expected), "the reason is not given");
        return;
    }
    QByteArray output;
    // Output can arrive in pieces, so each try adds to what came before. Connecting earlier could
    // be refused, and the Listener tries only once.
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("waiting for the display"), 20000);
    Listener display(port);
    // The sender closes the connection, so once this end is unconnected `received` is complete.
    QTRY_COMPARE_WITH_TIMEOUT(display.socket.state(), QAbstractSocket::UnconnectedState, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 20000);
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(display.received.contains(expected), display.received.constData());
}

void TestPosSimulator::answersWithoutWarnings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected"); // on standard output
    QTest::addRow("help") << QStringList{u"--help"_s} << "pos_simulator [--scenario FILE] [--once]"_ba;
    QTest::addRow("print the tour") << QStringList{u"--print-tour"_s} << "\"scene\":\"store-pictures\""_ba;
}

// Commands that only answer print their answer and nothing else, also where
// no XDG_RUNTIME_DIR is set (a root shell, a container), which Qt's platform
// plugins warn about.
void TestPosSimulator::answersWithoutWarnings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"XDG_RUNTIME_DIR"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(simulator), arguments);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // A single warning on standard error fails the test, whereas standard output need only contain
    // the expected text.
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QVERIFY(process.readAllStandardOutput().contains(expected));
}

// Supplies main() and the application object whose event loop the sockets need. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPosSimulator)
#include "tst_pos_simulator.moc"
