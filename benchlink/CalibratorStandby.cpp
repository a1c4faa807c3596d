#include "CalibratorStandby.h"

#include "Calibrator.h"

namespace bench {

CalibratorStandby::CalibratorStandby(QObject *parent) : QObject(parent) {}

CalibratorStandby::~CalibratorStandby()
{
    if (calibrator_) {
        calibrator_->disconnect(this);
        delete calibrator_; // its destructor still sends the output-off command
    }
}

bool CalibratorStandby::start(const BenchAddress &address, const InstrumentProfile &profile)
{
    if (running_)
        return false;
    running_ = true;
    report_ = StandbyReport{};
    if (calibrator_)
        calibrator_->deleteLater();
    calibrator_ = new Calibrator(profile, this);
    Calibrator *c = calibrator_;
    connect(c, &BenchInstrument::connectionChanged, this, [this](bool connected) {
        if (connected)
            report_.reached = true;
    });
    c->connectTo(address, [this, c](const BenchResult &connected) {
        if (connected.ok && c->identity())
            report_.identity = c->identity()->text();
        const QString connectProblem = connected.ok ? QString() : connected.error;
        // Whatever the identity said, the command goes out if there is a link at all.
        c->standby([this, connectProblem](const BenchResult &r) {
            end(r.ok, r.ok ? QString() : (r.error.isEmpty() || !report_.reached ? connectProblem : r.error));
        });
    });
    return true;
}

void CalibratorStandby::end(bool confirmed, const QString &problem)
{
    if (!running_)
        return;
    running_ = false;
    report_.confirmedOff = confirmed;
    if (!confirmed) {
        report_.problem = problem;
        report_.warning = Calibrator::mayBeOnText(std::nullopt);
    }
    if (calibrator_) {
        // Known off: the link closes without another standby; otherwise one more goes out.
        calibrator_->disconnect(this);
        calibrator_->disconnectFrom();
    }
    emit finished(report_);
}

} // namespace bench
