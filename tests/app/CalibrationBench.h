#pragma once

// A service-mode window and a simulated instrument on a virtual cable, with what a technician
// does at the bench: a signal applied to the input for each capture of the input wizard, a meter
// on the output terminals.

#include "CalibrationChecks.h"
#include "CalibrationPages.h"
#include "ExchangeBench.h"
#include "InputCalibrationWizard.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"

#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <functional>

namespace apptest {

// A service-mode window talking to a new, uncalibrated simulated instrument whose filters settle
// twenty times as fast as a real one's (a step within a tenth of a second instead of two seconds):
// the captures and readings wait for the instrument, the window's own timers stay as they are.
struct Workbench : Bench {
    Workbench() { timeScale = 20.0; }

    TForm_Main *w = nullptr;
    // The technician's answer when a store or write looks implausible, and what was asked or
    // refused on either calibration page.
    bool answerStoreAnyway = true;
    QList<calibration::StoreVerdict> storeQuestions;
    QList<calibration::StoreVerdict> storeRefusals;

    bool start()
    {
        if (!startInstrument())
            return false;
        w = &window({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
        const AskStoreAnyway ask = [this](const calibration::StoreVerdict &v) {
            storeQuestions.append(v);
            return answerStoreAnyway;
        };
        w->TabSheet_InputCalibration->askStoreAnyway = ask;
        w->TabSheet_OutputCalibration->askStoreAnyway = ask;
        w->TabSheet_InputCalibration->tellStoreRefused = [this](const calibration::StoreVerdict &v) {
            storeRefusals.append(v);
        };
        w->activateWindow();
        // The first reply has been decoded and read back into the settings editors.
        return openPort(*w) && testutil::waitUntil([&] { return !w->SpeedButton_ReadSettings->Down(); }, kWait);
    }
    sim::SimInstrumentModel &model() { return *instrument->model(); }

    // The meter on the output terminals, read once the instrument drives the forced PWM value.
    double meter(bool volts)
    {
        EXPECT_TRUE(testutil::waitUntil([&] { return int(w->Reply.PwmValue) == w->OutputCalibration->pwmForce(); }, kWait))
            << w->Reply.PwmValue << " " << w->OutputCalibration->pwmForce();
        return volts ? model().outputVolts() : model().outputMilliamps();
    }

    // Settings written on the Settings page: the output type and scale for an output check.
    void writeOutputScale(int typeItem, const char *low, const char *high)
    {
        w->PageControl1->setCurrentWidget(w->TabSheet_Uzemmod);
        w->RadioGroup_KimenetTipusa->button(typeItem)->click();
        w->Edit_OutputLow->setText(QString::fromLatin1(low));
        w->Edit_OutputHigh->setText(QString::fromLatin1(high));
        w->SpeedButton_WriteSettings->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return !w->SpeedButton_WriteSettings->Down(); }, kWait));
        ASSERT_TRUE(testutil::waitUntil([&] { return !w->SpeedButton_Reset->Down(); }, kWait));
    }

    // The step's condition on the input: shorted or open for an offset, the reference for a
    // full scale.
    void applyStepSignal(const calibration::InputCalibrationStep &s)
    {
        const bool current = s.source == calibration::AdcSource::Current;
        const double applied = s.high ? vq::kRanges[size_t(s.range)].calibrationReference : 0.0;
        model().setAppliedSignals(current ? 0.0 : applied, current ? applied : 0.0);
    }

    // What a perfect calibration of this unit captures at a step.
    qint32 exactCapture(const calibration::InputCalibrationStep &s)
    {
        const sim::CalibrationArea exact = model().exactCalibration();
        return (s.high ? exact.inCalHigh : exact.inCalLow)[size_t(s.range)];
    }

    // Waits, as a technician does, until the instrument measures in the step's configuration
    // and its averaged reading has settled near what a perfect calibration of this unit
    // captures: three replies in a row within 250 counts. A single reply near the target is
    // not enough: the average may still be on its way there, and the capture, taken a reply or
    // two later at the wizard's next tick, must be within 400 counts. (Between two replies the
    // bench's instrument covers more than a second of its own time, five of its filter's time
    // constants: a reply near the target is followed by one nearer still.)
    bool waitForSettledReading(const calibration::InputCalibrationStep &s)
    {
        const bool current = s.source == calibration::AdcSource::Current;
        const qint32 expected = exactCapture(s);
        const int gain = 1 << (s.forces.gainItem - 1);
        int settledReplies = 0;
        const QMetaObject::Connection counting =
            QObject::connect(w, &TForm_Main::ReplyDecoded, w, [&](const vq::ReplyBlock &r) {
                const bool configured = current ? r.GainCh0 == gain
                                                : r.GainCh1 == gain && r.uDivider == s.forces.dividerItem - 1;
                const qint32 reading = current ? r.CurrentAdcAverage : r.VoltageAdcAverage;
                const bool near = w->InputCalibration->step() == s.setupStep + 1 && configured
                                  && std::abs(reading - expected) < 250;
                settledReplies = near ? settledReplies + 1 : 0;
            });
        const bool settled = testutil::waitUntil([&] { return settledReplies >= 3; }, kWait);
        QObject::disconnect(counting);
        return settled;
    }

    // The fourteen captures of the input wizard through its Next button, each with the step's
    // condition on the input and its reading settled. beforeNext(i) runs just before the i-th
    // Next (0..13). Ends on the save step.
    void captureInputSteps(const std::function<void(int)> &beforeNext = {})
    {
        TInputCalibrationPage &page = *w->TabSheet_InputCalibration;
        w->PageControl1->setCurrentWidget(w->TabSheet_InputCalibration);
        const auto steps = calibration::inputCalibrationSteps();
        for (int i = 0; i < 14; ++i) {
            const calibration::InputCalibrationStep &s = steps[size_t(i)];
            SCOPED_TRACE(s.listLabel);
            applyStepSignal(s);
            ASSERT_TRUE(waitForSettledReading(s));
            if (beforeNext)
                beforeNext(i);
            ASSERT_TRUE(page.SpeedButton_InputCalibrationNext->isVisible());
            QTest::mouseClick(page.SpeedButton_InputCalibrationNext, Qt::LeftButton);
            ASSERT_TRUE(testutil::waitUntil([&] { return page.ListBox_InputCalibrated->count() == i + 1; }, kWait));
            const qint32 value = s.high ? w->InputCalibration->high(s.range) : w->InputCalibration->low(s.range);
            EXPECT_NEAR(value, exactCapture(s), 400);
            EXPECT_EQ(page.ListBox_InputCalibrated->item(i)->text(),
                      QString::fromUtf8(s.listLabel) + calibration::inputCaptureText(value));
        }
        ASSERT_TRUE(testutil::waitUntil([&] { return page.SpeedButton_ADCalBeiras->isVisible(); }, kWait));
    }
};

} // namespace apptest
