#pragma once

// A DC voltage and current meter driven through its profile. A reading counts only when the
// meter's error queue is empty right after it; an overload or an answer that is not a number is
// a failure with the meter's words.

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
