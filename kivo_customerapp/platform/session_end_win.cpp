#include "kivo_customerapp/platform/session_end.h"

#include "kivo_customerapp/core/log_file.h"
#include "kivo_customerapp/core/main_logging.h"
#include "kivo_customerapp/platform/win32/restart_registration.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

void endAtOnce()
{
    TerminateProcess(GetCurrentProcess(), 0);
}

QString endReason(LPARAM flags)
{
    if (flags & ENDSESSION_CLOSEAPP)
        return QStringLiteral("for an installer that replaces its files");
    if (flags & ENDSESSION_LOGOFF)
        return QStringLiteral("as the user logs off");
    return QStringLiteral("as Windows shuts down");
}

// Sees the session-end messages before the toolkit does. The toolkit agrees
// to the question (WM_QUERYENDSESSION) and tries to quit on the end itself;
// ending the event loop here keeps the clean end from depending on how it
// was built and on its windows agreeing.
class SessionEndFilter final : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG &msg = *static_cast<const MSG *>(message);
        // Each top-level window gets the message; one line is enough. A
        // wParam of FALSE: another program refused, the session goes on.
        if (msg.message == WM_ENDSESSION && msg.wParam && !m_ending) {
            m_ending = true;
            qCInfo(lcMain).noquote() << "SessionEndFilter::nativeEventFilter(): Windows ends the display"
                                     << endReason(msg.lParam);
            // At log-off and shut-down Windows may end the process right
            // after this message: the line should be in the file by then,
            // but a stuck disk must not keep the display from ending.
            flushInstalledLogFile(std::chrono::seconds(2));
            // Not quit(): that asks the windows first, and one that does not
            // close would keep the display running. Windows has asked.
            QCoreApplication::exit(0);
            // Once main() has cleaned up after itself, the process ends at
            // once, not through the libraries' own ends: under Wine a thread
            // was seen to hang there now and then, keeping an installer
            // waiting. Windows ends the process after this message anyway.
            std::atexit(endAtOnce);
            // An installer waits for the process to be gone, and Windows ends
            // it anyway at log-off: should the way to the process's end hang
            // (a destructor waiting), the process is gone 10 s after Windows
            // asked.
            std::thread([] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                TerminateProcess(GetCurrentProcess(), 0);
            }).detach();
        }
        return false;
    }

private:
    bool m_ending = false;
};

} // namespace

void followWindowsSessionEnd(const QStringList &arguments)
{
    // Lives as long as the program, so past the application object.
    static SessionEndFilter filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);

    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const QString &argument : arguments)
        wide.push_back(argument.toStdWString());
    bool argumentsDropped = false;
    if (const unsigned long error = win32::registerRestartAfterUpdate(wide, &argumentsDropped)) {
        qCWarning(lcMain).noquote() << "followWindowsSessionEnd(): Windows will not start the display again after an "
                                       "update; error"
                                    << error;
    } else if (argumentsDropped) {
        qCWarning(lcMain).noquote() << "followWindowsSessionEnd(): The command line is too long for Windows to keep; "
                                       "after an update the display starts again without its options";
    }
}
