#pragma once

#include <QObject>

class QSocketNotifier;
class QTcpSocket;

// One attempt at a TCP connection to 127.0.0.1, made with the system's own
// calls so that it is exactly one: Qt's socket, when a server resets the
// connection before Qt has seen it stand, connects anew on its own and
// without a report, as often as the server keeps resetting.
//
// Reports once, on the event loop: connected() with the connected socket, a
// child of the attempt that the receiver takes over with setParent(), or
// failed().
class LoopbackConnectAttempt : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackConnectAttempt(quint16 port, QObject *parent = nullptr);
    // Closes a socket that nobody has taken over.
    ~LoopbackConnectAttempt() override;

    // Starts connecting; the report never comes from within this call. No
    // time limit of its own: the system's connection time-out applies.
    void start();

Q_SIGNALS:
    void connected(QTcpSocket *socket);
    void failed();

private:
    void finish();

    quint16 m_port;
    qintptr m_descriptor = -1;
    QSocketNotifier *m_notifier = nullptr;
};
