#pragma once

// Keeps the calibrator safe while a bench runs: any failure of the calibrator or the meter, a
// failure or abort reported from elsewhere (the converter's link, the user, a closing window)
// and, once asked for, SIGTERM, SIGINT and SIGHUP put the calibrator in standby at once and are
// reported by tripped(). The guard never ends the program itself: after a termination signal it
// says so with terminationRequested(), once the standby is confirmed (or could not be).
//
// A standby that cannot be confirmed, whoever asked for it (the guard, a failure, the run), is
// passed on by standbyUnconfirmed(): the calibrator's output may still be on and whoever runs the
// bench must say so loudly (Calibrator::outputWarning() has the words).

#include <QObject>
#include <QPointer>
#include <QString>

class QSocketNotifier;

namespace bench {

class Calibrator;
class Meter;

class BenchGuard : public QObject
{
    Q_OBJECT
public:
    BenchGuard(Calibrator *calibrator, Meter *meter, QObject *parent = nullptr);
    ~BenchGuard() override;

    // Standby now, and tripped(reason).
    void trip(const QString &reason);

    // Catches SIGTERM, SIGINT and SIGHUP (one guard at a time; the previous handlers come back
    // when it goes). False when they cannot be caught. From then on the calibrator's output never
    // goes on after such a signal has arrived, even before the event loop has heard of it (its
    // output interlock, Calibrator::setOutputInterlock).
    bool catchTerminationSignals();
    // A termination signal has arrived since the signals were caught.
    static bool signalArrived(int *signal = nullptr);

signals:
    // A termination signal arrived: said at once, before the standby it starts (whoever waits
    // for anything stops waiting now).
    void signalCaught(int signal);
    void tripped(const QString &reason);
    void terminationRequested(int signal);
    // The calibrator's standby could not be confirmed; message says why.
    void standbyUnconfirmed(const QString &message);

private:
    void readSignal();

    QPointer<Calibrator> calibrator_;
    QSocketNotifier *notifier_ = nullptr;
    bool catching_ = false;
};

} // namespace bench
