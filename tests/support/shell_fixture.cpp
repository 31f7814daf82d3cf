/*
 * Starts a loopback server first and hands its port to the shell it builds, then waits for the
 * shell's connection on request.
 */
#include "tests/support/shell_fixture.h"

#include "tests/support/fake_autostart_entry.h"

#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

using namespace Qt::StringLiterals;

ShellFixture::ShellFixture()
{
    if (!m_server.listen(QHostAddress::LocalHost))
        m_error = u"cannot listen on loopback: "_s + m_server.errorString();
    else if (!m_windowControl.initialise())
        m_error = u"no window system"_s;
    auto autostart = std::make_unique<FakeAutostartEntry>();
    autostart->configure(u"KIVO Customer Display"_s, u"/opt/kivo/kivo_customerapp"_s);
    // Taken before the move below, which leaves `autostart` empty.
    m_autostart = autostart.get();
    m_app = std::make_unique<MyApp>(m_windowControl, std::move(autostart), m_server.serverPort());
}

ShellFixture::~ShellFixture() = default;

QTcpSocket *ShellFixture::awaitConnection(std::chrono::milliseconds timeout)
{
    // A connection already queued announces itself no more, so waiting for one would last the
    // whole timeout. If none comes, the null pointer below tells the caller.
    if (!m_server.hasPendingConnections()) {
        QEventLoop loop;
        QObject::connect(&m_server, &QTcpServer::newConnection, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_server.nextPendingConnection();
}
