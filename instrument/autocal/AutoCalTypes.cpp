#include "AutoCalTypes.h"

namespace autocal {

QString wiringText(InputWiring input)
{
    switch (input) {
    case InputWiring::Uin1:
        return QStringLiteral("Connect the calibrator's voltage output to IN+: terminal 9 (Uin1) and COM.");
    case InputWiring::Uin2:
        return QStringLiteral("Connect the calibrator's voltage output to IN+: terminal 10 (Uin2) and COM.");
    case InputWiring::Iin:
        return QStringLiteral("Connect the calibrator's current output to IN+: terminal 8 (Iin) and COM.");
    case InputWiring::None:
        break;
    }
    return {};
}

QString wiringText(OutputWiring output)
{
    switch (output) {
    case OutputWiring::Current:
        return QStringLiteral("Connect the meter's current input (mA) to the converter's current output terminals.");
    case OutputWiring::Voltage:
        return QStringLiteral("Connect the meter's voltage input (V) to the converter's voltage output terminals.");
    case OutputWiring::None:
        break;
    }
    return {};
}

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::Starting: return QStringLiteral("starting");
    case Phase::AsFound: return QStringLiteral("as found");
    case Phase::Input: return QStringLiteral("input calibration");
    case Phase::Output: return QStringLiteral("output calibration");
    case Phase::Verification: return QStringLiteral("verification");
    case Phase::Finished: return QStringLiteral("finished");
    }
    return {};
}

QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::StoredVerified: return QStringLiteral("stored and verified");
    case Outcome::StoredVerificationFailed: return QStringLiteral("stored, verification failed");
    case Outcome::StoredNotVerified: return QStringLiteral("stored, verification not done");
    case Outcome::AbortedNothingStored: return QStringLiteral("aborted, nothing stored");
    }
    return {};
}

} // namespace autocal
