#include "kivo_customerapp/command_line/command_line.h"

#include "kivo_customerapp/core/log_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The file name the program was started under, shown back in --help.
constexpr qsizetype programNameLimit = 255;

const QCommandLineOption helpOption({u"h"_s, u"help"_s, u"?"_s}, u"Show this help and exit."_s);
const QCommandLineOption versionOption({u"v"_s, u"version"_s}, u"Show the version and exit."_s);
const QCommandLineOption listScreensOption(
    u"list-screens"_s,
    u"List the screens by number and name, with geometry and scale; mark the primary one; exit."_s);
const QCommandLineOption screenOption(
    u"screen"_s,
    u"Open the window on this screen (a name or a number from --list-screens). A running display moves "
    u"its window there."_s,
    u"NAME|NUMBER"_s);
const QCommandLineOption fullscreenOption(
    u"fullscreen"_s,
    u"Show the window maximised and without frame from the start (the customer-facing kiosk set-up)."_s);
const QCommandLineOption scaleOption(
    u"scale"_s,
    u"Show the display at this scale, a factor from 0.5 to 4 (1.5: everything half as large again), "
    u"on top of the desktop's own scale. It replaces QT_SCALE_FACTOR and is read at start only: given to "
    u"a running display, it takes effect at the next start."_s,
    u"FACTOR"_s);

const QCommandLineOption logFileOption(
    u"log-file"_s,
    u"Write the log also to this file, each line with the local time; it is kept below 1 MiB, with "
    u"four older files beside it (.1 to .4). On Windows the log goes to "
    u"%LOCALAPPDATA%\\KIVO Customer Display\\logs\\display.log unless this names another file."_s,
    u"PATH"_s);
const QCommandLineOption noLogFileOption(
    u"no-log-file"_s,
    u"Write no log file (the log still goes to the debugger output or standard error)."_s);

void addOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        u"The customer display of a point-of-sale installation: connects to the\n"
        u"point-of-sale application on 127.0.0.1:4567 and shows the customer the\n"
        u"store's pictures, the basket and QR codes for payment and receipt.\n\n"
        u"One display runs per user. Starting it again hands the arguments to the\n"
        u"running display, which comes to the front and applies --screen and\n"
        u"--fullscreen; the new start ends with exit code 0 once the running\n"
        u"display has confirmed them, else with exit code 2."_s);
    parser.addOptions({helpOption, versionOption, listScreensOption, screenOption, fullscreenOption, scaleOption,
                       logFileOption, noLogFileOption});
}
// errorText() names unknown options only when nothing else went wrong; this
// is that text, so that a real problem can be told from unknown options.
QString unknownOptionsText(const QStringList &names)
{
    if (names.size() == 1)
        return QCommandLineParser::tr("Unknown option '%1'.").arg(names.constFirst());
    if (names.size() > 1)
        return QCommandLineParser::tr("Unknown options: %1.").arg(names.join(u", "_s));
    return {};
}

// The parser's text for an option named last without its value.
bool isMissingValueText(const QString &error, QStringView option)
{
    const QString spellings[] = {u"--"_s + option, u"-"_s + option};
    for (const QString &spelling : spellings) {
        if (error == QCommandLineParser::tr("Missing value after '%1'.").arg(spelling))
            return true;
    }
    return false;
}

} // namespace

std::optional<double> readScaleFactor(QStringView text)
{
    // One digit, then at most three decimals: no sign, exponent, comma,
    // "inf" or "nan" that a number parser would take.
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (text.isEmpty() || text.size() > 5 || !isDigit(text.front()))
        return std::nullopt;
    if (text.size() > 1) {
        if (text.at(1) != u'.' || text.size() == 2)
            return std::nullopt;
        if (!std::all_of(text.begin() + 2, text.end(), isDigit))
            return std::nullopt;
    }
    const double factor = text.toDouble();
    if (factor < minScale || factor > maxScale)
        return std::nullopt;
    return factor;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // The parser expects the program's name first.
    const bool parsed = parser.parse(QStringList{commandName.toString()} + arguments);

    CommandLine result;
    if (!parsed) {
        const QString error = parser.errorText();
        // "--scale" named last is an error of its own, below.
        if (error != unknownOptionsText(parser.unknownOptionNames()) && !isMissingValueText(error, u"scale"))
            result.problems.append(error);
    }
    if (parser.isSet(helpOption))
        result.action = CommandLine::Action::help;
    else if (parser.isSet(versionOption))
        result.action = CommandLine::Action::version;
    else if (parser.isSet(listScreensOption))
        result.action = CommandLine::Action::listScreens;

    // Named without a value ("--screen" last), the option is set but has no
    // value; the parser's error says so.
    if (const QStringList screens = parser.values(screenOption); !screens.isEmpty()) {
        // Given twice, the last one counts, as with most programs.
        const QString screen = screens.constLast().trimmed();
        if (screen.isEmpty())
            result.problems.append(u"No screen given after '--screen'."_s);
        else
            result.screen = screen;
    }
    // "--fullscreen=no" is a problem the parser names; it must not turn
    // full screen on.
    const auto withValue = [](const QString &argument) {
        return argument.startsWith(u"--fullscreen="_s) || argument.startsWith(u"-fullscreen="_s);
    };
    result.fullscreen = parser.isSet(fullscreenOption) && std::none_of(arguments.cbegin(), arguments.cend(), withValue);

    if (parser.isSet(scaleOption)) {
        const QStringList scales = parser.values(scaleOption);
        if (scales.isEmpty()) {
            result.errors.append(u"No factor given after '--scale'."_s);
        } else if (const std::optional<double> factor = readScaleFactor(scales.constLast())) {
            result.scale = factor;
        } else {
            result.errors.append(u"The scale \"%1\" is not a factor from 0.5 to 4 such as 1.5."_s.arg(
                scales.constLast()));
        }
    }
    if (const QStringList paths = parser.values(logFileOption); !paths.isEmpty()) {
        if (paths.constLast().trimmed().isEmpty())
            result.problems.append(u"No file given after '--log-file'."_s);
        else
            result.logFile = paths.constLast();
    }
    result.noLogFile = parser.isSet(noLogFileOption);
    return result;
}

QString commandLineHelpText(QStringView programName)
{
    QCommandLineParser parser;
    addOptions(parser);
    QString text = parser.helpText();
    // The parser would name the whole path the program was started by (and
    // needs an application object to know it); the usage line names the
    // file only, as it is typed. The man page is made from an installed
    // name's link, so it names the installed command.
    const qsizetype endOfUsage = text.indexOf(u'\n');
    const QString name = programName.isEmpty() ? commandName.toString() : logText(programName, programNameLimit);
    return u"Usage: "_s + name + u" [options]"_s + text.mid(endOfUsage);
}

QString commandLineVersionText()
{
    return commandName + u' ' + QStringLiteral(KIVO_VERSION) + u'\n';
}
