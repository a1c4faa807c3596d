// The running tool under load: builds the main window, opens the given port on MB1's panel as a
// user does, lets the exchange cycle run for a while and reports the CPU time the process used,
// the exchange rate and that rate against what the line allows.
//
//   vq3580-sim --link /tmp/vq/port --pace 115200 &
//   app_exchange_load /tmp/vq/port [seconds=60] [/KORVAX] [--bare] [--hidden] [--paints] [--events]
//                     [--wizards] [--extras] [--trend] [--record FILE]
//
// Instructions per exchange: run it under valgrind --tool=callgrind; the measured window's
// profile is the first numbered dump (callgrind.out.PID.1), the rest of the run goes elsewhere.
//
// --wizards (service mode): a technician at work while the cycle runs, an action every 250 ms:
// the input calibration wizard stepped through with Next (and started again on its save step),
// then, after half the time, the output calibration wizard with PWM steps, Next and Back.
//
// The line limit: a request is 3 + 102 + 2 bytes and a reply 3 + 93 + 2 bytes, two characters a
// byte on the line, 10 bit times a character; the tool waits 50 ms before each request.

#include "CalibrationPages.h"
#include "DataExtras.h"
#include "TrendLoader.h"
#include "InputCalibrationWizard.h"
#include "MB.h"
#include "PanelPort.h"
#include "Main.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "SimInstrument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QListWidget>
#include <QMetaEnum>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

// Under valgrind --tool=callgrind the measured window is what the profile holds: counts are
// zeroed when it starts and dumped when it ends (no-ops when not run under callgrind).
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <cstdio>

namespace {
// Counts paint events per widget, to see what the display spends its time on, and (with
// --events) every event the application delivers, by type and receiver class, to see what wakes
// the process.
class PaintCounter : public QObject
{
public:
    QHash<QString, int> counts;
    QHash<QString, int> events;
    bool allEvents = false;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType()) {
            const QString name = o->objectName().isEmpty() ? QString::fromLatin1(o->metaObject()->className())
                                                           : o->objectName();
            ++counts[name];
        }
        if (allEvents) {
            const QString type = QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(e->type()));
            ++events[type + QLatin1Char(' ') + QString::fromLatin1(o->metaObject()->className())];
        }
        return false;
    }
    static void printTable(const char *title, const QHash<QString, int> &table, double seconds)
    {
        QList<QPair<int, QString>> rows;
        for (auto it = table.begin(); it != table.end(); ++it)
            rows.append({it.value(), it.key()});
        std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::printf("%s:\n", title);
        for (int i = 0; i < rows.size() && i < 25; ++i)
            std::printf("  %7.1f  %s\n", rows[i].first / seconds, qPrintable(rows[i].second));
    }
    void print(double seconds) const
    {
        printTable("paint events per second, by widget", counts, seconds);
        if (allEvents)
            printTable("events per second, by type and receiver", events, seconds);
    }
};

// The technician of --wizards: one action per call.
class Technician
{
public:
    explicit Technician(TForm_Main &w) : m_w(w) {}
    int actions = 0;
    void act(bool outputPhase)
    {
        ++actions;
        TForm_Main &w = m_w;
        if (!outputPhase) {
            if (w.PageControl1->currentWidget() != w.TabSheet_InputCalibration || w.InputCalibration->step() == 0) {
                w.PageControl1->setCurrentWidget(w.TabSheet_Test);
                w.PageControl1->setCurrentWidget(w.TabSheet_InputCalibration); // starts again
                return;
            }
            w.TabSheet_InputCalibration->SpeedButton_InputCalibrationNext->click();
            return;
        }
        TOutputCalibrationPage &page = *w.TabSheet_OutputCalibration;
        if (w.PageControl1->currentWidget() != w.TabSheet_OutputCalibration) {
            w.PageControl1->setCurrentWidget(w.TabSheet_OutputCalibration);
            return;
        }
        // A few PWM steps, then on; back from the last step to the first again.
        if (w.OutputCalibration->step() == calibration::OutputCalibrationWizard::kStepCount)
            m_goingBack = true;
        else if (w.OutputCalibration->step() == 1)
            m_goingBack = false;
        if (m_goingBack) {
            page.SpeedButton_OutputCalibrationBack->click();
        } else if (actions % 4 == 0) {
            page.SpeedButton_OutputCalibrationNext->click();
        } else if (!page.GroupBox_PWMErtekValtoztatas->isHidden()) {
            page.Button[size_t(actions % 2 == 0 ? 6 : 3)]->click(); // +10 / -10
        } else {
            page.SpeedButton_Test4mA->click();
        }
    }

private:
    TForm_Main &m_w;
    bool m_goingBack = false;
};

struct Usage {
    double cpu = 0;          // user and system seconds
    double switches = 0;     // voluntary and involuntary context switches: the process's wake-ups
};

Usage usage()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
            double(u.ru_nvcsw + u.ru_nivcsw)};
}
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: app_exchange_load PORT [SECONDS] [/KORVAX] [--bare] [--hidden] [--paints] [--events]"
                             " [--wizards] [--extras] [--trend] [--record FILE]\n");
        return 2;
    }
    const QString port = args[1];
    const int seconds = args.size() > 2 ? args[2].toInt() : 60;
    const bool wizards = args.contains(QStringLiteral("--wizards"));
    const bool service = args.contains(QStringLiteral("/KORVAX")) || wizards;
    // For comparison: --bare runs the same cycle with a plain handler instead of the window's,
    // --hidden leaves the window unshown (nothing painted).
    const bool bare = args.contains(QStringLiteral("--bare"));
    const bool hidden = args.contains(QStringLiteral("--hidden"));
    // --paints: also count the paint events of every widget while measuring.
    // --events: and every event delivered, by type and receiver.
    const bool events = args.contains(QStringLiteral("--events"));
    const bool paints = events || args.contains(QStringLiteral("--paints"));
    // The window's additions: --extras attaches them (menu bar, trend store), --trend also shows
    // the trend, --record FILE also records every reply to FILE.
    const bool trend = args.contains(QStringLiteral("--trend"));
    const qsizetype recordAt = args.indexOf(QStringLiteral("--record"));
    const QString recordPath = recordAt > 0 ? args.value(recordAt + 1) : QString();
    const bool extras = args.contains(QStringLiteral("--extras")) || trend || !recordPath.isEmpty();
    PaintCounter paintCounter;
    paintCounter.allEvents = events;
    const double baud = 115200;

    QTemporaryDir dir;
    TForm_Main w(dir.filePath(QStringLiteral("load.ini")));
    w.setArgumentsForTesting(service ? QStringList{QStringLiteral("x"), QStringLiteral("/KORVAX")}
                                     : QStringList{QStringLiteral("x")});
    if (bare) {
        w.MB1->disconnect(&w);
        QObject::connect(w.MB1, &TMB::OnMBPortOpenedOrClosed, [&](bool open) {
            if (open) {
                w.MB1->setMBMasterCommandToSlave(1);
                w.MB1->MBClearTXBuffer();
                vq::packRequest(*w.MB1, vq::RequestBlock{});
                w.MB1->MBSendAfterDelay(vq::kExchangeGapMs);
            }
        });
        QObject::connect(w.MB1, &TMB::OnMBMasterEndOfEvent, [&](TMBStatus, const QString &) {
            if (w.MB1->MBPortOpen()) {
                w.MB1->setMBMasterCommandToSlave(1);
                w.MB1->MBClearTXBuffer();
                vq::packRequest(*w.MB1, vq::RequestBlock{});
                w.MB1->MBSendAfterDelay(vq::kExchangeGapMs);
            }
        });
    }
    DataExtras *additions = extras ? new DataExtras(&w) : nullptr;
    if (!hidden)
        w.show();
    if (trend) {
        trendloader::setModuleFile(QStringLiteral(VQ3580_TREND_MODULE_PATH));
        additions->showTrend();
    }
    if (!recordPath.isEmpty() && !additions->startRecording(recordPath)) {
        std::fprintf(stderr, "cannot record to %s\n", qPrintable(recordPath));
        return 1;
    }
    QString error;
    if (!testutil::openOnPanel(w.MB1, port, &error)) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(port), qPrintable(error));
        return 1;
    }
    Technician technician(w);
    QTimer technicianTimer;
    QElapsedTimer wizardClock;
    if (wizards) {
        technicianTimer.setInterval(250);
        QObject::connect(&technicianTimer, &QTimer::timeout, [&] {
            technician.act(wizardClock.elapsed() > qint64(seconds) * 500 + 1000);
        });
        wizardClock.start();
        technicianTimer.start();
    }
    // Skip the first second (first replies lay the window out), then measure.
    QTimer::singleShot(1000, [&] {
        const quint32 rx0 = w.MB1->MBNumberOfRxFrames();
        const quint32 tx0 = w.MB1->MBNumberOfTxFrames();
        const Usage use0 = usage();
        CALLGRIND_ZERO_STATS;
        if (paints)
            app.installEventFilter(&paintCounter);
        QElapsedTimer clock;
        clock.start();
        QTimer::singleShot(seconds * 1000, [&, rx0, tx0, use0, clock] {
            const double wall = clock.elapsed() / 1000.0;
            const Usage use1 = usage();
            CALLGRIND_DUMP_STATS_AT("measured window");
            const double cpu = use1.cpu - use0.cpu;
            const double replies = w.MB1->MBNumberOfRxFrames() - rx0;
            const double requests = w.MB1->MBNumberOfTxFrames() - tx0;
            const double lineSeconds = (2.0 * (3 + 102 + 2) + 2.0 * (3 + 93 + 2)) * 10.0 / baud + 0.050;
            const double rate = replies / wall;
            std::printf("wall %.1f s, cpu %.2f s = %.2f %% of one core\n", wall, cpu, 100.0 * cpu / wall);
            std::printf("requests %.0f, replies %.0f, %.2f exchanges/s; line limit %.2f/s; %.1f %% of it\n", requests,
                        replies, rate, 1.0 / lineSeconds, 100.0 * rate * lineSeconds);
            if (requests > 0)
                std::printf("per exchange: cpu %.3f ms, %.1f context switches\n", 1000.0 * cpu / requests,
                            (use1.switches - use0.switches) / requests);
            if (additions && additions->recorder().isRecording())
                std::printf("recorded %lld rows\n", static_cast<long long>(additions->recorder().rows()));
            if (wizards)
                std::printf("technician actions %d; input captures logged %d, output wizard on step %d\n",
                            technician.actions, w.TabSheet_InputCalibration->ListBox_InputCalibrated->count(),
                            w.OutputCalibration->step());
            if (paints)
                paintCounter.print(wall);
            w.MB1->MBClose();
            QCoreApplication::quit();
        });
    });
    return app.exec();
}
