// What the calibration history costs, on both engines:
//
// - Write: the time to write one calibration (content, hash chain, transaction). SQLite as the
//   program runs it (each row waits for the disk) and without waiting, PostgreSQL on a server
//   that waits for the disk at each commit as a real one does.
// - Open, Filter, Scroll: a history of 100,000 calibrations (2,000 units, 8 technicians, five
//   years): opening it at the program's start, opening the History window on it (the model
//   counts, the first screen of 40 rows is read), each filter of the window with its first
//   screen, a jump to the middle of the list.
// - Verify: checking the whole chain of 100,000 rows: every row's hash and Ed25519 signature (on
//   every core), the store's own triggers; threads:1 on one core for comparison.
// - Counters: bytes per calibration in the database (file size or PostgreSQL's table size with
//   its indexes, divided by the rows).
//
// The PostgreSQL server is started by the benchmark in a temporary folder (tests/history/
// PgServer.h) and stopped at the end. Run: build-rel/bench/history/history_bench

#include "HistoryStore.h"
#include "HistoryTableModel.h"
#include "HistoryTestData.h"
#include "PgServer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace history;

namespace {

constexpr int kRows = 100000;
constexpr int kScreenRows = 40;

std::unique_ptr<pgtest::PgServer> s_server;
std::unique_ptr<QTemporaryDir> s_dir;
int s_databases = 0;

// The benchmark signs with a key of its own, kept nowhere.
std::shared_ptr<const BenchKey> benchKey()
{
    static const auto key = std::make_shared<const BenchKey>(BenchKey::generate());
    return key;
}

QString tempPath(const QString &name)
{
    if (!s_dir)
        s_dir = std::make_unique<QTemporaryDir>();
    return s_dir->filePath(name);
}

// A location on the engine (0 SQLite, 1 PostgreSQL); empty on failure (the benchmark says why).
std::optional<Location> newLocation(int engine, benchmark::State &state)
{
    if (engine == 0)
        return Location{Engine::Sqlite, tempPath(QStringLiteral("h%1.sqlite").arg(++s_databases))};
    if (!s_server) {
        s_server = std::make_unique<pgtest::PgServer>();
        s_server->setDurable(true);
    }
    if (const QString why = s_server->start(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return std::nullopt;
    }
    const QString db = s_server->createDatabase();
    if (db.isEmpty()) {
        state.SkipWithError("cannot make a database");
        return std::nullopt;
    }
    return s_server->location(db);
}

double bytesPerRow(Store &store, qint64 rows)
{
    if (rows <= 0)
        return 0;
    if (store.location().engine == Engine::Sqlite)
        return double(QFileInfo(store.location().path).size()) / double(rows);
    QSqlQuery q(store.database());
    if (!q.exec(QStringLiteral("SELECT pg_total_relation_size('history_entries')")) || !q.next())
        return 0;
    return q.value(0).toDouble() / double(rows);
}

Entry calibration(int i)
{
    static const QStringList technicians = {QStringLiteral("Kovács Éva"), QStringLiteral("Nagy Péter"), QStringLiteral("Tóth Anna"),
                                            QStringLiteral("Szabó Gábor"), QStringLiteral("Horváth Zsófia"), QStringLiteral("Kiss Balázs"),
                                            QStringLiteral("Molnár Lili"), QStringLiteral("Varga Dániel")};
    const QDateTime time = historytest::utc(2016, 1, 1).addSecs(qint64(i) * 1577);   // five years
    const QString serial = QStringLiteral("%1").arg(100000 + (i * 7919) % 2000);
    const QString technician = technicians[i % technicians.size()];
    if (i % 3 == 2)
        return historytest::outputCalibration(serial, time, technician);
    return historytest::inputCalibration(serial, time, technician, i % 20 == 0 ? Verdict::Fail : Verdict::Pass);
}

// --- writing one calibration ---------------------------------------------------------------

void BM_WriteCalibration(benchmark::State &state)
{
    const int engine = int(state.range(0));
    const bool sync = state.range(1) != 0;
    const std::optional<Location> location = newLocation(engine, state);
    if (!location)
        return;
    Store store;
    if (Problem p = store.open(*location, {.syncToDisk = sync, .key = benchKey()})) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    int i = 0;
    for (auto _ : state) {
        const AppendResult r = store.append(calibration(i++));
        if (!r.ok()) {
            state.SkipWithError(qPrintable(r.problem.text()));
            break;
        }
    }
    state.counters["bytes_per_calibration"] = bytesPerRow(store, store.count());
}
BENCHMARK(BM_WriteCalibration)
    ->ArgNames({"postgres", "sync"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// --- 100,000 calibrations ------------------------------------------------------------------

struct Big {
    Location location;
    double bytesPerCalibration = 0;
    double fillSeconds = 0;
};

const Big *bigHistory(int engine, benchmark::State &state)
{
    static std::optional<Big> made[2];
    if (made[engine])
        return &*made[engine];
    const std::optional<Location> location = newLocation(engine, state);
    if (!location)
        return nullptr;
    Store store;
    if (Problem p = store.open(*location, {.syncToDisk = false, .key = benchKey()})) {
        state.SkipWithError(qPrintable(p.text()));
        return nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    constexpr int kBatch = 5000;
    for (int first = 0; first < kRows; first += kBatch) {
        QList<Entry> batch;
        for (int i = first; i < first + kBatch; ++i)
            batch.append(calibration(i));
        if (const AppendResult r = store.appendMany(batch); !r.ok()) {
            state.SkipWithError(qPrintable(r.problem.text()));
            return nullptr;
        }
    }
    if (store.location().engine == Engine::Postgresql)
        QSqlQuery(store.database()).exec(QStringLiteral("VACUUM ANALYZE history_entries"));
    made[engine] = Big{*location, bytesPerRow(store, kRows), timer.elapsed() / 1000.0};
    return &*made[engine];
}

void showScreen(HistoryTableModel &model, int first = 0)
{
    for (int r = first; r < std::min(model.rowCount(), first + kScreenRows); ++r)
        for (int c = 0; c < HistoryTableModel::ColumnCount; ++c)
            benchmark::DoNotOptimize(model.data(model.index(r, c)));
}

// Opening the history at the program's start: SQLite checks the whole file (quick_check) before
// it writes anything into it.
void BM_OpenStore100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    for (auto _ : state) {
        Store store;
        if (Problem p = store.open(big->location)) {
            state.SkipWithError(qPrintable(p.text()));
            break;
        }
    }
    state.counters["bytes_per_calibration"] = big->bytesPerCalibration;
    state.counters["fill_s"] = big->fillSeconds;
}
BENCHMARK(BM_OpenStore100k)->ArgName("postgres")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Opening the History window on the open history: the model counts the rows and the first
// screen is read.
void BM_OpenWindow100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    Store store;
    if (Problem p = store.open(big->location)) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    for (auto _ : state) {
        HistoryTableModel model(&store);
        showScreen(model);
        if (model.rowCount() != kRows) {
            state.SkipWithError("wrong number of rows");
            break;
        }
    }
}
BENCHMARK(BM_OpenWindow100k)->ArgName("postgres")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Filter100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    Store store;
    if (Problem p = store.open(big->location)) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    HistoryTableModel model(&store);
    Filter filter;
    switch (state.range(1)) {
    case 0: filter.serial = QStringLiteral("101234"); state.SetLabel("unit"); break;
    case 1: filter.technician = QStringLiteral("Tóth Anna"); state.SetLabel("technician"); break;
    case 2:
        filter.since = historytest::utc(2018, 3, 1);
        filter.until = historytest::utc(2018, 4, 1);
        state.SetLabel("one month");
        break;
    case 3: filter.verdict = Verdict::Fail; state.SetLabel("verdict fail"); break;
    case 4: state.SetLabel("sorted by technician"); break;
    }
    qint64 rows = 0;
    for (auto _ : state) {
        model.setFilter(filter);
        if (state.range(1) == 4)
            model.sort(HistoryTableModel::TechnicianColumn, Qt::AscendingOrder);
        showScreen(model);
        rows = model.rowCount();
        if (state.range(1) == 4)
            model.sort(HistoryTableModel::TimeColumn, Qt::DescendingOrder);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_Filter100k)
    ->ArgNames({"postgres", "filter"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ScrollToMiddle100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    Store store;
    if (Problem p = store.open(big->location)) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    HistoryTableModel model(&store);
    for (auto _ : state) {
        model.refresh();
        showScreen(model, kRows / 2);
    }
}
// Scrolling on by one page from there: the next page seeks past the last row read.
void BM_ScrollOnePage100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    Store store;
    if (Problem p = store.open(big->location)) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    HistoryTableModel model(&store);
    const int middle = (kRows / 2 / HistoryTableModel::kPageRows) * HistoryTableModel::kPageRows;
    for (auto _ : state) {
        state.PauseTiming();
        model.refresh();
        showScreen(model, middle);
        state.ResumeTiming();
        showScreen(model, middle + HistoryTableModel::kPageRows);
    }
}
BENCHMARK(BM_ScrollOnePage100k)->ArgName("postgres")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ScrollToMiddle100k)->ArgName("postgres")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Verify100k(benchmark::State &state)
{
    const Big *big = bigHistory(int(state.range(0)), state);
    if (!big)
        return;
    Store store;
    if (Problem p = store.open(big->location)) {
        state.SkipWithError(qPrintable(p.text()));
        return;
    }
    qint64 signedRows = 0;
    for (auto _ : state) {
        const VerifyResult v = store.verify({.files = false, .threads = int(state.range(1))});
        // The rows and the bench key's own row.
        if (!v.ok() || v.rows != kRows + 1) {
            state.SkipWithError("the chain does not verify");
            break;
        }
        signedRows = v.signedRows;
    }
    state.counters["signed_rows"] = double(signedRows);
}
BENCHMARK(BM_Verify100k)
    ->ArgNames({"postgres", "threads"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()   // CPU: every thread's, so that a busy machine's wall time can be judged
    ->UseRealTime()
    ->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server goes while the application still runs.
    s_server.reset();
    s_dir.reset();
    return 0;
}
