#include "kivo_customerapp/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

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

void addOptions(QCommandLineParser &parser)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        u"The customer display of a point-of-sale installation: connects to the\n"
        u"point-of-sale application on 127.0.0.1:4567 and shows the customer the\n"
        u"store's pictures, the basket and QR codes for payment and receipt.\n\n"
        u"One display runs per user. Starting it again hands the arguments to the\n"
        u"running display, which comes to the front and applies --screen and\n"
        u"--fullscreen; the new start ends with exit code 0."_s);
    parser.addOptions({helpOption, versionOption, listScreensOption, screenOption, fullscreenOption});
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

} // namespace

CommandLine parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    addOptions(parser);
    // The parser expects the program's name first.
    const bool parsed = parser.parse(QStringList{commandName.toString()} + arguments);

    CommandLine result;
    if (!parsed) {
        const QString error = parser.errorText();
        if (error != unknownOptionsText(parser.unknownOptionNames()))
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
    return result;
}

QString commandLineHelpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    QString text = parser.helpText();
    // The parser names the path the program was started by; the usage line
    // names the command as it is installed, also in the man page made from it.
    const qsizetype endOfUsage = text.indexOf(u'\n');
    return u"Usage: "_s + commandName + u" [options]"_s + text.mid(endOfUsage);
}

QString commandLineVersionText()
{
    return commandName + u' ' + QStringLiteral(KIVO_VERSION) + u'\n';
}
