#pragma once

// A realistic certificate, built the way a calibration run fills one: the verification plan of a
// VQ3580 V (4 ... 20 mA in, 0 ... 10 V out, high voltage not allowed) as found and as left, each
// point evaluated by the metrology library with a budget from the shipped typical reference
// figures, the figures stated with the digits of the instruments that gave them. As found the unit
// has drifted: some points pass only conditionally, some fail (the guarded rule gives all four
// verdicts), one has a ratio below 4:1. The calibrator is due within 30 days, the meter is past its
// due date and used with a reason, and its identity is not in the register.

#include "CalibrationRecord.h"
#include "CertificateBuild.h"
#include "ExchangeBlock.h"
#include "ReferenceAccuracy.h"
#include "VerificationPlan.h"

#include <QTimeZone>

#include <cmath>
#include <set>

namespace certtest {

using namespace certificate;
using namespace metrology;

inline QDateTime at(int day, int hour, int minute, int second, int offsetMinutes = 60)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), QTimeZone(offsetMinutes * 60));
}

inline ReferenceAccuracy typical(const char *text, Quantity q, Direction d)
{
    return ReferenceAccuracy::parse(QString::fromLatin1(text), q, d).value();
}

// The calibrator's setting digit: a microvolt up to its 3.3 V range, then ten, then a hundred; ten
// nanoamperes.
inline double calibratorDigit(Quantity q, double level)
{
    if (q == Quantity::Current)
        return 1e-5;
    const double a = std::fabs(level);
    return a <= 3.3 ? 1e-6 : a <= 33.0 ? 1e-5 : 1e-4;
}

// The error the unit shows at a point, in the point's own unit, by phase: as found drifted, as
// left within a fraction of its tolerance. Each row's error differs, so that every reading text
// is its own.
struct Drift {
    Phase phase;
    int index = 0;

    // A share of the tolerance.
    double share()
    {
        ++index;
        const double wobble = std::sin(index * 1.7) * 0.35;
        if (phase == Phase::AsLeft)
            return 0.08 + wobble * 0.5;
        return 0.55 + wobble;
    }
};

struct Fixture {
    Certificate cert;
    // How many rows each verdict got, as found.
    int verdicts[4] = {0, 0, 0, 0};
};

inline PlanOptions planOptions(Phase phase)
{
    PlanOptions o;
    o.variant = vq::kVariantAnalog;
    o.phase = phase;
    o.inputScale = Scale{Quantity::Current, 4.0, 20.0};
    o.outputScale = Scale{Quantity::Voltage, 0.0, 10.0};
    o.allowHighVoltage = false;
    o.storedOutputKnown = phase == Phase::AsLeft;
    o.calibratorVoltage = typical(kTypicalCalibratorDcv, Quantity::Voltage, Direction::Source);
    o.calibratorCurrent = typical(kTypicalCalibratorDci, Quantity::Current, Direction::Source);
    o.meterVoltage = typical(kTypicalMeterDcv, Quantity::Voltage, Direction::Measure);
    o.meterCurrent = typical(kTypicalMeterDci, Quantity::Current, Direction::Measure);
    return o;
}

// Fills one phase. Forced verdicts as found at chosen points show every case on paper.
inline void fillPhase(PhaseResults &phase, Phase which, DecisionRule rule, int *verdicts)
{
    const PlanOptions o = planOptions(which);
    Drift drift{which};
    int measured = 0;
    double temperature = which == Phase::AsFound ? 30.6 : 31.8;
    for (const PlanPoint &p : verificationPlan(o)) {
        if (!p.measured()) {
            addOmitted(phase, p);
            continue;
        }
        ++measured;
        RowInput in;
        in.point = pointLabel(p, language::Language::English);
        in.rule = rule;
        const bool isInput = p.kind == PointKind::Input;
        const Quantity q = p.expectedQuantity();
        in.quantity = q;
        in.reference = p.expected;
        in.unit = Unit::PercentOfSpan;
        std::optional<Tolerance> tol;
        if (isInput) {
            tol = inputTolerance(o.variant, p.range);
            in.span = vq::kRanges[std::size_t(p.range)].calibrationReference;
        } else if (p.kind == PointKind::EndToEnd) {
            tol = endToEndTolerance(o.variant, p.input, p.output);
            in.span = p.output.span();
        } else {
            tol = outputTolerance(o.variant, p.output);
            in.span = p.output.span();
        }
        in.tolerance = tol.value();
        double share = drift.share();
        // Chosen points as found: beyond the tolerance, just beyond, just within.
        if (which == Phase::AsFound && isInput && p.range == 0 && p.percent == 100.0)
            share = 1.9;
        if (which == Phase::AsFound && isInput && p.range == 2 && p.percent == 90.0)
            share = 1.004;
        if (which == Phase::AsFound && p.kind == PointKind::ConfiguredOutput && p.percent == 90.0)
            share = -0.97;
        const double error = share * in.tolerance.absolute();
        in.observed = p.expected + error;

        // The budget: the reference at the value, the readings' scatter, the resolutions.
        in.budget = UncertaintyBudget(q);
        double readingDigit = 0.0;
        Figure reading;
        if (isInput) {
            in.budget.add(referenceComponent(p.applied == Quantity::Voltage ? *o.calibratorVoltage : *o.calibratorCurrent, p.level).value());
            readingDigit = std::pow(10.0, -calrecord::readingDecimals(p.range));
            reading = converterReading(p.range, in.observed);
            in.observed = reading.value;
            // A noisy point on the smallest range: a ratio below the minimum.
            const double s = p.range == 0 && p.percent == -50.0 ? 9e-5 : readingDigit * 1.2;
            in.budget.add(repeatabilityComponent(q, s, 10).value());
            in.budget.add(resolutionComponent(ComponentKind::UnitResolution, q, readingDigit));
        } else {
            const ReferenceAccuracy &meter = q == Quantity::Voltage ? *o.meterVoltage : *o.meterCurrent;
            const double digit = meter.digit(p.expected).value();
            in.budget.add(referenceComponent(meter, p.expected).value());
            reading = figureToDigit(in.observed, digit, figureUnit(q));
            in.observed = reading.value;
            in.budget.add(repeatabilityComponent(q, digit * 3.0, 10).value());
            in.budget.add(resolutionComponent(ComponentKind::UnitResolution, q, outputStep(q)));
            in.budget.add(resolutionComponent(ComponentKind::MeterResolution, q, digit));
            if (p.kind == PointKind::ConfiguredOutput || p.kind == PointKind::OtherOutput)
                in.budget.add(searchResidualComponent(q, digit * 2.0));
        }
        const RowResult result = evaluateRow(in);
        if (verdicts && which == Phase::AsFound)
            ++verdicts[int(result.verdict)];

        MeasuredFigures f;
        if (isInput || p.kind == PointKind::EndToEnd)
            f.applied = figureToDigit(p.level, calibratorDigit(p.applied, p.level), figureUnit(p.applied));
        if (!isInput) {
            const ReferenceAccuracy &meter = q == Quantity::Voltage ? *o.meterVoltage : *o.meterCurrent;
            f.reference = figureToDigit(p.expected, meter.digit(p.expected).value(), figureUnit(q));
        }
        f.reading = reading;
        temperature += 0.05;
        f.converterTemperature = converterTemperature(measured == 7 ? 32.0 : temperature);
        addMeasured(phase, p, result, f);
    }
}

inline Fixture realisticCertificate(language::Language language = language::Language::English)
{
    Fixture fx;
    Certificate &c = fx.cert;
    c.number = QStringLiteral("CAL-2026-0042");
    c.language = language;
    c.laboratory = {QStringLiteral("Kalibráló Labor Kft."), QStringLiteral("Fő utca 1.\n1117 Budapest\nHungary")};
    c.customer = {QStringLiteral("Dunai Erőmű Zrt."), QStringLiteral("Erőmű út 3.\n2400 Dunaújváros\nHungary")};
    c.item = {QStringLiteral("VQ3580 V"), QStringLiteral("VQ-16110042"), QStringLiteral("V2016-11-11"), QStringLiteral("255")};
    c.place = QStringLiteral("Kalibráló Labor Kft., Budapest, laboratory room 2");
    c.received = QDate(2026, 12, 14);
    c.started = at(18, 9, 12, 40);
    c.finished = at(18, 10, 41, 5);
    c.procedure = QStringLiteral("KL-EP-3580 Calibration of VQ3580 isolating converters");
    c.procedureRevision = QStringLiteral("4");
    c.program = QStringLiteral("VQ3580V_D V2016-11-11");
    c.service = Service::AdjustAndCalibrate;
    c.adjusted = true;

    RegisterEntry calibratorEntry{{QStringLiteral("VQ-SIM"), QStringLiteral("Simulated Calibrator SC-5500"), QStringLiteral("C-4711")},
                                  QStringLiteral("MKEH-2026/1187"), QDate(2027, 1, 5)};
    c.references << Reference::fromCheck(checkReference(ReferenceRole::Calibrator, calibratorEntry, calibratorEntry.expected,
                                                        QDate(2026, 12, 18)));
    RegisterEntry meterEntry{{}, QStringLiteral("DKD-K-0815/2025"), QDate(2026, 12, 10)};
    c.references << Reference::fromCheck(checkReference(
        ReferenceRole::Meter, meterEntry, {QStringLiteral("VQ-SIM"), QStringLiteral("Simulated Meter SM-6500"), QStringLiteral("M-123456")},
        QDate(2026, 12, 18), QStringLiteral("recalibration delayed by the supplier; checked against the laboratory's second meter on 2026-12-17")));

    c.ambientStart = AmbientReading{statedFigure(23.1, 1, FigureUnit::Celsius), statedFigure(45, 0, FigureUnit::PercentRh)};
    c.ambientEnd = AmbientReading{statedFigure(23.0, 1, FigureUnit::Celsius), statedFigure(46, 0, FigureUnit::PercentRh)};

    c.rule = DecisionRule::Guarded;
    fillPhase(c.asFound, Phase::AsFound, c.rule, fx.verdicts);
    fillPhase(c.asLeft, Phase::AsLeft, c.rule, nullptr);

    calibration::InputCalibrationValues captures;
    captures.low = {-2851, -1314, -1281, 3663, -5761, -1254, -701};
    captures.high = {5564874, 6960991, 6982996, 7011999, 6991379, 4358596, 5568867};
    c.storedInput = captures;
    c.storedOutput = calibration::OutputCalibrationValues{11917, 59571, 12483, 62400};
    c.inputStoredAt = at(18, 9, 58, 12);
    c.outputStoredAt = at(18, 10, 20, 31);

    c.performedBy = QStringLiteral("Kovács Péter");
    c.written = at(18, 10, 44, 0);
    c.chainHead = ChainHead{1234, QStringLiteral("9f2c4e1d0b7a6358e2f1c0d9b8a7f6e5d4c3b2a1908f7e6d5c4b3a29180f7e6d")};
    return fx;
}

// Every stated figure text of the results, for checks that each is printed as stated.
inline QStringList readingTexts(const PhaseResults &phase)
{
    QStringList list;
    for (const ResultTable &t : phase.tables)
        for (const ResultGroup &g : t.groups)
            for (const ResultRow &r : g.rows)
                if (r.measured())
                    list << r.reading.withUnit();
    return list;
}

} // namespace certtest
