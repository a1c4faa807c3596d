#pragma once

// A calibration certificate as a document: everything one certificate states, for one unit and
// one service (its input and its output together), in the language it is issued in.
//
// What it holds follows ISO/IEC 17025:2017 7.8.2.1 (title, laboratory, place, unique number on
// every page and a clear end, customer, method, item, dates of receipt, calibration and issue,
// "the results relate only to the item calibrated", deviations, who authorized it), 7.8.4.1
// (uncertainty, conditions, traceability, results before and after adjustment) and 7.8.6 (the
// decision rule and the specification a statement of conformity refers to).
//
// The model is the document's content, not its wording: every sentence is made from it by the
// certificate's texts (CertificateTexts.h) in its language. Every figure is carried as the text
// it is stated with (Figure): the digits the instrument that gave it resolves, trailing zeros
// kept, so that the PDF, the CSV and the JSON print the same figures and no renderer ever
// formats a number of its own. Time stamps keep their offset from UTC.
//
// How a run's results come in (see CertificateBuild.h): for each point of the verification plan
// (metrology::PlanPoint) the run hands over either its evaluated row (metrology::RowResult) with
// the figures as the instruments gave them (MeasuredFigures), or the point's omission; the
// builder files the row into its phase, table and group. The run's reference checks
// (metrology::ReferenceCheck) and ambient readings come in through Reference::fromCheck() and
// AmbientReading.

#include "DecisionRule.h"
#include "InputCalibrationWizard.h"
#include "Language.h"
#include "OutputCalibrationWizard.h"
#include "Quantity.h"
#include "ReferenceControl.h"
#include "Tolerance.h"
#include "UncertaintyBudget.h"
#include "VerificationPlan.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace certificate {

// --- figures --------------------------------------------------------------------------------

enum class FigureUnit { None, Volt, Milliampere, PercentOfSpan, Celsius, PercentRh };
// The unit as printed beside a figure: "V", "mA", "%", "°C", "%RH"; "" for None.
QString unitSymbol(FigureUnit unit);
// The unit's name in files for programs: "V", "mA", "%span", "degC", "%RH", "".
QString unitKey(FigureUnit unit);
std::optional<FigureUnit> unitFromKey(const QString &key);
FigureUnit figureUnit(metrology::Unit unit);
FigureUnit figureUnit(metrology::Quantity quantity);

// A figure as the certificate states it. An empty text is a figure not stated (a reading never
// taken): it prints as nothing and is no zero.
struct Figure {
    double value = 0.0;
    QString text;
    FigureUnit unit = FigureUnit::None;

    bool stated() const { return !text.isEmpty(); }
    // "0.100000 V", "31.2 °C", "0.0395 %"; "" when not stated.
    QString withUnit() const;
    bool operator==(const Figure &) const = default;
};

// A value written with a number of decimals (to nearest, no "-0"); not stated when the value is
// no number.
Figure statedFigure(double value, int decimals, FigureUnit unit);
// A value written to one digit of its instrument (1e-6: six decimals; 0.5: one; 1: none).
Figure figureToDigit(double value, double digit, FigureUnit unit);
// A stated metrology figure (an error, an expanded uncertainty) in its unit.
Figure figureOf(const metrology::Stated &stated, FigureUnit unit);
// A figure that is exact as given (a nominal point, a specification's tolerance): its shortest
// text ("0.1", "0.225").
Figure exactFigure(double value, FigureUnit unit);

// --- results --------------------------------------------------------------------------------

// One component of a row's uncertainty budget, as metrology evaluated it (in the quantity's unit).
struct BudgetComponent {
    metrology::ComponentKind kind = metrology::ComponentKind::Reference;
    QString detail;
    double value = 0.0;
    metrology::Quantity quantity = metrology::Quantity::Voltage;
    metrology::Distribution distribution = metrology::Distribution::Rectangular;
    double divisor = 1.0;
    double sensitivity = 1.0;

    double standardUncertainty() const { return value / divisor; }
    double contribution() const;
    bool operator==(const BudgetComponent &) const = default;
};

struct Budget {
    metrology::Quantity quantity = metrology::Quantity::Voltage;
    QList<BudgetComponent> components;
    double coverageFactor = metrology::UncertaintyBudget::kCoverageFactor;

    double combined() const;
    double expanded() const { return coverageFactor * combined(); }
    bool operator==(const Budget &) const = default;
};
Budget budgetOf(const metrology::UncertaintyBudget &budget);

// One row of a results table: a point measured, or a point of the plan left out with its reason.
struct ResultRow {
    QString point;        // the point on its range or scale, without words: "-50 %", "4 mA", "25 %"
    Figure applied;       // the calibrator's level as it was applied (input and end-to-end rows)
    Figure reference;     // what the unit should read (input: the level applied) or give (outputs,
                          // end to end: the value the output is driven to, the expected output)
    Figure reading;       // the converter's reading (input), the meter's reading (outputs, end to end)
    Figure error;         // reading - reference, in the row's unit (% of span or V / mA)
    Figure expandedUncertainty; // U, k = 2, in the row's unit; not stated without a budget
    Figure tolerance;     // ± in the row's unit
    QString tur;          // "12:1"; "-" without an uncertainty
    double turValue = 0.0; // infinite without an uncertainty
    bool turBelowMinimum = false;
    metrology::Verdict verdict = metrology::Verdict::Fail;
    Figure converterTemperature; // °C, as the converter reported it at the reading
    Budget budget;
    metrology::Omission omission = metrology::Omission::None;
    Figure omissionLimit; // the limit the point lies beyond, where the reason names one

    bool measured() const { return omission == metrology::Omission::None; }
    // Beyond the tolerance: fail, and fail* under the guarded rule.
    bool outOfTolerance() const;
    bool operator==(const ResultRow &) const = default;
};

// The rows of one input range or one output scale.
struct ResultGroup {
    QString name;  // the range or scale in the unit of its values: "-0.2 V ... +0.2 V", "4 ... 20 mA",
                   // end to end "4 ... 20 mA -> 0 ... 10 V"
    metrology::Quantity quantity = metrology::Quantity::Voltage; // of the values the rows compare
    Figure span;   // the span errors in % refer to (an input range's calibrated span)
    QList<ResultRow> rows;

    bool operator==(const ResultGroup &) const = default;
};

enum class TableKind { InputVoltage, InputCurrent, ConfiguredOutput, OtherOutput, EndToEnd };
// "input-voltage", "input-current", "configured-output", "other-output", "end-to-end".
QString tableKey(TableKind kind);
std::optional<TableKind> tableFromKey(const QString &key);

struct ResultTable {
    TableKind kind = TableKind::InputVoltage;
    QList<ResultGroup> groups;

    int measuredRows() const;
    bool operator==(const ResultTable &) const = default;
};

// The results of one phase, as found or as left, tables in the plan's order.
struct PhaseResults {
    QList<ResultTable> tables;

    bool empty() const;
    int measuredRows() const;
    int outOfToleranceRows() const;
    bool operator==(const PhaseResults &) const = default;
};

// --- the rest of the document ---------------------------------------------------------------

struct Party {
    QString name;
    QString address; // lines separated by '\n'
    bool operator==(const Party &) const = default;
};

struct Item {
    QString variant;  // "VQ3580 V"
    QString serial;   // from the unit's label
    QString firmware; // as the unit reports it, "V2016-11-11"
    QString boardId;  // "255"
    bool operator==(const Item &) const = default;
};

enum class Service { CalibrationOnly, AdjustAndCalibrate };
// "calibration-only", "adjust-and-calibrate"
QString serviceKey(Service service);

// A reference instrument used: its identity as it answered, what the laboratory's register holds
// for it and what the check found (metrology::checkReference).
struct Reference {
    metrology::ReferenceRole role = metrology::ReferenceRole::Calibrator;
    metrology::InstrumentIdentity identity;  // as the instrument answered
    metrology::InstrumentIdentity expected;  // the register's; no serial: the register holds none
    QString certificate;                     // the number of its calibration certificate
    QDate due;                               // its calibration due date
    QDate checkedOn;
    QList<metrology::ReferenceFinding> findings;
    QString reason;                          // typed, for using it past its due date
    int daysToDue = 0;

    static Reference fromCheck(const metrology::ReferenceCheck &check);
    metrology::ReferenceCheck check() const;
    bool identityChecked() const { return !findings.contains(metrology::ReferenceFinding::IdentityNotChecked); }
    bool dueSoon() const { return findings.contains(metrology::ReferenceFinding::DueSoon); }
    bool usedPastDue() const { return findings.contains(metrology::ReferenceFinding::ExpiredByDeviation); }
    bool operator==(const Reference &) const = default;
};

// Ambient conditions as read at the start or the end, as typed (digits kept).
struct AmbientReading {
    Figure temperature; // °C
    Figure humidity;    // %RH
    bool operator==(const AmbientReading &) const = default;
};
AmbientReading ambientReading(const metrology::EnvironmentReading &reading);
// What the technician typed ("23.0C,45%", "23,0 °C; 45 %RH"), checked as metrology's
// parseEnvironment() checks it, with the digits as typed ("23.0", not "23"). nullopt with
// *error saying what is wrong.
std::optional<AmbientReading> ambientFromTyped(const QString &typed, QString *error = nullptr);

struct AmbientLimits {
    double minimumCelsius = 18.0;
    double maximumCelsius = 28.0;
    double humidityBelowPercent = 70.0;
    bool refuse = true;

    static AmbientLimits from(const metrology::EnvironmentLimits &limits);
    metrology::EnvironmentLimits metrology() const;
    bool operator==(const AmbientLimits &) const = default;
};

// Who approved the certificate and when: a second person, not the one who performed the work.
struct Approval {
    QString by;
    QDateTime at;
    bool operator==(const Approval &) const = default;
};

// The calibration history's chain head when the document was written: its last row and hash.
struct ChainHead {
    qint64 row = 0;
    QString hash;
    bool operator==(const ChainHead &) const = default;
};

struct Certificate {
    QString number;                       // unique; the history keeps the series gapless
    language::Language language = language::Language::English;

    Party laboratory;
    Party customer;
    Item item;
    QString place;                        // where the calibration was performed
    QDate received;                       // the item's receipt
    QDateTime started, finished;          // the calibration's first and last reading
    QDate issued;                         // set by approve()

    QString procedure, procedureRevision; // the method
    QString program = QStringLiteral("VQ3580V_D V") + toolVersionDate(); // the program and its version

    Service service = Service::AdjustAndCalibrate;
    bool adjusted = false;                // the unit's calibration values were changed

    QList<Reference> references;
    AmbientLimits ambientLimits;
    std::optional<AmbientReading> ambientStart, ambientEnd;

    metrology::DecisionRule rule = metrology::DecisionRule::Simple;
    metrology::ToleranceSource toleranceSource = metrology::ToleranceSource::AccuracyClass;
    QString customerTolerance;            // the customer's specification as ordered, when it is theirs
    double minimumTur = metrology::kDefaultMinimumTur;

    PhaseResults asFound;
    PhaseResults asLeft;                  // empty when the unit was not adjusted
    // The values stored in the unit when it was adjusted, with when the unit acknowledged them.
    std::optional<calibration::InputCalibrationValues> storedInput;
    std::optional<calibration::OutputCalibrationValues> storedOutput;
    QDateTime inputStoredAt, outputStoredAt;

    QStringList remarks;                  // further deviations, additions or exclusions, as typed

    QString performedBy;
    std::optional<Approval> approval;

    QDateTime written;                    // when this document was written
    std::optional<ChainHead> chainHead;   // the history's head at that moment

    bool draft() const { return !approval.has_value(); }
    bool operator==(const Certificate &) const = default;
};

// What keeps a certificate from being issued (approved), in plain words; empty when nothing
// does. A draft may be written with any of it missing.
QStringList missingForIssue(const Certificate &certificate);

// Approves: by a second person (not who performed it, compared without regard to case or
// blanks), the certificate complete (missingForIssue). The issue date becomes the approval's
// date. False with *error saying why; the certificate is then unchanged.
bool approve(Certificate &certificate, const QString &by, const QDateTime &at, QString *error = nullptr);

// The deviations from the method the certificate states (17025 7.8.2.1 n), in its language:
// reference instruments used past their due date with the typed reason, ambient conditions
// outside their limits, points of the plan not measured, then the remarks as typed.
QStringList deviations(const Certificate &certificate);

} // namespace certificate
