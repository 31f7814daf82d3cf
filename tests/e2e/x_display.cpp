#include "tests/e2e/x_display.h"

#include <ZXing/ReadBarcode.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr int startTimeoutMs = 15000;

// A test that is killed (a time-out) must not leave an X server or a display
// behind that keeps connecting to 4567 and confuses the next run.
void endWithParent(QProcess &process)
{
#ifdef Q_OS_LINUX
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#else
    Q_UNUSED(process)
#endif
}

// The string a Windows program handed to the debugger, read from the line
// Wine traces for it:
//   0024:warn:debugstr:OutputDebugStringA "ServerAppManager: ...\n"
// Wine 8 traces OutputDebugStringA on the debugstr channel and
// OutputDebugStringW, which Qt calls, on the seh channel, both under the A
// name and in C escapes. Characters beyond ASCII come in the ANSI code page,
// read here as Latin-1. No value for any other line.
std::optional<QString> wineDebuggerString(const QByteArray &line)
{
    static const QByteArray marker = ":OutputDebugStringA \"";
    const qsizetype start = line.indexOf(marker);
    if (start < 0 || !line.left(start).contains(":warn:"))
        return std::nullopt;
    QByteArray text;
    for (qsizetype i = start + marker.size(); i < line.size(); ++i) {
        const char c = line.at(i);
        if (c == '"')
            return QString::fromLatin1(text);
        if (c != '\\' || i + 1 == line.size()) {
            text += c;
            continue;
        }
        const char escaped = line.at(++i);
        if (escaped == 'n') {
            text += '\n';
        } else if (escaped == 'r') {
            text += '\r';
        } else if (escaped == 't') {
            text += '\t';
        } else if (escaped == 'x' && i + 2 < line.size()) {
            text += char(line.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else {
            text += escaped; // a quote or a backslash
        }
    }
    return std::nullopt; // no closing quote: not a whole trace line
}

} // namespace

XvfbServer::~XvfbServer()
{
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
}

bool XvfbServer::start(const QStringList &screenSizes)
{
    // -displayfd makes Xvfb pick a free display number and write it to the
    // given descriptor once it accepts connections: here its standard output.
    // -noreset: a server that resets when its last client leaves now and then
    // turns away a client that comes right after ("could not connect to
    // display"), and programs started one after another must all get in.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    endWithParent(m_xvfb);
    QStringList arguments{u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s};
    for (qsizetype i = 0; i < screenSizes.size(); ++i)
        arguments << u"-screen"_s << QString::number(i) << screenSizes.at(i);
    m_xvfb.start(u"Xvfb"_s, arguments);
    if (!m_xvfb.waitForStarted(startTimeoutMs)) {
        m_error = u"cannot start Xvfb (scripts/setup installs it): "_s + m_xvfb.errorString();
        return false;
    }
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (!output.contains('\n') && clock.elapsed() < startTimeoutMs && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(100);
        output += m_xvfb.readAllStandardOutput();
    }
    bool isNumber = false;
    const int number = output.trimmed().toInt(&isNumber);
    if (!isNumber) {
        m_error = u"Xvfb did not report its display: "_s + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        return false;
    }
    m_displayName = u':' + QString::number(number);
    return true;
}

QImage XvfbServer::screenshot(int screenNumber) const
{
    QProcess xwd;
    QProcess toPnm;
    xwd.setStandardOutputProcess(&toPnm);
    xwd.start(u"xwd"_s, {u"-root"_s, u"-silent"_s, u"-display"_s, m_displayName + u'.' + QString::number(screenNumber)});
    toPnm.start(u"xwdtopnm"_s, QStringList{});
    // The converter first: waiting on it drains its output, which lets xwd finish.
    if (!toPnm.waitForFinished(10000) || !xwd.waitForFinished(10000))
        return {};
    return QImage::fromData(toPnm.readAllStandardOutput(), "PPM");
}

DisplayProcess::DisplayProcess(QString executable, QString displayName, QObject *parent)
    : QObject(parent)
    , m_executable(std::move(executable))
    , m_displayName(std::move(displayName))
{
    QDir(m_folders.path()).mkdir(u"config"_s);
    QDir(m_folders.path()).mkdir(u"runtime"_s);
    // The runtime folder must be private, as the XDG rules demand.
    QFile::setPermissions(m_folders.filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_process.setProcessEnvironment(environment());
    endWithParent(m_process);
    connect(&m_process, &QProcess::readyReadStandardError, this, &DisplayProcess::readLog);
}

DisplayProcess::~DisplayProcess()
{
    stop();
}

QProcessEnvironment DisplayProcess::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, m_displayName);
    if (m_underWine) {
        // A Windows Qt has its own platform plugin. Traced: the debugger
        // output, and DLLs that cannot be loaded.
        environment.insert(u"WINEDEBUG"_s, u"-all,err+module,warn+debugstr,warn+seh"_s);
        environment.remove(u"QT_FORCE_STDERR_LOGGING"_s);
    } else {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    }
    environment.insert(u"XDG_CONFIG_HOME"_s, m_folders.filePath(u"config"_s));
    environment.insert(u"XDG_RUNTIME_DIR"_s, m_folders.filePath(u"runtime"_s));
    environment.insert(u"XDG_CACHE_HOME"_s, m_folders.filePath(u"cache"_s)); // the store pictures kept on disk
    environment.remove(u"QT_LOGGING_RULES"_s);
    for (const QString &variable : m_extraEnvironment) {
        const qsizetype equals = variable.indexOf(u'=');
        environment.insert(variable.left(equals), variable.mid(equals + 1));
    }
    return environment;
}

void DisplayProcess::start(const QStringList &arguments)
{
    launch(m_process, arguments);
}

std::unique_ptr<QProcess> DisplayProcess::startAgain(const QStringList &arguments) const
{
    auto second = std::make_unique<QProcess>();
    endWithParent(*second);
    launch(*second, arguments);
    return second;
}

void DisplayProcess::launch(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(environment());
    if (m_underWine)
        process.start(u"wine"_s, QStringList{m_executable} + arguments);
    else
        process.start(m_executable, arguments);
}

void DisplayProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

void DisplayProcess::readLog()
{
    m_partialLine += m_process.readAllStandardError();
    qsizetype end;
    while ((end = m_partialLine.indexOf('\n')) >= 0) {
        const QByteArray line = m_partialLine.left(end);
        m_partialLine.remove(0, end + 1);
        if (!m_underWine) {
            addLogLine(QString::fromUtf8(line));
        } else if (const std::optional<QString> text = wineDebuggerString(line)) {
            // Qt hands over one message at a time, ended by a line break.
            QStringList lines = text->split(u'\n');
            if (lines.size() > 1 && lines.constLast().isEmpty())
                lines.removeLast();
            for (const QString &logged : std::as_const(lines))
                addLogLine(logged);
        } else if (line.contains(":err:")) {
            addLogLine(QString::fromLocal8Bit(line)); // Wine's own, e.g. a DLL not found
        }
    }
}

void DisplayProcess::addLogLine(const QString &line)
{
    m_log.append(line);
    Q_EMIT lineLogged(line);
}

QStringList decodedQrCodes(const QImage &image)
{
    if (image.isNull())
        return {};
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    QStringList texts;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode)))
        texts.append(QString::fromStdString(result.text()));
    return texts;
}
