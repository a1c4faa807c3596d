#pragma once

// "Test connection" of the bench dialog, without widgets: connects to the calibrator and the
// meter as the settings give them (each connection clears the instrument: what an earlier program
// left on its error queue is read away), asks each its identity (*IDN?), puts the calibrator in
// standby and confirms it before anything else is asked of it (a calibrator left on by a killed
// program goes off first; one that refuses the profile's output commands would stop a run at its
// first standby), then reads each error queue, and reports per instrument either the identity or
// what went wrong, in plain words in the window's language. A calibrator that answers nothing
// sensible is still sent the standby command (its link is closed with a standby). Both are tried
// at once; each link is closed again when its test is over.

#include "AutoCalTexts.h"
#include "BenchSettings.h"
#include "ScpiText.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace bench {
class BenchInstrument;
class Calibrator;
}

namespace autocal {

class BenchProbe : public QObject
{
    Q_OBJECT
public:
    explicit BenchProbe(QObject *parent = nullptr);
    ~BenchProbe() override;

    struct Outcome {
        bool running = false;
        std::optional<bench::BenchIdentity> identity; // known once it answered *IDN?
        QString error;                                // empty: no fault found
        bool ok() const { return !running && identity && error.isEmpty(); }
    };

    // Starts a test of both (a test still running is dropped).
    void start(const BenchSettings &settings, language::Language language);
    bool running() const { return m_calibrator.running || m_meter.running; }
    const Outcome &calibrator() const { return m_calibrator; }
    const Outcome &meter() const { return m_meter; }

signals:
    // The calibrator of a test was made (before it is connected): its standbys can be followed.
    void calibratorCreated(bench::Calibrator *calibrator);
    // One of the outcomes changed.
    void changed();
    // Both tests are over.
    void finished();

private:
    enum class Which { Calibrator, Meter };
    void startOne(Which which, const BenchInstrumentSettings &s);
    void end(Which which, const QString &error);
    Outcome &outcome(Which which) { return which == Which::Calibrator ? m_calibrator : m_meter; }

    AutoCalTexts m_texts;
    Outcome m_calibrator, m_meter;
    QPointer<bench::BenchInstrument> m_instrument[2];
    quint64 m_generation = 0;
};

} // namespace autocal
