// Exchanges per second between a TMB master and the simulated instrument over the virtual cable,
// unpaced and paced at the tool's 115200 baud with its 50 ms gap; and the instrument model and
// block codec on their own.

#include "MB.h"
#include "PanelPort.h"
#include "SimInstrument.h"
#include "VirtualCable.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

// One master, one simulated instrument, one cable, kept for all iterations of a benchmark.
struct Rig {
    VirtualCable cable;
    std::unique_ptr<sim::SimInstrument> instrument;
    std::unique_ptr<TMB> master;
    bool ok = false;

    explicit Rig(uint32_t paceBaud)
    {
        if (!cable.open())
            return;
        cable.setPacingBaud(paceBaud);
        instrument = std::make_unique<sim::SimInstrument>(sim::SimInstrumentOptions{});
        if (!instrument->start(cable.path(VirtualCable::A)))
            return;
        master = std::make_unique<TMB>();
        master->setMBMode(modeMaster);
        ok = testutil::openOnPanel(master.get(), cable.path(VirtualCable::B));
    }

    // One exchange as the tool makes it; false when it did not end with a good reply.
    bool exchange(quint16 delayMs)
    {
        vq::RequestBlock r;
        r.DateYear = 2016;
        r.DateMonth = 11;
        r.DateDay = 21;
        master->setMBMasterCommandToSlave(vq::kExchangeCommand);
        master->MBClearTXBuffer();
        vq::packRequest(*master, r);
        QEventLoop loop;
        TMBStatus status = stTimeOut;
        QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, &loop, [&](TMBStatus s, const QString &) {
            status = s;
            loop.quit();
        });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        master->MBSendAfterDelay(delayMs);
        loop.exec();
        if (status != stOK)
            return false;
        benchmark::DoNotOptimize(vq::unpackReply(*master));
        return true;
    }
};

void runExchanges(benchmark::State &state, uint32_t baud, quint16 delayMs)
{
    Rig rig(baud);
    if (!rig.ok) {
        state.SkipWithError("cannot set up the cable, the instrument or the master");
        return;
    }
    rig.exchange(delayMs); // the first exchange pays for the set-up
    int64_t failed = 0;
    for (auto _ : state) {
        if (!rig.exchange(delayMs))
            ++failed;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["exchanges_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failed"] = double(failed);
    if (baud) {
        // The line limit: request and reply frames (payload + 5 bytes, two characters a byte,
        // ten bit times a character) plus the tool's gap.
        const double chars = 2.0 * double(vq::kRequestSize + 5 + vq::kReplySize + 5);
        const double ideal = 1.0 / (chars * 10.0 / baud + delayMs / 1000.0);
        state.counters["ideal_per_s"] = ideal;
    }
}

void BM_ExchangeUnpaced(benchmark::State &state) { runExchanges(state, 0, 0); }
BENCHMARK(BM_ExchangeUnpaced)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_ExchangeUnpacedWithToolGap(benchmark::State &state) { runExchanges(state, 0, 50); }
BENCHMARK(BM_ExchangeUnpacedWithToolGap)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ExchangePaced115200WithToolGap(benchmark::State &state) { runExchanges(state, 115200, 50); }
BENCHMARK(BM_ExchangePaced115200WithToolGap)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_ModelExchange(benchmark::State &state)
{
    sim::SimInstrumentModel model({}, {}, 0);
    vq::RequestBlock r;
    int64_t now = 0;
    for (auto _ : state) {
        now += 85;
        benchmark::DoNotOptimize(model.exchange(r, vq::kRequestSize, now));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ModelExchange);

void BM_CodecRoundTrip(benchmark::State &state)
{
    vq::RequestBlock q;
    vq::ReplyBlock a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vq::decodeRequest(vq::encodeRequest(q)));
        benchmark::DoNotOptimize(vq::decodeReply(vq::encodeReply(a)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecRoundTrip);

} // namespace
