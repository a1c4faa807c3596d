#pragma once

// A simulated VQ3580 on a serial port: a slave of the communication engine (address 1, ID 0)
// that answers the exchange command with the reply of a SimInstrumentModel, keeps the model's
// memory in a state file when one is given, and goes silent for the model's restart time after
// acknowledging a restart. The engine opens exactly the port it is given; no screen is needed.

#include "SimInstrumentModel.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class MBEngine;
class QTimer;

namespace sim {

struct SimInstrumentOptions {
    ModelOptions model;
    QString statePath;                // empty: memory lives only as long as the process
    std::optional<double> fixedInput; // mA or V by the configured input; none: the slow sweep
    // A new unit (no state file, or none given) starts as it left the factory: calibrated for its
    // own imperfections, so it reads accurately at once. Off: factory data, uncalibrated.
    bool factoryCalibrated = false;
    // Start uncalibrated whatever the memory holds: a stored calibration is forgotten (and the
    // state file says so from then on); the settings stay.
    bool uncalibrated = false;
    // How many times faster than the wall clock the instrument's own clock runs: its physics
    // (the filter's settling, the temperature's drift, the working minutes, the input sweep, the
    // time a restart takes). The line is never sped up: answers still come at once, and the
    // tool's own timers are the tool's. Not above 0 or not finite: 1.
    double timeScale = 1.0;
};

class SimInstrument : public QObject
{
    Q_OBJECT
public:
    explicit SimInstrument(const SimInstrumentOptions &options, QObject *parent = nullptr);
    ~SimInstrument() override;

    // Loads the state file, builds the instrument and opens the port. False with *error filled
    // when the state file cannot be read or the port cannot be opened.
    bool start(const QString &portPath, QString *error = nullptr);
    // Closes the port; the memory is already saved.
    void stop();
    bool isRunning() const;

    SimInstrumentModel *model() { return model_.get(); }
    MBEngine *engine() { return engine_.get(); }
    quint64 exchangesAnswered() const { return answered_; }
    // Milliseconds on the instrument's clock (timeScale times the wall clock's).
    int64_t now() const;

signals:
    // A command carried out, a restart, a storage failure, a new forced PWM value or output check
    // percentage with what a meter on the output terminals then reads; plain words for a log.
    void event(const QString &text);

private:
    void commandReceived(quint8 command, bool queryMode, quint16 receivedDataNumber);
    void logOutputDrive(const vq::RequestBlock &request, quint16 receivedDataNumber);
    void statusNowChanged();
    void armSilence();
    void endSilence();

    SimInstrumentOptions options_;
    std::unique_ptr<MBEngine> engine_;
    std::unique_ptr<SimInstrumentModel> model_;
    QElapsedTimer clock_;
    QTimer *tick_ = nullptr;
    QTimer *silence_ = nullptr;
    quint64 answered_ = 0;
    bool silencePending_ = false;
    bool silent_ = false;
    QString lastSaveError_;
    // What the output was last driven by (forced PWM, or output check percentage + 100000), so a
    // change is logged with the meter readings once.
    int lastOutputDrive_ = 0;
};

} // namespace sim
