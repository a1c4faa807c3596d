#pragma once

// The bench library against the simulated bench over real links (a serial port on a virtual
// cable, a raw SCPI socket, a character device standing in for USB-TMC): the simulated
// calibrator and meter wired to a simulated instrument, the shipped profiles, and the
// calibrator's every byte and failure recorded.

#include "BenchGuard.h"
#include "Calibrator.h"
#include "Meter.h"
#include "ShippedProfile.h"
#include "SimBench.h"
#include "SimInstrumentModel.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace benchtest {

using namespace bench;
using sim::SimBench;
using sim::SimScpiServer;
using testutil::profile;

enum class Link { Serial, Tcp, UsbTmcStandIn };

inline std::string linkName(const testing::TestParamInfo<Link> &info)
{
    switch (info.param) {
    case Link::Serial: return "Serial";
    case Link::Tcp: return "Tcp";
    case Link::UsbTmcStandIn: return "UsbTmcStandIn";
    }
    return "?";
}


// Runs one operation to its end and returns how it ended.
// Runs one operation to its end and returns how it ended.
inline BenchResult await(const std::function<void(BenchInstrument::Done)> &op, int timeoutMs = 15000)
{
    std::optional<BenchResult> result;
    op([&](const BenchResult &r) { result = r; });
    EXPECT_TRUE(testutil::waitUntil([&] { return result.has_value(); }, timeoutMs)) << "operation did not end";
    return result.value_or(BenchResult::failure(QStringLiteral("did not end")));
}

struct Rig {
    sim::SimInstrumentModel model{sim::ModelOptions{}, sim::StoredMemory{}, 0};
    SimBench sim{7};
    std::unique_ptr<Calibrator> cal;
    std::unique_ptr<Meter> meter;
    QStringList failures;
    QByteArray calSent; // every byte the calibrator was sent

    explicit Rig(int timeoutMs = 1500, int settleMs = 50)
        : cal(std::make_unique<Calibrator>(profile("generic-scpi-calibrator.profile", timeoutMs, settleMs))),
          meter(std::make_unique<Meter>(profile("generic-scpi-meter.profile", timeoutMs, 0)))
    {
        sim.attach(&model);
        for (BenchInstrument *i : {static_cast<BenchInstrument *>(cal.get()), static_cast<BenchInstrument *>(meter.get())})
            QObject::connect(i, &BenchInstrument::failed, [this](const QString &m) { failures << m; });
        QObject::connect(cal->session(), &ScpiSession::traffic, [this](bool out, const QByteArray &b) {
            if (out)
                calSent += b;
        });
    }
    ~Rig()
    {
        cal.reset();
        meter.reset();
        sim.attach(nullptr);
    }

    static BenchAddress serve(SimScpiServer &server, Link link)
    {
        QString error;
        QString text;
        switch (link) {
        case Link::Serial:
            EXPECT_TRUE(server.serveCable(QString(), &error)) << error.toStdString();
            text = QStringLiteral("serial:%1@115200").arg(server.cablePath());
            break;
        case Link::Tcp:
            EXPECT_TRUE(server.serveTcp(0, &error)) << error.toStdString();
            text = QStringLiteral("tcp:127.0.0.1:%1").arg(server.tcpPort());
            break;
        case Link::UsbTmcStandIn:
            EXPECT_TRUE(server.serveCable(QString(), &error)) << error.toStdString();
            text = QStringLiteral("usbtmc:%1").arg(server.cablePath());
            break;
        }
        return *BenchAddress::parse(text);
    }

    // Connects both instruments over the given link and checks their identities.
    void connect(Link link)
    {
        const BenchResult c = await([&](auto done) { cal->connectTo(serve(sim.calibratorServer(), link), done); });
        ASSERT_TRUE(c.ok) << c.error.toStdString();
        const BenchResult m = await([&](auto done) { meter->connectTo(serve(sim.meterServer(), link), done); });
        ASSERT_TRUE(m.ok) << m.error.toStdString();
    }

    // The calibrator on at 5 V, within a 0 .. 10 V step.
    void outputOnAt5V()
    {
        cal->setLimits({Quantity::Voltage, 0.0, 10.0});
        BenchResult r = await([&](auto done) { cal->setVoltage(5.0, done); });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        r = await([&](auto done) { cal->outputOn(done); });
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        ASSERT_TRUE(sim.calibrator().outputOn());
        ASSERT_TRUE(cal->outputMayBeOn());
    }
};

} // namespace benchtest
