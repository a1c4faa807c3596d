// Relay cost of the virtual cable between two real QSerialPorts: unpaced throughput, the
// latency of one request-sized frame unpaced, and how close a paced frame comes to its line time.

#include "VirtualCable.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QTimer>

#include <memory>

namespace {

std::unique_ptr<QSerialPort> openPort(const QString &path)
{
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(path);
    port->setBaudRate(QSerialPort::Baud115200);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return port;
}

struct Rig
{
    explicit Rig(uint32_t baud)
    {
        ok = cable.open();
        cable.setPacingBaud(baud);
        a = openPort(cable.path(VirtualCable::A));
        b = openPort(cable.path(VirtualCable::B));
        ok = ok && a && b;
    }
    // Sends n bytes from A and runs the event loop until B has them all; returns the seconds
    // from the write to the last byte.
    double transfer(const QByteArray &payload)
    {
        QElapsedTimer t;
        t.start();
        a->write(payload);
        qsizetype got = 0;
        // Sleeps in the event loop between events, so the CPU column shows what the relay costs.
        QTimer watchdog;
        watchdog.start(30000);
        while (got < payload.size() && watchdog.isActive()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            got += b->readAll().size();
        }
        return double(t.nsecsElapsed()) * 1e-9;
    }
    VirtualCable cable;
    std::unique_ptr<QSerialPort> a, b;
    bool ok = false;
};

void BM_RelayUnpaced(benchmark::State &state)
{
    Rig rig(0);
    if (!rig.ok) {
        state.SkipWithError("cannot open the cable");
        return;
    }
    const QByteArray payload(state.range(0), '\x5a');
    for (auto _ : state)
        state.SetIterationTime(rig.transfer(payload));
    state.SetBytesProcessed(int64_t(state.iterations()) * payload.size());
}
BENCHMARK(BM_RelayUnpaced)->Arg(210)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 410 characters at 115200 baud occupy the line for 35.59 ms; the gap is what pacing adds.
void BM_Paced(benchmark::State &state)
{
    const auto baud = uint32_t(state.range(0));
    Rig rig(baud);
    if (!rig.ok) {
        state.SkipWithError("cannot open the cable");
        return;
    }
    const QByteArray payload(state.range(1), '\x5a');
    const double line = double(payload.size()) * 10.0 / double(baud);
    double worst = 0;
    for (auto _ : state) {
        const double s = rig.transfer(payload);
        worst = std::max(worst, s - line);
        state.SetIterationTime(s);
    }
    state.counters["line_ms"] = line * 1e3;
    state.counters["worst_extra_ms"] = worst * 1e3;
}
BENCHMARK(BM_Paced)
    ->Args({ 115200, 410 })
    ->Args({ 115200, 210 })
    ->Args({ 9600, 100 })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
