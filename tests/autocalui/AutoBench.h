#pragma once

// The window and instrument of the calibration tests with the simulated bench on the model (the
// calibrator on a cable, the meter on a socket) and the unattended calibration attached as the
// program attaches it: the fixture of the window-run tests.

#include "AutoCalibration.h"
#include "BenchSettings.h"
#include "CalibrationBench.h"
#include "Calibrator.h"
#include "IniFile.h"
#include "RunDialog.h"
#include "SimBench.h"

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace autocaltest {

using apptest::kWait;
using autocal::RunDialog;
using testutil::waitUntil;
using Page = WindowFace::Page;

constexpr int kRunWait = 100000; // a whole run under the sanitizers

// The window and instrument of the calibration tests, with the simulated bench on the model and
// the addition attached as the program attaches it.
struct AutoBench : apptest::Workbench {
    sim::SimBench simBench;
    QTemporaryDir dir;
    QMenuBar *menuBar = nullptr;
    autocal::AutoCalibration *autoCal = nullptr;
    QStringList messages;
    QByteArray previousProfilePath = qgetenv("VQ3580_PROFILE_PATH");

    ~AutoBench() { qputenv("VQ3580_PROFILE_PATH", previousProfilePath); }

    bool startAll()
    {
        if (!start())
            return false;
        simBench.attach(&model());
        QString error;
        if (!simBench.calibratorServer().serveCable(dir.filePath(QStringLiteral("calibrator")), &error)
            || !simBench.meterServer().serveTcp(0, &error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        // The shipped profiles with the bench's settling cut short: the simulated calibrator is
        // at its level at once.
        for (const char *name : {"generic-scpi-calibrator", "generic-scpi-meter"}) {
            QByteArray text = testutil::readAll(QStringLiteral(VQ_PROFILE_DIR "/%1.profile").arg(QLatin1String(name)));
            text.replace("settle-ms = 1000", "settle-ms = 50").replace("settle-ms = 200", "settle-ms = 20");
            EXPECT_TRUE(testutil::writeAll(dir.filePath(QStringLiteral("%1.profile").arg(QLatin1String(name))), text));
        }
        qputenv("VQ3580_PROFILE_PATH", dir.path().toUtf8());
        autocal::BenchSettings s;
        s.calibrator.address = QStringLiteral("serial:") + dir.filePath(QStringLiteral("calibrator"));
        s.calibrator.due = QDate(2027, 5, 1);
        s.meter.address = QStringLiteral("tcp:127.0.0.1:%1").arg(simBench.meterServer().tcpPort());
        EXPECT_TRUE(autocal::writeBenchSettings(fixture.iniPath(), s));
        // The settling advice's shortest window: the run takes it over.
        IniFile ini;
        (void)ini.load(fixture.iniPath());
        ini.writeString(QStringLiteral("CalibrationRecords"), QStringLiteral("SettlingSeconds"), QStringLiteral("0.5"));
        EXPECT_TRUE(ini.save(fixture.iniPath()));

        menuBar = new QMenuBar(w);
        w->addMenuBar(menuBar);
        autoCal = new autocal::AutoCalibration(w, menuBar);
        autoCal->message = [this](const QString &text) { messages << text; };
        return true;
    }

    // The Automatic button of a page, clicked as the technician clicks it.
    RunDialog *clickAutomatic(Page page)
    {
        w->showPage(page);
        QPushButton *b = autoCal->automaticButton(page);
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
        return autoCal->runDialog();
    }

    // Answers the high-voltage question and every wiring pause, until the run ends or stop() holds.
    bool runOn(RunDialog *d, const std::function<bool()> &stop = {})
    {
        return waitUntil(
            [&] {
                if (d->state() == RunDialog::State::ConfirmHighVoltage || d->state() == RunDialog::State::WiringPause) {
                    EXPECT_TRUE(d->continueButton->isVisible());
                    d->continueButton->click();
                }
                return d->state() == RunDialog::State::Finished || (stop && stop());
            },
            kRunWait);
    }

    // Whatever a user could click on the form.
    QList<QWidget *> userControls() const
    {
        return {w->PageControl1,      w->MB1,           w->SpeedButton_Angol,
                w->SpeedButton_Magyar, w->SpeedButton_Reset, menuBar,
                w->TabSheet_InputCalibration->SpeedButton_InputCalibrationNext};
    }
    bool anyClickable() const
    {
        for (QWidget *c : userControls())
            if (c->isEnabled())
                return true;
        return false;
    }
};

} // namespace autocaltest
