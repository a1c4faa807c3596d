// Cost of one reply in the full main window: unpacking the 93 bytes and applying every field to
// the displays (labels, bars, red flags, settings read-back), and of packing one request.
// Painting happens later in the event loop and is part of the whole-program figure instead.

#include "ExchangeBlock.h"
#include "Main.h"
#include "MB.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<std::vector<uint8_t>> sampleReplies(int n)
{
    // Replies as a live instrument sends them: noisy ADC readings, a moving input and output.
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < n; ++i) {
        vq::ReplyBlock r;
        r.FirmwareYear = 2016;
        r.FirmwareMonth = 11;
        r.FirmwareDay = 11;
        r.CurrentAdcRaw = 2400000 + (i * 7919) % 5000;
        r.VoltageAdcRaw = -1300 + (i * 104729) % 300;
        r.CurrentAdcAverage = 2325000 + (i * 31) % 900;
        r.VoltageAdcAverage = -1243 + i % 17;
        r.Ram1Source = 4;
        r.Ram2Source = 2;
        r.GainCh0 = 1;
        r.GainCh1 = 1;
        r.Status = (i % 50 == 0) ? 0x80 : 0;
        r.InputValue = 4.0 + (i % 160) * 0.1;
        r.RangeIndex = 6;
        r.InputType = 100;
        r.OutputType = 100;
        r.OutputFraction = (i % 100) / 100.0;
        r.WorkingMinutes = 1234 + i / 600;
        r.CalibrationYear = 2016;
        r.CalibrationMonth = 3;
        r.CalibrationDay = 7;
        r.Temperature = 23.0 + (i % 20) * 0.05;
        r.TemperatureMin = 21.5;
        r.TemperatureMax = 24.0;
        r.uADSamples = 50;
        r.PwmValue = uint16_t(20000 + (i * 37) % 1000);
        r.uDivider = 2;
        r.InputLow = 0;
        r.InputHigh = 22;
        r.OutputLow = 0;
        r.OutputHigh = 22;
        r.ScaleFraction = r.InputValue / 22.0;
        r.ModbusParity = 1;
        r.ModbusBaudIndex = 2;
        out.push_back(vq::encodeReply(r));
    }
    return out;
}

struct Window {
    QTemporaryDir dir;
    TForm_Main w{dir.filePath(QStringLiteral("bench.ini"))};
    Window(bool service)
    {
        w.MB1->setMBRefreshListOnStartup(false);
        w.setArgumentsForTesting(service ? QStringList{QStringLiteral("x"), QStringLiteral("/KORVAX")}
                                         : QStringList{QStringLiteral("x")});
        w.show();
        QCoreApplication::processEvents();
    }
};

void BM_DecodeAndShowReply(benchmark::State &state)
{
    Window win(state.range(0) != 0);
    const auto replies = sampleReplies(1000);
    size_t i = 0;
    for (auto _ : state) {
        const vq::ReplyBlock r = vq::decodeReply(replies[i]);
        win.w.ApplyReply(r);
        i = (i + 1) % replies.size();
    }
    state.SetLabel(state.range(0) ? "service mode" : "normal mode");
}
BENCHMARK(BM_DecodeAndShowReply)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One reply decoded and then the event loop run, so that the repaints it caused are done too.
void BM_DecodeShowAndPaint(benchmark::State &state)
{
    Window win(true);
    const auto replies = sampleReplies(1000);
    size_t i = 0;
    for (auto _ : state) {
        win.w.ApplyReply(vq::decodeReply(replies[i]));
        QCoreApplication::processEvents();
        i = (i + 1) % replies.size();
    }
}
BENCHMARK(BM_DecodeShowAndPaint)->Unit(benchmark::kMicrosecond);

// For scale: a repaint of the whole window.
void BM_FullWindowRepaint(benchmark::State &state)
{
    Window win(true);
    for (auto _ : state)
        win.w.repaint();
}
BENCHMARK(BM_FullWindowRepaint)->Unit(benchmark::kMicrosecond);

void BM_PackRequest(benchmark::State &state)
{
    Window win(false);
    for (auto _ : state) {
        win.w.MB1->MBClearTXBuffer();
        vq::packRequest(*win.w.MB1, win.w.BuildRequest());
        benchmark::DoNotOptimize(win.w.MB1->MBDataNumberToSend());
    }
}
BENCHMARK(BM_PackRequest)->Unit(benchmark::kMicrosecond);

} // namespace
