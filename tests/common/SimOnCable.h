#pragma once

// A simulated instrument on one end of a virtual cable, for tests that talk to it from the other
// end as the tool does (tests that include this link the sim library).

#include "SimInstrument.h"
#include "VirtualCable.h"

#include <gtest/gtest.h>

#include <memory>

namespace testutil {

struct SimOnCable {
    VirtualCable cable;
    std::unique_ptr<sim::SimInstrument> instrument;
    QStringList events; // what the instrument logged: commands carried out, restarts

    // The variant and firmware date to simulate; the input is held at 12 mA (inside the factory
    // scale, so no range error comes and goes) unless a test wants the sweep.
    static sim::SimInstrumentOptions options(uint8_t variant = vq::kVariantAnalog, int fwYear = 2016, int fwMonth = 11,
                                             int fwDay = 11)
    {
        sim::SimInstrumentOptions o;
        o.model.variant = variant;
        o.model.firmwareYear = uint16_t(fwYear);
        o.model.firmwareMonth = uint8_t(fwMonth);
        o.model.firmwareDay = uint8_t(fwDay);
        o.fixedInput = 12.0;
        return o;
    }

    // Starts the instrument on end B, opening the cable first.
    bool start(const sim::SimInstrumentOptions &o = options())
    {
        if (!cable.isOpen() && !cable.open())
            return false;
        instrument = std::make_unique<sim::SimInstrument>(o);
        QObject::connect(instrument.get(), &sim::SimInstrument::event, [this](const QString &e) { events << e; });
        QString error;
        const bool ok = instrument->start(cable.path(VirtualCable::B), &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }

    // The tool's end.
    QString port() const { return cable.path(VirtualCable::A); }
    const sim::InstrumentSettings &settings() const { return instrument->model()->activeCalibration().settings; }
};

} // namespace testutil
