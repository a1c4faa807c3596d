#include "Cli.h"
#include "CliOutput.h"

#include "CliBench.h"
#include "CliApprove.h"
#include "CliCalibrate.h"
#include "CliHistory.h"

#include "CsvRecorder.h"
#include "FirmwareCheck.h"
#include "InstrumentLink.h"
#include "MBBaud.h"
#include "ReplyRecord.h"
#include "SettingsFile.h"
#include "SettingsWrite.h"

#include <QCommandLineParser>
#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>

namespace cli {

namespace {

// The exchange gap of the window's cycle.
constexpr quint16 kGapMs = vq::kExchangeGapMs;
// A write is sent with every request until the instrument acknowledges it; a healthy
// instrument does so in its next reply.
constexpr int kMaxWriteExchanges = 10;

const char *const kGlobalHelp =
    "Usage: vq3580-cli --port PATH [--baud N] [--timeout MS] [--tries N] COMMAND [ARGS]\n"
    "\n"
    "Talks to a VQ3580 signal converter on a serial port as the configuration tool does (the same\n"
    "request and reply blocks on the wire), without a display.\n"
    "\n"
    "Commands:\n"
    "  status [--json]           one exchange: variant, firmware, status flags, input and output\n"
    "                            values with units, temperature, working time\n"
    "  firmware                  the firmware version and whether this tool accepts it\n"
    "  read-settings FILE        the instrument's settings into a settings file\n"
    "  write-settings FILE       a settings file's settings into the instrument, sent until\n"
    "                            acknowledged, then read back and compared\n"
    "  log SECONDS [--csv FILE]  one CSV row per reply for that long, on standard output or in FILE\n"
    "  history [--unit S] [--since DATE] [--until DATE] [--json | --csv] [--verify]\n"
    "                            the calibration history (no --port needed); --verify checks it\n"
    "  history --verify-document FILE | --head | --setup-server\n"
    "                            a record file checked against the history, the head to keep, the\n"
    "                            shared server's set-up\n"
    "  history --open-actions [--unit S] | --close-action ID --by NAME --note TEXT\n"
    "                            what an out-of-tolerance \"as found\" left open, and closing it\n"
    "  approve NUMBER --by NAME  a calibration certificate issued by a second person (no --port)\n"
    "  calibrate --calibrator SPEC --meter SPEC [...]\n"
    "                            unattended calibration with a bench calibrator and meter\n"
    "  bench standby --calibrator SPEC [--calibrator-profile NAME]\n"
    "                            the bench calibrator to standby, confirmed (no --port needed)\n"
    "\n"
    "Options (before or after the command):\n"
    "  --port PATH    serial device of the instrument, e.g. /dev/ttyUSB0\n"
    "  --baud N       line speed in bit/s (default 115200)\n"
    "  --timeout MS   time to wait for an answer beyond the sending time (default 1000)\n"
    "  --tries N      tries per exchange, 1 to 5 (default 5)\n"
    "  -h, --help     this text; 'vq3580-cli COMMAND --help' describes a command\n"
    "\n"
    "Exit codes: 0 done; 2 bad usage or a bad file; 3 refused (firmware outside the accepted\n"
    "window, settings not taken); 4 no answer (or the port cannot be opened); 5 a log cut short\n"
    "(the instrument stopped answering for part of the time); calibrate: 6 stored but the\n"
    "verification failed, 7 aborted with nothing stored, 8 stored but not verified; calibrate and\n"
    "bench standby: 9 the calibrator's standby could not be confirmed, its output may still be on\n"
    "(wins over every other outcome); 10, 11, 12 the history (see 'vq3580-cli history --help'); 13\n"
    "done, but a row asked for with --unit is not recorded in the history (neither stored nor\n"
    "waiting in a queue file); 16 a certificate or an action refused (see 'vq3580-cli approve\n"
    "--help').\n"
    "Results go to standard output, messages to standard error.\n";

struct Command {
    const char *name;
    const char *help;
    int arguments; // positional arguments it takes
};

const std::array<Command, 5> kCommands{{
    {"status",
     "Usage: vq3580-cli --port PATH status [--json]\n"
     "\n"
     "One exchange with the instrument; prints its variant, firmware, status flags, input value\n"
     "and range, output value, temperature and working time. Values are in V or mA with a point\n"
     "as decimal separator.\n"
     "\n"
     "  --json   one JSON object instead of lines of text\n"
     "\n"
     "Exit codes: 0 done; 3 firmware outside the accepted window (nothing but the firmware is\n"
     "printed); 4 no answer.\n",
     0},
    {"firmware",
     "Usage: vq3580-cli --port PATH firmware\n"
     "\n"
     "Prints the instrument's firmware version and whether this tool accepts it, e.g.\n"
     "  V2016-11-11 accepted\n"
     "\n"
     "Exit codes: 0 accepted; 3 refused; 4 no answer.\n",
     0},
    {"read-settings",
     "Usage: vq3580-cli --port PATH read-settings FILE [--comment TEXT]\n"
     "\n"
     "Saves the instrument's settings (variant, firmware, input type and scale, output type and\n"
     "scale or MODBUS settings, date and time) in FILE, a text file the window loads too.\n"
     "\n"
     "  --comment TEXT   a free comment kept in the file\n"
     "\n"
     "Exit codes: 0 saved; 2 the file cannot be written; 3 firmware refused; 4 no answer.\n",
     1},
    {"write-settings",
     "Usage: vq3580-cli --port PATH write-settings FILE [--unit SERIAL]\n"
     "\n"
     "Reads FILE whole and checks it first: a bad file, a value the instrument cannot take or a\n"
     "file for the other variant stops here, naming the line and the value, and nothing is\n"
     "written. Then sends the settings with the write command until the instrument acknowledges\n"
     "them, reads them back and compares: any difference is a failure. The differences the write\n"
     "makes are listed on standard error.\n"
     "\n"
     VQ_CLI_UNIT_OPTIONS_HELP
     "\n"
     "Exit codes: 0 written and read back equal; 2 bad file or other variant, or an --ini FILE that\n"
     "cannot be read (nothing is sent); 3 firmware refused or settings not taken; 4 no answer; 13\n"
     "written and read back equal, but its row (--unit) is not recorded: neither in the history\n"
     "nor in a queue file.\n",
     1},
    {"log",
     "Usage: vq3580-cli --port PATH log SECONDS [--csv FILE]\n"
     "\n"
     "Exchanges with the instrument for SECONDS and writes one CSV row per reply: time stamp\n"
     "(local time with its offset from UTC), input value and unit, output value and unit, range,\n"
     "status byte and flags, temperature. Without --csv the rows go to standard output, each as\n"
     "it arrives. The log ends when SECONDS are up, also in the middle of an exchange.\n"
     "\n"
     "  --csv FILE   write the rows to FILE instead; every row is on disk when it is counted, and\n"
     "               a full disk or a vanished folder stops the log with a message. An existing\n"
     "               FILE is replaced only once the first row is in: a log that gets no row\n"
     "               leaves it as it was\n"
     "\n"
     "Exit codes: 0 done, a reply to every exchange; 2 bad usage or the file cannot be written\n"
     "(the whole rows before stay in it); 3 firmware refused; 4 no answer at all; 5 cut short:\n"
     "the instrument stopped answering for part of the time (the rows received are kept; the\n"
     "gaps are reported on standard error).\n",
     1},
}};

int usage(const QString &message, const QString &helpHint = QStringLiteral("vq3580-cli --help"))
{
    return usageError(message, helpHint);
}

// "1 row", "2 rows".
QString counted(qint64 n, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? singular : plural));
}

// Numbers as the instrument holds them (single precision), with a point.
QString num(double v) { return settingsfile::numberText(v); }
// The same number as a JSON value that prints as briefly.
QJsonValue jsonNum(double v) { return std::isfinite(v) ? QJsonValue(num(v).toDouble()) : QJsonValue(); }

// The request of the window's first exchange: every editor at its design value, no command,
// no forcing, today's date.
vq::RequestBlock idleRequest()
{
    vq::RequestBlock q;
    const QDate today = QDate::currentDate();
    q.DateYear = quint16(today.year());
    q.DateMonth = quint8(today.month());
    q.DateDay = quint8(today.day());
    return q;
}

// "V2013-11-28 ... V2016-11-11": the firmware this tool accepts.
QString acceptedFirmwareText()
{
    return QStringLiteral("%1 ... %2").arg(firmwarecheck::formatVersion(firmwarecheck::kFirstCompatibleFirmware),
                                           firmwarecheck::formatVersion(firmwarecheck::kLastCompatibleFirmware));
}

// The reply's firmware version from its own fields (a month or day above 99 would wrap in the
// combined number).
QString firmwareText(const vq::ReplyBlock &r)
{
    return firmwarecheck::formatVersion(r.FirmwareYear, r.FirmwareMonth, r.FirmwareDay);
}

QString refusedFirmwareText(const vq::ReplyBlock &r)
{
    return QStringLiteral("the instrument's firmware %1 is outside %2; this tool does not accept it")
        .arg(firmwareText(r), acceptedFirmwareText());
}

struct Session {
    QString port;
    LinkOptions link;
    std::unique_ptr<InstrumentLink> instrument;
    vq::ReplyBlock first;

    // Set by start() to the end of the time given, counted from the opened port; no exchange is
    // waited for beyond it.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};

    // Opens the port and makes the first exchange, within timeMs from the opened port when a
    // time is given; an exit code on failure.
    std::optional<int> start(std::optional<qint64> timeMs = std::nullopt)
    {
        instrument = std::make_unique<InstrumentLink>(link);
        QString error;
        if (!instrument->open(port, &error)) {
            err(error);
            return kExitNoAnswer;
        }
        if (timeMs)
            deadline = QDeadlineTimer(*timeMs, Qt::PreciseTimer);
        const InstrumentLink::Result r = instrument->exchange(idleRequest(), 0, deadline);
        if (r.deadlineReached) {
            err(QStringLiteral("no answer from the instrument on %1 within the time of the log").arg(port));
            return kExitNoAnswer;
        }
        if (!r.ok()) {
            err(QStringLiteral("no answer from the instrument on %1 (%2)").arg(port, r.statusText));
            return kExitNoAnswer;
        }
        first = r.reply;
        return std::nullopt;
    }

    // The request the window sends once its editors hold the instrument's settings.
    vq::RequestBlock steadyRequest() const
    {
        vq::RequestBlock q = idleRequest();
        settingsfile::applyToRequest(settingsfile::fromReply(first), q);
        return q;
    }

    bool firmwareAccepted() const { return firmwarecheck::isCompatibleFirmware(first.firmwareVersion()); }
};

// --- commands -------------------------------------------------------------------------------

int statusCommand(Session &s, bool json)
{
    if (auto code = s.start())
        return *code;
    const vq::ReplyBlock &r = s.first;
    const bool accepted = s.firmwareAccepted();
    const replyrecord::Reading x = replyrecord::fromReply(r, QDateTime::currentDateTime());
    if (json) {
        QJsonObject o;
        o[QStringLiteral("variant")] = settingsfile::variantName(r.uTypeOfInstrument);
        o[QStringLiteral("firmware")] = firmwareText(r);
        o[QStringLiteral("firmwareAccepted")] = accepted;
        if (accepted) {
            o[QStringLiteral("time")] = replyrecord::timeText(x.time);
            o[QStringLiteral("status")] = int(r.Status);
            o[QStringLiteral("flags")] = QJsonArray::fromStringList(replyrecord::flagNames(r.Status));
            o[QStringLiteral("input")] = QJsonObject{{QStringLiteral("value"), jsonNum(x.input)},
                                                     {QStringLiteral("unit"), x.inputUnit},
                                                     {QStringLiteral("calibrated"), x.inputCalibrated()}};
            o[QStringLiteral("range")] =
                QJsonObject{{QStringLiteral("index"), x.range}, {QStringLiteral("text"), x.rangeText}};
            o[QStringLiteral("output")] = x.output ? QJsonValue(QJsonObject{{QStringLiteral("value"), jsonNum(*x.output)},
                                                                            {QStringLiteral("unit"), x.outputUnit},
                                                                            {QStringLiteral("calibrated"), x.outputCalibrated()}})
                                                   : QJsonValue();
            o[QStringLiteral("temperature")] = x.temperature ? jsonNum(*x.temperature) : QJsonValue();
            o[QStringLiteral("temperatureMin")] = jsonNum(r.TemperatureMin);
            o[QStringLiteral("temperatureMax")] = jsonNum(r.TemperatureMax);
            o[QStringLiteral("workingMinutes")] = qint64(r.WorkingMinutes);
        }
        print(stdout, QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else if (accepted) {
        const QStringList flags = replyrecord::flagNames(r.Status);
        out(QStringLiteral("Instrument:   %1").arg(settingsfile::variantName(r.uTypeOfInstrument)));
        out(QStringLiteral("Firmware:     %1 (accepted)").arg(firmwareText(r)));
        out(QStringLiteral("Status:       0x%1 (%2)")
                .arg(QString::number(r.Status, 16).rightJustified(2, QLatin1Char('0')).toUpper())
                .arg(flags.isEmpty() ? QStringLiteral("no flags") : flags.join(QStringLiteral(", "))));
        out(QStringLiteral("Input:        %1 %2%3 (range %4)")
                .arg(num(x.input), x.inputUnit, x.inputCalibrated() ? QString() : QStringLiteral(", uncalibrated"),
                     x.rangeText.isEmpty() ? QStringLiteral("unknown %1").arg(x.range) : x.rangeText));
        out(QStringLiteral("Output:       %1").arg(x.output ? QStringLiteral("%1 %2%3").arg(num(*x.output), x.outputUnit,
                                                                                          x.outputCalibrated() ? QString() : QStringLiteral(", uncalibrated"))
                                                              : QStringLiteral("none (MODBUS output)")));
        out(QStringLiteral("Temperature:  %1 C (min %2 C, max %3 C)")
                .arg(x.temperature ? num(*x.temperature) : QStringLiteral("--"), num(r.TemperatureMin),
                     num(r.TemperatureMax)));
        out(QStringLiteral("Working time: %1 h %2 min").arg(r.WorkingMinutes / 60).arg(r.WorkingMinutes % 60, 2, 10, QLatin1Char('0')));
    }
    if (!accepted) {
        err(refusedFirmwareText(r));
        return kExitRefused;
    }
    return kExitDone;
}

int firmwareCommand(Session &s)
{
    if (auto code = s.start())
        return *code;
    if (s.firmwareAccepted()) {
        out(QStringLiteral("%1 accepted").arg(firmwareText(s.first)));
        return kExitDone;
    }
    out(QStringLiteral("%1 refused (this tool accepts %2)").arg(firmwareText(s.first), acceptedFirmwareText()));
    return kExitRefused;
}

int readSettingsCommand(Session &s, const QString &path, const QString &comment)
{
    // A place that cannot take the file is found out before the instrument is asked.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return usage(QStringLiteral("cannot write %1: the folder does not exist").arg(path),
                     QStringLiteral("vq3580-cli read-settings --help"));
    if (auto code = s.start())
        return *code;
    if (!s.firmwareAccepted()) {
        err(refusedFirmwareText(s.first));
        return kExitRefused;
    }
    settingsfile::Settings settings = settingsfile::fromReply(s.first);
    settings.saved = QDateTime::currentDateTime();
    settings.comment = comment;
    if (const safefile::Status st = settingsfile::save(path, settings); !st) {
        err(st.error);
        return kExitUsage;
    }
    return kExitDone;
}

// unit: records the write (or the firmware refusal) in the history, when given.
int writeSettingsCommand(Session &s, const QString &path, UnitHistory *unit)
{
    // All of the file is checked before anything is sent.
    const settingsfile::ParseResult file = settingsfile::load(path);
    if (!file.settings) {
        err(QStringLiteral("%1: %2; nothing was written").arg(path, file.problem.text()));
        return kExitUsage;
    }
    if (auto code = s.start())
        return *code;
    if (!s.firmwareAccepted()) {
        err(refusedFirmwareText(s.first) + QStringLiteral("; nothing was written"));
        if (unit)
            unit->firmwareRefused(s.first, refusedFirmwareText(s.first));
        return kExitRefused;
    }
    if (const std::optional<settingsfile::Problem> p = settingsfile::checkForInstrument(file, s.first.uTypeOfInstrument)) {
        err(QStringLiteral("%1: %2; nothing was written").arg(path, p->text()));
        return kExitUsage;
    }
    const QList<settingsfile::Difference> before = settingsfile::differences(settingsfile::fromReply(s.first), *file.settings);
    for (const settingsfile::Difference &d : before)
        err(QStringLiteral("%1: %2 -> %3").arg(d.key, d.instrument, d.file));

    vq::RequestBlock q = s.steadyRequest();
    settingsfile::applyToRequest(*file.settings, q);
    // The acknowledging reply carries what the instrument now holds; one more exchange, without
    // the command, shows that it keeps it.
    settingsfile::SettingsWrite write;
    write.start(*file.settings, {kMaxWriteExchanges, true});
    vq::ReplyBlock last = s.first;
    while (write.pending()) {
        const bool writing = write.sendsCommand();
        q.Commands = writing ? vq::command::WriteSettings : 0;
        const InstrumentLink::Result r = s.instrument->exchange(q, kGapMs);
        if (!r.ok()) {
            err(writing ? QStringLiteral("no answer from the instrument while writing (%1); the settings may or may not "
                                         "have been taken")
                              .arg(r.statusText)
                        : QStringLiteral("no answer from the instrument after the write (%1); the settings could not be "
                                         "read back")
                              .arg(r.statusText));
            // Acknowledged: the instrument holds what its acknowledging reply reported.
            if (unit && !writing)
                unit->settingsWritten(s.first, last, path, QStringLiteral("acknowledged; not read back (no answer after the write)"));
            return kExitNoAnswer;
        }
        write.replyTaken(r.reply);
        last = r.reply;
    }
    // An acknowledged write is recorded with what the instrument holds after it, also when that
    // is not what the file says.
    if (unit && write.state() != settingsfile::SettingsWrite::State::NotAcknowledged)
        unit->settingsWritten(s.first, last, path,
                              write.state() == settingsfile::SettingsWrite::State::Verified
                                  ? QString()
                                  : QStringLiteral("acknowledged, but the instrument did not take the file as it is"));
    if (write.state() == settingsfile::SettingsWrite::State::NotAcknowledged) {
        err(QStringLiteral("the instrument did not acknowledge the write in %1: settings not taken")
                .arg(counted(kMaxWriteExchanges, "exchange", "exchanges")));
        return kExitRefused;
    }
    if (write.state() != settingsfile::SettingsWrite::State::Verified) {
        for (const settingsfile::Difference &d : write.differences())
            err(QStringLiteral("%1: the instrument holds %2, the file says %3").arg(d.key, d.instrument, d.file));
        err(QStringLiteral("settings not taken"));
        return kExitRefused;
    }
    out(QStringLiteral("written and read back equal (%1 changed)").arg(counted(before.size(), "setting", "settings")));
    return kExitDone;
}

int logCommand(Session &s, const QString &secondsText, const QString &csvPath)
{
    bool ok = false;
    const double seconds = secondsText.toDouble(&ok);
    if (!ok || !(seconds > 0.0) || seconds > 1e7)
        return usage(QStringLiteral("log: SECONDS must be a positive number, not '%1'").arg(secondsText),
                     QStringLiteral("vq3580-cli log --help"));
    CsvRecorder recorder;
    if (!csvPath.isEmpty()) {
        // The file is checked (and a new one set aside) now; one already there is replaced only
        // by a log that gets its first row.
        if (const safefile::Status st = recorder.start(csvPath); !st) {
            err(st.error);
            return kExitUsage;
        }
    }
    // The log lasts SECONDS from the opened port, its first exchange included; an exchange in
    // flight when the time is up is given up, so the log never runs longer.
    if (auto code = s.start(qint64(seconds * 1000.0)))
        return *code;
    const QDeadlineTimer deadline = s.deadline;
    if (!s.firmwareAccepted()) {
        err(refusedFirmwareText(s.first));
        return kExitRefused;
    }
    if (csvPath.isEmpty())
        print(stdout, QString::fromUtf8(replyrecord::csvHeader()));

    auto keep = [&](const vq::ReplyBlock &reply) -> bool {
        const replyrecord::Reading row = replyrecord::fromReply(reply, QDateTime::currentDateTime());
        if (csvPath.isEmpty()) {
            print(stdout, QString::fromUtf8(replyrecord::csvRow(row)));
            return true;
        }
        return bool(recorder.record(row));
    };
    // What is left of the file after a write failure, said only where it is true.
    auto fileFailure = [&] {
        if (recorder.rows() == 0)
            err(QStringLiteral("%1; nothing was written, %2 is as it was").arg(recorder.lastError(), csvPath));
        else if (recorder.rowsInFile())
            err(QStringLiteral("%1; %2 kept in the file").arg(
                recorder.lastError(), counted(recorder.rows(), "row is", "rows are")));
        else
            err(QStringLiteral("%1; the %2 written are no longer in %3 (the file or its folder was moved or removed)")
                    .arg(recorder.lastError(), counted(recorder.rows(), "row", "rows"), csvPath));
        return kExitUsage;
    };
    qint64 rows = 0;
    qint64 missed = 0;
    if (!keep(s.first))
        return fileFailure();
    ++rows;
    QDateTime lastAnswer = QDateTime::currentDateTime();
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    // An exchange still unanswered at the end of the log after this long has missed its answer
    // (a healthy instrument answers within the gap and the sending times): the log's end was
    // silent, which its exit code must tell.
    const qint64 silenceMs = kGapMs + s.link.timeoutMs + 500;
    const vq::RequestBlock q = s.steadyRequest();
    bool silent = false;
    bool portClosed = false;
    for (;;) {
        const InstrumentLink::Result r = s.instrument->exchange(q, kGapMs, deadline);
        if (r.deadlineReached) {
            if (sinceAnswer.elapsed() > silenceMs) {
                ++missed;
                silent = true;
            }
            break;
        }
        if (!r.ok()) {
            ++missed;
            if (!silent)
                err(QStringLiteral("%1: no answer (%2)").arg(replyrecord::timeText(QDateTime::currentDateTime()), r.statusText));
            silent = true;
            if (r.status == stClosedPort) {
                portClosed = true;
                break;
            }
            continue;
        }
        if (silent)
            err(QStringLiteral("%1: answering again").arg(replyrecord::timeText(QDateTime::currentDateTime())));
        silent = false;
        if (!firmwarecheck::isCompatibleFirmware(r.reply.firmwareVersion())) {
            err(refusedFirmwareText(r.reply));
            return kExitRefused;
        }
        if (!keep(r.reply))
            return fileFailure();
        ++rows;
        lastAnswer = QDateTime::currentDateTime();
        sinceAnswer.restart();
    }
    recorder.stop();
    if (!csvPath.isEmpty())
        err(QStringLiteral("%1 written to %2").arg(counted(rows, "row", "rows"), csvPath));
    if (portClosed) {
        err(QStringLiteral("the log was cut short: the port closed (the device was unplugged or went away)"));
        return kExitCutShort;
    }
    if (silent) {
        err(QStringLiteral("the log was cut short: no answer from the instrument after %1 (%2 without an answer)")
                .arg(replyrecord::timeText(lastAnswer), counted(missed, "exchange", "exchanges")));
        return kExitCutShort;
    }
    if (missed > 0) {
        err(QStringLiteral("the log has gaps: %1 got no answer").arg(counted(missed, "exchange", "exchanges")));
        return kExitCutShort;
    }
    return kExitDone;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

} // namespace

int run(const QStringList &arguments)
{
    const QList<QCommandLineOption> globalOptions{
        {QStringLiteral("port"), QString(), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QString(), QStringLiteral("N")},
        {QStringLiteral("timeout"), QString(), QStringLiteral("MS")},
        {QStringLiteral("tries"), QString(), QStringLiteral("N")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    };
    // The options that take a value, as they may be written on the command line.
    const QStringList valueOptions{QStringLiteral("--port"),    QStringLiteral("--baud"),
                                   QStringLiteral("--timeout"), QStringLiteral("--tries"),
                                   QStringLiteral("--csv"),     QStringLiteral("--comment")};
    QCommandLineParser global;
    global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    global.addOptions(globalOptions);
    if (!global.parse(arguments))
        return usage(global.errorText());
    const QStringList positional = global.positionalArguments();
    // The history needs no instrument: its own options, its own parser (CliHistory.h).
    if (!positional.isEmpty() && positional.first() == QLatin1String("history"))
        return historyCommand(positional.mid(1), global.isSet(QStringLiteral("help")));
    // The bench instruments on their own need no converter (CliBench.h).
    if (!positional.isEmpty() && positional.first() == QLatin1String("bench"))
        return benchCommand(positional.mid(1), global.isSet(QStringLiteral("help")));
    // Approving a certificate needs no instrument either (CliApprove.h).
    if (!positional.isEmpty() && positional.first() == QLatin1String("approve"))
        return approveCommand(positional.mid(1), global.isSet(QStringLiteral("help")));
    // Unattended calibration parses its own options (CliCalibrate.h).
    if (!positional.isEmpty() && positional.first() == QLatin1String("calibrate")) {
        QStringList rest{arguments.value(0)};
        for (const QString &o : {QStringLiteral("port"), QStringLiteral("baud"), QStringLiteral("timeout"), QStringLiteral("tries")})
            if (global.isSet(o))
                rest << QStringLiteral("--") + o << global.value(o);
        if (global.isSet(QStringLiteral("help")))
            rest << QStringLiteral("--help");
        return calibrateCommand(rest + positional.mid(1));
    }
    const Command *command = positional.isEmpty() ? nullptr : findCommand(positional.first());
    if (!command && !positional.isEmpty())
        return usage(QStringLiteral("unknown command '%1'").arg(positional.first()));
    if (!command) {
        if (global.isSet(QStringLiteral("help"))) {
            print(stdout, QString::fromLatin1(kGlobalHelp));
            return kExitDone;
        }
        return usage(QStringLiteral("no command given"));
    }
    const QString commandHint = QStringLiteral("vq3580-cli %1 --help").arg(QLatin1String(command->name));

    // The command's own options; the global ones may follow the command as well.
    QCommandLineParser local;
    local.addOptions(globalOptions);
    const QString name = QLatin1String(command->name);
    if (name == QLatin1String("status"))
        local.addOption({QStringLiteral("json"), QString()});
    if (name == QLatin1String("read-settings"))
        local.addOption({QStringLiteral("comment"), QString(), QStringLiteral("TEXT")});
    if (name == QLatin1String("log"))
        local.addOption({QStringLiteral("csv"), QString(), QStringLiteral("FILE")});
    if (name == QLatin1String("write-settings"))
        local.addOptions({{QStringLiteral("unit"), QString(), QStringLiteral("SERIAL")},
                          {QStringLiteral("technician"), QString(), QStringLiteral("NAME")},
                          {QStringLiteral("ini"), QString(), QStringLiteral("FILE")},
                          {QStringLiteral("database"), QString(), QStringLiteral("FILE")}});
    if (name == QLatin1String("log")) {
        // "-5" would be read as an option named "5": it is a number of seconds, and not a
        // positive one (an option's own value, "--csv -5", is the option's business).
        static const QRegularExpression negative(QStringLiteral("^-(\\d|\\.\\d)"));
        const QStringList rest = positional.mid(1);
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const bool optionValue = i > 0 && valueOptions.contains(rest[i - 1]);
            if (rest[i] == QLatin1String("--"))
                break;
            if (!optionValue && negative.match(rest[i]).hasMatch())
                return usage(QStringLiteral("log: SECONDS must be a positive number, not '%1'").arg(rest[i]),
                             commandHint);
        }
    }
    if (!local.parse(QStringList{arguments.value(0)} + positional.mid(1)))
        return usage(local.errorText(), commandHint);
    if (global.isSet(QStringLiteral("help")) || local.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(command->help));
        return kExitDone;
    }
    const QStringList args = local.positionalArguments();
    if (args.size() != command->arguments)
        return usage(args.size() < command->arguments ? QStringLiteral("%1: missing argument").arg(name)
                                                      : QStringLiteral("%1: unexpected argument '%2'").arg(name, args.last()),
                     commandHint);

    auto value = [&](const QString &option) {
        return local.isSet(option) ? local.value(option) : global.value(option);
    };
    Session s;
    s.port = value(QStringLiteral("port"));
    if (s.port.isEmpty())
        return usage(QStringLiteral("--port PATH is needed"), commandHint);
    if (const QString baud = value(QStringLiteral("baud")); !baud.isEmpty()) {
        bool ok = false;
        const quint32 rate = baud.toUInt(&ok);
        const std::optional<TMBBaud> found = ok ? MBBaudFromRate(rate) : std::nullopt;
        if (!found)
            return usage(QStringLiteral("--baud %1: not a line speed of the component (75 ... 921600)").arg(baud), commandHint);
        s.link.baud = *found;
    }
    if (const QString t = value(QStringLiteral("timeout")); !t.isEmpty()) {
        bool ok = false;
        const uint ms = t.toUInt(&ok);
        if (!ok || ms > 65535)
            return usage(QStringLiteral("--timeout %1: milliseconds from 0 to 65535").arg(t), commandHint);
        s.link.timeoutMs = quint16(ms);
    }
    if (const QString t = value(QStringLiteral("tries")); !t.isEmpty()) {
        bool ok = false;
        const uint n = t.toUInt(&ok);
        if (!ok || n < 1 || n > 5)
            return usage(QStringLiteral("--tries %1: from 1 to 5").arg(t), commandHint);
        s.link.tries = quint8(n);
    }

    if (name == QLatin1String("status"))
        return statusCommand(s, local.isSet(QStringLiteral("json")));
    if (name == QLatin1String("firmware"))
        return firmwareCommand(s);
    if (name == QLatin1String("read-settings"))
        return readSettingsCommand(s, args[0], local.value(QStringLiteral("comment")));
    if (name == QLatin1String("write-settings")) {
        // The unit's history; the serial is checked before the instrument is asked.
        std::optional<UnitHistory> unit;
        const bool historyOptions = local.isSet(QStringLiteral("technician")) || local.isSet(QStringLiteral("ini"))
                                    || local.isSet(QStringLiteral("database"));
        if (local.isSet(QStringLiteral("unit"))) {
            if (const std::optional<QString> why = UnitHistory::serialProblem(local.value(QStringLiteral("unit"))))
                return usage(QStringLiteral("--unit %1").arg(*why), commandHint);
            if (const std::optional<QString> why = UnitHistory::technicianProblem(local.value(QStringLiteral("technician"))))
                return usage(QStringLiteral("--technician %1").arg(*why), commandHint);
            if (local.isSet(QStringLiteral("ini")) && local.isSet(QStringLiteral("database")))
                return usage(QStringLiteral("--ini and --database exclude each other"), commandHint);
            // An INI file named on the command line is read now: one that cannot be read stops
            // the command before anything is sent, not after the instrument has been written.
            if (local.isSet(QStringLiteral("ini"))) {
                const HistorySetup setup = historySetup(HistorySource{local.value(QStringLiteral("ini")), QString()});
                if (!setup.error.isEmpty())
                    return usage(QStringLiteral("--ini: %1; nothing was sent").arg(setup.error), commandHint);
            }
            unit.emplace(HistorySource{local.value(QStringLiteral("ini")), local.value(QStringLiteral("database"))},
                         local.value(QStringLiteral("unit")), local.value(QStringLiteral("technician")));
        } else if (historyOptions) {
            return usage(QStringLiteral("--technician, --ini and --database go with --unit SERIAL"), commandHint);
        }
        const int code = writeSettingsCommand(s, args[0], unit ? &*unit : nullptr);
        // A row that is nowhere is said, and turns a done write into its own exit code.
        return unit ? unit->finish(code) : code;
    }
    return logCommand(s, args[0], local.value(QStringLiteral("csv")));
}

} // namespace cli
