// vq3580-sim: a simulated VQ3580 instrument on one end of a virtual serial cable. Prints the
// device path of the other end, which the configuration tool opens like a real port, and runs
// until SIGINT, SIGTERM or SIGHUP.

#include "MB.h"
#include "SimInstrument.h"
#include "VirtualCable.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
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
        usageError(QStringLiteral("--%1 needs a whole number from 0 to %2").arg(name).arg(max));
    return v;
}

} // namespace

int main(int argc, char *argv[])
{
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
    // The component is a widget; without a display it still works on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vq3580-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated VQ3580 signal converter on a virtual serial cable.\n"
        "Prints the device path of the cable's free end (one line on standard output) for the\n"
        "configuration tool to open, then answers its exchange requests until SIGINT, SIGTERM or SIGHUP.\n"
        "Commands carried out and restarts are logged on standard error, and so is every new\n"
        "forced PWM value or output check percentage with the output current and voltage it gives.\n"
        "\n"
        "Lines on standard input change the signal applied to the instrument while it runs:\n"
        "  input VALUE       fixed input in the unit of the configured input (as --input)\n"
        "  volts VALUE       this voltage on the voltage input (Uin1 up to 2.5 V, Uin2 above)\n"
        "  milliamps VALUE   this current into the current input\n"
        "  sweep             back to the slow sweep across the input scale\n"
        "  output            print what a meter on the output terminals reads (current and voltage)\n"
        "e.g. 'volts 0' and 'volts 0.2' for the offset and full-scale steps of an input calibration."));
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
         "saved atomically on every change. Without it the memory starts from factory data and is lost at exit.",
         "FILE"},
        {"minutes", "Working minutes at start. Default: the count kept in the state file, or 0.", "N"},
        {"link", "Also create a symbolic link at PATH to the free end (removed at exit).", "PATH"},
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
    options.statePath = parser.value("state");
    // Like the link's, the state file's folder is created when missing: a path with a typo in it
    // would otherwise show up in the tool as a FRAM error at the first save.
    if (!options.statePath.isEmpty())
        QDir().mkpath(QFileInfo(options.statePath).absolutePath());
    const quint32 pace = parser.isSet("pace") ? quint32(unsignedValue(parser, "pace", 4000000)) : 0;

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

    sim::SimInstrument instrument(options);
    QObject::connect(&instrument, &sim::SimInstrument::event, [](const QString &text) {
        std::fprintf(stderr, "vq3580-sim: %s\n", qPrintable(text));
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

    std::fprintf(stdout, "%s\n", qPrintable(cable.path(VirtualCable::B)));
    std::fflush(stdout);
    std::fprintf(stderr, "vq3580-sim: %s, firmware %04u-%02u-%02u, listening (Ctrl+C ends)\n",
                 options.model.variant == vq::kVariantModbus ? "VQ3580 M" : "VQ3580 V", options.model.firmwareYear,
                 options.model.firmwareMonth, options.model.firmwareDay);

    // Standard input, when there is any, steers the applied signal (see --help).
    auto stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pendingInput;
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
                continue;
            const QStringList words = line.split(QLatin1Char(' '));
            bool ok = words.size() == 2;
            const double v = ok ? words.at(1).toDouble(&ok) : 0.0;
            sim::SimInstrumentModel *model = instrument.model();
            if (!model)
                continue;
            if (words.size() == 1 && words.at(0) == QLatin1String("output")) {
                std::fprintf(stderr, "vq3580-sim: output %.4f mA, %.4f V\n", model->outputMilliamps(),
                             model->outputVolts());
                continue;
            }
            if (words.size() == 1 && words.at(0) == QLatin1String("sweep"))
                model->setSweep();
            else if (ok && std::isfinite(v) && words.at(0) == QLatin1String("input"))
                model->setFixedInput(v);
            else if (ok && std::isfinite(v) && words.at(0) == QLatin1String("volts"))
                model->setAppliedSignals(v, 0.0);
            else if (ok && std::isfinite(v) && words.at(0) == QLatin1String("milliamps"))
                model->setAppliedSignals(0.0, v);
            else {
                std::fprintf(stderr, "vq3580-sim: unknown input line '%s' (input V, volts V, milliamps V, sweep, output)\n",
                             qPrintable(line));
                continue;
            }
            std::fprintf(stderr, "vq3580-sim: %s\n", qPrintable(line));
        }
        if (pendingInput.size() > 4096)
            pendingInput.clear();
    };
    QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &app, readControlLines);

    const int rc = QApplication::exec();
    instrument.stop();
    cable.close();
    std::fprintf(stderr, "vq3580-sim: %llu exchanges answered, stopped\n",
                 static_cast<unsigned long long>(instrument.exchangesAnswered()));
    return rc;
}
