#include "SimInstrument.h"

#include "MBEngine.h"
#include "SimInstrumentState.h"

#include <QDate>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// While restarting, the instrument listens to an address nobody talks to, so requests get no
// answer at all, as from a rebooting device.
quint8 silentAddress(quint8 own) { return (own & 0x0F) == 0x0F ? 0x0E : 0x0F; }

constexpr quint8 kUnknownCommandError = 130;

} // namespace

SimInstrument::SimInstrument(const SimInstrumentOptions &options, QObject *parent)
    : QObject(parent)
    , options_(options)
    , engine_(std::make_unique<MBEngine>())
{
    if (!(std::isfinite(options_.timeScale) && options_.timeScale > 0.0))
        options_.timeScale = 1.0;
    clock_.start();
    engine_->setObjectName(QStringLiteral("SimInstrumentMB"));
    engine_->setMBMode(modeSlave);
    engine_->setMBSlaveOwnAddress(vq::kInstrumentAddress);
    engine_->setMBSlaveID(vq::kInstrumentId);
    engine_->setMBSlaveDelayTime(0);
    engine_->setMBSlaveName(QByteArrayLiteral("VQ3580"));
    connect(engine_.get(), &MBEngine::OnMBSlaveReceivedCommand, this, &SimInstrument::commandReceived);
    connect(engine_.get(), &MBEngine::OnMBStatusNowChanged, this, &SimInstrument::statusNowChanged);

    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] {
        if (model_)
            model_->advance(now());
    });
    silence_ = new QTimer(this);
    silence_->setSingleShot(true);
    connect(silence_, &QTimer::timeout, this, [this] {
        if (model_ && model_->restarting(now()))
            armSilence(); // the wall clock's rounding ended it a hair early
        else
            endSilence();
    });
}

SimInstrument::~SimInstrument()
{
    stop();
}

bool SimInstrument::start(const QString &portPath, QString *error)
{
    stop();
    StoredMemory memory;
    const bool newUnit = options_.statePath.isEmpty() || !QFileInfo::exists(options_.statePath);
    if (!options_.statePath.isEmpty()) {
        QString why;
        if (!loadStoredMemory(options_.statePath, &memory, &why)) {
            if (error)
                *error = QStringLiteral("state file %1: %2").arg(options_.statePath, why);
            return false;
        }
    }
    model_ = std::make_unique<SimInstrumentModel>(options_.model, std::move(memory), now());
    if (options_.fixedInput)
        model_->setFixedInput(*options_.fixedInput);
    model_->setEventFunction([this](const std::string &text) { emit event(QString::fromStdString(text)); });
    if (!options_.statePath.isEmpty()) {
        const QString path = options_.statePath;
        model_->setSaveFunction([this, path](const StoredMemory &m) {
            QString why;
            const bool ok = saveStoredMemory(path, m, &why);
            if (!ok && why != lastSaveError_)
                emit event(QStringLiteral("cannot save %1: %2").arg(path, why));
            lastSaveError_ = ok ? QString() : why;
            return ok;
        });
    }
    if (options_.uncalibrated) {
        model_->forgetCalibration();
    } else if (options_.factoryCalibrated && newUnit) {
        const QDate today = QDate::currentDate();
        model_->calibrateAtFactory(uint16_t(today.year()), uint8_t(today.month()), uint8_t(today.day()));
    }
    QString why;
    if (!engine_->open(portPath, &why)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(portPath, why.section(QLatin1Char('\r'), 1));
        model_.reset();
        return false;
    }
    tick_->start();
    return true;
}

void SimInstrument::stop()
{
    tick_->stop();
    silence_->stop();
    silencePending_ = false;
    if (silent_)
        endSilence();
    engine_->close();
}

int64_t SimInstrument::now() const
{
    return int64_t(double(clock_.nsecsElapsed()) * options_.timeScale / 1e6);
}

bool SimInstrument::isRunning() const
{
    return model_ && engine_->MBPortOpen();
}

void SimInstrument::commandReceived(quint8 command, bool queryMode, quint16 receivedDataNumber)
{
    (void)queryMode;
    if (!model_)
        return;
    if (command != vq::kExchangeCommand) {
        engine_->setMBSlaveErrorCode(kUnknownCommandError);
        return;
    }
    const int64_t t = now();
    if (model_->restarting(t)) {
        // Only a broadcast gets here while the address is switched away; it is never answered.
        // Should anything else slip through, an error answer keeps it from passing as a reply.
        engine_->setMBSlaveErrorCode(255);
        return;
    }
    const vq::RequestBlock request = vq::unpackRequest(*engine_);
    const std::optional<vq::ReplyBlock> reply = model_->exchange(request, receivedDataNumber, t);
    if (!reply) {
        engine_->setMBSlaveErrorCode(255);
        return;
    }
    vq::packReply(*engine_, *reply);
    ++answered_;
    logOutputDrive(request, receivedDataNumber);
    if (model_->restarting(t))
        silencePending_ = true; // the acknowledge goes out first, then the line goes quiet
}

void SimInstrument::logOutputDrive(const vq::RequestBlock &request, quint16 receivedDataNumber)
{
    // The technician of an output calibration or check reads a meter after every change; the
    // log is that meter, read once the output has settled (a lag of the output stage has no
    // part in what the drive gives).
    int drive = 0;
    QString what;
    if (receivedDataNumber >= vq::kRequestSize && request.PwmForce != 0) {
        drive = request.PwmForce;
        what = QStringLiteral("PWM forced to %1").arg(request.PwmForce);
    } else if (receivedDataNumber >= vq::kRequestSize && request.DirectControl == vq::kDirectControlOutputCheck) {
        drive = 100000 + request.OutputCheckPercent;
        what = QStringLiteral("output check %1 %").arg(request.OutputCheckPercent);
    }
    if (drive == lastOutputDrive_)
        return;
    lastOutputDrive_ = drive;
    if (drive != 0)
        emit event(QStringLiteral("%1: output %2 mA, %3 V")
                       .arg(what)
                       .arg(model_->settledOutputMilliamps(), 0, 'f', 4)
                       .arg(model_->settledOutputVolts(), 0, 'f', 4));
}

void SimInstrument::statusNowChanged()
{
    // The component is back to waiting once the answer has been written: that is the moment
    // the rebooting instrument stops listening.
    if (!silencePending_ || engine_->MBStatusNow() != stnWaitingForCommand)
        return;
    silencePending_ = false;
    silent_ = true;
    engine_->setMBSlaveOwnAddress(silentAddress(vq::kInstrumentAddress));
    armSilence();
}

void SimInstrument::armSilence()
{
    // The restart takes its time on the instrument's clock; the timer runs on the wall clock.
    const int64_t left = model_ ? model_->silentUntil() - now() : 0;
    silence_->start(int(std::clamp<double>(std::ceil(double(left) / options_.timeScale), 1.0, 1e9)));
}

void SimInstrument::endSilence()
{
    silent_ = false;
    engine_->setMBSlaveOwnAddress(vq::kInstrumentAddress);
}

} // namespace sim
