// One whole unattended calibration (input, output, as-left verification) against the simulated
// converter, calibrator and meter over virtual cables, with the shipped profiles' own timing
// (the calibrator's settling time after every change, the meter's after a change of function) and
// the run's default settling window. What the run costs beyond waiting is the overhead: the
// benchmark reports the waits (the calibrator's settling time and the converter's settling,
// summed over the steps) and the rest, and prints the time per step on standard error.

#include "AutoCalRun.h"
#include "BenchAddress.h"
#include "Calibrator.h"
#include "EngineConverter.h"
#include "InstrumentLink.h"
#include "Meter.h"
#include "SimBench.h"
#include "SimInstrument.h"
#include "VirtualCable.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

namespace {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

struct Rig {
    QTemporaryDir dir;
    VirtualCable cable;
    std::unique_ptr<sim::SimInstrument> instrument;
    std::unique_ptr<sim::SimBench> simBench;
    std::unique_ptr<bench::Calibrator> calibrator;
    std::unique_ptr<bench::Meter> meter;
    std::unique_ptr<cli::InstrumentLink> link;
    std::unique_ptr<cli::EngineConverter> converter;
    QString error;

    bool start()
    {
        if (!cable.open(&error))
            return false;
        sim::SimInstrumentOptions o;
        o.fixedInput = 0.0;
        o.uncalibrated = true;
        instrument = std::make_unique<sim::SimInstrument>(o);
        if (!instrument->start(cable.path(VirtualCable::B), &error))
            return false;
        simBench = std::make_unique<sim::SimBench>(5);
        simBench->attach(instrument->model());
        if (!simBench->calibratorServer().serveCable(dir.filePath(QStringLiteral("cal")), &error)
            || !simBench->meterServer().serveCable(dir.filePath(QStringLiteral("meter")), &error))
            return false;
        const auto calProfile = bench::InstrumentProfile::locate(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-calibrator.profile"),
                                                                 bench::InstrumentProfile::Kind::Calibrator, &error);
        const auto meterProfile = bench::InstrumentProfile::locate(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-meter.profile"),
                                                                   bench::InstrumentProfile::Kind::Meter, &error);
        if (!calProfile || !meterProfile)
            return false;
        calibrator = std::make_unique<bench::Calibrator>(*calProfile);
        meter = std::make_unique<bench::Meter>(*meterProfile);
        int connected = 0;
        calibrator->connectTo(*bench::BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("cal"))),
                              [&](const bench::BenchResult &r) { connected += r.ok; });
        meter->connectTo(*bench::BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("meter"))),
                         [&](const bench::BenchResult &r) { connected += r.ok; });
        if (!waitUntil([&] { return connected == 2; }, 10000))
            return false;
        link = std::make_unique<cli::InstrumentLink>(cli::LinkOptions{});
        if (!link->open(cable.path(VirtualCable::A), &error))
            return false;
        converter = std::make_unique<cli::EngineConverter>(link->engine(), vq::RequestBlock{});
        converter->start();
        return waitUntil([&] { return converter->replyCount() >= 2; }, 5000);
    }
};

void BM_FullUnattendedCalibration(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        if (!rig.start()) {
            state.SkipWithError(qPrintable(QStringLiteral("the simulated bench did not start: ") + rig.error));
            return;
        }
        autocal::RunOptions o;
        o.assumeWired = true;
        o.allowHighVoltage = true;
        autocal::AutoCalRun run(rig.converter.get(), rig.calibrator.get(), rig.meter.get(), o);
        std::optional<autocal::RunResult> result;
        QObject::connect(&run, &autocal::AutoCalRun::finished, [&](const autocal::RunResult &r) { result = r; });
        run.start();
        if (!waitUntil([&] { return result.has_value(); }, 600000) || result->outcome != autocal::Outcome::StoredVerified) {
            state.SkipWithError(result ? qPrintable(result->abortReason) : "the run did not end");
            return;
        }
        // Where the time went, summed by kind of step.
        const int calibratorSettleMs = rig.calibrator->profile().settleMs();
        qint64 settle = 0, calibrator = 0, meter = 0, levels = 0, reads = 0, total = 0;
        std::map<QString, std::array<qint64, 5>> byKind; // total, calibrator, settle, meter, count
        for (const autocal::StepTiming &t : result->timings) {
            settle += t.settleMs;
            calibrator += t.calibratorMs;
            meter += t.meterMs;
            reads += t.searchReads;
            total += t.totalMs;
            levels += t.calibratorMs > 0;
            const QString kind = t.step.startsWith(QLatin1String("as left")) ? t.step.section(QLatin1Char(' '), 0, 3)
                                 : t.step.contains(QLatin1String("kalibr"))  ? QStringLiteral("input capture")
                                                                             : t.step;
            auto &k = byKind[kind];
            k[0] += t.totalMs;
            k[1] += t.calibratorMs;
            k[2] += t.settleMs;
            k[3] += t.meterMs;
            k[4] += 1;
        }
        const qint64 waits = settle + levels * calibratorSettleMs;
        std::fprintf(stderr, "%-32s %5s %9s %9s %9s %9s %9s\n", "step", "n", "total ms", "calib ms", "settle ms", "meter ms",
                     "line ms");
        for (const auto &[kind, k] : byKind)
            std::fprintf(stderr, "%-32s %5lld %9lld %9lld %9lld %9lld %9lld\n", qPrintable(kind.left(32)), k[4], k[0], k[1],
                         k[2], k[3], k[0] - k[1] - k[2] - k[3]);
        std::fprintf(stderr, "run %lld ms: calibrator %lld ms (of which its settling time %lld ms over %lld levels), "
                             "converter settling %lld ms, meter %lld ms (%lld search readings), the rest %lld ms\n",
                     result->elapsedMs, calibrator, levels * calibratorSettleMs, levels, settle, meter, reads,
                     result->elapsedMs - calibrator - settle - meter);
        state.counters["run_s"] = double(result->elapsedMs) / 1000.0;
        state.counters["waits_s"] = double(waits) / 1000.0;
        state.counters["overhead_pct"] = 100.0 * double(result->elapsedMs - waits) / double(waits);
        state.counters["converter_settle_s"] = double(settle) / 1000.0;
        state.counters["calibrator_s"] = double(calibrator) / 1000.0;
        state.counters["meter_s"] = double(meter) / 1000.0;
        state.counters["search_reads"] = double(reads);
        state.counters["steps"] = double(result->timings.size());
    }
}
BENCHMARK(BM_FullUnattendedCalibration)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
