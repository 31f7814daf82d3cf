#include "tests/e2e/e2e_messages.h"
#include "tests/e2e/hostile_point_of_sale.h"
#include "tests/e2e/x_display.h"

#include "rivezivav_common/customer_display_payloads/customer_display_message.h"

#include <QBuffer>
#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>

using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

constexpr quint16 displayPort = 4567;
// Generous: Wine starts the program, its desktop and its services on a busy
// 2-core machine.
constexpr int startTimeoutMs = 90000;
constexpr int screenTimeoutMs = 30000;
constexpr int wineCommandTimeoutMs = 60000;

const QString paymentUrl = u"https://pay.example.com/checkout/E2E-0002?amount=1250&currency=EUR"_s;
const QString receiptUrl = u"https://receipts.example.com/r/E2E-0002?token=b72d"_s;
// A colour nothing else on the display uses.
const QColor pictureColor(0x2a, 0x9d, 0x5c);

const QString runKey = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
// The executable's product name, under which it keeps its autostart entry.
const QString runValueName = u"KIVO Customer Display"_s;
const QString noRunValue = u"(no value)"_s;

const char usage[] =
    "This test runs the Windows build of the display under Wine. Run it as scripts/test-win32 does:\n"
    "  KIVO_WINDOWS_EXE=<Unix path of kivo-customer-display.exe> WINEPREFIX=<an initialised Wine prefix> "
    "KIVO_WINDOWS_END_SESSION=<Unix path of kivo_end_session.exe from the Windows build> tst_e2e_wine\n"
    "and, when the .exe runs from the build tree, WINEPATH=Z:<Qt bin folder> QT_PLUGIN_PATH=Z:<Qt plugins folder>.";

// Serves one picture over HTTP on loopback, on a free port, to every request.
class PictureResponder
{
public:
    explicit PictureResponder(const QImage &picture)
    {
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    bool isListening() const { return m_server.isListening(); }
    QString url() const { return u"http://127.0.0.1:%1/store-picture.png"_s.arg(m_server.serverPort()); }
    int answered() const { return m_answered; }

private:
    void answer(QTcpSocket *socket)
    {
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                      + QByteArray::number(m_png.size()) + "\r\nConnection: close\r\n\r\n" + m_png);
        socket->disconnectFromHost();
        ++m_answered;
    }

    QByteArray m_png;
    int m_answered = 0;
    QTcpServer m_server; // first to go, with its connections
};

UpdateBasketPayload payload()
{
    return e2e_messages::teaSale(paymentUrl);
}

using e2e_messages::configuration;
using e2e_messages::display;

// Reads until `done` takes the reading or the time is up, handling events
// meanwhile; the last reading. For readings that take a second or more under
// Wine (a screenshot, a registry query), which QTRY_* would repeat far beyond
// its time-out: it counts only its own waits.
template<typename Read, typename Done>
auto readUntil(Read read, Done done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    auto reading = read();
    while (!done(reading) && !deadline.hasExpired()) {
        QTest::qWait(200);
        reading = read();
    }
    return reading;
}

template<typename Read, typename Value>
Value readUntilEqual(Read read, const Value &expected, int timeoutMs)
{
    return readUntil(read, [&expected](const Value &reading) { return reading == expected; }, timeoutMs);
}

bool containsLineStartingWith(const QStringList &lines, const QString &start)
{
    return std::any_of(lines.begin(), lines.end(), [&start](const QString &line) { return line.startsWith(start); });
}

// Whether the client end of the loopback connection `link` is a socket of the
// process `pid` (under Wine, the Windows program's own process): displays of
// other test runs on the machine try 127.0.0.1:4567 too.
bool isConnectionOf(const QTcpSocket &link, qint64 pid)
{
    // The client end is the row of /proc/net/tcp whose local end is the
    // link's peer: "sl local rem st ... inode", addresses in hex as the
    // (little-endian) machine holds them.
    QFile table(u"/proc/net/tcp"_s);
    if (pid <= 0 || !table.open(QIODevice::ReadOnly))
        return false;
    const auto loopback = [](quint16 port) {
        return "0100007F:" + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    };
    const QByteArray clientEnd = loopback(link.peerPort());
    const QByteArray serverEnd = loopback(link.localPort());
    QByteArray inode;
    for (const QByteArray &row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() > 9 && fields.at(1) == clientEnd && fields.at(2) == serverEnd)
            inode = fields.at(9);
    }
    if (inode.isEmpty())
        return false;
    const QString socket = u"socket:["_s + QString::fromLatin1(inode) + u']';
    const QDir descriptors(u"/proc/%1/fd"_s.arg(pid));
    const QStringList entries = descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(), [&descriptors, &socket](const QString &entry) {
        return QFile::symLinkTarget(descriptors.filePath(entry)).endsWith(socket);
    });
}

// A full-HD store picture in one colour.
QImage solidPicture()
{
    QImage picture(QSize(1920, 1080), QImage::Format_RGB32);
    picture.fill(pictureColor);
    return picture;
}

// The share of the image's pixels in `color`, give or take a little for
// colour conversions on the way to the screen.
double shareInColor(const QImage &image, const QColor &color)
{
    if (image.isNull())
        return 0;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            matching += qAbs(qRed(line[x]) - color.red()) <= 2 && qAbs(qGreen(line[x]) - color.green()) <= 2
                && qAbs(qBlue(line[x]) - color.blue()) <= 2;
        }
    }
    return double(matching) / (qint64(pixels.width()) * pixels.height());
}

} // namespace

// The Windows build of the display, run by Wine on a private X server and
// driven from Linux as the point-of-sale application would drive it. One
// display program for the run, as in a shop: the slots build on one another
// in order.
class TestE2eWine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectsToThePointOfSale();
    void autostartEntryIsWritten();
    void showsThePaymentCode();
    void showsTheReceiptCode();
    void logsToTheDebugger();
    void showsTheStorePicture();
    void secondStartHandsOver();
    void endsForAnInstaller();
    void survivesHostileInput_data();
    void survivesHostileInput();
    void survivesARestartingPointOfSale();
    void handOversDuringAFlood();
    void keepsItsLogInAFile();
    void autostartEntryIsRemoved();
    void startsAgainAfterAnUncleanEnd();
    void cleanup();
    void cleanupTestCase();

private:
    struct Finished
    {
        int exitCode = -1;
        QByteArray output;
    };
    Finished runWine(const QString &program, const QStringList &arguments) const;
    QString runValue() const;
    QStringList codesOnScreen() const { return decodedQrCodes(m_x.screenshot()); }
    QStringList awaitCodesOnScreen(const QStringList &expected) const
    {
        return readUntilEqual([this] { return codesOnScreen(); }, expected, screenTimeoutMs);
    }
    void startDisplay();
    void awaitDisplay();
    bool send(const QByteArray &bytes);

    QString m_executable;
    QString m_windowsPath;
    XvfbServer m_x;
    QTcpServer m_pointOfSale;
    PictureResponder m_pictures{solidPicture()};
    std::unique_ptr<DisplayProcess> m_display;
    qsizetype m_logLinesShown = 0;
    QTcpSocket *m_link = nullptr;
};

void TestE2eWine::initTestCase()
{
    m_executable = qEnvironmentVariable("KIVO_WINDOWS_EXE");
    QVERIFY2(!m_executable.isEmpty(), usage);
    QVERIFY2(QFileInfo(m_executable).isFile(), qPrintable(u"KIVO_WINDOWS_EXE names no file: "_s + m_executable));
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    QVERIFY2(!prefix.isEmpty() && QFileInfo(prefix + u"/drive_c"_s).isDir(),
             qPrintable(u"WINEPREFIX names no initialised Wine prefix ("_s + prefix + u").\n"_s
                        + QString::fromLatin1(usage)));

    // The size of the prefix's virtual desktop, whose window fills the screen.
    QVERIFY2(m_x.start({u"1280x800x24"_s}), qPrintable(m_x.errorString()));
    QVERIFY2(m_pointOfSale.listen(QHostAddress::LocalHost, displayPort),
             qPrintable(u"127.0.0.1:4567 is taken: "_s + m_pointOfSale.errorString()));
    QVERIFY(m_pictures.isListening());

    // Programs still running in the prefix keep Wine's desktop on the X
    // display they were started on; ended, it comes up again on this one.
    runWine(u"wineserver"_s, {u"-k"_s});
    runWine(u"wineserver"_s, {u"-w"_s});

    const Finished windowsPath =
        runWine(u"wine"_s, {u"winepath"_s, u"-w"_s, QFileInfo(m_executable).canonicalFilePath()});
    QCOMPARE(windowsPath.exitCode, 0);
    m_windowsPath = QString::fromLocal8Bit(windowsPath.output).trimmed();
    QVERIFY2(m_windowsPath.contains(u":\\"_s), qPrintable(m_windowsPath));
    const QString leftOver = runValue();
    QVERIFY2(leftOver == noRunValue, qPrintable(u"The prefix has an autostart entry already: "_s + leftOver));

    startDisplay();
}

// `wineserver` itself, or `wine <program>` in the prefix, on the test's X server.
TestE2eWine::Finished TestE2eWine::runWine(const QString &program, const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, m_x.displayName());
    environment.insert(u"WINEDEBUG"_s, u"-all"_s);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(wineCommandTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        qWarning().noquote() << program << arguments.join(u' ') << "did not finish:" << process.errorString();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

// The type and data of the display's value in the current user's Run key as
// `reg query` prints them ("REG_SZ <data>"), or noRunValue.
QString TestE2eWine::runValue() const
{
    const Finished query = runWine(u"wine"_s, {u"reg"_s, u"query"_s, runKey, u"/v"_s, runValueName});
    if (query.exitCode == 1)
        return noRunValue;
    // "    KIVO Customer Display    REG_SZ    <data>"
    const QStringList lines = QString::fromLocal8Bit(query.output).split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.trimmed().split(u"    "_s);
        if (fields.size() == 3 && fields.at(0) == runValueName)
            return fields.at(1) + u' ' + fields.at(2);
    }
    return u"(reg query failed with %1: %2)"_s.arg(query.exitCode).arg(QString::fromLocal8Bit(query.output));
}

void TestE2eWine::startDisplay()
{
    m_display = std::make_unique<DisplayProcess>(m_executable, m_x.displayName());
    m_logLinesShown = 0;
    m_display->runUnderWine();
    m_display->start();
    QVERIFY2(m_display->process().waitForStarted(), qPrintable(m_display->process().errorString()));
}

// Takes the display's connection; any other is closed.
void TestE2eWine::awaitDisplay()
{
    QProcess &process = m_display->process();
    const auto displayConnection = [this, &process]() -> QTcpSocket * {
        while (QTcpSocket *link = m_pointOfSale.nextPendingConnection()) {
            if (isConnectionOf(*link, process.processId()))
                return link;
            link->abort();
            link->deleteLater();
        }
        return nullptr;
    };
    m_link = readUntil(displayConnection, [&process](const QTcpSocket *link) {
        return link || process.state() == QProcess::NotRunning;
    }, startTimeoutMs);
    if (!m_link) {
        QFAIL(qPrintable(process.state() == QProcess::NotRunning
                             ? u"The display ended (exit code %1) without connecting"_s.arg(process.exitCode())
                             : u"The display did not connect (and stay) within %1 s"_s.arg(startTimeoutMs / 1000)));
    }
}

// False when the display has closed the connection.
bool TestE2eWine::send(const QByteArray &bytes)
{
    if (!m_link || m_link->state() != QAbstractSocket::ConnectedState)
        return false;
    m_link->write(bytes);
    // A display under Wine takes megabytes slowly: each message it reads is
    // a log line through Wine's debugger channel. The wait runs the event
    // loop, which reads those lines: a display whose log nobody reads stops
    // reading its socket.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (m_link->bytesToWrite() > 0 && m_link->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(20);
    return m_link->bytesToWrite() == 0;
}

// The display checks who serves the port before it reads from it; it says
// what it has read.
void TestE2eWine::connectsToThePointOfSale()
{
    awaitDisplay();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(send(configuration(true)));
    const QString received = u"ServerAppManager: _setupConnection(): Received message from server: "_s;
    QTRY_VERIFY_WITH_TIMEOUT(containsLineStartingWith(m_display->logLines(), received), screenTimeoutMs);
}

// Windows runs the data of the current user's Run key as a command line: the
// path quoted, for the blanks in "Program Files".
void TestE2eWine::autostartEntryIsWritten()
{
    const QString expected = u"REG_SZ \""_s + m_windowsPath + u'"';
    QCOMPARE(readUntilEqual([this] { return runValue(); }, expected, screenTimeoutMs), expected);
}

// What the customer's phone would scan: the code on the real screen.
void TestE2eWine::showsThePaymentCode()
{
    QVERIFY(send(display(CustomerDisplayState::displayOrderInfo, payload())));
    QVERIFY(send(display(CustomerDisplayState::startPayment, payload())));
    QCOMPARE(awaitCodesOnScreen({paymentUrl}), QStringList{paymentUrl});
}

void TestE2eWine::showsTheReceiptCode()
{
    UpdateBasketPayload paid = payload();
    paid.order.changeAmount = 3.0;
    paid.order.publicFileUrls = {FileUrl{"invoice", "https://receipts.example.com/i/E2E-0002"},
                                 FileUrl{"ticket", receiptUrl.toStdString()}};
    QVERIFY(send(display(CustomerDisplayState::displayOrderInfo, paid)));
    QCOMPARE(awaitCodesOnScreen({receiptUrl}), QStringList{receiptUrl});
}

// Without a console the log goes to the debugger, as a Windows debugger or
// DebugView shows it.
void TestE2eWine::logsToTheDebugger()
{
    QTRY_VERIFY_WITH_TIMEOUT(
        m_display->logLines().contains(u"ServerAppManager: _connect(): Connecting to server on port 4567"_s),
        screenTimeoutMs);
}

// The slideshow, loaded from the shop's own web server.
void TestE2eWine::showsTheStorePicture()
{
    UpdateBasketPayload idle;
    idle.store.name = "Tea room";
    idle.store.images = {m_pictures.url().toStdString()};
    QVERIFY(send(display(CustomerDisplayState::displayStoreImages, idle)));
    QTRY_VERIFY_WITH_TIMEOUT(m_pictures.answered() > 0, screenTimeoutMs);
    const double share = readUntil([this] { return shareInColor(m_x.screenshot(), pictureColor); },
                                   [](double reading) { return reading > 0.5; }, screenTimeoutMs);
    QVERIFY2(share > 0.5, qPrintable(u"The picture's colour covers %1 % of the screen"_s.arg(share * 100, 0, 'f', 1)));
}

// A second start hands its arguments to the running display and ends with 0;
// the first one keeps running.
void TestE2eWine::secondStartHandsOver()
{
    std::unique_ptr<QProcess> second = m_display->startAgain({u"--from-test"_s, u"two words"_s});
    QVERIFY(second->waitForFinished(startTimeoutMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_display->logLines().contains(u"main: onSecondWindow: [--from-test, two words]"_s),
                             screenTimeoutMs);
    QCOMPARE(m_display->process().state(), QProcess::Running);
}

void TestE2eWine::survivesHostileInput_data()
{
    hostile_point_of_sale::addInputRows();
}

// Whatever came before, the next payment code is the one on the screen.
void TestE2eWine::survivesHostileInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, index);
    QVERIFY(send(bytes));
    const QString url = paymentUrl + u"&after="_s + QString::number(index);
    QVERIFY(send(display(CustomerDisplayState::startPayment, e2e_messages::teaSale(url))));
    // After a flood the display first reads what came before.
    QCOMPARE(readUntilEqual([this] { return codesOnScreen(); }, QStringList{url}, startTimeoutMs), QStringList{url});
    QCOMPARE(m_display->process().state(), QProcess::Running);
}

// A point of sale that crashes and is started again, 50 times, in the
// middle of writing or at once: each time the display connects again (a
// reset in its first half second once left it on a dead connection for
// good), and in the end it shows the new payment code.
void TestE2eWine::survivesARestartingPointOfSale()
{
    using namespace hostile_point_of_sale;
    const QByteArray message = display(CustomerDisplayState::startPayment, payload());
    for (int round = 0; round < 50; ++round) {
        QVERIFY(m_link);
        crash(*m_link, crashOfRound(round), message);
        m_link->deleteLater();
        m_link = nullptr;
        awaitDisplay();
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << u"round %1, after \"%2\""_s.arg(round).arg(QString::fromLatin1(crashName(crashOfRound(round))));
            return;
        }
    }
    const QString url = paymentUrl + u"&restarted=50"_s;
    QVERIFY(send(display(CustomerDisplayState::startPayment, e2e_messages::teaSale(url))));
    QCOMPARE(awaitCodesOnScreen({url}), QStringList{url});
}

// Later starts while the point of sale floods the display with baskets:
// each one's arguments arrive, and each later start says so with 0.
void TestE2eWine::handOversDuringAFlood()
{
    hostile_point_of_sale::checkHandOversDuringAFlood(*m_display, m_link, startTimeoutMs);
}

// The log file a technician reads: under the user's local application data,
// each line stamped, kept to five files of at most 1 MiB however much was
// logged (the flood above logs a line per basket).
void TestE2eWine::keepsItsLogInAFile()
{
    // %LOCALAPPDATA% as the prefix's user has it, as a Unix path.
    const QString local = QString::fromLocal8Bit(runWine(u"wine"_s, {u"cmd"_s, u"/c"_s, u"echo %LOCALAPPDATA%"_s}).output)
                              .trimmed();
    QVERIFY2(local.contains(u":\\"_s), qPrintable(local));
    const QString unixLocal =
        QString::fromLocal8Bit(runWine(u"wine"_s, {u"winepath"_s, u"-u"_s, local}).output).trimmed();
    const QDir folder(unixLocal + u"/KIVO Customer Display/logs"_s);
    const QString path = folder.filePath(u"display.log"_s);
    const auto fileText = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString connecting = u" ServerAppManager: _connect(): Connecting to server on port 4567\n"_s;
    const QString secondStart = u" main: onSecondWindow: [--during-flood, 4]\n"_s;
    QString text = readUntil(fileText, [&](const QString &t) { return t.contains(secondStart); }, screenTimeoutMs);
    QVERIFY2(text.contains(secondStart), qPrintable(u"no such line in "_s + path));
    const QRegularExpression stamped(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) \\S"_s);
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line.left(200)));

    const QStringList files = folder.entryList({u"display*.log"_s}, QDir::Files, QDir::Name);
    QVERIFY2(files.size() <= 5, qPrintable(files.join(u", "_s)));
    QString all;
    for (const QString &name : files) {
        QVERIFY2(QFileInfo(folder.filePath(name)).size() <= 1024 * 1024, qPrintable(name));
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // The start-up's first lines are in there unless the flood rotated them out.
    QVERIFY2(files.size() == 5 || all.contains(connecting), qPrintable(files.join(u", "_s)));
}

void TestE2eWine::autostartEntryIsRemoved()
{
    QVERIFY(send(configuration(false)));
    QCOMPARE(readUntilEqual([this] { return runValue(); }, noRunValue, screenTimeoutMs), noRunValue);
}

// An upgrade or an uninstall while the display runs: Windows' Restart
// Manager asks its windows whether the session may end for an installer,
// then says it ends. The display agrees, says why in its log, and ends with
// 0, its lock released: the next start (Windows' own after an upgrade) runs
// the display again.
void TestE2eWine::endsForAnInstaller()
{
    const QString tool = qEnvironmentVariable("KIVO_WINDOWS_END_SESSION");
    QVERIFY2(QFileInfo(tool).isFile(), qPrintable(u"KIVO_WINDOWS_END_SESSION names no file: "_s + tool));
    const Finished ended = runWine(u"wine"_s, {tool, QFileInfo(m_executable).fileName()});
    QVERIFY2(ended.exitCode == 0, ended.output.constData());
    QProcess &process = m_display->process();
    QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, startTimeoutMs);
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_display->logLines().contains(
            u"main: SessionEndFilter::nativeEventFilter(): Windows ends the display for an installer that replaces its files"_s),
        screenTimeoutMs);
    if (m_link) {
        QTRY_COMPARE_WITH_TIMEOUT(m_link->state(), QAbstractSocket::UnconnectedState, screenTimeoutMs);
        m_link->deleteLater();
        m_link = nullptr;
    }

    startDisplay();
    if (QTest::currentTestFailed())
        return;
    awaitDisplay();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(send(configuration(true)));
    QVERIFY(send(display(CustomerDisplayState::startPayment, payload())));
    QCOMPARE(awaitCodesOnScreen({paymentUrl}), QStringList{paymentUrl});
}

// Everything in the prefix killed at once, as a power cut or a forced end
// would leave it: the next start must bring the display back all the same.
void TestE2eWine::startsAgainAfterAnUncleanEnd()
{
    QCOMPARE(runWine(u"wineserver"_s, {u"-k"_s}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_display->process().state(), QProcess::NotRunning, startTimeoutMs);
    if (m_link) {
        QTRY_COMPARE_WITH_TIMEOUT(m_link->state(), QAbstractSocket::UnconnectedState, screenTimeoutMs);
        m_link->deleteLater();
        m_link = nullptr;
    }

    startDisplay();
    if (QTest::currentTestFailed())
        return;
    // A start that takes the killed display's lock for a running display's
    // hands over to nobody and ends here.
    awaitDisplay();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(
        m_display->logLines().contains(u"ServerAppManager: _connect(): Connecting to server on port 4567"_s),
        screenTimeoutMs);
    QVERIFY(send(configuration(false)));
    QVERIFY(send(display(CustomerDisplayState::startPayment, payload())));
    QCOMPARE(awaitCodesOnScreen({paymentUrl}), QStringList{paymentUrl});
}

// What the display logged during a failed step: the last lines, which say
// why (a display that keeps retrying logs many).
void TestE2eWine::cleanup()
{
    if (!m_display)
        return;
    const QStringList &lines = m_display->logLines();
    if (QTest::currentTestFailed()) {
        const QStringList step = lines.mid(m_logLinesShown);
        const qsizetype shown = std::min<qsizetype>(step.size(), 30);
        qInfo().noquote() << u"The display's log, the last %1 of %2 lines of this step:\n"_s.arg(shown).arg(step.size())
                + step.mid(step.size() - shown).join(u'\n');
    }
    m_logLinesShown = lines.size();
}

void TestE2eWine::cleanupTestCase()
{
    if (m_display)
        m_display->stop();
}

// A step waits for Wine for a minute or more on a busy machine; Qt Test's
// watchdog would end the whole run after five.
int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "900000");
    QCoreApplication application(argc, argv);
    TestE2eWine test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_wine.moc"
