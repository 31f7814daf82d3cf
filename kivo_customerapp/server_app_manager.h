#pragma once

#include "kivo_customerapp/link/message_framer.h"
#include "rivezivav_common/config/app_language.h"
#include "rivezivav_common/customer_display_payloads/customer_display_message.h"
#include "rivezivav_common/customer_display_payloads/customer_display_state.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class AutostartEntry;
class ConnectionEndProbe;
class LoopbackConnectAttempt;
class QTcpSocket;

// The display's one link to the point-of-sale application and the one place
// its state lives.
//
// Connects to 127.0.0.1 as a TCP client and tries again every two seconds
// while nobody listens, and at once after a connection ends; a connection
// that ends again within a second without a message counts as a failed
// attempt, so that a server closing every connection at once is not asked
// hundreds of times a second. A server run by another user than this one or
// the system is refused, and that too counts as a failed attempt. While
// connected it asks the system once a second whether the socket has anything
// to report that Qt's socket layer has not passed on (on Windows a reset in
// the first moments of a connection can reach nobody), so that the end of a
// connection is always noticed. Reads every JSON
// value the peer sends as a message: configuration messages set the language
// and the autostart entry, display messages become the current message. After
// every change it emits changed(); observers read the fields again.
class ServerAppManager : public QObject
{
    Q_OBJECT

public:
    static constexpr quint16 defaultPort = 4567;
    static constexpr std::chrono::milliseconds defaultRetryInterval{2000};
    // A connection ending sooner without a message did not really serve.
    static constexpr std::chrono::milliseconds briefConnection{1000};
    // How often a connection is asked whether it has news nobody reported.
    static constexpr std::chrono::milliseconds connectionCheckInterval{1000};
    // A message this large (an order of thousands of lines) leaves megabytes
    // of freed memory behind when it goes: that is then handed back.
    static constexpr qsizetype largeMessageSize = 1024 * 1024;

    // Does no input or output; connect() starts the first attempt. The port
    // is fixed in the product and differs only in tests.
    explicit ServerAppManager(std::unique_ptr<AutostartEntry> autostart,
                              quint16 port = defaultPort, QObject *parent = nullptr);
    ~ServerAppManager() override;

    // Starts one connection attempt unless connected or already attempting.
    void connect();

    bool isConnected() const { return m_socket != nullptr; }
    // The current connection, or null while there is none.
    QTcpSocket *socket() const { return m_socket; }
    // The last display message; configuration messages never replace it.
    // Shared, never changed: the screen built from it holds the same one.
    const std::shared_ptr<const rivezivav_common::CustomerDisplayMessage> &currentMessage() const
    {
        return m_currentMessage;
    }
    // The size in bytes of the current message as it came over the link.
    qsizetype currentMessageSize() const { return m_currentMessageSize; }
    rivezivav_common::CustomerDisplayState currentState() const { return m_currentState; }
    rivezivav_common::AppLanguage appLanguage() const { return m_appLanguage; }
    quint16 port() const { return m_port; }

    // The wait after a failed attempt before the next one; tests shorten it.
    std::chrono::milliseconds retryInterval() const { return m_retryTimer.intervalAsDuration(); }
    void setRetryInterval(std::chrono::milliseconds interval) { m_retryTimer.setInterval(interval); }

Q_SIGNALS:
    void changed();

private:
    void _connect();
    void attemptSucceeded(LoopbackConnectAttempt *attempt, QTcpSocket *socket);
    void attemptFailed(LoopbackConnectAttempt *attempt);
    void retryLater();
    void _setupConnection();
    void connectionLost(quint64 connection, const QString &logLine);
    void checkConnection();
    void readAvailable(QTcpSocket *socket);
    // True when the frame's message became the current one.
    bool handleFrame(const MessageFramer::Frame &frame);
    void reconcileAutostart(bool wanted);

    std::unique_ptr<AutostartEntry> m_autostart;
    QTcpSocket *m_socket = nullptr;
    std::shared_ptr<const rivezivav_common::CustomerDisplayMessage> m_currentMessage;
    qsizetype m_currentMessageSize = 0;
    rivezivav_common::CustomerDisplayState m_currentState = rivezivav_common::CustomerDisplayState::unknown;
    rivezivav_common::AppLanguage m_appLanguage = rivezivav_common::AppLanguage::Deutsch;
    quint16 m_port;

    LoopbackConnectAttempt *m_attempt = nullptr; // the connection being made
    std::unique_ptr<ConnectionEndProbe> m_endProbe; // tells a reset of `socket` from its close
    quint64 m_connection = 0;        // counts the connections made; names the one in `socket`
    QElapsedTimer m_connectedSince;  // of `socket`
    bool m_messageReceived = false;  // `socket` delivered a message
    bool m_endedSinceMessage = false; // a connection ended since the last message arrived
    bool m_reading = false;          // inside the data handler
    QTimer m_retryTimer;
    QTimer m_checkTimer;             // runs while connected
    MessageFramer m_framer;          // bytes of the current connection
};
