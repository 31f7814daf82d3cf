#pragma once

#include "kivo_customerapp/platform/window_control.h"
#include "kivo_customerapp/shell/my_app.h"

#include <QString>
#include <QTcpServer>

#include <chrono>
#include <memory>

class FakeAutostartEntry;
class QTcpSocket;

// The display shell in this process, as tests and benchmarks run it: MyApp
// with its window control, a fake autostart entry (the user's own is never
// touched) and the point-of-sale end of its link, a server on a free
// loopback port. Nothing is started: starting the shell and showing its
// window are the caller's, in the order it needs.
class ShellFixture
{
public:
    ShellFixture();
    ~ShellFixture();
    Q_DISABLE_COPY_MOVE(ShellFixture)

    // Whether the server listens and the window system could be had; else
    // errorString() says which not.
    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    MyApp &app() { return *m_app; }
    QTcpServer &server() { return m_server; }
    // Configured with the product's name, so that a configuration message
    // asking for autostart reaches it; the shell's link owns it once started.
    FakeAutostartEntry &autostart() { return *m_autostart; }

    // The server's end of the shell's connection, owned by the server; none
    // when the shell has not connected within `timeout`.
    QTcpSocket *awaitConnection(std::chrono::milliseconds timeout);

private:
    QString m_error;
    // Declared first, so that the shell goes before what it uses.
    QTcpServer m_server;
    WindowControl m_windowControl;
    FakeAutostartEntry *m_autostart = nullptr; // owned by m_app
    std::unique_ptr<MyApp> m_app;
};
