// vq3580-sim: a simulated VQ3580 instrument on one end of a virtual serial cable. Prints the
// device path of the other end, which the configuration tool opens like a real port, and runs
// until SIGINT, SIGTERM or SIGHUP.

#include "SimBench.h"
#include "SimInstrument.h"
#include "VirtualCable.h"

#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: one byte into the pipe wakes the event loop.
    const char c = 1;
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}

bool installSignalHandlers()
{
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A closed terminal ends the program as cleanly as Ctrl+C, so its link does not go stale.
    // Run in the background of an interactive shell, a read of the terminal gets EIO instead of
    // stopping the whole program.
    ::signal(SIGTTIN, SIG_IGN);
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0
           && ::sigaction(SIGHUP, &sa, nullptr) == 0;
}

QString defaultStatePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("state.json"));
}

// Messages go to standard error. On a terminal whose standard input the simulator reads, a
// prompt waits for the next line; a message that arrives meanwhile takes the prompt's line and
// the prompt follows it, so the two never run together.
class Console
{
public:
    explicit Console(bool interactive) : m_interactive(interactive) {}
    bool interactive() const { return m_interactive; }
    void say(const QString &text) const
    {
        if (m_interactive)
            std::fprintf(stderr, "\r\033[K%s\n%s", qPrintable(text), kPrompt);
        else
            std::fprintf(stderr, "vq3580-sim: %s\n", qPrintable(text));
        std::fflush(stderr);
    }
    void prompt() const
    {
        if (m_interactive) {
            std::fprintf(stderr, "%s", kPrompt);
            std::fflush(stderr);
        }
    }

private:
    static constexpr const char *kPrompt = "vq3580-sim> ";
    bool m_interactive;
};

const char *const kHelpLines[] = {
    "volts X       apply X volts to the voltage input (Uin1 up to 2.5 V, Uin2 above)",
    "milliamps X   let X mA flow into the current input",
    "input X       a fixed input in the unit of the configured input",
    "sweep         back to the slow sweep across the input scale",
    "output        what a meter on the output terminals reads",
    "output-tau [S]     the output answers a change as a first-order lag of S seconds (0: at once)",
    "asymmetry-ppm [N]  a gain error of N ppm on the negative half of every input range",
};

[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "vq3580-sim: %s\nTry 'vq3580-sim --help'.\n", qPrintable(message));
    std::exit(2);
}

double probability(const QCommandLineParser &p, const QString &name)
{
    if (!p.isSet(name))
        return 0.0;
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || !(v >= 0.0 && v <= 1.0))
        usageError(QStringLiteral("--%1 needs a probability between 0 and 1").arg(name));
    return v;
}

quint64 unsignedValue(const QCommandLineParser &p, const QString &name, quint64 max)
{
    bool ok = false;
    const quint64 v = p.value(name).toULongLong(&ok);
    if (!ok || v > max)
        usageError(QStringLiteral("--%1 needs a whole number from 0 to %2").arg(name, QString::number(max)));
    return v;
}

} // namespace

int main(int argc, char *argv[])
{
    // A file size limit makes a write of the state file fail (EFBIG) for the checked writer to
    // report, instead of killing the simulator.
    std::signal(SIGXFSZ, SIG_IGN);
    // Standard descriptors that were closed by the caller are filled with /dev/null first, so
    // that no pipe, pseudo-terminal or state file of ours lands on them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    // No screen and no window: the communication engine alone, on the plain event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vq3580-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated VQ3580 signal converter on a virtual serial cable.\n"
        "Prints the device path of the cable's free end (one line on standard output) for the\n"
        "configuration tool to open, then answers its exchange requests until SIGINT, SIGTERM or SIGHUP.\n"
        "Commands carried out and restarts are logged on standard error, and so is every new\n"
        "forced PWM value or output check percentage with the output current and voltage it gives.\n"
        "\n"
        "Lines on standard input change the signal applied to the instrument while it runs (on a\n"
        "terminal the simulator shows a prompt for them):\n"
        "  input VALUE       fixed input in the unit of the configured input (as --input)\n"
        "  volts VALUE       this voltage on the voltage input (Uin1 up to 2.5 V, Uin2 above)\n"
        "  milliamps VALUE   this current into the current input\n"
        "  sweep             back to the slow sweep across the input scale\n"
        "  output            print what a meter on the output terminals reads (current and voltage)\n"
        "  output-tau [S]    the output's lag (as --output-tau); alone: the one in force\n"
        "  asymmetry-ppm [N] the input's asymmetry (as --asymmetry-ppm); alone: the one in force\n"
        "  help              list these lines\n"
        "e.g. 'volts 0' and 'volts 0.2' for the offset and full-scale steps of an input calibration.\n"
        "\n"
        "With --calibrator-link / --calibrator-tcp and --meter-link / --meter-tcp a simulated bench\n"
        "joins it: a DC calibrator whose output, while on, is the instrument's input, and a 6\u00bd-digit\n"
        "meter on its output terminals, both speaking SCPI (see the README's \"Bench instruments\").\n"
        "Lines starting with 'calibrator' or 'meter' then make them misbehave for tests:\n"
        "  calibrator|meter silent on|off, delay MS, error CODE [TEXT]; calibrator compliance V [A] | off\n"
        "  calibrator reject-output on|off, stuck-on on|off, drop-on-off on|off, level-offset X;\n"
        "  meter units on|off, gain-ppm N (--bench LINE runs such a line at the start)\n"
        "With --sensor-link / --sensor-tcp an ambient sensor joins it (SCPI MEASure:TEMPerature? and\n"
        "MEASure:HUMidity?); 'ambient T H' sets what it reads (23.0 degrees C, 45 %RH unless told),\n"
        "'sensor units off|C|CEL|F|K' how it writes the unit, 'sensor' shows it.\n"
        "\n"
        "The instrument's memory (settings, calibration, working time) is kept in a state file, by\n"
        "default in the user's data folder, so it survives a restart. A new unit (no state file yet)\n"
        "starts calibrated, as it left the factory; --uncalibrated makes it uncalibrated."));
    parser.addHelpOption();
    parser.addOptions({
        {"variant", "Instrument variant: V (analog output, \"VQ3580 V\") or M (MODBUS output, \"VQ3580 M\"). Default V.",
         "V|M", "V"},
        {"firmware", "Firmware version date reported by the instrument. Default 2016-11-11.", "YYYY-MM-DD",
         "2016-11-11"},
        {"input",
         "Fixed input value in the unit of the configured input (mA for a current input, V for a voltage input). "
         "Default: a slow sweep across the configured input scale and slightly beyond.",
         "VALUE"},
        {"pace", "Carry the line at this rate (10 bit times a character) in both directions. Default: no pacing.",
         "BAUD"},
        {"corrupt", "Probability per character of one flipped bit, both directions. Default 0.", "P"},
        {"drop", "Probability per character of its loss, both directions. Default 0.", "P"},
        {"garbage", "Probability per character of a burst of random characters before it, both directions. Default 0.",
         "P"},
        {"seed", "Seed of the line faults, the measurement noise and this unit's offsets and gain errors. Default 1.",
         "N", "1"},
        {"state",
         "Keep the instrument's memory (settings, calibration, working time) in this file: loaded at start, "
         "saved atomically on every change. Default: state.json in the user's data folder for vq3580-sim.",
         "FILE"},
        {"no-state", "Keep no state file: the memory starts from scratch and is lost at exit."},
        {"uncalibrated",
         "Start as an uncalibrated unit, for calibration practice: a stored calibration is forgotten (the settings "
         "stay). Without it a new unit starts calibrated, as it left the factory."},
        {"minutes", "Working minutes at start. Default: the count kept in the state file, or 0.", "N"},
        {"link", "Also create a symbolic link at PATH to the free end (removed at exit).", "PATH"},
        {"time-scale",
         "Run the instrument's own clock F times faster than the wall clock: its filters settle, its temperature "
         "drifts, its working minutes count and a restart passes F times as fast. The line is not sped up. "
         "Default 1.",
         "F"},
        {"fault",
         "Fault the answers to some requests, the same way every time; may be given more than once (the first rule "
         "that matches a request counts). WHEN is the request's number N (counting from 1 in the order the "
         "instrument hears them), N-M, N- (from N on), or commands=MASK (requests carrying one of these command "
         "bits). WHAT is late=MS (the answer leaves MS ms late; the instrument hears nothing meanwhile), "
         "short[=BYTES] (only BYTES payload bytes; without a number all but the last), address=A (from address A), "
         "bytewise[=MS] (character by character, MS ms apart, default 2) or silent (no answer). "
         "E.g. --fault 5:late=1500 --fault commands=0x10:silent.",
         "WHEN:WHAT"},
        {"calibrator-link",
         "Add a simulated SCPI calibrator on its own virtual serial cable, with a symbolic link to its free end at PATH.",
         "PATH"},
        {"meter-link",
         "Add a simulated SCPI meter (on the output terminals) on its own virtual serial cable, linked at PATH.", "PATH"},
        {"calibrator-tcp", "Serve the simulated calibrator as a raw SCPI socket on 127.0.0.1:PORT (0: any free port).",
         "PORT"},
        {"meter-tcp", "Serve the simulated meter as a raw SCPI socket on 127.0.0.1:PORT (0: any free port).", "PORT"},
        {"bench",
         "Run a bench line at the start, as typed at the prompt (repeatable): e.g. --bench \"calibrator reject-output on\".",
         "LINE"},
        {"sensor-link",
         "Add a simulated SCPI ambient sensor (temperature and relative humidity) on its own virtual serial cable, "
         "linked at PATH.",
         "PATH"},
        {"sensor-tcp", "Serve the simulated ambient sensor as a raw SCPI socket on 127.0.0.1:PORT (0: any free port).",
         "PORT"},
        {"meter-gain-ppm",
         "The simulated meter's gain error, N ppm on both functions (-100000 to 100000). Default: a small error of "
         "its own, fixed by the seed. Needs --meter-link or --meter-tcp.",
         "N"},
        {"output-tau",
         "The converter's analog output answers a change as a first-order lag with this time constant, in seconds "
         "of the instrument's clock (so --time-scale speeds it up too): an output read too early reads wrong. "
         "0 to 3600; default 0 (at once).",
         "SECONDS"},
        {"asymmetry-ppm",
         "A gain error of N ppm on the negative half of every input range (-100000 to 100000): an adjustment at 0 "
         "and +full scale leaves it, a check at -100 % sees it. Default 0.",
         "N"},
    });
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    sim::SimInstrumentOptions options;
    const QString variant = parser.value("variant").toUpper();
    if (variant == QLatin1String("V"))
        options.model.variant = vq::kVariantAnalog;
    else if (variant == QLatin1String("M"))
        options.model.variant = vq::kVariantModbus;
    else
        usageError(QStringLiteral("--variant must be V or M"));

    // Any numeric date is accepted, so that versions outside the tool's window can be tried.
    const QRegularExpressionMatch date =
        QRegularExpression(QStringLiteral("^(\\d{1,5})-(\\d{1,3})-(\\d{1,3})$")).match(parser.value("firmware"));
    if (!date.hasMatch() || date.captured(1).toUInt() > 65535 || date.captured(2).toUInt() > 255
        || date.captured(3).toUInt() > 255)
        usageError(QStringLiteral("--firmware needs a date as YYYY-MM-DD"));
    options.model.firmwareYear = quint16(date.captured(1).toUInt());
    options.model.firmwareMonth = quint8(date.captured(2).toUInt());
    options.model.firmwareDay = quint8(date.captured(3).toUInt());

    if (parser.isSet("input")) {
        bool ok = false;
        const double v = parser.value("input").toDouble(&ok);
        if (!ok || !std::isfinite(v))
            usageError(QStringLiteral("--input needs a number"));
        options.fixedInput = v;
    }
    const quint32 seed = quint32(unsignedValue(parser, "seed", 0xFFFFFFFFu));
    options.model.seed = seed;
    if (parser.isSet("minutes"))
        options.model.startMinutes = quint32(unsignedValue(parser, "minutes", 0xFFFFFFFFu));
    if (parser.isSet("no-state") && parser.isSet("state"))
        usageError(QStringLiteral("--state and --no-state exclude each other"));
    if (parser.isSet("state"))
        options.statePath = parser.value("state");
    else if (!parser.isSet("no-state"))
        options.statePath = defaultStatePath();
    if (parser.isSet("state") && options.statePath.isEmpty())
        usageError(QStringLiteral("--state needs a file name"));
    options.factoryCalibrated = true;
    options.uncalibrated = parser.isSet("uncalibrated");
    // Like the link's, the state file's folder is created when missing: a path with a typo in it
    // would otherwise show up in the tool as a FRAM error at the first save.
    if (!options.statePath.isEmpty())
        QDir().mkpath(QFileInfo(options.statePath).absolutePath());
    const bool wantBench = parser.isSet("calibrator-link") || parser.isSet("meter-link")
                           || parser.isSet("calibrator-tcp") || parser.isSet("meter-tcp")
                           || parser.isSet("sensor-link") || parser.isSet("sensor-tcp");
    std::optional<quint16> calibratorTcp, meterTcp, sensorTcp;
    if (parser.isSet("calibrator-tcp"))
        calibratorTcp = quint16(unsignedValue(parser, "calibrator-tcp", 65535));
    if (parser.isSet("meter-tcp"))
        meterTcp = quint16(unsignedValue(parser, "meter-tcp", 65535));
    if (parser.isSet("sensor-tcp"))
        sensorTcp = quint16(unsignedValue(parser, "sensor-tcp", 65535));
    for (const char *name : {"calibrator-link", "meter-link", "sensor-link"})
        if (parser.isSet(name) && parser.value(name).isEmpty())
            usageError(QStringLiteral("--%1 needs a path").arg(QLatin1String(name)));
    // A signed figure within limits, or the usage error naming them.
    const auto figure = [&parser](const char *name, double lowest, double highest) {
        bool ok = false;
        const double v = parser.value(QLatin1String(name)).toDouble(&ok);
        if (!ok || !(v >= lowest && v <= highest))
            usageError(QStringLiteral("--%1 needs a number from %2 to %3")
                           .arg(QLatin1String(name), QString::number(lowest), QString::number(highest)));
        return v;
    };
    std::optional<double> meterGainPpm;
    if (parser.isSet("meter-gain-ppm")) {
        meterGainPpm = figure("meter-gain-ppm", -100000.0, 100000.0);
        if (!parser.isSet("meter-link") && !parser.isSet("meter-tcp"))
            usageError(QStringLiteral("--meter-gain-ppm needs a simulated meter (--meter-link or --meter-tcp)"));
    }
    if (parser.isSet("output-tau"))
        options.model.outputTauSeconds = figure("output-tau", 0.0, 3600.0);
    if (parser.isSet("asymmetry-ppm"))
        options.model.asymmetryPpm = figure("asymmetry-ppm", -100000.0, 100000.0);
    const quint32 pace = parser.isSet("pace") ? quint32(unsignedValue(parser, "pace", 4000000)) : 0;
    if (parser.isSet("time-scale")) {
        bool ok = false;
        options.timeScale = parser.value("time-scale").toDouble(&ok);
        if (!ok || !(options.timeScale >= 0.001 && options.timeScale <= 1e6))
            usageError(QStringLiteral("--time-scale needs a factor from 0.001 to 1000000"));
    }
    sim::AnswerFaultPlan answerFaults;
    for (const QString &text : parser.values("fault")) {
        sim::AnswerFaultRule rule;
        QString why;
        if (!sim::AnswerFaultPlan::parseRule(text, &rule, &why))
            usageError(QStringLiteral("--fault %1").arg(why));
        answerFaults.add(rule);
    }

    VirtualCable::Faults faults;
    faults.corruptProbability = probability(parser, "corrupt");
    faults.dropProbability = probability(parser, "drop");
    faults.garbageProbability = probability(parser, "garbage");
    faults.seed = seed;

    if (!installSignalHandlers()) {
        std::fprintf(stderr, "vq3580-sim: cannot install signal handlers\n");
        return 1;
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });

    VirtualCable cable;
    QString error;
    if (!cable.open(&error)) {
        std::fprintf(stderr, "vq3580-sim: cannot create the virtual cable: %s\n", qPrintable(error));
        return 1;
    }
    cable.setPacingBaud(pace);
    cable.setFaults(VirtualCable::A, faults);
    VirtualCable::Faults back = faults;
    back.seed = seed + 1;
    cable.setFaults(VirtualCable::B, back);
    if (!answerFaults.isEmpty())
        cable.setAnswerFaults(VirtualCable::A, answerFaults);

    // A prompt only when a person can answer it: standard input and standard error on a terminal.
    const Console console(::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1);
    sim::SimInstrument instrument(options);
    QObject::connect(&instrument, &sim::SimInstrument::event, [&console](const QString &text) { console.say(text); });
    QObject::connect(&cable, &VirtualCable::answerFaulted, [&console](quint64 request, const QString &fault) {
        console.say(QStringLiteral("request %1: answer %2").arg(QString::number(request), fault));
    });
    if (!instrument.start(cable.path(VirtualCable::A), &error)) {
        std::fprintf(stderr, "vq3580-sim: %s\n", qPrintable(error));
        return 1;
    }
    // The link's folder is created when missing, so a fresh path such as /tmp/vq/port just works.
    if (parser.isSet("link"))
        QDir().mkpath(QFileInfo(parser.value("link")).absolutePath());
    if (parser.isSet("link") && !cable.createLink(VirtualCable::B, parser.value("link"), &error)) {
        std::fprintf(stderr, "vq3580-sim: cannot create the link: %s\n", qPrintable(error));
        return 1;
    }

    // The simulated bench, when asked for: its calibrator drives the model's input, its meter
    // reads the model's output terminals.
    std::unique_ptr<sim::SimBench> bench;
    QStringList benchLines; // said after the instrument's own first lines
    if (wantBench) {
        bench = std::make_unique<sim::SimBench>(seed);
        // The meter reads the output at the moment it is asked, on the instrument's clock.
        bench->attach(instrument.model(), [&instrument] { return instrument.now(); });
        if (meterGainPpm)
            bench->meter().setGainError(*meterGainPpm * 1e-6);
        QObject::connect(bench.get(), &sim::SimBench::event, [&console](const QString &text) { console.say(text); });
        const auto serve = [&](sim::SimScpiServer &server, const char *what, const char *linkOption,
                               const std::optional<quint16> &tcpPort) {
            if (parser.isSet(linkOption)) {
                if (!server.serveCable(parser.value(linkOption), &error)) {
                    std::fprintf(stderr, "vq3580-sim: cannot create the %s's cable: %s\n", what, qPrintable(error));
                    return false;
                }
                benchLines << QStringLiteral("%1 on %2 (linked at %3), SCPI")
                                  .arg(QLatin1String(what), server.cablePath(), parser.value(linkOption));
            }
            if (tcpPort) {
                if (!server.serveTcp(*tcpPort, &error)) {
                    std::fprintf(stderr, "vq3580-sim: %s: %s\n", what, qPrintable(error));
                    return false;
                }
                benchLines << QStringLiteral("%1 on tcp:127.0.0.1:%2, SCPI").arg(QLatin1String(what), QString::number(server.tcpPort()));
            }
            return true;
        };
        if (!serve(bench->calibratorServer(), "calibrator", "calibrator-link", calibratorTcp)
            || !serve(bench->meterServer(), "meter", "meter-link", meterTcp)
            || !serve(bench->sensorServer(), "sensor", "sensor-link", sensorTcp)) {
            bench.reset();
            instrument.stop();
            return 1;
        }
    }

    std::fprintf(stdout, "%s\n", qPrintable(cable.path(VirtualCable::B)));
    std::fflush(stdout);
    // One arg() call for all the values: a value with a '%' and a digit in it is never taken for
    // a later placeholder (as a chain of arg() calls would).
    const auto digits = [](int v, int width) { return QString::number(v).rightJustified(width, QLatin1Char('0')); };
    console.say(QStringLiteral("%1, firmware %2-%3-%4, listening (Ctrl+C ends)")
                    .arg(QLatin1String(options.model.variant == vq::kVariantModbus ? "VQ3580 M" : "VQ3580 V"),
                         digits(options.model.firmwareYear, 4), digits(options.model.firmwareMonth, 2),
                         digits(options.model.firmwareDay, 2)));
    console.say(options.statePath.isEmpty() ? QStringLiteral("memory kept only while running")
                                            : QStringLiteral("memory kept in %1").arg(options.statePath));
    if (options.timeScale != 1.0)
        console.say(QStringLiteral("the instrument's clock runs %1 times as fast as the wall clock").arg(QString::number(options.timeScale)));
    for (const QString &text : parser.values("fault"))
        console.say(QStringLiteral("answer fault %1").arg(text));
    for (const QString &line : benchLines)
        console.say(line);
    if (options.model.outputTauSeconds > 0.0)
        console.say(QStringLiteral("the output answers a change with a time constant of %1 s")
                        .arg(QString::number(options.model.outputTauSeconds)));
    if (options.model.asymmetryPpm != 0.0)
        console.say(QStringLiteral("the input reads %1 ppm off on the negative half of every range")
                        .arg(QString::number(options.model.asymmetryPpm)));
    if (meterGainPpm && bench)
        console.say(*bench->consoleLine(QStringLiteral("meter")));
    for (const QString &line : parser.values("bench")) {
        bool understood = false;
        const auto reply = bench ? bench->consoleLine(line, &understood) : std::nullopt;
        if (!reply || !understood)
            usageError(QStringLiteral("--bench '%1': not a line of the simulated bench (it needs --calibrator-link, "
                                      "--calibrator-tcp, --meter-link, --meter-tcp, --sensor-link or --sensor-tcp)").arg(line));
        console.say(*reply);
    }
    if (console.interactive()) {
        console.say(QStringLiteral("type a line to change the input or read the output meter:"));
        for (const char *line : kHelpLines)
            console.say(QStringLiteral("  ") + QString::fromLatin1(line));
        for (const char *const *line = sim::SimBench::kConsoleHelp; bench && *line; ++line)
            console.say(QStringLiteral("  ") + QString::fromLatin1(*line));
    }

    // Standard input, when there is any, steers the applied signal (see --help).
    auto stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendingInput;
    const auto handleLine = [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString verb = words.at(0).toLower();
        bool ok = words.size() == 2;
        const double v = ok ? words.at(1).toDouble(&ok) : 0.0;
        ok = ok && std::isfinite(v);
        if (bench) {
            if (const auto reply = bench->consoleLine(line)) {
                console.say(*reply);
                return;
            }
        }
        sim::SimInstrumentModel *model = instrument.model();
        if (!model)
            return;
        const QString value = ok ? QString::number(v) : QString();
        if (words.size() == 1 && verb == QLatin1String("output")) {
            // As the terminals are now: on the way to a new value while the output's lag lasts.
            const int64_t now = instrument.now();
            console.say(QString::asprintf("output %.4f mA, %.4f V", model->outputMilliampsAt(now), model->outputVoltsAt(now)));
        } else if (words.size() == 1 && verb == QLatin1String("help")) {
            for (const char *help : kHelpLines)
                console.say(QString::fromLatin1(help));
            for (const char *const *help = sim::SimBench::kConsoleHelp; bench && *help; ++help)
                console.say(QString::fromLatin1(*help));
        } else if (words.size() == 1 && verb == QLatin1String("sweep")) {
            model->setSweep();
            console.say(QStringLiteral("sweep: the input sweeps slowly across its scale"));
        } else if (ok && verb == QLatin1String("input")) {
            model->setFixedInput(v);
            console.say(QStringLiteral("input %1: fixed, in the unit of the configured input").arg(value));
        } else if (ok && verb == QLatin1String("volts")) {
            model->setAppliedSignals(v, 0.0);
            console.say(QStringLiteral("volts %1: %1 V on %2, no current").arg(value,
                            std::fabs(v) <= 2.5 ? QStringLiteral("Uin1") : QStringLiteral("Uin2")));
        } else if (ok && verb == QLatin1String("milliamps")) {
            model->setAppliedSignals(0.0, v);
            console.say(QStringLiteral("milliamps %1: %1 mA into Iin, no voltage").arg(value));
        } else if (verb == QLatin1String("output-tau") && (words.size() == 1 || ok)) {
            if (words.size() == 2 && !(v >= 0.0 && v <= 3600.0))
                console.say(QStringLiteral("output-tau S: a time constant from 0 to 3600 seconds"));
            else {
                if (words.size() == 2)
                    model->setOutputTau(v);
                console.say(model->outputTauSeconds() > 0.0
                                ? QStringLiteral("output-tau %1: the output answers a change with a time constant of %1 s")
                                      .arg(QString::number(model->outputTauSeconds()))
                                : QStringLiteral("output-tau 0: the output answers a change at once"));
            }
        } else if (verb == QLatin1String("asymmetry-ppm") && (words.size() == 1 || ok)) {
            if (words.size() == 2 && !(std::fabs(v) <= 100000.0))
                console.say(QStringLiteral("asymmetry-ppm N: from -100000 to 100000"));
            else {
                if (words.size() == 2)
                    model->setAsymmetryPpm(v);
                console.say(QStringLiteral("asymmetry-ppm %1: the input reads %1 ppm off on the negative half of every range")
                                .arg(QString::number(model->asymmetryPpm())));
            }
        } else {
            console.say(QStringLiteral("unknown input line '%1' (volts X, milliamps X, input X, sweep, output, "
                                       "output-tau S, asymmetry-ppm N, help)")
                            .arg(line));
        }
    };
    auto readControlLines = [&] {
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EIO) {
            // A background job on a terminal: look again later, it may be brought to the foreground.
            stdinNotifier->setEnabled(false);
            QTimer::singleShot(1000, stdinNotifier.get(), [&] { stdinNotifier->setEnabled(true); });
            return;
        }
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                stdinNotifier->setEnabled(false); // end of input (or none): nothing more to steer
            return;
        }
        pendingInput.append(buf, n);
        qsizetype eol;
        while ((eol = pendingInput.indexOf('\n')) >= 0) {
            const QString line = QString::fromLocal8Bit(pendingInput.left(eol)).simplified();
            pendingInput.remove(0, eol + 1);
            if (line.isEmpty())
                console.prompt();
            else
                handleLine(line);
        }
        if (pendingInput.size() > 4096)
            pendingInput.clear();
    };
    QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &app, readControlLines);

    const int rc = QCoreApplication::exec();
    bench.reset();
    instrument.stop();
    cable.close();
    if (console.interactive())
        std::fprintf(stderr, "\r\033[K");
    std::fprintf(stderr, "vq3580-sim: %llu exchanges answered, stopped\n",
                 static_cast<unsigned long long>(instrument.exchangesAnswered()));
    return rc;
}
