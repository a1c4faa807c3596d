#pragma once

// The main window against a simulated instrument on a virtual serial cable: the instrument on one
// end, the window's MB1 opening the other end on its panel as a user does.

#include "SimInstrument.h"
#include "TestUtil.h"
#include "VirtualCable.h"
#include "WindowTestUtil.h"

#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace apptest {

constexpr int kWait = 15000; // generous: a loaded CI machine under the sanitizers

struct Bench {
    VirtualCable cable;
    std::unique_ptr<sim::SimInstrument> instrument;
    QStringList events;
    WindowFixture fixture;

    bool startInstrument(uint8_t variant = vq::kVariantAnalog, int fwYear = 2016, int fwMonth = 11, int fwDay = 11)
    {
        if (!cable.isOpen() && !cable.open())
            return false;
        sim::SimInstrumentOptions options;
        options.model.variant = variant;
        options.model.firmwareYear = uint16_t(fwYear);
        options.model.firmwareMonth = uint8_t(fwMonth);
        options.model.firmwareDay = uint8_t(fwDay);
        options.model.restartSilenceMs = 300;
        instrument = std::make_unique<sim::SimInstrument>(options);
        QObject::connect(instrument.get(), &sim::SimInstrument::event, [this](const QString &e) { events << e; });
        QString error;
        const bool ok = instrument->start(cable.path(VirtualCable::B), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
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
        const bool ok = sim::openPortOnPanel(w.MB1, cable.path(VirtualCable::A), &error);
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
