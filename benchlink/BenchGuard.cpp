#include "BenchGuard.h"

#include "Calibrator.h"
#include "Meter.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

int signalPipe[2] = {-1, -1};
struct sigaction previous[3];
constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// The first termination signal that arrived (0: none), for the output interlock: set at once,
// while the event loop may still be busy with something else.
volatile sig_atomic_t arrived = 0;

void onSignal(int sig)
{
    // Only async-signal-safe work here: the signal's number into the pipe wakes the event loop.
    if (arrived == 0)
        arrived = sig;
    const unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

BenchGuard::BenchGuard(Calibrator *calibrator, Meter *meter, QObject *parent) : QObject(parent), calibrator_(calibrator)
{
    // A calibrator's own failure has already put it in standby; the guard passes it on.
    if (calibrator) {
        connect(calibrator, &BenchInstrument::failed, this, &BenchGuard::tripped);
        connect(calibrator, &Calibrator::standbyUnconfirmed, this, &BenchGuard::standbyUnconfirmed);
    }
    if (meter)
        connect(meter, &BenchInstrument::failed, this, &BenchGuard::trip);
}

BenchGuard::~BenchGuard()
{
    if (!catching_)
        return;
    if (calibrator_)
        calibrator_->setOutputInterlock({});
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    delete notifier_;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void BenchGuard::trip(const QString &reason)
{
    if (calibrator_)
        calibrator_->standby();
    emit tripped(reason);
}

bool BenchGuard::catchTerminationSignals()
{
    if (catching_)
        return true;
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &sa, &previous[i]);
    arrived = 0;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &BenchGuard::readSignal);
    if (calibrator_)
        calibrator_->setOutputInterlock([] {
            int sig = 0;
            return signalArrived(&sig) ? QStringLiteral("refused to switch the output on: stopped by signal %1 (%2)")
                                             .arg(QString::number(sig), QString::fromLocal8Bit(strsignal(sig)))
                                       : QString();
        });
    catching_ = true;
    return true;
}

bool BenchGuard::signalArrived(int *signal)
{
    const int sig = arrived;
    if (signal)
        *signal = sig;
    return sig != 0;
}

void BenchGuard::readSignal()
{
    unsigned char c = 0;
    int sig = 0;
    while (::read(signalPipe[0], &c, 1) == 1)
        sig = c;
    if (sig == 0)
        return;
    emit signalCaught(sig);
    const QString reason = QStringLiteral("stopped by signal %1 (%2)").arg(QString::number(sig), QString::fromLocal8Bit(strsignal(sig)));
    if (!calibrator_ || !calibrator_->isConnected()) {
        emit tripped(reason);
        emit terminationRequested(sig);
        return;
    }
    calibrator_->standby([this, sig](const BenchResult &) { emit terminationRequested(sig); });
    emit tripped(reason);
}

} // namespace bench
