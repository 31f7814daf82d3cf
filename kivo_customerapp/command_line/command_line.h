#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The name of the installed command.
inline constexpr QStringView commandName = u"kivo-customer-display";

// What the display's command line asks for. The command line is read twice:
// by the process it was given to, and by a running display that a later
// start handed it over to. Arguments the display does not know are not an
// error; they are handed over and logged as they always were.
struct CommandLine
{
    enum class Action {
        run,         // start the display (or hand the arguments to the running one)
        help,        // print the help text and exit 0
        version,     // print the version and exit 0
        listScreens, // print the screens and exit 0
    };

    Action action = Action::run;
    // --screen NAME|NUMBER; no value when not given.
    std::optional<QString> screen;
    // --fullscreen: maximised and frameless from the start.
    bool fullscreen = false;
    // --scale FACTOR: the display's scale, set once at start; no value when
    // not given (or not valid).
    std::optional<double> scale;
    // --log-file PATH: where the log goes besides the debugger output or
    // standard error; no value when not given.
    std::optional<QString> logFile;
    // --no-log-file: no log file, also not the platform's default one.
    bool noLogFile = false;
    // Known options used wrongly ("--screen" without a value): one text each,
    // worth a log line. They do not stop the display.
    QStringList problems;
    // Options whose value is wrong where a guess would show the customer
    // something else than the technician asked for ("--scale 15"): one text
    // each. A start with any of them shows nothing and ends with exit code 1.
    QStringList errors;

    bool operator==(const CommandLine &) const = default;
};

// Reads `arguments` (without the program's name). Options are long ones,
// given with one or two dashes, so that the toolkit's own arguments
// (-reverse, -stylesheet) are never read as bundles of short ones.
CommandLine parseCommandLine(const QStringList &arguments);

// The text --help prints: usage, what the program does, the options. The
// usage line names `programName`, the file name the program was started
// under; commandName when that is empty.
QString commandLineHelpText(QStringView programName = commandName);
// The text --version prints: "kivo-customer-display 1.0.0".
QString commandLineVersionText();

// The factor of "--scale FACTOR": a plain decimal number from minScale to
// maxScale, at most three decimals ("1.5", "2", "0.75"); no value otherwise.
inline constexpr double minScale = 0.5;
inline constexpr double maxScale = 4.0;
std::optional<double> readScaleFactor(QStringView text);
