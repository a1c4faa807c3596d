// What the window's additions add to each decoded reply (the trend store always; a CSV row
// written while recording), and what one redraw of the trend costs with the last 5 or 60
// minutes of replies in it. The whole-program figures (CPU of a running cycle with the trend
// open or the recorder on) come from app_exchange_load --trend / --record FILE.

#include "DataExtras.h"
#include "Main.h"
#include "MB.h"
#include "TrendLoader.h"
#include "TrendWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

vq::ReplyBlock reply(int i)
{
    vq::ReplyBlock r;
    r.FirmwareYear = 2016;
    r.FirmwareMonth = 11;
    r.FirmwareDay = 11;
    r.Status = 0;
    r.InputValue = 4.0 + (i % 160) * 0.1;
    r.RangeIndex = 6;
    r.InputType = 100;
    r.OutputType = 101;
    r.OutputLow = 0;
    r.OutputHigh = 10;
    r.OutputFraction = (i % 100) / 100.0;
    r.Temperature = 23.0 + (i % 20) * 0.05;
    return r;
}

// arg 0: additions attached, nothing open; 1: recording to a file; 2: the trend shown.
void BM_ReplyToTheAdditions(benchmark::State &state)
{
    QTemporaryDir dir;
    TForm_Main w(dir.filePath(QStringLiteral("bench.ini")));
    w.MB1->setMBRefreshListOnStartup(false);
    auto *extras = new DataExtras(&w);
    w.show();
    if (state.range(0) == 1)
        extras->startRecording(dir.filePath(QStringLiteral("run.csv")));
    if (state.range(0) == 2) {
        trendloader::setModuleFile(QStringLiteral(VQ3580_TREND_MODULE_PATH));
        extras->showTrend();
    }
    QCoreApplication::processEvents();
    int i = 0;
    for (auto _ : state)
        emit w.ReplyDecoded(reply(i++));
    state.SetLabel(state.range(0) == 0 ? "trend store only" : state.range(0) == 1 ? "recording" : "trend shown");
    state.counters["rows"] = double(extras->recorder().rows());
}
BENCHMARK(BM_ReplyToTheAdditions)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One redraw of a shown trend (points, axes and the paint that follows) at 11 replies a second.
void BM_TrendRedraw(benchmark::State &state)
{
    const int minutes = int(state.range(0));
    TrendBuffer buffer;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 start = now - qint64(minutes) * 60'000;
    for (qint64 t = start; t <= now; t += 90) {
        const double v = 12.0 + 8.0 * std::sin(double(t - start) / 9000.0);
        buffer.append(t, v, QStringLiteral("mA"), v / 2.0, QStringLiteral("V"));
    }
    QWidget parent;
    trendloader::BufferSource source(buffer);
    TrendWindow trend(&source, &parent);
    trend.setSpanMinutes(minutes);
    trend.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        trend.refresh();
        trend.repaint();
    }
    state.counters["samples"] = buffer.size();
}
BENCHMARK(BM_TrendRedraw)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace
