#include <QDir>
#include <QFile>
#include <QHash>
#include <QLibraryInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString executable = QStringLiteral(KIVO_CUSTOMERAPP_EXECUTABLE);

// What stands behind the display the start is pointed at.
enum class Server {
    none,
    xSilentUnix, // accepts on the local X socket, never answers
    xSilent, // the same over TCP
    xDroppingRequests, // a TCP display whose queue is full: the connection request is dropped
    xGarbage, // answers something else and stays open
    xCutShort, // the start of a set-up reply, then nothing
    xNoScreens, // a complete set-up with no screens
    xOneScreen, // a complete set-up with one screen
    xRefusing, // refuses, saying why in words with control characters
    waylandAnswering, // a compositor socket that answers a round trip
    waylandSilent, // a compositor socket that never answers
};

QByteArray le16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// An X server's successful set-up reply, little-endian as the client asks
// on this machine, with `screens` screens and no depths or formats.
QByteArray xSetupReply(int screens)
{
    QByteArray body = le32(1) + le32(0x200000) + le32(0x1fffff) + le32(0) + le16(4) + le16(0xffff);
    body += char(screens);
    body += char(0); // pixmap formats
    body += QByteArray("\0\0\x20\x20", 4); // byte orders, scanline unit and pad
    body += QByteArray("\x08\xff", 2); // keycodes
    body += QByteArray(4, '\0');
    body += "fake";
    for (int i = 0; i < screens; ++i) {
        body += le32(0x100 + i) + le32(0x20) + le32(0xffffff) + le32(0) + le32(0);
        body += le16(1024) + le16(768) + le16(270) + le16(203) + le16(1) + le16(1) + le32(0x21);
        body += QByteArray("\0\0\x18\0", 4); // backing stores, save unders, depth 24, no depths listed
    }
    return QByteArray("\x01\0", 2) + le16(11) + le16(0) + le16(quint16(body.size() / 4)) + body;
}

QByteArray xRefusal(const QByteArray &reason)
{
    QByteArray padded = reason;
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
    return QByteArray(1, '\0') + char(reason.size()) + le16(11) + le16(0) + le16(quint16(padded.size() / 4))
        + padded;
}

// A display server for one start: an X display on a free number (over
// TCP on loopback, or the abstract local socket libxcb tries first), or a
// Wayland socket in the test's folder.
class FakeDisplayServer : public QObject
{
public:
    FakeDisplayServer(Server kind, const QString &folder)
        : m_kind(kind)
    {
        switch (kind) {
        case Server::none:
            return;
        case Server::xSilentUnix:
            listenLocally();
            return;
        case Server::xDroppingRequests:
            listenWithFullQueue();
            return;
        case Server::waylandAnswering:
        case Server::waylandSilent:
            m_waylandPath = folder + u"/wayland-test"_s;
            m_wayland.listen(m_waylandPath);
            connect(&m_wayland, &QLocalServer::newConnection, this, [this] { answerWayland(); });
            return;
        default:
            break;
        }
        for (int number = 40; number < 400 && m_number < 0; ++number) {
            if (m_tcp.listen(QHostAddress::LocalHost, quint16(6000 + number)))
                m_number = number;
        }
        connect(&m_tcp, &QTcpServer::newConnection, this, [this] { answerX(); });
    }

    ~FakeDisplayServer() override
    {
        for (const int descriptor : m_descriptors)
            ::close(descriptor);
    }

    bool isListening() const
    {
        return m_kind == Server::none || m_number >= 0 || !m_waylandPath.isEmpty();
    }
    int number() const { return m_number; }
    QString waylandPath() const { return m_waylandPath; }

private:
    // "\0/tmp/.X11-unix/X<n>" for a number no X server has here.
    void listenLocally()
    {
        for (int number = 40; number < 400 && m_number < 0; ++number) {
            if (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(number)))
                continue;
            const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = "/tmp/.X11-unix/X" + QByteArray::number(number);
            std::memcpy(address.sun_path + 1, name.constData(), name.size());
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(descriptor, 8) == 0) {
                m_descriptors.push_back(descriptor);
                m_number = number;
            } else {
                ::close(descriptor);
            }
        }
    }

    // A listening socket whose queue is full, filled by connections of our
    // own that are never accepted: the kernel drops further requests.
    void listenWithFullQueue()
    {
        for (int number = 40; number < 400 && m_number < 0; ++number) {
            const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(6000 + number));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || ::listen(descriptor, 0) != 0) {
                ::close(descriptor);
                continue;
            }
            m_descriptors.push_back(descriptor);
            m_number = number;
            for (int i = 0; i < 3; ++i) {
                const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
                m_descriptors.push_back(filler);
            }
        }
    }

    void answerX()
    {
        while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
            switch (m_kind) {
            case Server::xGarbage:
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 100000\r\n\r\n");
                break;
            case Server::xCutShort:
                socket->write(xSetupReply(1).left(20));
                break;
            case Server::xNoScreens:
                socket->write(xSetupReply(0));
                break;
            case Server::xOneScreen:
                socket->write(xSetupReply(1));
                break;
            case Server::xRefusing:
                socket->write(xRefusal("No\n\x1b[31mmain: main(): forged\x1b]0;owned\x07 you are not welcome"));
                break;
            default:
                break; // silent
            }
        }
    }

    // Answers each wl_display.sync with the callback's "done" and the
    // display's "delete_id", as a compositor does.
    void answerWayland()
    {
        while (QLocalSocket *socket = m_wayland.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                m_waylandInput[socket] += socket->readAll();
                QByteArray &input = m_waylandInput[socket];
                while (input.size() >= 8) {
                    const quint32 object = qFromLittleEndian<quint32>(input.constData());
                    const quint32 sizeAndOpcode = qFromLittleEndian<quint32>(input.constData() + 4);
                    const quint32 size = sizeAndOpcode >> 16;
                    if (size < 8 || quint32(input.size()) < size)
                        break;
                    if (m_kind == Server::waylandAnswering && object == 1 && (sizeAndOpcode & 0xffff) == 0
                        && size >= 12) {
                        const quint32 callback = qFromLittleEndian<quint32>(input.constData() + 8);
                        socket->write(le32(callback) + le32(12u << 16) + le32(1));
                        socket->write(le32(1) + le32((12u << 16) | 1) + le32(callback));
                    }
                    input.remove(0, size);
                }
            });
        }
    }

    Server m_kind;
    int m_number = -1;
    QTcpServer m_tcp;
    QLocalServer m_wayland;
    QString m_waylandPath;
    QHash<QLocalSocket *, QByteArray> m_waylandInput;
    std::vector<int> m_descriptors;
};

struct Finished
{
    bool ended = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray log;
};

// The longest line a message may make: the message's limit, its source's
// name and the escapes' room.
constexpr qsizetype lineLimit = 4096 + 1024 + 64;

// What is wrong with the log's lines: a control character, or a line
// longer than the limit. Empty when nothing is.
QByteArray unsafeLines(const QByteArray &log)
{
    for (const QByteArray &line : log.split('\n')) {
        if (line.size() > lineLimit)
            return "a line of " + QByteArray::number(line.size()) + " bytes";
        const QString text = QString::fromUtf8(line);
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
                return "a control character in: " + line.toPercentEncoding(" :\"()");
        }
    }
    return {};
}

QByteArrayList mainLines(const QByteArray &log)
{
    QByteArrayList lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.startsWith("main: "))
            lines.append(line);
    }
    return lines;
}

} // namespace

// The real executable started where the window system is missing or broken
// in every way found outside: whatever stands behind DISPLAY or
// WAYLAND_DISPLAY, the start ends within seconds with one "main:" line and
// exit code 1, never hanging and never in Qt's abort; and every line that
// reaches standard error, whoever wrote it, is one line without control
// characters.
class TestWindowSystemProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void endsInOneLine_data();
    void endsInOneLine();
    void qtsOwnMessagesStayOneLine_data();
    void qtsOwnMessagesStayOneLine();

private:
    Finished run(const QStringList &arguments, const QProcessEnvironment &environment);
    QProcessEnvironment environment(const QStringList &variables, const FakeDisplayServer &server) const;

    QTemporaryDir m_folder;
};

void TestWindowSystemProgram::initTestCase()
{
    QVERIFY(m_folder.isValid());
    QVERIFY(::mkfifo(QFile::encodeName(m_folder.filePath(u"fifo"_s)).constData(), 0600) == 0);
    QDir(m_folder.path()).mkdir(u"home"_s);
}

Finished TestWindowSystemProgram::run(const QStringList &arguments, const QProcessEnvironment &environment)
{
    // The fake servers answer from this event loop while the start runs.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(executable, arguments);
    Finished finished;
    if (!process.waitForStarted())
        return finished;
    // A hang shows as the start not ending at all; the display's own limit
    // is a few seconds, this leaves room for a busy machine.
    QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, 30000);
    finished.ended = process.state() == QProcess::NotRunning;
    if (!finished.ended) {
        process.kill();
        process.waitForFinished();
    }
    finished.status = process.exitStatus();
    finished.exitCode = process.exitCode();
    finished.log = process.readAllStandardError();
    return finished;
}

// `variables` with "{n}" the server's display number and "{dir}" the test's
// folder; HOME is a folder of its own, so no authority file of the user's
// is read.
QProcessEnvironment TestWindowSystemProgram::environment(const QStringList &variables,
                                                         const FakeDisplayServer &server) const
{
    QProcessEnvironment environment;
    environment.insert(u"HOME"_s, m_folder.filePath(u"home"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, m_folder.filePath(u"config"_s));
    for (QString variable : variables) {
        variable.replace(u"{n}"_s, QString::number(server.number()));
        variable.replace(u"{dir}"_s, m_folder.path());
        if (!server.waylandPath().isEmpty())
            variable.replace(u"{wayland}"_s, server.waylandPath());
        const qsizetype equals = variable.indexOf(u'=');
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return environment;
}

void TestWindowSystemProgram::endsInOneLine_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("reason"); // what the one line says, after the platform's name

    const QString xcb = u"QT_QPA_PLATFORM=xcb"_s;
    QTest::addRow("an X socket that accepts and never answers")
        << Server::xSilentUnix << QStringList() << QStringList{xcb, u"DISPLAY=:{n}"_s}
        << u"xcb: cannot connect to the X display \":{n}\" (the X server did not complete the connection within 5 s)"_s;
    QTest::addRow("a TCP display that accepts and never answers")
        << Server::xSilent << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"(the X server did not complete the connection within 5 s)"_s;
    QTest::addRow("a TCP display that drops the connection request")
        << Server::xDroppingRequests << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"(the X server did not complete the connection within 5 s)"_s;
    QTest::addRow("an X display that answers garbage and stays open")
        << Server::xGarbage << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"cannot connect to the X display \"127.0.0.1:{n}\" ("_s;
    QTest::addRow("an X display whose set-up reply is cut short")
        << Server::xCutShort << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"(the X server did not complete the connection within 5 s)"_s;
    QTest::addRow("an X server with no screens")
        << Server::xNoScreens << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"(the X server has no screen"_s;
    QTest::addRow("a screen the X server does not have")
        << Server::xOneScreen << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}.99"_s}
        << u"cannot connect to the X display \"127.0.0.1:{n}.99\" (the X server has no screen 99)"_s;
    QTest::addRow("an X server's refusal, in its own words")
        << Server::xRefusing << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s}
        << u"(the X server refused the connection: No\\n\\u001b[31mmain: main(): forged\\u001b]0;owned\\u0007 you are "
           u"not welcome)"_s;
    QTest::addRow("XAUTHORITY a FIFO")
        << Server::xOneScreen << QStringList() << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s, u"XAUTHORITY={dir}/fifo"_s}
        << u"(the X authority file \"{dir}/fifo\" is not a regular file)"_s;
    QTest::addRow("XAUTHORITY /dev/zero, listing the screens")
        << Server::xOneScreen << QStringList{u"--list-screens"_s}
        << QStringList{xcb, u"DISPLAY=127.0.0.1:{n}"_s, u"XAUTHORITY=/dev/zero"_s}
        << u"(the X authority file \"/dev/zero\" is not a regular file)"_s;
    QTest::addRow("a compositor that never answers")
        << Server::waylandSilent << QStringList() << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"WAYLAND_DISPLAY={wayland}"_s}
        << u"wayland: cannot connect to the Wayland display \"{wayland}\" (the compositor did not answer within 5 s)"_s;
    QTest::addRow("a compositor that answers, without Qt's plugin for it")
        << Server::waylandAnswering << QStringList()
        << QStringList{u"WAYLAND_DISPLAY={wayland}"_s, u"XDG_SESSION_TYPE=wayland"_s}
        << u"wayland: Qt has no platform plugin of this name; xcb: no X display, DISPLAY is not set"_s;
    QTest::addRow("an unknown platform") << Server::none << QStringList() << QStringList{u"QT_QPA_PLATFORM=nosuch"_s}
                                         << u"nosuch: Qt has no platform plugin of this name"_s;
    QTest::addRow("a platform's name mistyped")
        << Server::none << QStringList{u"-platform"_s, u"xbc"_s} << QStringList{u"DISPLAY=:0"_s}
        << u"xbc: Qt has no platform plugin of this name"_s;
    QStringList many;
    for (int i = 0; i < 5000; ++i)
        many.append(u"nosuch%1"_s.arg(i));
    QTest::addRow("5,000 unknown platforms")
        << Server::none << QStringList() << QStringList{u"QT_QPA_PLATFORM="_s + many.join(u';')}
        << u"nosuch7: Qt has no platform plugin of this name; 4992 more"_s;
    // Names the client libraries would print as they are never reach them.
    QTest::addRow("a platform's name with a line break and escapes")
        << Server::none << QStringList() << QStringList{u"QT_QPA_PLATFORM=nosuch\n\x1b[31mmain: main(): forged"_s}
        // The name ends at the first colon, where Qt's plugin options begin.
        << u"nosuch\\n\\u001b[31mmain: Qt has no platform plugin of this name"_s;
    QTest::addRow("WAYLAND_DISPLAY with a line break and escapes")
        << Server::none << QStringList()
        << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"XDG_RUNTIME_DIR={dir}"_s,
                       u"WAYLAND_DISPLAY=w\n\x1b]0;owned\x07main: main(): forged"_s}
        << u"wayland: the Wayland display \"w\\n\\u001b]0;owned\\u0007main: main(): forged\" in the runtime folder "
           u"\"{dir}\" is no usable socket path"_s;
    QTest::addRow("a WAYLAND_DISPLAY too long for a socket")
        << Server::none << QStringList()
        << QStringList{u"QT_QPA_PLATFORM=wayland"_s, u"XDG_RUNTIME_DIR={dir}"_s, u"WAYLAND_DISPLAY="_s + QString(300, u'w')}
        << u"is no usable socket path"_s;
    QTest::addRow("DISPLAY with a line break and escapes")
        << Server::none << QStringList() << QStringList{xcb, u"DISPLAY=:0\n\x1b[2Jmain: main(): forged"_s}
        << u"xcb: the X display \":0\\n\\u001b[2Jmain: main(): forged\" is no display name"_s;
}

void TestWindowSystemProgram::endsInOneLine()
{
    QFETCH(Server, server);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, reason);

    FakeDisplayServer fake(server, m_folder.path());
    QVERIFY(fake.isListening());
    if (server == Server::waylandAnswering && QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath)
                                                             + u"/platforms/libqwayland-generic.so"_s))
        QSKIP("This Qt has a Wayland plugin: a compositor that answers is one to start on");
    const QProcessEnvironment variables = this->environment(environment, fake);
    reason.replace(u"{n}"_s, QString::number(fake.number()));
    reason.replace(u"{dir}"_s, m_folder.path());
    reason.replace(u"{wayland}"_s, fake.waylandPath());

    Finished finished = run(arguments, variables);
    // A machine too busy for the fake server to answer within the display's
    // own limit (under the sanitizers, say) gives that limit as the reason:
    // once more then, for the reason the row is about.
    const QByteArray timedOut = "within 5 s";
    if (!reason.toUtf8().contains(timedOut) && mainLines(finished.log).value(0).contains(timedOut))
        finished = run(arguments, variables);
    QVERIFY2(finished.ended, "the start hangs");
    QVERIFY2(finished.status == QProcess::NormalExit, finished.log.constData()); // not Qt's abort
    QVERIFY2(finished.exitCode == 1, finished.log.constData());
    const QByteArrayList lines = mainLines(finished.log);
    QVERIFY2(lines.size() == 1, finished.log.constData());
    QVERIFY2(lines.first().startsWith("main: main(): No window system to show the display on: "),
             lines.first().constData());
    QVERIFY2(lines.first().contains(reason.toUtf8()), lines.first().constData());
    QVERIFY2(!finished.log.contains("Reinstalling") && !finished.log.contains("qt.qpa"), finished.log.constData());
    const QByteArray unsafe = unsafeLines(finished.log);
    QVERIFY2(unsafe.isEmpty(), unsafe.constData());
}

void TestWindowSystemProgram::qtsOwnMessagesStayOneLine_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("written"); // a piece of Qt's message, escaped

    // Qt says where the runtime folder it was given is not.
    QTest::addRow("a runtime folder with a line break and escapes")
        << QStringList{u"XDG_RUNTIME_DIR={dir}/no/run\n\x1b]0;owned\x07main: main(): forged\x1b[31m"_s}
        << QByteArray("run\\n\\u001b]0;owned\\u0007main: main(): forged\\u001b[31m");
    QTest::addRow("a runtime folder of 20,000 characters")
        << QStringList{u"XDG_RUNTIME_DIR={dir}/"_s + QString(20000, u'r')} << QByteArray("rrrrrrrr\u2026 (");
}

// Messages that Qt writes itself, naming what it found in the environment:
// each is one line without control characters, within the line limit.
void TestWindowSystemProgram::qtsOwnMessagesStayOneLine()
{
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, written);

    const FakeDisplayServer none(Server::none, m_folder.path());
    const QProcessEnvironment variables =
        this->environment(environment + QStringList{u"QT_QPA_PLATFORM=offscreen"_s}, none);
    const Finished finished = run({u"--list-screens"_s}, variables);
    QVERIFY2(finished.ended, "the start hangs");
    QVERIFY2(finished.status == QProcess::NormalExit && finished.exitCode == 0, finished.log.constData());
    QVERIFY2(finished.log.contains(written), finished.log.constData());
    QVERIFY2(mainLines(finished.log).isEmpty(), finished.log.constData());
    const QByteArray unsafe = unsafeLines(finished.log);
    QVERIFY2(unsafe.isEmpty(), unsafe.constData());
}

QTEST_GUILESS_MAIN(TestWindowSystemProgram)
#include "tst_window_system_program.moc"
