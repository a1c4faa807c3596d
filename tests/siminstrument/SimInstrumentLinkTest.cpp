// A TMB master against the simulated instrument over the virtual serial cable, as the tool
// talks to it.

#include "MB.h"
#include "PanelPort.h"
#include "SimInstrument.h"
#include "SimInstrumentState.h"
#include "TestUtil.h"
#include "VirtualCable.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

using namespace sim;
using vq::ReplyBlock;
using vq::RequestBlock;

namespace {

struct Outcome {
    TMBStatus status = stTimeOut;
    ReplyBlock reply;
    quint16 length = 0;
};

// The tool's side: a TMB master with the component's defaults.
class Master
{
public:
    Master() { tmb.setMBMode(modeMaster); }

    bool open(const QString &path)
    {
        QString error;
        const bool ok = testutil::openOnPanel(&tmb, path, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // One transaction with the given payload; waits for its end.
    Outcome transact(const std::function<void(TMB &)> &put, quint8 command = vq::kExchangeCommand)
    {
        QSignalSpy done(&tmb, &TMB::OnMBMasterEndOfEvent);
        tmb.setMBMasterCommandToSlave(command);
        tmb.MBClearTXBuffer();
        put(tmb);
        tmb.MBSendAfterDelay(0);
        Outcome o;
        const int budget = int(tmb.MBMasterMaxTryNumber()) * (int(tmb.MBMasterTimeOut()) + 500) + 5000;
        if (!testutil::waitUntil([&] { return done.count() > 0; }, budget)) {
            ADD_FAILURE() << "no end of transaction";
            return o;
        }
        o.status = done.first().at(0).value<TMBStatus>();
        o.length = tmb.MBReceivedDataNumber();
        if (o.status == stOK)
            o.reply = vq::unpackReply(tmb);
        return o;
    }

    Outcome exchange(const RequestBlock &r)
    {
        return transact([&](TMB &t) { vq::packRequest(t, r); });
    }

    ReplyBlock good(const RequestBlock &r)
    {
        const Outcome o = exchange(r);
        EXPECT_EQ(o.status, stOK);
        EXPECT_EQ(o.length, vq::kReplySize);
        return o.reply;
    }

    TMB tmb;
};

RequestBlock dated(uint8_t commands = 0)
{
    RequestBlock r;
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    r.Commands = commands;
    return r;
}

class SimInstrumentLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cable.open());
        ASSERT_TRUE(dir.isValid());
    }

    SimInstrument &startInstrument(SimInstrumentOptions o = {})
    {
        instrument = std::make_unique<SimInstrument>(o);
        QString error;
        EXPECT_TRUE(instrument->start(cable.path(VirtualCable::A), &error)) << error.toStdString();
        return *instrument;
    }

    // Sends the command until it is acknowledged, as the tool's speed buttons do; returns the
    // acknowledging reply.
    ReplyBlock press(RequestBlock r, uint8_t bit)
    {
        r.Commands = bit;
        for (int i = 0; i < 10; ++i) {
            const Outcome o = master.exchange(r);
            if (o.status == stOK && (o.reply.Acknowledge & bit))
                return o.reply;
        }
        ADD_FAILURE() << "command " << int(bit) << " never acknowledged";
        return {};
    }

    VirtualCable cable;
    QTemporaryDir dir;
    std::unique_ptr<SimInstrument> instrument;
    Master master;
};

} // namespace

TEST_F(SimInstrumentLink, AnswersTheExchangeWithLiveValues)
{
    startInstrument();
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    const ReplyBlock first = master.good(dated());
    EXPECT_EQ(first.firmwareVersion(), 20161111u);
    EXPECT_EQ(first.uTypeOfInstrument, vq::kVariantAnalog);
    EXPECT_EQ(first.Status & 0xA0, 0xA0);
    testutil::spin(300);
    const ReplyBlock later = master.good(dated());
    EXPECT_NE(later.CurrentAdcRaw, first.CurrentAdcRaw) << "readings are live";
    EXPECT_NE(later.InputValue, first.InputValue) << "the input sweeps";
    EXPECT_EQ(instrument->exchangesAnswered(), 2u);
}

TEST_F(SimInstrumentLink, EveryCommandIsAcknowledgedAndTakesEffect)
{
    startInstrument();
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    QSignalSpy events(instrument.get(), &SimInstrument::event);

    // Settings: the acknowledging reply already carries them.
    RequestBlock s = dated();
    s.InputType = vq::kSignalVoltage;
    s.InputLow = -10;
    s.InputHigh = 10;
    s.OutputType = vq::kSignalVoltage;
    s.OutputLow = 0;
    s.OutputHigh = 10;
    s.ModbusAddress = 33;
    ReplyBlock a = press(s, vq::command::WriteSettings);
    EXPECT_EQ(a.InputType, vq::kSignalVoltage);
    EXPECT_EQ(a.InputLow, -10.0);
    EXPECT_EQ(a.OutputHigh, 10.0);
    EXPECT_EQ(a.ModbusAddress, 33);
    // The button is released after the acknowledge: the next reply acknowledges nothing.
    EXPECT_EQ(master.good(s).Acknowledge, 0);

    RequestBlock c = s;
    for (int k = 0; k < 7; ++k) {
        c.inCalLow(k) = 1000;
        c.inCalHigh(k) = 4000000;
    }
    a = press(c, vq::command::StoreInputCalibration);
    EXPECT_EQ(a.Status & vq::status::InputNotCalibrated, 0);
    EXPECT_EQ(a.CalibrationYear, 2016);
    EXPECT_EQ(a.CalibrationMonth, 11);
    EXPECT_EQ(a.CalibrationDay, 21);

    a = press(c, vq::command::StoreOutputCalibration);
    EXPECT_EQ(a.Status & vq::status::OutputNotCalibrated, 0);

    a = press(c, vq::command::ClearTemperatureExtremes);
    EXPECT_EQ(a.TemperatureMin, a.Temperature);
    EXPECT_EQ(a.TemperatureMax, a.Temperature);

    a = press(c, vq::command::ClearMemoryRestart);
    EXPECT_EQ(a.InputType, vq::kSignalCurrent);
    EXPECT_EQ(a.CalibrationYear, 0);
    // After the restart: factory data, uncalibrated.
    master.tmb.setMBMasterTimeOut(1500);
    a = master.good(dated());
    EXPECT_EQ(a.Status & 0xA0, 0xA0);
    EXPECT_EQ(a.Ram1Source, uint8_t(vq::DataSource::FactoryData));
    EXPECT_EQ(a.ModbusAddress, 0);

    QStringList seen;
    for (const auto &e : events)
        seen << e.at(0).toString();
    EXPECT_EQ(seen,
              (QStringList{"settings written", "input calibration stored", "output calibration stored",
                           "temperature extremes cleared", "memory cleared", "restarting"}));
}

TEST_F(SimInstrumentLink, RestartGivesAboutOneSecondOfSilence)
{
    startInstrument();
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    master.good(dated());

    const ReplyBlock ack = press(dated(), vq::command::Restart);
    EXPECT_EQ(ack.Acknowledge, vq::command::Restart);
    QElapsedTimer since;
    since.start();

    // One try with a short time-out goes unanswered...
    master.tmb.setMBMasterMaxTryNumber(1);
    master.tmb.setMBMasterTimeOut(300);
    EXPECT_EQ(master.exchange(dated()).status, stTimeOut);
    // ...and the instrument is back after about a second.
    master.tmb.setMBMasterTimeOut(200);
    Outcome o;
    while (since.elapsed() < 10000) {
        o = master.exchange(dated());
        if (o.status == stOK)
            break;
    }
    ASSERT_EQ(o.status, stOK);
    // The second of silence and at most one unanswered try beyond it (220 ms), with room for a
    // loaded machine, but not for a second silence.
    EXPECT_GE(since.elapsed(), 900);
    EXPECT_LE(since.elapsed(), 1000 + 220 + 480);
    EXPECT_EQ(o.reply.Acknowledge, 0);
}

// The instrument's physics on a faster clock: the working minutes, the filter and a restart all
// run timeScale times as fast as the wall clock, the answers themselves come as before.
TEST_F(SimInstrumentLink, ATimeScaleRunsTheInstrumentsOwnClockFaster)
{
    SimInstrumentOptions o;
    o.timeScale = 600.0; // a working minute every 100 ms
    o.model.startMinutes = 0;
    startInstrument(o);
    const int64_t poweredOn = instrument->now(); // no earlier than the model's power-on
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    master.good(dated());
    QElapsedTimer wall;
    wall.start();
    const int64_t t0 = instrument->now();
    const qint64 w0 = wall.elapsed();
    testutil::spin(500);
    const qint64 w1 = wall.elapsed();
    const int64_t t1 = instrument->now();
    const qint64 w2 = wall.elapsed();
    EXPECT_GE(t1 - t0, (w1 - w0 - 1) * 600);
    EXPECT_LE(t1 - t0, (w2 + 1) * 600);
    const ReplyBlock later = master.good(dated());
    const int64_t t2 = instrument->now();
    EXPECT_GE(later.WorkingMinutes, uint32_t((t1 - poweredOn) / 60000));
    EXPECT_LE(later.WorkingMinutes, uint32_t(t2 / 60000));
    EXPECT_GE(later.WorkingMinutes, 4u);

    // A full-scale step of the current input, a fifth of a second after it: on its way at the
    // instrument's own speed (two seconds, AnInputStepSettlesInAboutTwoSeconds), settled at
    // twenty times the speed.
    for (const double scale : {1.0, 20.0}) {
        SCOPED_TRACE(scale);
        instrument.reset();
        o.timeScale = scale;
        o.model.startMinutes.reset();
        startInstrument(o);
        RequestBlock f = dated();
        f.RangeForce = vq::force::rangeCode(7);
        instrument->model()->setAppliedSignals(0.0, 0.0);
        master.good(f); // the filter starts afresh on the range change
        instrument->model()->setAppliedSignals(0.0, 20.0);
        testutil::spin(200);
        const double off = std::abs(master.good(f).CurrentAdcAverage - instrument->model()->exactCalibration().inCalHigh[6]);
        if (scale == 1.0)
            EXPECT_GT(off, 100000.0);
        else
            EXPECT_LT(off, 500.0);
    }

    // A restart of a second is over within a tenth at ten times the speed.
    instrument.reset();
    o.timeScale = 10.0;
    o.model.restartSilenceMs = 1000;
    startInstrument(o);
    master.good(dated());
    const ReplyBlock ack = press(dated(), vq::command::Restart);
    EXPECT_EQ(ack.Acknowledge, vq::command::Restart);
    QElapsedTimer since;
    since.start();
    master.tmb.setMBMasterMaxTryNumber(1);
    master.tmb.setMBMasterTimeOut(20);
    Outcome back;
    int unanswered = 0;
    while (since.elapsed() < 5000) {
        back = master.exchange(dated());
        if (back.status == stOK)
            break;
        ++unanswered;
    }
    ASSERT_EQ(back.status, stOK);
    EXPECT_GE(unanswered, 1) << "the restart was over at once";
    EXPECT_GE(since.elapsed(), 50);
    EXPECT_LT(since.elapsed(), 600);
    EXPECT_EQ(back.reply.Acknowledge, 0);
}

// Answer faults on the cable, as a master sees them: each the same way every time.
TEST_F(SimInstrumentLink, AnswerFaultsReachTheMasterAsPlanned)
{
    startInstrument();
    cable.setAnswerFaults(VirtualCable::A);
    sim::AnswerFaultPlan &plan = *cable.answerFaults();
    QSignalSpy faulted(&cable, &VirtualCable::answerFaulted);
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    master.good(dated());
    master.tmb.setMBMasterMaxTryNumber(1);
    master.tmb.setMBMasterTimeOut(1000);
    using Kind = sim::AnswerFault::Kind;

    // Short: a good frame with four payload bytes, which the component takes (the length is
    // the tool's to check).
    plan.injectNext({Kind::Short, 4});
    Outcome o = master.exchange(dated());
    EXPECT_EQ(o.status, stOK);
    EXPECT_EQ(o.length, 4);
    EXPECT_EQ(o.reply.firmwareVersion(), 20161111u);

    // From another address, or nothing: the instrument answered, the master heard nothing of its.
    for (const sim::AnswerFault f : {sim::AnswerFault{Kind::Address, 5}, sim::AnswerFault{Kind::Silent, 0}}) {
        SCOPED_TRACE(f.describe().toStdString());
        const quint64 answered = instrument->exchangesAnswered();
        const quint32 received = master.tmb.MBNumberOfRxFrames();
        plan.injectNext(f);
        EXPECT_EQ(master.exchange(dated()).status, stTimeOut);
        EXPECT_EQ(instrument->exchangesAnswered(), answered + 1);
        EXPECT_EQ(master.tmb.MBNumberOfRxFrames(), received);
    }

    // Character by character, 2 ms apart: the whole answer, well inside the time-out.
    QElapsedTimer took;
    took.start();
    plan.injectNext({Kind::Bytewise, 2});
    o = master.exchange(dated());
    EXPECT_EQ(o.status, stOK);
    EXPECT_EQ(o.length, vq::kReplySize);
    EXPECT_EQ(o.reply.firmwareVersion(), 20161111u);
    const qint64 chars = 2 * qint64(vq::kReplySize + 5);
    EXPECT_GE(took.elapsed(), 2 * (chars - 1));
    EXPECT_LT(took.elapsed(), 1000);

    // Late past the first try's time-out: the retry goes unheard (the instrument is busy), and
    // the late answer is the answer to the second try.
    master.tmb.setMBMasterMaxTryNumber(2);
    master.tmb.setMBMasterTimeOut(500);
    const uint64_t heard = cable.requestsHeard();
    took.restart();
    plan.injectNext({Kind::Late, 800});
    o = master.exchange(dated());
    EXPECT_EQ(o.status, stOK);
    EXPECT_EQ(o.length, vq::kReplySize);
    EXPECT_EQ(master.tmb.MBMasterTryNumber(), 2);
    EXPECT_EQ(cable.requestsHeard(), heard + 1);
    EXPECT_GE(took.elapsed(), 800);
    EXPECT_LT(took.elapsed(), 800 + 500) << "taken as it came";

    EXPECT_EQ(faulted.count(), 5);
    EXPECT_EQ(master.good(dated()).firmwareVersion(), 20161111u) << "no fault left over";
}

TEST_F(SimInstrumentLink, WizardForcingsChangeTheAdcReadings)
{
    startInstrument();
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    instrument->model()->setAppliedSignals(0.2, 20.0);

    auto reading = [&](int gainItem, int channelItem, int dividerItem) {
        RequestBlock r = dated();
        r.GainForce = vq::force::gainCode(gainItem, channelItem);
        r.DividerForce = vq::force::dividerCode(dividerItem);
        master.good(r); // a configuration change restarts the filter; take the next reply
        return master.good(r);
    };
    // Step "Uin1 1/3 végérték": CH1, minimum division, Au = 2, 0,2 V applied.
    const ReplyBlock full = reading(2, 1, 1);
    EXPECT_EQ(full.GainCh1, 2);
    EXPECT_EQ(full.uDivider, 0);
    EXPECT_GT(full.VoltageAdcAverage, vq::kAdcFullScale / 2);
    EXPECT_LT(full.VoltageAdcAverage, vq::kAdcFullScale);
    // Au = 1 halves it; medium division takes a fifth of that.
    const ReplyBlock half = reading(1, 1, 1);
    EXPECT_NEAR(double(half.VoltageAdcAverage) / full.VoltageAdcAverage, 0.5, 0.02);
    const ReplyBlock fifth = reading(1, 1, 2);
    EXPECT_NEAR(double(fifth.VoltageAdcAverage) / half.VoltageAdcAverage, 0.2, 0.01);
    // Step "Iin végérték": CH0, Au = 1, 20 mA through the current input.
    const ReplyBlock current = reading(1, 0, 3);
    EXPECT_EQ(current.GainCh0, 1);
    EXPECT_GT(current.CurrentAdcAverage, vq::kAdcFullScale / 2);
    // A forced range is reported.
    RequestBlock r = dated();
    r.RangeForce = vq::force::rangeCode(4);
    EXPECT_EQ(master.good(r).RangeIndex, 3);
}

TEST_F(SimInstrumentLink, EachNewOutputDriveIsLoggedWithTheMeterReadings)
{
    startInstrument();
    QSignalSpy events(instrument.get(), &SimInstrument::event);
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    auto logged = [&] {
        QStringList out;
        for (const QList<QVariant> &e : std::as_const(events))
            out << e.at(0).toString();
        events.clear();
        return out;
    };
    RequestBlock r = dated();
    r.PwmForce = 32768;
    master.good(r);
    master.good(r); // the same drive again: nothing new
    const QString meter = QStringLiteral("PWM forced to 32768: output %1 mA, %2 V")
                              .arg(instrument->model()->outputMilliamps(), 0, 'f', 4)
                              .arg(instrument->model()->outputVolts(), 0, 'f', 4);
    EXPECT_EQ(logged(), QStringList{meter});

    r.PwmForce = 0;
    r.DirectControl = vq::kDirectControlOutputCheck;
    r.OutputCheckPercent = 50;
    master.good(r);
    const QStringList check = logged();
    ASSERT_EQ(check.size(), 1);
    EXPECT_TRUE(check.first().startsWith(QLatin1String("output check 50 %: output "))) << check.first().toStdString();
    r.DirectControl = 0;
    master.good(r);
    EXPECT_TRUE(logged().isEmpty()) << "the instrument's own control is not a drive to log";
}

TEST_F(SimInstrumentLink, StoredMemorySurvivesARestartOfTheSimulator)
{
    SimInstrumentOptions o;
    o.statePath = dir.filePath(QStringLiteral("vq3580.json"));
    o.model.startMinutes = 777;
    startInstrument(o);
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));
    RequestBlock s = dated();
    s.InputLow = 2;
    s.InputHigh = 18;
    s.ModbusBaudIndex = 4;
    s.InCalHigh5 = 3333333;
    press(s, vq::command::WriteSettings);
    press(s, vq::command::StoreInputCalibration);

    // The simulator goes away and comes back on the same port with the same file.
    instrument->stop();
    instrument.reset();
    o.model.startMinutes.reset();
    startInstrument(o);
    master.tmb.setMBMasterTimeOut(1500);
    const ReplyBlock a = master.good(dated());
    EXPECT_EQ(a.InputLow, 2.0);
    EXPECT_EQ(a.InputHigh, 18.0);
    EXPECT_EQ(a.ModbusBaudIndex, 4);
    EXPECT_EQ(a.Status & vq::status::InputNotCalibrated, 0);
    EXPECT_EQ(a.CalibrationYear, 2016);
    EXPECT_EQ(a.Ram1Source, uint8_t(vq::DataSource::FramArea1));
    ASSERT_TRUE(instrument->model()->memory().calibration.has_value());
    EXPECT_EQ(instrument->model()->memory().calibration->inCalHigh[4], 3333333);

    StoredMemory onDisk;
    ASSERT_TRUE(loadStoredMemory(o.statePath, &onDisk));
    EXPECT_EQ(onDisk.calibration, instrument->model()->memory().calibration);
}

TEST_F(SimInstrumentLink, MalformedRequestsAreSurvived)
{
    startInstrument();
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));

    // Too short: answered, nothing carried out.
    Outcome o = master.transact([](TMB &t) {
        t.MBPutByte(0);
        t.MBPutByte(0);
        t.MBPutByte(vq::command::Restart | vq::command::WriteSettings);
    });
    EXPECT_EQ(o.status, stOK);
    EXPECT_EQ(o.reply.Acknowledge, 0);
    // Too long: the block is read, the rest ignored.
    o = master.transact([](TMB &t) {
        vq::packRequest(t, dated());
        for (int i = 0; i < 500; ++i)
            t.MBPutByte(0xFF);
    });
    EXPECT_EQ(o.status, stOK);
    // Nothing at all, and wild values in every field.
    EXPECT_EQ(master.transact([](TMB &) {}).status, stOK);
    o = master.transact([](TMB &t) {
        for (std::size_t i = 0; i < vq::kRequestSize; ++i)
            t.MBPutByte(quint8(0xFF - (i & 1) * 0x80));
    });
    EXPECT_EQ(o.status, stOK);
    EXPECT_LE(o.reply.RangeIndex, 6);
    EXPECT_EQ(o.reply.Acknowledge, vq::command::All) << "every command bit in 0xFF is carried out";
    // That included a memory clear and a restart: wait for the instrument to come back.
    master.tmb.setMBMasterTimeOut(1500);
    EXPECT_EQ(master.good(dated()).Ram1Source, uint8_t(vq::DataSource::FactoryData));
    // A command the instrument does not know is a slave error.
    master.tmb.setMBMasterMaxTryNumber(1);
    EXPECT_EQ(int(master.transact([](TMB &t) { vq::packRequest(t, dated()); }, 5).status), int(stSlaveError));

    // Line noise in both directions: time-outs and retries, but the instrument keeps answering.
    VirtualCable::Faults f;
    f.corruptProbability = 0.001;
    f.garbageProbability = 0.001;
    cable.setFaults(VirtualCable::A, f);
    cable.setFaults(VirtualCable::B, f);
    master.tmb.setMBMasterMaxTryNumber(5);
    master.tmb.setMBMasterTimeOut(200);
    int answered = 0;
    for (int i = 0; i < 20; ++i)
        answered += master.exchange(dated()).status == stOK;
    EXPECT_GT(answered, 0);
    cable.setFaults(VirtualCable::A, {});
    cable.setFaults(VirtualCable::B, {});
    const ReplyBlock a = master.good(dated());
    EXPECT_EQ(a.firmwareVersion(), 20161111u);
    EXPECT_EQ(a.Status & 0xA0, 0xA0) << "memory untouched by the noise";
}
