#include "kivo_customerapp/platform/loopback_connect_attempt.h"

#include "kivo_customerapp/platform/loopback_socket.h"

#include <QSocketNotifier>
#include <QTcpSocket>

#include <utility>

LoopbackConnectAttempt::LoopbackConnectAttempt(quint16 port, QObject *parent)
    : QObject(parent)
    , m_port(port)
{
}

LoopbackConnectAttempt::~LoopbackConnectAttempt()
{
    // The notifier goes before the socket it watches.
    delete m_notifier;
    if (m_descriptor != -1)
        loopback_socket::close(m_descriptor);
}

void LoopbackConnectAttempt::start()
{
    bool connectedAtOnce = false;
    m_descriptor = loopback_socket::startConnect(m_port, connectedAtOnce);
    if (m_descriptor == -1 || connectedAtOnce) {
        QMetaObject::invokeMethod(this, &LoopbackConnectAttempt::finish, Qt::QueuedConnection);
        return;
    }
    // A connecting socket becomes writable once the attempt is decided,
    // either way.
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &LoopbackConnectAttempt::finish);
    // Windows reports the outcome once, to a notifier registered by then; an
    // attempt decided before (on loopback the usual case) would wait
    // forever. Look once more from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_notifier && loopback_socket::isDecided(m_descriptor))
                finish();
        },
        Qt::QueuedConnection);
}

void LoopbackConnectAttempt::finish()
{
    // Whoever takes the socket over watches it with notifiers of its own.
    delete std::exchange(m_notifier, nullptr);
    if (m_descriptor == -1) {
        Q_EMIT failed();
        return;
    }
    if (loopback_socket::connectError(m_descriptor) != 0) {
        loopback_socket::close(std::exchange(m_descriptor, -1));
        Q_EMIT failed();
        return;
    }
    auto *socket = new QTcpSocket(this);
    // On failure Qt may or may not have closed the descriptor already; a
    // descriptor left open is the lesser harm than closing another one.
    if (!socket->setSocketDescriptor(std::exchange(m_descriptor, -1))) {
        delete socket;
        Q_EMIT failed();
        return;
    }
    Q_EMIT connected(socket);
}
