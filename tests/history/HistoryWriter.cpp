// One of several benches writing calibrations into the same history at the same moment: the
// two-writers test starts this program twice against one store.
//
//   history_writer sqlite FILE COUNT TECHNICIAN
//   history_writer postgresql SOCKETDIR PORT DATABASE USER COUNT TECHNICIAN
//
// It opens the store itself (both writers may find it new and race to make its schema), then
// appends COUNT input calibrations. A write the store could not take now (another writer holds
// the lock past the busy time-out) is tried again, as the client's timer would; any other
// failure ends the program with exit code 2. Prints "appended N" at the end. SQLite does not wait
// for the disk at every row here: the test is about the lock and the chain, and a slow disk would
// only make it long.

#include "HistoryStore.h"
#include "HistoryTestData.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    history::Location location;
    int count = 0;
    QString technician;
    if (a.size() == 5 && a[1] == QLatin1String("sqlite")) {
        location.engine = history::Engine::Sqlite;
        location.path = a[2];
        count = a[3].toInt();
        technician = a[4];
    } else if (a.size() == 8 && a[1] == QLatin1String("postgresql")) {
        location.engine = history::Engine::Postgresql;
        location.host = a[2];
        location.port = a[3].toInt();
        location.database = a[4];
        location.user = a[5];
        count = a[6].toInt();
        technician = a[7];
    } else {
        std::fprintf(stderr, "usage: history_writer sqlite FILE COUNT TECHNICIAN | postgresql SOCKETDIR PORT DATABASE USER COUNT TECHNICIAN\n");
        return 2;
    }

    auto retryable = [](const history::Problem &p) {
        return p.code == history::Problem::Code::Busy || p.code == history::Problem::Code::ServerUnreachable;
    };
    history::Store store;
    history::Problem p;
    for (int attempt = 0; attempt < 200; ++attempt) {
        p = store.open(location, {.syncToDisk = false});
        if (!p || !retryable(p))
            break;
        QThread::msleep(10);
    }
    if (p) {
        std::fprintf(stderr, "history_writer: %s\n", qPrintable(p.text()));
        return 2;
    }

    int appended = 0;
    int retries = 0;
    for (int i = 0; i < count; ++i) {
        const history::Entry e = historytest::inputCalibration(QStringLiteral("W%1").arg(i % 50, 5, 10, QLatin1Char('0')),
                                                               QDateTime::currentDateTimeUtc(), technician);
        for (int attempt = 0;; ++attempt) {
            const history::AppendResult r = store.append(e);
            if (r.status == history::AppendResult::Status::Appended) {
                ++appended;
                break;
            }
            if (r.ok() || !retryable(r.problem) || attempt >= 200) {
                std::fprintf(stderr, "history_writer: row %d: %s\n", i, qPrintable(r.problem.text()));
                return 2;
            }
            ++retries;
            if (!store.isOpen() && store.open(location, {.syncToDisk = false}))
                QThread::msleep(50);
        }
    }
    std::printf("appended %d (retries %d)\n", appended, retries);
    return appended == count ? 0 : 2;
}
