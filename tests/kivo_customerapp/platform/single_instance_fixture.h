#pragma once

#include "kivo_customerapp/platform/single_instance_guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

// What the tests of the single-instance guard share; the cases of the Unix
// channel and lock file live in tst_single_instance_guard_unix.cpp.

// A private runtime directory, as a session has, for one test function: the
// guard's channel and lock go there and nowhere else.
class PrivateRuntimeDirectory
{
public:
    PrivateRuntimeDirectory()
    {
        QFile::setPermissions(m_directory.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_directory.path()));
    }
    ~PrivateRuntimeDirectory()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qunsetenv("TMPDIR");
    }
    Q_DISABLE_COPY_MOVE(PrivateRuntimeDirectory)

    bool isValid() const { return m_directory.isValid(); }
    QString path() const { return m_directory.path(); }

private:
    QTemporaryDir m_directory;
};

// The id the guard is claimed under: this test process's own.
inline QString testInstanceId()
{
    return QStringLiteral("kivo_test_%1").arg(QCoreApplication::applicationPid());
}

// A later start's claim against a first instance in this process. A later
// start is another process; a thread of its own here lets this one serve it
// meanwhile, as the running display's event loop does (the later start
// waits for the first to confirm what it read).
inline SingleInstanceGuard::Claim claimAsLaterStart(const QString &id, const QStringList &arguments)
{
    auto claim = SingleInstanceGuard::Claim::failed;
    std::unique_ptr<QThread> start(QThread::create([&] {
        SingleInstanceGuard later(id);
        claim = later.claim(arguments);
    }));
    start->start();
    while (!start->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents();
    return claim;
}
