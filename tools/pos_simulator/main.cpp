// pos_simulator: a point-of-sale stand-in. It listens where the display looks
// for its point-of-sale application and plays messages to it.

#include "tools/pos_simulator/demo_tour.h"
#include "tools/pos_simulator/picture_server.h"
#include "tools/pos_simulator/scenario.h"
#include "tools/pos_simulator/scenario_player.h"

#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <optional>

using namespace kivo_json;
using namespace rivezivav_common;
using namespace Qt::StringLiterals;

namespace {

// Exit statuses of the process, so a calling script can tell the cases apart: fail() passes on the
// two middle ones, and noDisplay comes from the `send` timeout through QCoreApplication::exit. The
// enum is unscoped because the values are used as plain ints.
enum ExitCode { ok = 0, badInput = 1, cannotListen = 2, noDisplay = 3 };

// A raw literal, so its quotes and line breaks are printed as typed. A closing parenthesis
// directly followed by a double quote would end it early.
const auto helpText = uR"(A point-of-sale stand-in for the customer display.

The display connects to its point-of-sale application on 127.0.0.1:4567. This
program listens there in its place and, once the display has connected, plays
messages to it.

  pos_simulator [--scenario FILE] [--once]
      Plays a scenario, by default the built-in tour (a whole sale in every
      language), and starts again after the last message unless --once is
      given. A display that connects again starts from the first message.
      Also serves generated store pictures over HTTP on 127.0.0.1; the text
      {{images}} in a message stands for their address, so
      "{{images}}/3.png" is the third of ten pictures.

  pos_simulator send FILE [--keep-open]
      Waits for the display, sends the message in FILE (one JSON object, or a
      JSON array of messages sent one after the other) and ends. With --raw
      the file's bytes go out unchanged and unchecked.

  pos_simulator --print-tour
      Writes the built-in tour as a scenario file to standard output.

A scenario is a JSON Lines file: one object a line,

  {"delay_ms": 1500, "scene": "payment", "message": {"state": "startPayment", ...}}

  delay_ms  milliseconds to wait after the previous message (default 0)
  scene     optional name of the screen this message starts (scripts/demo
            saves a picture of each scene)
  message   the message, exactly as the display reads it (docs/protocol.md)

Every message is read the way the display reads it and written back, so a
message the display would reject stops the program with its line number,
and text that is not JSON with its line, its column and what is wrong.
While running, the program prints "display connected", "display
disconnected" and "scene: NAME" lines on standard output.)"_s;

// One stream shared by say() and --print-tour: a second QTextStream on stdout would have a buffer
// of its own, and lines could come out in the wrong order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString &line)
{
    out() << line << Qt::endl; // flushed, so a script reading the pipe sees it at once
}

// Prints only, and hands `code` back so that main can write `return fail(...)`. The text goes to
// stderr, out of the way of a script that reads standard output.
int fail(int code, const QString &message)
{
    QTextStream(stderr) << "pos_simulator: " << message << Qt::endl;
    return code;
}

// As much as the display takes in one message; a scenario or message file
// is far smaller.
constexpr qint64 maxFileBytes = 16 * 1024 * 1024;

// Either returns the bytes or returns nothing and sets `*error`, which must not be null and stays
// as it was on success. An empty file is a success with an empty array.
std::optional<QByteArray> readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"cannot read %1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    // Asks for one byte more than allowed: a file of exactly 16777216 bytes passes, while a larger
    // one yields 16777217 and is refused without the rest being read.
    QByteArray bytes = file.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes) {
        *error = u"%1 is larger than %2 MiB"_s.arg(path).arg(maxFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    return bytes;
}

// The messages of a `send` file, each checked with the display's reader.
std::vector<Cue> sendCues(const QByteArray &bytes, const QString &path)
{
    // The whole file is one text, so its lines count from 1.
    const Json document = parseJsonText(std::string_view(bytes.constData(), std::size_t(bytes.size())), path.toStdString(), 1);
    // Wraps a lone value so that one loop serves both forms. A file holding just 5 becomes [5] and
    // fails below as message 1. An empty array gives no cues, and the player then reports
    // finished() as soon as a display connects.
    const Json messages = document.is_array() ? document : Json::array({document});
    std::vector<ScenarioStep> steps;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!messages[i].is_object())
            throw ScenarioError(path.toStdString() + ": message " + std::to_string(i + 1) + " is not an object");
        try {
            // No delay and no scene: the messages follow each other without a wait, and no
            // "scene:" line is printed for them.
            steps.push_back(ScenarioStep{{}, {}, CustomerDisplayMessage::fromJson(messages[i])});
        } catch (const std::exception &error) {
            throw ScenarioError(path.toStdString() + ": the display would reject message " + std::to_string(i + 1)
                                + ": " + error.what());
        }
    }
    // No picture server listens in send mode, so there is no address to give; cuesFor() puts an
    // empty string where {{images}} stands.
    return cuesFor(steps, {});
}

} // namespace

// Settles everything that can fail before the event loop starts: arguments first, then the cues,
// then the listening port. Each failure returns through fail() with its own exit status; after
// that the player's signals drive the program until something calls quit or exit.
int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    parser.setApplicationDescription(helpText);
    const QCommandLineOption scenarioOption(u"scenario"_s, u"Play the scenario in FILE instead of the tour."_s, u"FILE"_s);
    const QCommandLineOption onceOption(u"once"_s, u"Play the scenario once, then end."_s);
    const QCommandLineOption portOption(u"port"_s, u"Listen on PORT instead of 4567 (the display always uses 4567)."_s,
                                        u"PORT"_s, u"4567"_s);
    const QCommandLineOption imagesPortOption(u"images-port"_s, u"Serve the pictures on PORT (default: a free port)."_s,
                                              u"PORT"_s, u"0"_s);
    const QCommandLineOption keepOpenOption(u"keep-open"_s,
                                            u"send: stay connected after sending until interrupted, so the display keeps showing the message."_s);
    const QCommandLineOption rawOption(u"raw"_s, u"send: send the file's bytes unchanged, without checking them."_s);
    const QCommandLineOption timeoutOption(u"timeout"_s, u"send: give up when no display connects within SECONDS (0: wait forever)."_s,
                                           u"SECONDS"_s, u"0"_s);
    const QCommandLineOption printTourOption(u"print-tour"_s, u"Write the built-in tour as a scenario file to standard output."_s);
    parser.addOptions({scenarioOption, onceOption, portOption, imagesPortOption, keepOpenOption, rawOption,
                       timeoutOption, printTourOption});
    parser.addPositionalArgument(u"send"_s, u"send FILE: send the message(s) in FILE, then end."_s, u"[send FILE]"_s);
    const QCommandLineOption helpOption = parser.addHelpOption();

    // Only playing a scenario paints pictures, which needs a QGuiApplication;
    // its platform plugin warns about an unset XDG_RUNTIME_DIR, which --help,
    // --print-tour and send have no reason to print. A first reading of the
    // arguments, before any application exists, decides which one to make.
    QStringList arguments;
    // QCoreApplication::arguments() needs an application, so argv is converted by hand. The
    // program name stays in front, where parse() expects it.
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // parse() returns false for a bad command line without ending the program; the plain
    // application is made then, and process() below reports the error. With no positional argument
    // value(0) is an empty string, so `--once` alone paints pictures and `send FILE` does not.
    const bool paintsPictures = parser.parse(arguments) && !parser.isSet(helpOption) && !parser.isSet(printTourOption)
                                && parser.positionalArguments().value(0) != u"send"_s;
    // Declared before the picture server, the player and the timer, so it is destroyed after them.
    std::unique_ptr<QCoreApplication> application;
    if (paintsPictures) {
        // Pictures are painted in memory; no window is ever shown.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The constructor loads the platform plugin, so the variable has to be set before it runs.
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(u"pos_simulator"_s);
    parser.process(*application); // reports a bad command line, or prints the help, and ends

    bool portIsNumber = false;
    bool imagesPortIsNumber = false;
    const uint port = parser.value(portOption).toUInt(&portIsNumber);
    const uint imagesPort = parser.value(imagesPortOption).toUInt(&imagesPortIsNumber);
    // Has to come before the casts to quint16, which would turn 70000 into 4464. A text such as
    // "abc" clears its flag. Port 0 is refused for the display, which must know where to connect,
    // but allowed for the pictures, where it means a free port.
    if (!portIsNumber || !imagesPortIsNumber || port == 0 || port > 65535 || imagesPort > 65535)
        return fail(badInput, u"ports are numbers from 1 to 65535"_s);

    const QStringList positional = parser.positionalArguments();
    const bool sendMode = !positional.isEmpty() && positional.first() == u"send"_s;
    // Either no positional argument at all or exactly `send` and one file; `send a.json b.json`
    // has three and is refused.
    if ((!positional.isEmpty() && !sendMode) || (sendMode && positional.size() != 2))
        return fail(badInput, u"unexpected arguments; see --help"_s);

    // Nothing listens yet at this point. scenarioLine() leaves {{images}} as it is, so the output
    // does not depend on a port.
    if (parser.isSet(printTourOption)) {
        for (const ScenarioStep &step : demoTour())
            out() << QString::fromStdString(scenarioLine(step)) << '\n';
        out().flush();
        return ok;
    }

    std::vector<Cue> cues;
    // Lives outside the try block because it has to answer requests for as long as the event loop
    // runs. In send mode it never listens.
    PictureServer pictures;
    try {
        if (sendMode) {
            QString error;
            const std::optional<QByteArray> bytes = readFile(positional.at(1), &error);
            if (!bytes)
                return fail(badInput, error);
            // A raw file becomes a single cue. The line break that wireText() puts after a message
            // is not added here, so the display gets one only if the file has it.
            cues = parser.isSet(rawOption) ? std::vector<Cue>{Cue{{}, {}, *bytes}} : sendCues(*bytes, positional.at(1));
        } else {
            // Must come before cuesFor(): with port 0 the real port, and so baseUrl(), is known
            // only once the server is bound.
            if (!pictures.listen(quint16(imagesPort)))
                return fail(cannotListen, u"cannot serve pictures on 127.0.0.1:%1"_s.arg(imagesPort));
            pictures.prepareAll();
            std::vector<ScenarioStep> steps;
            if (parser.isSet(scenarioOption)) {
                QString error;
                const QString path = parser.value(scenarioOption);
                const std::optional<QByteArray> bytes = readFile(path, &error);
                if (!bytes)
                    return fail(badInput, error);
                steps = readScenario(bytes->toStdString(), path.toStdString());
            } else {
                steps = demoTour();
            }
            // The address is written into the bytes once, here; a looping player sends the same
            // bytes again each round.
            cues = cuesFor(steps, pictures.baseUrl());
        }
    } catch (const std::exception &error) { // ScenarioError
        return fail(badInput, QString::fromStdString(error.what()));
    }

    // Without `loop` the player emits finished() after the last cue, which ends the program below;
    // with it, finished() never comes.
    const bool loop = !sendMode && !parser.isSet(onceOption);
    ScenarioPlayer player(std::move(cues), loop);
    if (!player.listen(quint16(port)))
        return fail(cannotListen, u"cannot listen on 127.0.0.1:%1: %2"_s.arg(port).arg(player.errorString()));

    // Printed only after the port is bound, so a script can wait for this line before it starts
    // the display.
    say(u"pos_simulator: waiting for the display on 127.0.0.1:%1"_s.arg(port));
    if (!sendMode)
        say(u"pos_simulator: pictures at %1"_s.arg(pictures.baseUrl()));

    // Connecting after listen() loses nothing: new connections are announced by the event loop,
    // which has not started.
    QObject::connect(&player, &ScenarioPlayer::displayConnected, application.get(), [] { say(u"display connected"_s); });
    QObject::connect(&player, &ScenarioPlayer::displayDisconnected, application.get(), [] { say(u"display disconnected"_s); });
    QObject::connect(&player, &ScenarioPlayer::stepSent, application.get(), [](int, const QString &scene) {
        if (!scene.isEmpty())
            say(u"scene: "_s + scene);
    });
    const bool keepOpen = sendMode && parser.isSet(keepOpenOption);
    // Ends a `send` as well as a scenario played with --once. With --keep-open the program stays,
    // and a display that connects again gets the messages from the first one.
    QObject::connect(&player, &ScenarioPlayer::finished, application.get(), [keepOpen] {
        say(u"sent"_s);
        if (!keepOpen)
            QCoreApplication::quit();
    });

    QTimer giveUp;
    const int timeoutSeconds = parser.value(timeoutOption).toInt();
    // With 0, the default, the timer is never started and `send` waits without limit.
    if (sendMode && timeoutSeconds > 0) {
        giveUp.setSingleShot(true);
        QObject::connect(&giveUp, &QTimer::timeout, application.get(), [] {
            QTextStream(stderr) << "pos_simulator: no display connected in time" << Qt::endl;
            QCoreApplication::exit(noDisplay);
        });
        // The first connection stops the timer for good; a display that leaves later does not
        // start it again.
        QObject::connect(&player, &ScenarioPlayer::displayConnected, &giveUp, &QTimer::stop);
        giveUp.start(std::chrono::seconds(timeoutSeconds));
    }
    // Returns 0 after quit() and noDisplay when the timer ran out.
    return QCoreApplication::exec();
}
