#include "CalibratorAlarm.h"

namespace autocal {

CalibratorAlarm::CalibratorAlarm(QObject *parent) : QObject(parent) {}

void CalibratorAlarm::watch(bench::Calibrator *calibrator)
{
    if (!calibrator)
        return;
    connect(calibrator, &bench::Calibrator::standbyConfirmed, this, &CalibratorAlarm::clear);
    connect(calibrator, &bench::Calibrator::standbyUnconfirmed, this,
            [this, calibrator](const QString &message) { raise(calibrator->lastLevel(), message); });
}

void CalibratorAlarm::standbyReported(const bench::StandbyReport &report)
{
    if (report.confirmedOff)
        clear();
    else
        raise(std::nullopt, report.problem);
}

void CalibratorAlarm::raise(const std::optional<bench::Level> &level, const QString &problem)
{
    m_mayBeOn = true;
    if (level)
        m_level = level;
    m_problem = problem;
    // Said every time: the words (level, problem) may have changed.
    emit changed(true);
}

void CalibratorAlarm::clear()
{
    const bool was = m_mayBeOn;
    m_mayBeOn = false;
    m_level.reset();
    m_problem.clear();
    if (was)
        emit changed(false);
}

} // namespace autocal
