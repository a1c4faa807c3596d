// Cost of TMBarGraph value writes as the exchange cycle makes them: the widget is shown on the
// offscreen platform, so geometry changes and repaints go through the real widget machinery.

#include "MBarGraph.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>

namespace {

struct Fixture {
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    TMBarGraph *graph = new TMBarGraph(host.get());

    Fixture(TMBGMode mode, int decimals = 0)
    {
        graph->setMBGMode(mode);
        graph->setMBGDecimals(decimals);
        host->resize(200, 50);
        host->show();
        QCoreApplication::processEvents();
    }
};

// Alternates between two values; with a == b every write after the first is a repeat.
void runWrites(benchmark::State &state, TMBGMode mode, int decimals, double a, double b, bool paint)
{
    Fixture f(mode, decimals);
    bool flip = false;
    for (auto _ : state) {
        f.graph->setMBGValue(flip ? a : b);
        flip = !flip;
        if (paint)
            QCoreApplication::processEvents();
    }
}

void BM_SameValueUnsigned(benchmark::State &s) { runWrites(s, modeUnsigned, 0, 0.4, 0.4, false); }
void BM_SameValueSigned(benchmark::State &s) { runWrites(s, modeSigned, 0, -0.4, -0.4, false); }
// Different values that land on the same pixels and the same text.
void BM_SamePixelsAndText(benchmark::State &s) { runWrites(s, modeUnsigned, 0, 0.40001, 0.40002, false); }
void BM_MoveBarSigned(benchmark::State &s) { runWrites(s, modeSigned, 0, 0.3, 0.7, false); }
void BM_MoveBarAndText(benchmark::State &s) { runWrites(s, modeUnsigned, 0, 0.3, 0.7, false); }
// 40.001 % and 40.011 %: same bar pixels, text "40.00%" against "40.01%".
void BM_TextOnly(benchmark::State &s) { runWrites(s, modeUnsigned, 2, 0.40001, 0.40011, false); }
void BM_MoveBarSignedPainted(benchmark::State &s) { runWrites(s, modeSigned, 0, 0.3, 0.7, true); }
void BM_MoveBarAndTextPainted(benchmark::State &s) { runWrites(s, modeUnsigned, 0, 0.3, 0.7, true); }

BENCHMARK(BM_SameValueUnsigned);
BENCHMARK(BM_SameValueSigned);
BENCHMARK(BM_SamePixelsAndText);
BENCHMARK(BM_MoveBarSigned);
BENCHMARK(BM_MoveBarAndText);
BENCHMARK(BM_TextOnly);
BENCHMARK(BM_MoveBarSignedPainted);
BENCHMARK(BM_MoveBarAndTextPainted);

} // namespace
