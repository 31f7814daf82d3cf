#pragma once

#include "kivo_customerapp/server_app_manager.h"
#include "tests/support/fake_autostart_entry.h"
#include "tests/support/log_capture.h"

#include <QByteArray>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

// What the tests of the link share: the lines it logs, the messages a peer
// sends, and a manager against a real QTcpServer on a free loopback port.
// The cases that need the system's own sockets and users are Unix's
// (tst_server_app_manager_unix.cpp).

inline constexpr int timeoutMs = 10000; // generous for a loaded machine

// The link's lines as the application prints them.
extern const QString connecting; // %1: the port
extern const QString failedToConnect;
extern const QString serverDisconnected;
extern const QString receivedError;
extern const QString received;
extern const QString failedToParse;

// The smallest message of each display state that the records accept; the
// store's name tells messages apart.
QByteArray displayMessage(const char *state, const char *storeName = "Store");
QByteArray configMessage(const char *code, const char *country, bool autostart);
QString storeName(const ServerAppManager &manager);
// The state's name on the wire ("displayOrderInfo").
QString state(const ServerAppManager &manager);

// How the server ends a connection it accepted.
using ConnectionEnd = std::function<void(QTcpSocket *peer)>;

// Ends the connection with a reset (RST), as a crashing program's system
// does, instead of the orderly close.
void resetConnection(QTcpSocket *peer);

// One test function's link, from init() to cleanup(): its log captured, a
// server listening and, once startConnected() ran, a manager connected to it.
// A test class takes it as a base beside QObject.
class ServerAppManagerFixture
{
protected:
    void setUpLink();
    void tearDownLink();

    // Starts the manager against m_server and waits until the server holds
    // the connection; fills m_manager, m_autostart, m_peer, m_changed.
    void startConnected();
    void send(const QByteArray &bytes);

    // The server ends a connection that delivered a message: the link writes
    // `lines` (%1: the port), tries again at once and keeps the message.
    void checkReconnectsAtOnce(const ConnectionEnd &end, QStringList lines);
    // The server ends every connection at once: the link tries again at once
    // after the first end only, then after the retry period.
    void checkThrottles(const ConnectionEnd &end);

    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<ServerAppManager> m_manager;
    FakeAutostartEntry *m_autostart = nullptr; // owned by m_manager
    QTcpSocket *m_peer = nullptr;              // server side, owned by m_server
    std::unique_ptr<QSignalSpy> m_changed;
};
