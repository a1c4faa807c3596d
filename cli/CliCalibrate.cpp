#include "CliCalibrate.h"

#include "AutoCalRecord.h"
#include "AutoCalRun.h"
#include "BenchAddress.h"
#include "BenchGuard.h"
#include "BenchProfile.h"
#include "Calibrator.h"
#include "Cli.h"
#include "CliBench.h"
#include "CliOutput.h"
#include "CliHistory.h"
#include "EngineConverter.h"
#include "FirmwareCheck.h"
#include "InstrumentLink.h"
#include "MBBaud.h"
#include "Meter.h"
#include "RunRecordFiles.h"
#include "SafeFile.h"
#include "SettingsFile.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace cli {

const char *const kCalibrateHelp =
    "Usage: vq3580-cli --port PATH calibrate --calibrator SPEC --meter SPEC [options]\n"
    "\n"
    "Calibrates the converter unattended: a bench calibrator drives its input through the fourteen\n"
    "steps of the input calibration, a meter on its output terminals closes the loop of the output\n"
    "calibration (4 mA, 20 mA, 2 V, 10 V), the values are stored, and the unit is verified: the\n"
    "input at 0, 50 and 100 % of every range, the output at 0, 50 and 100 % on the meter. The\n"
    "calibrator goes to standby between steps, at the end, on every error and on Ctrl+C, SIGTERM\n"
    "and SIGHUP, and each standby is confirmed (its output read back off), the first one before\n"
    "the meter is connected. A signal at any moment stops everything: no run starts after it and\n"
    "the calibrator's output does not go on again. SPEC is serial:PATH[@BAUD], tcp:HOST[:PORT]\n"
    "(5025 by default) or usbtmc:PATH.\n"
    "\n"
    "  --calibrator SPEC          where the calibrator is\n"
    "  --meter SPEC               where the meter is\n"
    "  --calibrator-profile NAME  its profile (name or file; default generic-scpi-calibrator)\n"
    "  --meter-profile NAME       the meter's profile (default generic-scpi-meter)\n"
    "  --calibrator-due DATE      the calibrator's own calibration due date (YYYY-MM-DD), for the record\n"
    "  --meter-due DATE           the meter's\n"
    "  --input                    calibrate the input (without --input and --output: both)\n"
    "  --output                   calibrate the output\n"
    "  --as-found                 read the unit at the verification points before adjusting it\n"
    "  --assume-wired             a fixture switches the leads: do not stop where they move\n"
    "                             (otherwise the run says what to connect and waits for Enter)\n"
    "  --allow-high-voltage       allow the steps above 30 V (the 50 V and 125 V ranges); the input\n"
    "                             calibration needs it\n"
    "  --tolerance PERCENT        verification tolerance in % of span (default 0.1)\n"
    "  --settle-window MS         the reading counts as settled once it stayed within 500 counts\n"
    "                             for this long (default 1000)\n"
    "  --technician NAME          who calibrates, for the record and the history\n"
    "  --unit SERIAL              the unit's serial number: the record names it and the calibration\n"
    "                             is kept in the history under it (the history the window's INI file\n"
    "                             names, as for the history command)\n"
    "  --ini FILE                 the history named by FILE's [History] section, not the window's INI\n"
    "  --database FILE            the SQLite history FILE\n"
    "  --record-dir DIR           write the calibration records here: CSV and JSON, and a PDF when\n"
    "                             vq3580-record is installed beside this program\n"
    "  --json                     a JSON summary on standard output (with the calibrator's state at\n"
    "                             the end: confirmed off or not, why, its last level)\n"
    "  --language en|hu           the language of the run's texts on standard error (steps, pauses,\n"
    "                             reasons, the outcome); default en\n"
    "\n"
    "A calibration the history cannot take now waits in the local queue and is sent the next time\n"
    "the history is opened; standard error says where. One that no queue can take either is not\n"
    "recorded, and said so.\n"
    "\n"
    "Exit codes: 0 stored and verified; 6 stored, but the verification failed; 7 aborted, nothing\n"
    "stored (also Ctrl+C, SIGTERM, SIGHUP before anything was stored); 8 stored, then stopped:\n"
    "verification not done (or not acknowledged); 9 THE CALIBRATOR'S OUTPUT MAY STILL BE ON: its\n"
    "standby could not be confirmed at the end (this wins over every other code; the JSON summary\n"
    "still says what was stored; put it in standby with 'vq3580-cli bench standby' or its own\n"
    "front-panel key); 2 bad usage, or an --ini FILE that cannot be read (nothing is sent);\n"
    "3 firmware refused; 4 the converter or a bench instrument cannot be reached; 13 stored and\n"
    "verified, but its history row is not recorded (neither in the history nor in a queue file).\n";

namespace {

int usage(const QString &message) { return usageError(message, QStringLiteral("vq3580-cli calibrate --help")); }

QString minutesText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A termination signal ends every wait before the run at once: the one under way and every later
// one before it starts (the converter's exchange through its link).
struct Interrupt {
    int signal = 0;
    QEventLoop *waiting = nullptr;
    InstrumentLink *link = nullptr;

    bool arrived() const { return signal != 0; }
    void stop(int sig)
    {
        if (signal == 0)
            signal = sig;
        if (waiting)
            waiting->quit();
        if (link)
            link->interrupt();
    }
};

// Waits in the event loop for an instrument's operation: its result, or nullopt when a signal
// ended the wait (interrupt null: a wait no signal ends, such as the last standby). The operation
// may still answer later; nothing here is touched then.
std::optional<bench::BenchResult> await(Interrupt *interrupt, const std::function<void(bench::BenchInstrument::Done)> &op)
{
    if (interrupt && (interrupt->arrived() || bench::BenchGuard::signalArrived()))
        return std::nullopt;
    struct State {
        std::optional<bench::BenchResult> result;
        QEventLoop *loop = nullptr;
    };
    const auto state = std::make_shared<State>();
    op([state](const bench::BenchResult &r) {
        state->result = r;
        if (state->loop)
            state->loop->quit();
    });
    if (!state->result && !(interrupt && interrupt->arrived())) {
        QEventLoop loop;
        state->loop = &loop;
        if (interrupt)
            interrupt->waiting = &loop;
        loop.exec();
        state->loop = nullptr;
        if (interrupt)
            interrupt->waiting = nullptr;
    }
    return state->result;
}

// The PDF needs Qt's PDF writer, which this program does not link: a small program beside it
// draws it from the record's JSON.
safefile::Status pdfByRecordProgram(const calrecord::Record &, const QString &jsonPath, const QString &pdfPath)
{
    const QString renderer = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vq3580-record"));
    if (!QFileInfo(renderer).isExecutable())
        return safefile::Status::failure(
            QStringLiteral("no PDF: vq3580-record is not installed beside vq3580-cli (the CSV and JSON are written)"));
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(renderer, {jsonPath, pdfPath});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        return safefile::Status::failure(QStringLiteral("no PDF: vq3580-record failed (the CSV and JSON are written)"));
    }
    return safefile::Status::success();
}

int exitCodeOf(autocal::Outcome o)
{
    switch (o) {
    case autocal::Outcome::StoredVerified: return kExitDone;
    case autocal::Outcome::StoredVerificationFailed: return kExitVerificationFailed;
    case autocal::Outcome::StoredNotVerified: return kExitStoredNotVerified;
    case autocal::Outcome::AbortedNothingStored: return kExitAbortedNothingStored;
    }
    return kExitAbortedNothingStored;
}

} // namespace

int calibrateCommand(const QStringList &arguments)
{
    QCommandLineParser p;
    const QStringList valued{QStringLiteral("port"),           QStringLiteral("baud"),
                             QStringLiteral("timeout"),        QStringLiteral("tries"),
                             QStringLiteral("calibrator"),     QStringLiteral("meter"),
                             QStringLiteral("calibrator-profile"), QStringLiteral("meter-profile"),
                             QStringLiteral("calibrator-due"), QStringLiteral("meter-due"),
                             QStringLiteral("tolerance"),      QStringLiteral("settle-window"),
                             QStringLiteral("technician"),     QStringLiteral("unit"),
                             QStringLiteral("record-dir"),     QStringLiteral("ini"),
                             QStringLiteral("database"),       QStringLiteral("language")};
    for (const QString &name : valued)
        p.addOption({name, QString(), QStringLiteral("VALUE")});
    for (const char *flag : {"input", "output", "as-found", "assume-wired", "allow-high-voltage", "json"})
        p.addOption({QString::fromLatin1(flag), QString()});
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QString()});
    if (!p.parse(arguments))
        return usage(p.errorText());
    if (p.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(kCalibrateHelp));
        return kExitDone;
    }
    if (!p.positionalArguments().isEmpty())
        return usage(QStringLiteral("calibrate: unexpected argument '%1'").arg(p.positionalArguments().first()));
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty())
        return usage(QStringLiteral("--port PATH is needed"));
    if (!p.isSet(QStringLiteral("calibrator")) || !p.isSet(QStringLiteral("meter")))
        return usage(QStringLiteral("calibrate: --calibrator SPEC and --meter SPEC are needed"));

    LinkOptions link;
    if (const QString baud = p.value(QStringLiteral("baud")); !baud.isEmpty()) {
        bool ok = false;
        const std::optional<TMBBaud> found = MBBaudFromRate(baud.toUInt(&ok));
        if (!ok || !found)
            return usage(QStringLiteral("--baud %1: not a line speed of the component (75 ... 921600)").arg(baud));
        link.baud = *found;
    }
    if (const QString t = p.value(QStringLiteral("timeout")); !t.isEmpty()) {
        bool ok = false;
        const uint ms = t.toUInt(&ok);
        if (!ok || ms > 65535)
            return usage(QStringLiteral("--timeout %1: milliseconds from 0 to 65535").arg(t));
        link.timeoutMs = quint16(ms);
    }
    if (const QString t = p.value(QStringLiteral("tries")); !t.isEmpty()) {
        bool ok = false;
        const uint n = t.toUInt(&ok);
        if (!ok || n < 1 || n > 5)
            return usage(QStringLiteral("--tries %1: from 1 to 5").arg(t));
        link.tries = quint8(n);
    }

    language::Language language = language::Language::English;
    if (p.isSet(QStringLiteral("language"))) {
        const QString l = p.value(QStringLiteral("language")).toLower();
        if (l == QLatin1String("hu"))
            language = language::Language::Magyar;
        else if (l != QLatin1String("en"))
            return usage(QStringLiteral("--language %1: en or hu").arg(p.value(QStringLiteral("language"))));
    }
    autocal::RunOptions options;
    options.language = language;
    options.input = p.isSet(QStringLiteral("input"));
    options.output = p.isSet(QStringLiteral("output"));
    if (!options.input && !options.output)
        options.input = options.output = true;
    options.asFound = p.isSet(QStringLiteral("as-found"));
    options.assumeWired = p.isSet(QStringLiteral("assume-wired"));
    options.allowHighVoltage = p.isSet(QStringLiteral("allow-high-voltage"));
    for (const auto &[name, date] : {std::pair{"calibrator-due", &options.calibratorDue}, std::pair{"meter-due", &options.meterDue}}) {
        if (!p.isSet(QLatin1String(name)))
            continue;
        *date = QDate::fromString(p.value(QLatin1String(name)), Qt::ISODate);
        if (!date->isValid())
            return usage(QStringLiteral("--%1 %2: a date as YYYY-MM-DD").arg(QLatin1String(name), p.value(QLatin1String(name))));
    }
    if (p.isSet(QStringLiteral("tolerance"))) {
        bool ok = false;
        options.tolerancePercent = p.value(QStringLiteral("tolerance")).toDouble(&ok);
        if (!ok || !(options.tolerancePercent > 0.0) || options.tolerancePercent > 100.0)
            return usage(QStringLiteral("--tolerance: a percentage above 0"));
    }
    if (p.isSet(QStringLiteral("settle-window"))) {
        bool ok = false;
        options.settleWindowMs = p.value(QStringLiteral("settle-window")).toInt(&ok);
        if (!ok || options.settleWindowMs < 100 || options.settleWindowMs > 60000)
            return usage(QStringLiteral("--settle-window: milliseconds from 100 to 60000"));
    }
    if (options.input && !options.allowHighVoltage)
        return usage(QStringLiteral("calibrate: the input calibration applies 50 V and 125 V; it needs "
                                    "--allow-high-voltage (or calibrate only the --output)"));
    const QString recordDir = p.value(QStringLiteral("record-dir"));
    if (!recordDir.isEmpty() && !QFileInfo(recordDir).isDir())
        return usage(QStringLiteral("--record-dir %1: the folder does not exist").arg(recordDir));
    const bool json = p.isSet(QStringLiteral("json"));
    // The unit's history, with the same settings and checks as the other commands', checked
    // before anything moves on the bench.
    std::optional<UnitHistory> unit;
    if (p.isSet(QStringLiteral("unit"))) {
        if (const std::optional<QString> why = UnitHistory::serialProblem(p.value(QStringLiteral("unit"))))
            return usage(QStringLiteral("--unit %1").arg(*why));
        if (p.isSet(QStringLiteral("ini")) && p.isSet(QStringLiteral("database")))
            return usage(QStringLiteral("--ini and --database exclude each other"));
    } else if (p.isSet(QStringLiteral("ini")) || p.isSet(QStringLiteral("database"))) {
        return usage(QStringLiteral("--ini and --database go with --unit SERIAL"));
    }
    if (const std::optional<QString> why = UnitHistory::technicianProblem(p.value(QStringLiteral("technician"))))
        return usage(QStringLiteral("--technician %1").arg(*why));
    // An INI file named on the command line is read now: one that cannot be read stops the
    // command before anything is sent, not after the unit has been calibrated.
    if (p.isSet(QStringLiteral("ini"))) {
        const HistorySetup setup = historySetup(HistorySource{p.value(QStringLiteral("ini")), QString()});
        if (!setup.error.isEmpty())
            return usage(QStringLiteral("--ini: %1; nothing was sent").arg(setup.error));
    }
    if (p.isSet(QStringLiteral("unit")))
        unit.emplace(HistorySource{p.value(QStringLiteral("ini")), p.value(QStringLiteral("database"))},
                     p.value(QStringLiteral("unit")), p.value(QStringLiteral("technician")));

    QString error;
    const auto calAddress = bench::BenchAddress::parse(p.value(QStringLiteral("calibrator")), &error);
    if (!calAddress)
        return usage(QStringLiteral("--calibrator: %1").arg(error));
    const auto meterAddress = bench::BenchAddress::parse(p.value(QStringLiteral("meter")), &error);
    if (!meterAddress)
        return usage(QStringLiteral("--meter: %1").arg(error));
    const auto calProfile = autocal::locateProfile(
        p.isSet(QStringLiteral("calibrator-profile")) ? p.value(QStringLiteral("calibrator-profile"))
                                                      : QStringLiteral("generic-scpi-calibrator"),
        bench::InstrumentProfile::Kind::Calibrator, &error);
    if (!calProfile)
        return usage(error);
    const auto meterProfile = autocal::locateProfile(
        p.isSet(QStringLiteral("meter-profile")) ? p.value(QStringLiteral("meter-profile")) : QStringLiteral("generic-scpi-meter"),
        bench::InstrumentProfile::Kind::Meter, &error);
    if (!meterProfile)
        return usage(error);

    // Every text of the run from here on is in the language asked for; the calibrator's warning
    // keeps its exact English words as the last line whatever the language.
    auto say = [language](const char *english, const char *magyar) {
        return QString::fromUtf8(language == language::Language::Magyar ? magyar : english);
    };
    const auto signalText = [&](int sig) {
        return say("stopped by signal %1 (%2)", "leállítva: %1. jel (%2)")
            .arg(QString::number(sig), QString::fromLocal8Bit(strsignal(sig)));
    };

    bench::Calibrator calibrator(*calProfile);
    bench::Meter meter(*meterProfile);
    // Caught before the first instrument is touched: from here on a termination signal ends every
    // wait at once, no run starts after it, and the calibrator's output never goes on after it
    // (the guard's output interlock); the calibrator is put in standby and confirmed where it
    // can be.
    bench::BenchGuard guard(&calibrator, &meter);
    guard.catchTerminationSignals();
    InstrumentLink instrument(link);
    Interrupt interrupt;
    interrupt.link = &instrument;
    autocal::AutoCalRun *activeRun = nullptr;
    QObject::connect(&guard, &bench::BenchGuard::signalCaught, [&](int sig) {
        interrupt.stop(sig);
        if (activeRun && activeRun->running())
            activeRun->abort(signalText(sig));
    });
    const auto stopped = [&] { return interrupt.arrived() || bench::BenchGuard::signalArrived(); };
    const auto stoppedReason = [&] {
        int sig = interrupt.signal;
        if (sig == 0)
            bench::BenchGuard::signalArrived(&sig);
        return signalText(sig);
    };

    vq::RequestBlock base;
    const QDate today = QDate::currentDate();
    base.DateYear = quint16(today.year());
    base.DateMonth = quint8(today.month());
    base.DateDay = quint8(today.day());
    QString endReason;        // why nothing ran, when the bench was touched
    QString failure;          // an instrument that could not be connected (said at once)
    const auto identityOf = [](bench::BenchInstrument &b, const bench::BenchResult &r) {
        return b.identity() ? b.identity()->text() : r.text;
    };
    // Everything before the run; an exit code when it cannot start.
    const auto prepare = [&]() -> std::optional<int> {
        // The converter first: nothing moves on the bench for a converter that is not there.
        if (stopped()) {
            endReason = stoppedReason();
            return kExitAbortedNothingStored;
        }
        err(say("converter: connecting on %1", "készülék: kapcsolódás: %1").arg(port));
        if (!instrument.open(port, &error)) {
            err(error);
            return kExitNoAnswer;
        }
        const InstrumentLink::Result first = instrument.exchange(base, 0);
        if (first.interrupted || stopped()) {
            endReason = stoppedReason();
            return kExitAbortedNothingStored;
        }
        if (!first.ok()) {
            err(QStringLiteral("no answer from the instrument on %1 (%2)").arg(port, first.statusText));
            return kExitNoAnswer;
        }
        if (!firmwarecheck::isCompatibleFirmware(first.reply.firmwareVersion())) {
            err(QStringLiteral("the instrument's firmware %1 is outside the accepted window; nothing was calibrated")
                    .arg(firmwarecheck::formatVersion(first.reply.FirmwareYear, first.reply.FirmwareMonth, first.reply.FirmwareDay)));
            return kExitRefused;
        }
        if (options.output && first.reply.uTypeOfInstrument != vq::kVariantAnalog) {
            err(QStringLiteral("the instrument is a VQ3580 M: it has no analog output to calibrate"));
            return kExitRefused;
        }
        settingsfile::applyToRequest(settingsfile::fromReply(first.reply), base);

        // The calibrator, and its output off (confirmed) before anything else on the bench:
        // whatever an earlier program left it doing.
        err(say("calibrator: connecting to %1", "kalibrátor: kapcsolódás: %1").arg(calAddress->toString()));
        std::optional<bench::BenchResult> r = await(&interrupt, [&](bench::BenchInstrument::Done d) { calibrator.connectTo(*calAddress, d); });
        if (!r || stopped()) {
            endReason = stoppedReason();
            return kExitAbortedNothingStored;
        }
        if (!r->ok) {
            err(r->error);
            failure = r->error;
            return kExitNoAnswer;
        }
        err(say("calibrator: %1", "kalibrátor: %1").arg(identityOf(calibrator, *r)));
        r = await(&interrupt, [&](bench::BenchInstrument::Done d) { calibrator.standby(d); });
        if (!r || stopped()) {
            endReason = stoppedReason();
            return kExitAbortedNothingStored;
        }
        if (!r->ok) {
            endReason = say("the calibrator's standby could not be confirmed before the run; nothing was started",
                            "a kalibrátor készenléte a futás előtt nem igazolható; semmi sem indult el");
            return kExitAbortedNothingStored;
        }
        err(say("meter: connecting to %1", "mérőműszer: kapcsolódás: %1").arg(meterAddress->toString()));
        r = await(&interrupt, [&](bench::BenchInstrument::Done d) { meter.connectTo(*meterAddress, d); });
        if (!r || stopped()) {
            endReason = stoppedReason();
            return kExitAbortedNothingStored;
        }
        if (!r->ok) {
            err(r->error);
            failure = r->error;
            return kExitNoAnswer;
        }
        err(say("meter: %1", "mérőműszer: %1").arg(identityOf(meter, *r)));
        return std::nullopt;
    };

    autocal::RunResult result;
    std::optional<int> notRun = prepare();
    bool ran = false;
    if (!notRun) {
        EngineConverter converter(instrument.engine(), base);
        converter.start();
        autocal::AutoCalRun run(&converter, &calibrator, &meter, options);
        QEventLoop loop;
        bool ended = false;
        QObject::connect(&run, &autocal::AutoCalRun::finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
        QObject::connect(&run, &autocal::AutoCalRun::message, [&](const QString &m) {
            const autocal::Progress &pr = run.progress();
            QString prefix = QStringLiteral("[%1%").arg(int(pr.fraction * 100.0 + 0.5), 3);
            if (pr.remainingMs)
                prefix += say(", %1 left", ", még %1").arg(minutesText(*pr.remainingMs));
            err(prefix + QStringLiteral("] ") + m);
        });
        // A wiring pause: what to connect, then Enter on standard input.
        std::unique_ptr<QSocketNotifier> enter;
        QObject::connect(&run, &autocal::AutoCalRun::wiringNeeded, [&](const autocal::WiringPause &pause) {
            print(stderr, pause.text + say("\nPress Enter when it is connected (Ctrl+C aborts). ",
                                           "\nNyomjon Entert, ha bekötötte (Ctrl+C: megszakítás). "));
            enter = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(enter.get(), &QSocketNotifier::activated, &run, [&] {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n > 0 && std::memchr(buf, '\n', std::size_t(n)) == nullptr)
                    return; // the rest of the line comes later
                enter->setEnabled(false);
                QTimer::singleShot(0, &run, [&, n] {
                    enter.reset();
                    if (n <= 0)
                        run.abort(say("nobody can move the leads: standard input ended (use --assume-wired with a "
                                      "switching fixture)",
                                      "senki sem köti át a vezetékeket: a szabványos bemenet véget ért (kapcsoló "
                                      "készülékkel használja a --assume-wired kapcsolót)"));
                    else
                        run.continueAfterWiring();
                });
            });
        });
        // Never after a signal, even one the event loop has not heard of yet.
        if (stopped()) {
            endReason = stoppedReason();
            notRun = kExitAbortedNothingStored;
        } else {
            ran = true;
            activeRun = &run;
            run.start();
            if (!ended)
                loop.exec();
            activeRun = nullptr;
            result = run.result();
        }
        enter.reset();
        converter.stop();
    }
    if (!ran) {
        result.abortReason = endReason.isEmpty() ? failure : endReason;
        if (calibrator.identity())
            result.calibrator.identity = *calibrator.identity();
        if (meter.identity())
            result.meter.identity = *meter.identity();
        result.calibrator.due = options.calibratorDue;
        result.meter.due = options.meterDue;
    }

    // The calibrator's end: confirmed off, or one more standby where it is not (not given up on a
    // signal: that is what a signal asks for; it has its own time limits).
    if (calibrator.isConnected() && calibrator.outputState() != bench::Calibrator::OutputState::ConfirmedOff)
        await(nullptr, [&](bench::BenchInstrument::Done d) { calibrator.standby(d); });
    const bool mayBeOn = calibrator.outputMayBeOn();
    result.calibratorConfirmedOff = calibrator.outputState() == bench::Calibrator::OutputState::ConfirmedOff;
    if (result.calibratorConfirmedOff) {
        result.calibratorStandbyProblem.clear();
        result.calibratorLastLevel.clear();
        result.calibratorWarning.clear();
    } else if (mayBeOn) {
        if (!calibrator.standbyProblem().isEmpty())
            result.calibratorStandbyProblem = calibrator.standbyProblem();
        if (const std::optional<bench::Level> last = calibrator.lastLevel())
            result.calibratorLastLevel = bench::Calibrator::levelText(*last);
        result.calibratorWarning = calibrator.outputWarning();
    }

    autocal::RecordContext ctx;
    ctx.technician = p.value(QStringLiteral("technician")).trimmed();
    ctx.unitSerial = unit ? unit->serial() : QString();
    QJsonObject summary = autocal::runJson(result, ctx, options.tolerancePercent);
    QJsonArray files;
    int code = notRun.value_or(exitCodeOf(result.outcome));
    if (ran) {
        // The records kept in the history carry its head at their writing, and their rows say so.
        std::optional<calrecord::HistoryHead> head;
        if (unit)
            if (const std::optional<history::Anchor> h = unit->head())
                head = calrecord::HistoryHead{h->seq, h->hash};
        for (std::optional<calrecord::Record> record : {autocal::inputRecord(result, ctx, options.tolerancePercent),
                                                        autocal::outputRecord(result, ctx, options.tolerancePercent)}) {
            if (!record)
                continue;
            record->historyHead = head;
            history::Entry entry = autocal::historyEntry(*record, result, ctx);
            if (!recordDir.isEmpty()) {
                const autocal::RecordFiles w = autocal::writeRecordFiles(recordDir, *record, result, pdfByRecordProgram);
                for (const QString &f : {w.csvPath, w.jsonPath, w.pdfPath})
                    if (!f.isEmpty()) {
                        files.append(f);
                        err(say("record written to %1", "jegyzőkönyv írva: %1").arg(f));
                        QByteArray bytes;
                        if (safefile::readFile(f, bytes))
                            entry.calibration.files.append(history::recordFile(f, bytes));
                    }
                if (!w.problem.isEmpty())
                    err(w.problem);
            }
            if (unit) {
                unit->record(entry, QStringLiteral("the %1").arg(history::kindName(entry.kind)));
                if (unit->results().last().stored)
                    err(QStringLiteral("history: %1 of %2 recorded").arg(history::kindName(entry.kind), ctx.unitSerial));
            }
        }
        if (ctx.unitSerial.isEmpty() && (result.inputStored || result.outputStored))
            err(say("no --unit: the calibration is not kept in the history", "nincs --unit: a kalibrálás nem kerül az előzmények közé"));
        // Every row's end, said before the summary: in the history, waiting in a queue file, or
        // not recorded (which turns a good run's exit code into its own).
        if (unit)
            code = unit->finish(code);
    }
    QJsonArray historyRows;
    if (unit)
        for (const UnitHistory::RowResult &r : unit->results()) {
            QJsonObject row{{QStringLiteral("kind"), r.kind},
                            {QStringLiteral("uuid"), r.uuid},
                            {QStringLiteral("stored"), r.stored},
                            {QStringLiteral("recorded"), !r.notRecorded}};
            if (!r.waitsIn.isEmpty())
                row[QStringLiteral("waitsIn")] = r.waitsIn;
            historyRows.append(row);
        }
    summary[QStringLiteral("files")] = files;
    summary[QStringLiteral("history")] = historyRows;

    if (ran || !endReason.isEmpty())
        err(result.abortReason.isEmpty()
                ? autocal::outcomeName(result.outcome, language)
                : QStringLiteral("%1: %2").arg(autocal::outcomeName(result.outcome, language), result.abortReason));
    // A summary for every end that got as far as the bench's decisions; none for an end that
    // only found the converter or an instrument missing (said above).
    if (json && (ran || !endReason.isEmpty() || mayBeOn))
        print(stdout, QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    if (mayBeOn) {
        // Louder than any other outcome, and the last thing said: what stands on the terminals.
        code = kExitCalibratorMayBeOn;
        if (!calibrator.standbyProblem().isEmpty() && !result.abortReason.contains(calibrator.standbyProblem()))
            err(QStringLiteral("calibrator: standby not confirmed: %1").arg(calibrator.standbyProblem()));
        err(standbyAdvice(calAddress->toString(), p.value(QStringLiteral("calibrator-profile"))));
        if (language == language::Language::Magyar)
            print(stderr, QStringLiteral("A KALIBRÁTOR KIMENETE MÉG BEKAPCSOLVA LEHET (utolsó szint: %1)\n")
                              .arg(result.calibratorLastLevel.isEmpty() ? QStringLiteral("ismeretlen") : result.calibratorLastLevel));
        sayMayBeOn(calibrator.outputWarning());
    } else if (calibrator.outputState() == bench::Calibrator::OutputState::ConfirmedOff) {
        calibrator.disconnectFrom();
    }
    return code;
}

} // namespace cli
