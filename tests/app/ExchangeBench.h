#pragma once

// The main window against a simulated instrument on a virtual serial cable: the instrument on one
// end, the window's MB1 opening the other end on its panel as a user does.

#include "PanelPort.h"
#include "SimOnCable.h"
#include "TestUtil.h"
#include "WindowTestUtil.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace apptest {

constexpr int kWait = 15000; // generous: a loaded CI machine under the sanitizers

// The instrument on its cable, its input sweeping slowly and quick to answer again after a
// restart, and the window that talks to it.
struct Bench : testutil::SimOnCable {
    WindowFixture fixture;
    // How much faster than the wall clock the instrument's physics runs (SimInstrumentOptions).
    double timeScale = 1.0;

    bool startInstrument(uint8_t variant = vq::kVariantAnalog, int fwYear = 2016, int fwMonth = 11, int fwDay = 11)
    {
        sim::SimInstrumentOptions o = options(variant, fwYear, fwMonth, fwDay);
        o.fixedInput.reset();
        o.model.restartSilenceMs = 300;
        o.timeScale = timeScale;
        return start(o);
    }

    TForm_Main &window(const QStringList &args = {QStringLiteral("VQ3580V_D")})
    {
        fixture.writeIni("[Language]\nGsSelectedLanguage=english\n");
        TForm_Main &w = fixture.create(args);
        // Quicker failure detection than the defaults; the cycle itself is unchanged.
        w.MB1->setMBMasterTimeOut(300);
        w.MB1->setMBMasterMaxTryNumber(2);
        return w;
    }

    bool openPort(TForm_Main &w)
    {
        QString error;
        const bool ok = testutil::openOnPanel(w.MB1, port(), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    static void closePort(TForm_Main &w)
    {
        auto *open = w.MB1->findChild<QToolButton *>(QStringLiteral("OpenButton"));
        ASSERT_NE(open, nullptr);
        open->click();
        ASSERT_TRUE(testutil::waitUntil([&] { return !w.MB1->MBPortOpen(); }, kWait));
    }
};

} // namespace apptest
