// The link's cases that need the system's own sockets and users: a peer that
// resets its connection, and a server run by another user.
#include "kivo_customerapp/server_app_manager.h"
#include "tests/kivo_customerapp/link/server_app_manager_fixture.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A server of the given user in a process of its own, as another user's
// program would run: listens on a free loopback port and writes `message` to
// every connection it accepts, keeping it open. The system takes the owner of
// an accepted connection from the process that accepts it, so the server
// must really run as that user. The child makes system calls only, as is
// safe after fork() in a process with threads.
class ServerProcess
{
public:
    ServerProcess(uid_t uid, const QByteArray &message)
    {
        int portPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
            serve(uid, portPipe[1], message.constData(), size_t(message.size()));
        ::close(portPipe[1]);
        pollfd ready{portPipe[0], POLLIN, 0};
        if (m_pid > 0 && ::poll(&ready, 1, timeoutMs) == 1 && ::read(portPipe[0], &m_port, sizeof m_port) != sizeof m_port)
            m_port = 0;
        ::close(portPipe[0]);
    }
    ~ServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Q_DISABLE_COPY_MOVE(ServerProcess)

    // 0 when the server could not be started.
    quint16 port() const { return m_port; }

private:
    [[noreturn]] static void serve(uid_t uid, int portPipe, const char *message, size_t size)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0))
            ::_exit(1);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, 8) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ::_exit(1);
        const quint16 port = ntohs(address.sin_port);
        if (::write(portPipe, &port, sizeof port) != sizeof port)
            ::_exit(1);
        for (;;) {
            const int connection = ::accept(listener, nullptr, nullptr);
            if (connection >= 0 && ::write(connection, message, size) < 0)
                ::close(connection);
        }
    }

    pid_t m_pid = -1;
    quint16 m_port = 0;
};

} // namespace

class TestServerAppManagerUnix : public QObject, protected ServerAppManagerFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpLink(); }
    void cleanup() { tearDownLink(); }

    void reconnectsAtOnceWhenServerResetsConnection();
    void throttlesAServerThatResetsEveryConnection();
    void acceptsOnlyAServerOfThisUserOrTheSystem_data();
    void acceptsOnlyAServerOfThisUserOrTheSystem();
};

void TestServerAppManagerUnix::reconnectsAtOnceWhenServerResetsConnection()
{
    // Qt reports a reset like an orderly close; the log tells them apart.
    // The error handler closes the connection and tries again at once; the
    // end report that the socket layer gives afterwards only writes its line.
    checkReconnectsAtOnce(resetConnection,
                          {receivedError + u"Connection reset by peer"_s, connecting, serverDisconnected});
}

void TestServerAppManagerUnix::throttlesAServerThatResetsEveryConnection()
{
    checkThrottles(resetConnection);
}

void TestServerAppManagerUnix::acceptsOnlyAServerOfThisUserOrTheSystem_data()
{
    QTest::addColumn<bool>("thisUser");
    QTest::addRow("this user") << true;
    QTest::addRow("another user") << false;
}

void TestServerAppManagerUnix::acceptsOnlyAServerOfThisUserOrTheSystem()
{
    QFETCH(bool, thisUser);
    const uid_t self = ::geteuid();
    const uid_t other = self == 65534 ? 65533 : 65534;
    if (!thisUser && self != 0)
        QSKIP("only root can run a server as another user; run the test as root");
    // The server sends a message at once, as a foreign server would to put
    // its own payment code on the screen.
    const ServerProcess server(thisUser ? self : other, displayMessage("startPayment", "Foreign"));
    QVERIFY(server.port() != 0);

    ServerAppManager manager(std::make_unique<FakeAutostartEntry>(), server.port());
    QSignalSpy changed(&manager, &ServerAppManager::changed);
    manager.connect();
    const QString attempt = connecting.arg(server.port());

    if (thisUser) {
        QTRY_COMPARE_WITH_TIMEOUT(storeName(manager), u"Foreign"_s, timeoutMs);
        QVERIFY(manager.isConnected());
        QCOMPARE(m_log->lines().first(), attempt);
        QCOMPARE(m_log->countStartingWith(u"ServerAppManager: _connect(): Refused"_s), 0);
        return;
    }
    // Refused, with one line saying why, and tried again after the retry
    // period like any failed attempt; nothing it sent is read.
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(failedToConnect), 2, timeoutMs);
    const QString refused = u"ServerAppManager: _connect(): Refused the server on port %1: "
                            u"it runs as another user (uid %2)"_s.arg(server.port()).arg(other);
    QCOMPARE(m_log->lines(), (QStringList{attempt, refused, failedToConnect, attempt, refused, failedToConnect}));
    QCOMPARE(changed.count(), 0);
    QVERIFY(!manager.isConnected());
    QVERIFY(!manager.currentMessage());
}

QTEST_GUILESS_MAIN(TestServerAppManagerUnix)
#include "tst_server_app_manager_unix.moc"
