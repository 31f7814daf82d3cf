#pragma once

#include <QNetworkProxy>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>

class RelayListener;

// A small forward HTTP proxy in this process, on 127.0.0.1 at a free port and
// on a thread of its own, through which the pictures of plain http servers
// are fetched.
//
// The network layer reads an answer's headers, and interim answers such as
// "100 Continue", one byte a read and without bound, and on a plain socket it
// does not return to its thread's event loop while bytes keep coming: a
// server sending headers without end keeps that thread busy for as long as
// it sends, holds up every other picture on it, and an abort never gets
// through. Here the server's headers are read with bounds (size, number of
// interim answers, time); only a whole, bounded head is handed on, so the
// network layer's reads always end. Past a bound the client gets a 502 (504
// for time) whose reason says why, and the server's connection is closed at
// once. The body is piped as it comes, read from the server only while what
// waits for the client is small, so memory stays bounded whatever the server
// sends.
//
// Only GET and HEAD of absolute http addresses, without a body, are relayed,
// and only with the credentials made for this process (proxy()): other local
// users and programs cannot use it as a way into this machine's network, or
// into the networks it reaches. Anyone else gets 407 and nothing more.
class PictureRelay
{
public:
    struct Limits
    {
        qint64 headBytes = 64 * 1024;                   // one answer's status line and headers; one request's head
        int interimAnswers = 8;                         // "100 Continue" and the like, dropped before the answer
        std::chrono::milliseconds headerDeadline{5000}; // from the request to the answer's whole head; the request's own head
        qint64 pendingBytes = 256 * 1024;               // waiting for the client before the server is read no further
        int connections = 64;                           // at once; more are closed as they come
    };

    explicit PictureRelay(const Limits &limits);
    ~PictureRelay();
    PictureRelay(const PictureRelay &) = delete;
    PictureRelay &operator=(const PictureRelay &) = delete;

    bool isListening() const { return m_port != 0; }
    // Why it does not listen.
    QString errorString() const { return m_error; }
    // The relay as an HTTP proxy, with this process's credentials.
    QNetworkProxy proxy() const;
    // Connections from clients open now, each with its server's if it has one.
    int openConnections() const { return m_openConnections.load(); }

private:
    QThread m_thread;
    RelayListener *m_listener; // lives on m_thread, deleted there when it ends
    QString m_user;
    QString m_password;
    quint16 m_port = 0;
    QString m_error;
    std::atomic<int> m_openConnections{0};
};
