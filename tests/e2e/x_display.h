#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private X server (Xvfb) on a display number it picks itself, for running
// the real display program on a real X display.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Starts Xvfb with one screen of each size given (one 1920x1080x24
    // screen by default); false, with errorString(), if it does not come up.
    bool start(const QStringList &screenSizes = {QStringLiteral("1920x1080x24")});
    // ":93"
    QString displayName() const { return m_displayName; }
    QString errorString() const { return m_error; }
    // The server's process, e.g. to read the CPU time it spends for its clients.
    qint64 processId() const { return m_xvfb.processId(); }

    // The whole screen as the X server has it, read with xwd and netpbm's
    // xwdtopnm; a null image when that fails.
    QImage screenshot(int screenNumber = 0) const;

private:
    QProcess m_xvfb;
    QString m_displayName;
    QString m_error;
};

// The real display program, started on an X display with its own temporary
// configuration and runtime folders (so it never touches the user's
// autostart entry or single-instance lock). Collects its log lines.
class DisplayProcess : public QObject
{
    Q_OBJECT

public:
    DisplayProcess(QString executable, QString displayName, QObject *parent = nullptr);
    ~DisplayProcess() override;

    // Extra variables for the program's environment, e.g. logging rules.
    void setEnvironment(const QStringList &variables) { m_extraEnvironment = variables; }
    // Runs a Windows build of the program with Wine (`wine <executable>`), in
    // the WINEPREFIX of the environment, which then holds its autostart entry
    // and lock. A Windows program without a console logs to the debugger
    // (OutputDebugString); Wine traces those strings on its standard error,
    // and they become the log lines, with Wine's own errors (a DLL not found).
    void runUnderWine() { m_underWine = true; }
    void start(const QStringList &arguments = {});
    // Runs a second copy with the same folders, as a user starting it again would.
    std::unique_ptr<QProcess> startAgain(const QStringList &arguments) const;
    // Asks the program to end (SIGTERM) and waits for it.
    void stop();

    QProcess &process() { return m_process; }
    const QStringList &logLines() const { return m_log; }
    QString configHome() const { return m_folders.filePath(QStringLiteral("config")); }

Q_SIGNALS:
    // Emitted as each line arrives.
    void lineLogged(const QString &line);

private:
    QProcessEnvironment environment() const;
    void launch(QProcess &process, const QStringList &arguments) const;
    void readLog();
    void addLogLine(const QString &line);

    QString m_executable;
    QString m_displayName;
    QStringList m_extraEnvironment;
    bool m_underWine = false;
    QTemporaryDir m_folders;
    QProcess m_process;
    QByteArray m_partialLine;
    QStringList m_log;
};

// The texts of the QR codes ZXing finds in `image`.
QStringList decodedQrCodes(const QImage &image);
