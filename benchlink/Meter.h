#pragma once

// A DC voltage and current meter driven through its profile. A reading counts only when the
// meter's error queue is empty right after it; an overload or an answer that is not a number is
// a failure with the meter's words. A reading may carry a unit ("4.00012 mA", "2.0000 mV",
// "10.0001 VDC"): it is scaled by its multiplier and must be the quantity asked for (V for a
// voltage, A for a current; scpi::parseReading has the rules); any other unit is refused with the
// meter's answer quoted, never dropped.

#include "BenchInstrument.h"

namespace bench {

class Meter : public BenchInstrument
{
    Q_OBJECT
public:
    // The profile must be a meter's (InstrumentProfile::locate checks that).
    explicit Meter(const InstrumentProfile &profile, QObject *parent = nullptr);

    // done.value in volts / amperes. The first reading after a change between voltage and
    // current waits the profile's settling time first.
    void readVoltage(Done done);
    void readCurrent(Done done);

private:
    void read(const QString &key, Done done);

    QString lastKey_;
};

} // namespace bench
