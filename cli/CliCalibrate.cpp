#include "CliCalibrate.h"

#include "AutoCalRecord.h"
#include "AutoCalRun.h"
#include "BenchAddress.h"
#include "BenchGuard.h"
#include "BenchProfile.h"
#include "Calibrator.h"
#include "Cli.h"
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
    "and SIGHUP. SPEC is serial:PATH[@BAUD], tcp:HOST[:PORT] (5025 by default) or usbtmc:PATH.\n"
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
    "  --json                     a JSON summary on standard output\n"
    "\n"
    "A calibration the history cannot take now waits in the local queue and is sent the next time\n"
    "the history is opened; standard error says where. One that no queue can take either is not\n"
    "recorded, and said so.\n"
    "\n"
    "Exit codes: 0 stored and verified; 6 stored, but the verification failed; 7 aborted, nothing\n"
    "stored; 8 stored, then stopped: verification not done (or not acknowledged); 2 bad usage;\n"
    "3 firmware refused; 4 the converter or a bench instrument cannot be reached; 13 stored and\n"
    "verified, but its history row is not recorded (neither in the history nor in a queue file).\n";

namespace {

int usage(const QString &message) { return usageError(message, QStringLiteral("vq3580-cli calibrate --help")); }

QString minutesText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Waits in the event loop for an instrument's operation.
bench::BenchResult await(const std::function<void(bench::BenchInstrument::Done)> &op)
{
    std::optional<bench::BenchResult> result;
    QEventLoop loop;
    op([&](const bench::BenchResult &r) {
        result = r;
        loop.quit();
    });
    if (!result)
        loop.exec();
    return *result;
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
                             QStringLiteral("database")};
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

    autocal::RunOptions options;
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

    // The converter first: nothing moves on the bench for a converter that is not there.
    InstrumentLink instrument(link);
    if (!instrument.open(port, &error)) {
        err(error);
        return kExitNoAnswer;
    }
    vq::RequestBlock base;
    const QDate today = QDate::currentDate();
    base.DateYear = quint16(today.year());
    base.DateMonth = quint8(today.month());
    base.DateDay = quint8(today.day());
    const InstrumentLink::Result first = instrument.exchange(base, 0);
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

    bench::Calibrator calibrator(*calProfile);
    bench::Meter meter(*meterProfile);
    // The guard puts the calibrator in standby on a termination signal from now on.
    bench::BenchGuard guard(&calibrator, &meter);
    guard.catchTerminationSignals();
    for (bench::BenchInstrument *b : std::initializer_list<bench::BenchInstrument *>{&calibrator, &meter}) {
        const bench::BenchAddress &a = b == &calibrator ? *calAddress : *meterAddress;
        const bench::BenchResult r = await([&](bench::BenchInstrument::Done d) { b->connectTo(a, d); });
        if (!r.ok) {
            err(r.error);
            calibrator.disconnectFrom();
            return kExitNoAnswer;
        }
        err(QStringLiteral("%1: %2").arg(b->role(), b->identity() ? b->identity()->text() : r.text));
    }
    // The calibrator's output off before anything else, whatever it was left doing.
    await([&](bench::BenchInstrument::Done d) { calibrator.standby(d); });

    EngineConverter converter(instrument.engine(), base);
    converter.start();
    autocal::AutoCalRun run(&converter, &calibrator, &meter, options);
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&run, &autocal::AutoCalRun::finished, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QObject::connect(&guard, &bench::BenchGuard::terminationRequested, &run,
                     [&](int sig) { run.abort(QStringLiteral("ended by signal %1").arg(sig)); });
    QObject::connect(&run, &autocal::AutoCalRun::message, [&](const QString &m) {
        const autocal::Progress &pr = run.progress();
        QString prefix = QStringLiteral("[%1%").arg(int(pr.fraction * 100.0 + 0.5), 3);
        if (pr.remainingMs)
            prefix += QStringLiteral(", %1 left").arg(minutesText(*pr.remainingMs));
        err(prefix + QStringLiteral("] ") + m);
    });
    // A wiring pause: what to connect, then Enter on standard input.
    std::unique_ptr<QSocketNotifier> enter;
    QObject::connect(&run, &autocal::AutoCalRun::wiringNeeded, [&](const autocal::WiringPause &pause) {
        print(stderr, pause.text + QStringLiteral("\nPress Enter when it is connected (Ctrl+C aborts). "));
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
                    run.abort(QStringLiteral("nobody can move the leads: standard input ended (use --assume-wired "
                                             "with a switching fixture)"));
                else
                    run.continueAfterWiring();
            });
        });
    });
    run.start();
    if (!ended)
        loop.exec();
    converter.stop();
    const autocal::RunResult result = run.result();

    // The run ends with the calibrator's standby confirmed or known not to be; one more try where
    // it was not, and the words for the user if that one fails too.
    if (!result.calibratorConfirmedOff && calibrator.isConnected())
        await([&](bench::BenchInstrument::Done d) { calibrator.standby(d); });
    if (calibrator.outputMayBeOn()) {
        err(calibrator.outputWarning());
        // Why, unless the outcome's line below says it already.
        if (!calibrator.standbyProblem().isEmpty() && !result.abortReason.contains(calibrator.standbyProblem()))
            err(QStringLiteral("calibrator: standby not confirmed: %1").arg(calibrator.standbyProblem()));
    }

    autocal::RecordContext ctx;
    ctx.technician = p.value(QStringLiteral("technician")).trimmed();
    ctx.unitSerial = unit ? unit->serial() : QString();
    QJsonObject summary = autocal::runJson(result, ctx, options.tolerancePercent);
    QJsonArray files;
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
                    err(QStringLiteral("record written to %1").arg(f));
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
        err(QStringLiteral("no --unit: the calibration is not kept in the history"));
    // Every row's end, said before the summary: in the history, waiting in a queue file, or not
    // recorded (which turns a good run's exit code into its own).
    const int code = unit ? unit->finish(exitCodeOf(result.outcome)) : exitCodeOf(result.outcome);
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

    err(result.abortReason.isEmpty() ? autocal::outcomeName(result.outcome)
                                     : QStringLiteral("%1: %2").arg(autocal::outcomeName(result.outcome), result.abortReason));
    if (json)
        print(stdout, QString::fromUtf8(QJsonDocument(summary).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    calibrator.disconnectFrom();
    return code;
}

} // namespace cli
