#include "CliBench.h"

#include "BenchAddress.h"
#include "Calibrator.h"
#include "CalibratorStandby.h"
#include "Cli.h"
#include "CliOutput.h"
#include "InstrumentProfile.h"

#include <QCommandLineParser>
#include <QEventLoop>

namespace cli {

const char *const kBenchHelp =
    "Usage: vq3580-cli bench standby --calibrator SPEC [--calibrator-profile NAME]\n"
    "\n"
    "Puts the bench calibrator in standby and confirms it, without a converter (no --port): it\n"
    "connects, ends a half-written command and throws away answers a killed program left, sends\n"
    "the profile's output-off command and reads back that the output is off. For a calibrator\n"
    "whose output may still be on, e.g. after vq3580-cli calibrate or the window was killed in the\n"
    "middle of a run.\n"
    "\n"
    "  --calibrator SPEC          where the calibrator is: serial:PATH[@BAUD], tcp:HOST[:PORT]\n"
    "                             (5025 by default) or usbtmc:PATH\n"
    "  --calibrator-profile NAME  its profile (name or file; default generic-scpi-calibrator)\n"
    "\n"
    "Prints the calibrator's identity (when it answers) and the outcome. When the standby cannot be\n"
    "confirmed, press the calibrator's own standby (output off) key on its front panel and check\n"
    "that its output shows off.\n"
    "\n"
    "Exit codes: 0 the output is confirmed off; 9 the standby could not be confirmed: the output\n"
    "may still be on; 4 the calibrator cannot be reached; 2 bad usage.\n";

namespace {

int usage(const QString &message) { return usageError(message, QStringLiteral("vq3580-cli bench --help")); }

} // namespace

QString standbyAdvice(const QString &calibratorSpec, const QString &profile)
{
    QString command = QStringLiteral("vq3580-cli bench standby --calibrator %1").arg(calibratorSpec.isEmpty() ? QStringLiteral("SPEC") : calibratorSpec);
    if (!profile.isEmpty())
        command += QStringLiteral(" --calibrator-profile ") + profile;
    return QStringLiteral("put the calibrator in standby: '%1' once it answers again, or its own standby (output off) "
                          "key on its front panel; do not touch the leads until its output shows off")
        .arg(command);
}

void sayMayBeOn(const QString &warning) { print(stderr, warning + QLatin1Char('\n')); }

int benchCommand(const QStringList &arguments, bool help)
{
    QCommandLineParser p;
    p.addOptions({
        {QStringLiteral("calibrator"), QString(), QStringLiteral("SPEC")},
        {QStringLiteral("calibrator-profile"), QString(), QStringLiteral("NAME")},
        // The converter's line options, accepted where a script gives them to every command.
        {QStringLiteral("port"), QString(), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QString(), QStringLiteral("N")},
        {QStringLiteral("timeout"), QString(), QStringLiteral("MS")},
        {QStringLiteral("tries"), QString(), QStringLiteral("N")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    });
    if (!p.parse(QStringList{QStringLiteral("vq3580-cli")} + arguments))
        return usage(p.errorText());
    if (help || p.isSet(QStringLiteral("help"))) {
        print(stdout, QString::fromLatin1(kBenchHelp));
        return kExitDone;
    }
    const QStringList words = p.positionalArguments();
    if (words.isEmpty())
        return usage(QStringLiteral("bench: which? 'bench standby'"));
    if (words.first() != QLatin1String("standby"))
        return usage(QStringLiteral("bench: unknown command '%1' (there is 'bench standby')").arg(words.first()));
    if (words.size() > 1)
        return usage(QStringLiteral("bench standby: unexpected argument '%1'").arg(words.at(1)));
    if (!p.isSet(QStringLiteral("calibrator")))
        return usage(QStringLiteral("bench standby: --calibrator SPEC is needed"));
    QString error;
    const QString spec = p.value(QStringLiteral("calibrator"));
    const auto address = bench::BenchAddress::parse(spec, &error);
    if (!address)
        return usage(QStringLiteral("--calibrator: %1").arg(error));
    const QString profileName = p.value(QStringLiteral("calibrator-profile"));
    const auto profile = bench::InstrumentProfile::locate(profileName.isEmpty() ? QStringLiteral("generic-scpi-calibrator") : profileName,
                                                          bench::InstrumentProfile::Kind::Calibrator, &error);
    if (!profile)
        return usage(error);

    bench::CalibratorStandby standby;
    QEventLoop loop;
    QObject::connect(&standby, &bench::CalibratorStandby::finished, &loop, &QEventLoop::quit);
    standby.start(*address, *profile);
    // Every step has its own time limit (the profile's), so this ends.
    if (standby.running())
        loop.exec();
    const bench::StandbyReport &r = standby.report();
    if (!r.identity.isEmpty())
        out(QStringLiteral("calibrator: %1").arg(r.identity));
    if (r.confirmedOff) {
        out(QStringLiteral("calibrator: output off (standby confirmed)"));
        return kExitDone;
    }
    // The problem names the calibrator itself ("calibrator: standby not confirmed: ...").
    if (!r.reached)
        err(QStringLiteral("%1 is not reached: %2").arg(address->toString(), r.problem));
    else
        err(r.problem);
    err(standbyAdvice(address->toString(), profileName));
    sayMayBeOn(r.warning.isEmpty() ? bench::Calibrator::mayBeOnText(std::nullopt) : r.warning);
    return r.reached ? kExitCalibratorMayBeOn : kExitNoAnswer;
}

} // namespace cli
