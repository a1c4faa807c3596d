#include "AutoCalTypes.h"

namespace autocal {

namespace {

QString pick(language::Language language, const char *english, const char *magyar)
{
    return QString::fromUtf8(language == language::Language::Magyar ? magyar : english);
}

} // namespace

QString wiringText(InputWiring input, language::Language l)
{
    switch (input) {
    case InputWiring::Uin1:
        return pick(l, "Connect the calibrator's voltage output to IN+: terminal 9 (Uin1) and COM.",
                    "Kösse a kalibrátor feszültségkimenetét az IN+: 9-es kapocs (Uin1) és a COM közé.");
    case InputWiring::Uin2:
        return pick(l, "Connect the calibrator's voltage output to IN+: terminal 10 (Uin2) and COM.",
                    "Kösse a kalibrátor feszültségkimenetét az IN+: 10-es kapocs (Uin2) és a COM közé.");
    case InputWiring::Iin:
        return pick(l, "Connect the calibrator's current output to IN+: terminal 8 (Iin) and COM.",
                    "Kösse a kalibrátor áramkimenetét az IN+: 8-as kapocs (Iin) és a COM közé.");
    case InputWiring::None:
        break;
    }
    return {};
}

QString wiringText(OutputWiring output, language::Language l)
{
    switch (output) {
    case OutputWiring::Current:
        return pick(l, "Connect the meter's current input (mA) to the converter's current output terminals.",
                    "Kösse a mérőműszer áram bemenetét (mA) a készülék áramkimenetének kapcsaira.");
    case OutputWiring::Voltage:
        return pick(l, "Connect the meter's voltage input (V) to the converter's voltage output terminals.",
                    "Kösse a mérőműszer feszültség bemenetét (V) a készülék feszültségkimenetének kapcsaira.");
    case OutputWiring::None:
        break;
    }
    return {};
}

QString inputStepTitle(const calibration::InputCalibrationStep &step, language::Language l)
{
    if (l == language::Language::Magyar)
        return calibration::inputCalibrationTitle(step);
    const vq::RangeInfo *range = vq::rangeInfo(step.range);
    if (!range)
        return calibration::inputCalibrationTitle(step);
    // The terminal, and "k/n" where the terminal has more than one range (as the wizard counts).
    const QString terminal = range->input == vq::InputTerminal::Uin1   ? QStringLiteral("Uin1")
                             : range->input == vq::InputTerminal::Uin2 ? QStringLiteral("Uin2")
                                                                       : QStringLiteral("Iin");
    int of = 0, position = 0;
    for (const vq::RangeInfo &r : vq::kRanges) {
        if (r.input != range->input)
            continue;
        ++of;
        if (r.index == range->index)
            position = of;
    }
    QString title = of > 1 ? QStringLiteral("%1 %2/%3").arg(terminal, QString::number(position), QString::number(of)) : terminal;
    if (!step.high)
        return title + QStringLiteral(" offset calibration");
    // The reference as the wizard writes it, with a decimal point.
    return title + QStringLiteral(" full-scale calibration: ") + QString::fromUtf8(step.reference).replace(QLatin1Char(','), QLatin1Char('.'));
}

QString phaseName(Phase phase, language::Language l)
{
    switch (phase) {
    case Phase::Starting: return pick(l, "starting", "indítás");
    case Phase::AsFound: return pick(l, "as found", "beérkezéskori állapot");
    case Phase::Input: return pick(l, "input calibration", "bemeneti kalibráció");
    case Phase::Output: return pick(l, "output calibration", "kimeneti kalibráció");
    case Phase::Verification: return pick(l, "verification", "ellenőrzés");
    case Phase::Finished: return pick(l, "finished", "befejezve");
    }
    return {};
}

QString outcomeName(Outcome outcome, language::Language l)
{
    switch (outcome) {
    case Outcome::StoredVerified: return pick(l, "stored and verified", "tárolva és ellenőrizve");
    case Outcome::StoredVerificationFailed:
        return pick(l, "stored, verification failed", "tárolva, az ellenőrzés nem felelt meg");
    case Outcome::StoredNotVerified: return pick(l, "stored, verification not done", "tárolva, az ellenőrzés elmaradt");
    case Outcome::AbortedNothingStored: return pick(l, "aborted, nothing stored", "megszakítva, semmi sem lett tárolva");
    }
    return {};
}

} // namespace autocal
