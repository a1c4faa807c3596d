// Master-slave transactions between two TMB components over the virtual cable: round trips
// per second without pacing, and the time of one instrument-sized transaction at 115200 baud
// compared with the line time of its characters; the same round trips between two engines
// without panels, as the programs without a screen run them; and one refresh of a panel's port
// list.

#include "MB.h"
#include "MBEngine.h"
#include "VirtualCable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>

// Every heap allocation of the process, Qt's and glib's included: malloc and friends are
// interposed here and forwarded to the C library.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
static std::atomic<uint64_t> gMallocs{0};
void *malloc(size_t n)
{
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t s)
{
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, s);
}
void *realloc(void *p, size_t n)
{
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}

namespace {

std::unique_ptr<TMB> openTmb(TMBMode mode, const QString &port)
{
    auto mb = std::make_unique<TMB>();
    mb->setMBMode(mode);
    QMetaObject::invokeMethod(mb.get(), "SpeedTick", Qt::DirectConnection); // the first tick at once
    mb->setMBLastUsedPort(port);
    mb->findChild<QPushButton *>(QStringLiteral("RefreshButton"))->click();
    mb->findChild<QToolButton *>(QStringLiteral("OpenButton"))->click();
    return mb;
}

struct Link {
    VirtualCable cable;
    std::unique_ptr<TMB> master;
    std::unique_ptr<TMB> slave;
    bool done = false;
    TMBStatus status = stOK;
    int answerSize = 0;

    bool open(uint32_t pacingBaud)
    {
        if (!cable.open())
            return false;
        cable.setPacingBaud(pacingBaud);
        qputenv("VQ3580_EXTRA_PORTS",
                (cable.path(VirtualCable::A) + QLatin1Char(':') + cable.path(VirtualCable::B)).toLocal8Bit());
        master = openTmb(modeMaster, cable.path(VirtualCable::A));
        slave = openTmb(modeSlave, cable.path(VirtualCable::B));
        QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [this](TMBStatus st, const QString &) {
            status = st;
            done = true;
        });
        QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [this](quint8, bool, quint16) {
            for (int i = 0; i < answerSize; ++i)
                slave->MBPutByte(quint8(i));
        });
        master->setMBMasterAddressToSlave(1);
        master->setMBMasterCommandToSlave(1);
        return master->MBPortOpen() && slave->MBPortOpen();
    }

    bool transact(int requestSize)
    {
        master->MBClearTXBuffer();
        for (int i = 0; i < requestSize; ++i)
            master->MBPutByte(quint8(i));
        done = false;
        master->MBSendAfterDelay(0);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return status == stOK;
    }
};

// Args: request data bytes, answer data bytes.
void BM_RoundTrip(benchmark::State &state)
{
    Link link;
    if (!link.open(0)) {
        state.SkipWithError("cannot open the cable");
        return;
    }
    link.answerSize = int(state.range(1));
    const uint64_t before = gMallocs.load();
    for (auto _ : state)
        if (!link.transact(int(state.range(0)))) {
            state.SkipWithError("transaction failed");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    // Heap allocations of the whole process (both components, panels, Qt, the cable relay).
    state.counters["allocs_per_trip"] = state.iterations() ? double(gMallocs.load() - before) / double(state.iterations()) : 0;
}
BENCHMARK(BM_RoundTrip)->Args({0, 0})->Args({102, 93})->Unit(benchmark::kMicrosecond);

// One instrument exchange (102-byte request, 93-byte answer) on a line paced at the given rate;
// "ratio" is the transaction time over the line time of its 2 x (107 + 98) characters.
void BM_PacedTransaction(benchmark::State &state)
{
    const auto baud = uint32_t(state.range(0));
    Link link;
    if (!link.open(baud)) {
        state.SkipWithError("cannot open the cable");
        return;
    }
    link.answerSize = 93;
    const double lineSeconds = 2.0 * (107 + 98) * 10 / baud;
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!link.transact(102)) {
            state.SkipWithError("transaction failed");
            break;
        }
        const double s = double(t.nsecsElapsed()) / 1e9;
        total += s;
        state.SetIterationTime(s);
    }
    state.counters["line_ms"] = lineSeconds * 1000;
    state.counters["ratio"] = state.iterations() ? total / double(state.iterations()) / lineSeconds : 0;
}
BENCHMARK(BM_PacedTransaction)->Arg(115200)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Args: request data bytes, answer data bytes. Two engines without panels.
void BM_EngineRoundTrip(benchmark::State &state)
{
    VirtualCable cable;
    MBEngine master;
    MBEngine slave;
    master.setMBMode(modeMaster);
    slave.setMBMode(modeSlave);
    if (!cable.open() || !master.open(cable.path(VirtualCable::A)) || !slave.open(cable.path(VirtualCable::B))) {
        state.SkipWithError("cannot open the cable");
        return;
    }
    const int answerSize = int(state.range(1));
    QObject::connect(&slave, &MBEngine::OnMBSlaveReceivedCommand, [&](quint8, bool, quint16) {
        for (int i = 0; i < answerSize; ++i)
            slave.MBPutByte(quint8(i));
    });
    bool done = false;
    TMBStatus status = stOK;
    QObject::connect(&master, &MBEngine::OnMBMasterEndOfEvent, [&](TMBStatus st, const QString &) {
        status = st;
        done = true;
    });
    master.setMBMasterAddressToSlave(1);
    master.setMBMasterCommandToSlave(1);
    const uint64_t before = gMallocs.load();
    for (auto _ : state) {
        master.MBClearTXBuffer();
        for (int i = 0; i < state.range(0); ++i)
            master.MBPutByte(quint8(i));
        done = false;
        master.MBSendAfterDelay(0);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (status != stOK) {
            state.SkipWithError("transaction failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_trip"] = state.iterations() ? double(gMallocs.load() - before) / double(state.iterations()) : 0;
}
BENCHMARK(BM_EngineRoundTrip)->Args({0, 0})->Args({102, 93})->Unit(benchmark::kMicrosecond);

// One press of a panel's Refresh button: the system's serial devices, the probe of every
// candidate, the list shown and the watch rebased.
void BM_PortListRefresh(benchmark::State &state)
{
    TMB mb;
    mb.setMBMode(modeMaster);
    QMetaObject::invokeMethod(&mb, "SpeedTick", Qt::DirectConnection); // the first tick: the first listing
    auto *refresh = mb.findChild<QPushButton *>(QStringLiteral("RefreshButton"));
    for (auto _ : state)
        refresh->click();
    state.counters["ports"] = mb.findChild<QListWidget *>(QStringLiteral("PortList"))->count();
}
BENCHMARK(BM_PortListRefresh)->Unit(benchmark::kMillisecond);

} // namespace
