#pragma once

// Whether the bench calibrator's output may still be on, as far as the window knows, without
// widgets: every calibrator the window's additions drive (a run's, a Test connection's) is
// followed, and so is every one-shot "Calibrator to standby". A standby that could not be
// confirmed raises the alarm, with the level the output may be at and why; a later standby that
// is confirmed (a run's, a Test connection's, the menu entry's) clears it. Nothing else does: a
// calibrator that simply goes away leaves the alarm as it was.

#include "Calibrator.h"
#include "CalibratorStandby.h"

#include <QObject>
#include <QString>

#include <optional>

namespace autocal {

class CalibratorAlarm : public QObject
{
    Q_OBJECT
public:
    explicit CalibratorAlarm(QObject *parent = nullptr);

    // Follows this calibrator's standbys for as long as it lives.
    void watch(bench::Calibrator *calibrator);
    // The outcome of a one-shot standby (bench::CalibratorStandby).
    void standbyReported(const bench::StandbyReport &report);

    bool mayBeOn() const { return m_mayBeOn; }
    // The level the output may be at, when one is known (kept from an earlier alarm when a later
    // one does not know it).
    std::optional<bench::Level> lastLevel() const { return m_level; }
    // Why the last standby could not be confirmed.
    QString problem() const { return m_problem; }

signals:
    void changed(bool mayBeOn);

private:
    void raise(const std::optional<bench::Level> &level, const QString &problem);
    void clear();

    bool m_mayBeOn = false;
    std::optional<bench::Level> m_level;
    QString m_problem;
};

} // namespace autocal
