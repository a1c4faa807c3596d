#pragma once

// An unattended calibration bench in one process, every part real: a simulated uncalibrated
// converter on a virtual cable, the simulated calibrator and meter on cables of their own, the
// command-line tool's headless converter on the engine, the bench library's instruments and the
// run machine between them.

#include "AutoCalRun.h"
#include "BenchAddress.h"
#include "Calibrator.h"
#include "EngineConverter.h"
#include "InstrumentLink.h"
#include "Meter.h"
#include "ShippedProfile.h"
#include "SimBench.h"
#include "SimOnCable.h"
#include "TestUtil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace autocaltest {

using testutil::profile;

struct Rig {
    testutil::SimOnCable sim;
    std::unique_ptr<sim::SimBench> simBench;
    QTemporaryDir dir;
    std::unique_ptr<bench::Calibrator> calibrator;
    std::unique_ptr<bench::Meter> meter;
    std::unique_ptr<cli::InstrumentLink> link;
    std::unique_ptr<cli::EngineConverter> converter;
    std::unique_ptr<autocal::AutoCalRun> run;
    QStringList messages;
    QList<autocal::WiringPause> pauses;
    std::optional<autocal::RunResult> result;
    bool calibratorEverOnDuringPause = false;

    // Short settling so that a whole run fits a test; the instruments answer within a second.
    static autocal::RunOptions fastOptions()
    {
        autocal::RunOptions o;
        o.assumeWired = true;
        o.allowHighVoltage = true;
        o.settleWindowMs = 400;
        o.stepTimeoutMs = 15000;
        return o;
    }

    bool start()
    {
        sim::SimInstrumentOptions o = testutil::SimOnCable::options();
        o.fixedInput = 0.0;
        o.uncalibrated = true;
        if (!sim.start(o))
            return false;
        simBench = std::make_unique<sim::SimBench>(7);
        simBench->attach(sim.instrument->model());
        QString error;
        if (!simBench->calibratorServer().serveCable(dir.filePath(QStringLiteral("cal")), &error)
            || !simBench->meterServer().serveCable(dir.filePath(QStringLiteral("meter")), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        calibrator = std::make_unique<bench::Calibrator>(profile("generic-scpi-calibrator.profile", 1000, 30));
        meter = std::make_unique<bench::Meter>(profile("generic-scpi-meter.profile", 1000, 30));
        bool calOk = false, meterOk = false, calDone = false, meterDone = false;
        calibrator->connectTo(*bench::BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("cal"))),
                              [&](const bench::BenchResult &r) { calOk = r.ok; calDone = true; });
        meter->connectTo(*bench::BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("meter"))),
                         [&](const bench::BenchResult &r) { meterOk = r.ok; meterDone = true; });
        if (!testutil::waitUntil([&] { return calDone && meterDone; }, 10000) || !calOk || !meterOk) {
            ADD_FAILURE() << "bench instruments did not connect";
            return false;
        }
        cli::LinkOptions lo;
        lo.timeoutMs = 300;
        lo.tries = 2;
        link = std::make_unique<cli::InstrumentLink>(lo);
        if (!link->open(sim.port(), &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        vq::RequestBlock base;
        const QDate today = QDate::currentDate();
        base.DateYear = quint16(today.year());
        base.DateMonth = quint8(today.month());
        base.DateDay = quint8(today.day());
        converter = std::make_unique<cli::EngineConverter>(link->engine(), base);
        converter->start();
        return testutil::waitUntil([&] { return converter->replyCount() >= 2; }, 5000);
    }

    void begin(const autocal::RunOptions &options)
    {
        run = std::make_unique<autocal::AutoCalRun>(converter.get(), calibrator.get(), meter.get(), options);
        QObject::connect(run.get(), &autocal::AutoCalRun::message, [this](const QString &m) { messages << m; });
        QObject::connect(run.get(), &autocal::AutoCalRun::finished,
                         [this](const autocal::RunResult &r) { result = r; });
        QObject::connect(run.get(), &autocal::AutoCalRun::wiringNeeded, [this](const autocal::WiringPause &p) {
            pauses << p;
            calibratorEverOnDuringPause |= simBench->calibrator().outputOn();
        });
        run->start();
    }

    // Waits for the end of the run; false when it did not end in time (a hang).
    bool waitFinished(int timeoutMs) { return testutil::waitUntil([&] { return result.has_value(); }, timeoutMs); }

    sim::SimInstrumentModel &model() { return *sim.instrument->model(); }
    // The calibrator's output as the simulated calibrator itself has it, a moment after the end
    // (the standby command is on its way).
    bool calibratorOffSoon()
    {
        return testutil::waitUntil([&] { return !simBench->calibrator().outputOn(); }, 3000);
    }
};

} // namespace autocaltest
