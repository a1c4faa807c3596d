#pragma once

// A calibration record: what a quality system keeps of one stored calibration. Which instrument
// (variant, firmware, board identity, working time, the calibration date it reports after the
// store), what was stored (the fourteen input captures or the four output PWM values), when, by
// whom with which reference equipment, and the "as left" verification done afterwards.
//
// Plain code: the record's content, the verification arithmetic, the CSV text, the file names
// and the writing of a record's files. The PDF is drawn in RecordPdf.h from the same texts, so
// both files carry the same numbers.
//
// Verification arithmetic. The error of a reading is given in % of the span of what is checked:
// an input range's span is its calibrated span, from the offset point to the full-scale reference
// (0.2 V ... 125 V, 20 mA), an output's span is the scale the Output Check ran on (OutputHigh -
// OutputLow): the scale configured in the instrument for its configured output, the calibration
// points (4 ... 20 mA, 2 ... 10 V) for the other one. A row passes when the error as printed
// (four decimals) lies within the tolerance, ends included, so the printed figure and the
// verdict never disagree; it is worked out from the figures as printed, the instrument's reading
// at its printed resolution and a typed value as typed.

#include "InputCalibrationWizard.h"
#include "OutputCalibrationWizard.h"
#include "SafeFile.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace calrecord {

enum class Kind { Input, Output };

inline constexpr double kDefaultTolerancePercent = 0.1;
// Decimals of an error in % of span, as printed; the verdict is taken on the printed figure.
inline constexpr int kErrorDecimals = 4;

// The instrument as its replies describe it, and its serial number as typed or scanned.
struct Instrument {
    QString variant;            // "VQ3580 V"
    quint32 firmware = 0;       // year x 10000 + month x 100 + day
    int boardId = 255;
    quint32 workingMinutes = 0; // when the store was acknowledged
    QDate calibrationDate;      // as reported after the store; invalid while none is reported
    QString serial;             // the unit's serial number from its label; "" while not entered

    bool operator==(const Instrument &) const = default;
};

// One input range checked again after the store: the reference applied and what the instrument
// read on that range; no reading means the range was not checked.
struct InputCheck {
    int range = 0;              // 0..6
    double reference = 0.0;     // V, or mA on the current range
    std::optional<double> reading;
    QString referenceText;      // the reference as typed; "" for the nominal one

    bool operator==(const InputCheck &) const = default;
};

// An output type with the scale the Output Check drives on it.
struct OutputScale {
    bool volts = false;
    double low = 4.0;
    double high = 20.0;

    bool operator==(const OutputScale &) const = default;
};

// One point of the Output Check measured with a meter; no meter reading means left blank.
struct OutputCheck {
    OutputScale scale;          // the output and the scale the instrument ran on for this point
    int percent = 0;            // 0, 50, 100
    std::optional<double> meter;
    QString meterText;          // the meter reading as typed

    bool operator==(const OutputCheck &) const = default;
};

// The outcome of one checked row.
struct Verdict {
    double errorPercent = 0.0;  // rounded to kErrorDecimals
    bool pass = false;
};

enum class Overall { NotVerified, Pass, Fail };

// One reference instrument of an unattended run, as its identity query named it, with the
// calibration due date the technician gave for it in the bench settings.
struct ReferenceInstrument {
    enum class Role { Calibrator, Meter };
    Role role = Role::Calibrator;
    QString maker, model, serial, firmware;
    QDate due;                  // invalid while none was given

    bool operator==(const ReferenceInstrument &) const = default;
};

// How an unattended run ended (the same four outcomes as its exit codes).
enum class AutomaticOutcome { StoredVerified, StoredVerificationFailed, StoredNotVerified, AbortedNothingStored };

// What an unattended run adds to the record: the bench that did the work, the unit as it came
// in (read on the same points as the verification as left, before anything was adjusted) and
// how the run ended. A record made by hand has none of it and draws as it always did.
struct AutomaticRun {
    QList<ReferenceInstrument> equipment;
    QList<InputCheck> inputAsFound;   // Kind::Input; empty when the unit was not read first
    QList<OutputCheck> outputAsFound; // Kind::Output; likewise
    AutomaticOutcome outcome = AutomaticOutcome::StoredVerified;
    QString reason;             // why the run stopped early, in the words of whatever stopped it

    bool operator==(const AutomaticRun &) const = default;
};

// The head of the calibration history when the record was written: its last row and that row's
// hash. Printed on every file of the record (CSV: a line history_head,SEQ:HASH; JSON: a member
// "historyHead"; PDF: on the page and in its XMP metadata), so that an auditor holding the record
// can tell whether the history still holds what it held then (vq3580-cli history
// --verify-document FILE). A record written while no history could be read has none.
struct HistoryHead {
    qint64 seq = 0;
    QString hash;               // SHA-256, 64 lower-case hex digits

    QString text() const { return QStringLiteral("%1:%2").arg(seq).arg(hash); }
    bool operator==(const HistoryHead &) const = default;
};

struct Record {
    Kind kind = Kind::Input;
    QString laboratoryName;     // who hands the record out, from the INI file
    QString laboratoryAddress;  // its lines separated by '\n'
    Instrument instrument;
    QDateTime stored;           // when the instrument acknowledged the store
    QString technician;
    QString equipment;          // reference equipment
    double tolerancePercent = kDefaultTolerancePercent;
    calibration::InputCalibrationValues captures; // Kind::Input
    calibration::OutputCalibrationValues pwm;     // Kind::Output
    QList<InputCheck> inputChecks;                // Kind::Input: the seven ranges in order
    OutputScale outputScale;                      // Kind::Output: as configured in the instrument
    QList<OutputCheck> outputChecks;              // Kind::Output: 0, 50 and 100 % of each output
    std::optional<AutomaticRun> automatic;        // only a record of an unattended run has it
    std::optional<HistoryHead> historyHead;       // set when the files are written

    bool operator==(const Record &) const = default;
};

// --- verification ---------------------------------------------------------------------------

// The calibrated span of an input range (its full-scale reference), V or mA; 0 outside 0..6.
double inputSpan(int range);
// The unit of an input range: "V" or "mA".
QString inputUnit(int range);
// An input range as the instrument's range table names it ("-10 V ... +10 V"); "" outside 0..6.
QString rangeText(int range);
// The seven unchecked rows, each with its range's reference.
QList<InputCheck> inputCheckRows();

// The output the instrument is not configured for, on its two calibration points: 2 ... 10 V
// beside a current output, 4 ... 20 mA beside a voltage output.
OutputScale otherOutputScale(const OutputScale &configured);
// The six unchecked rows of the Output Check: 0, 50 and 100 % of the configured output, then of
// the other one (its calibration points and their middle).
QList<OutputCheck> outputCheckRows(const OutputScale &configured);
// The record takes the configured output scale the instrument reports. Rows not measured yet
// follow it; a row measured keeps the scale it was measured on, so while any row holds a meter
// reading the rows stay as they are.
void followOutputScale(Record &record, const OutputScale &configured);

double outputExpected(const OutputScale &scale, int percent);
QString outputUnit(const OutputScale &scale);
// "0 ... 22 mA"
QString scaleText(const OutputScale &scale);

// Error and verdict of a row; none for a row not checked (or a span of zero, or a value that is
// not a number).
std::optional<Verdict> verdict(const InputCheck &check, double tolerancePercent);
std::optional<Verdict> verdict(const OutputCheck &check, double tolerancePercent);
// Pass when every checked row passes and at least one was checked; fail when any fails.
Overall overall(const Record &record);
// The number of rows checked.
int checkedRows(const Record &record);
// The number of rows of the record's kind, checked or not.
int rowCount(const Record &record);

// --- texts shared by the PDF and the CSV ----------------------------------------------------

// A value of the tool's own (a nominal reference, an expected output, a scale end): the shortest
// text that gives back the same single-precision value, e.g. "0.2"; up to nine significant
// digits for a value no single-precision number holds exactly.
QString valueText(double value);
// The instrument's reading on an input range as the record prints it: to about a millionth of
// the range's span (6 decimals of a volt on the 0.2 V and 0.5 V ranges, 5 on 2.5 V and 10 V,
// 4 on 50 V and 20 mA, 3 on 125 V), the digits the error's 0.0001 % of span needs and no more
// than a single-precision reading carries. Rounded to that, the value verdicts are taken on.
int readingDecimals(int range);
QString readingText(int range, double value);
double roundedReading(int range, double value);
// A number typed by the technician as the record keeps it: the typed digits with a point ("11,0000"
// gives "11.0000", "+4.00" gives "4.00"); "" when the text is no plain decimal number.
QString typedNumberText(const QString &typed);
// A row's reference and meter reading as printed: as typed, else the value's own text.
QString referenceText(const InputCheck &check);
QString meterText(const OutputCheck &check);
QString errorText(double errorPercent);          // "-0.0123"
// A number typed by the technician or edited by hand in a file: a point or a comma as the
// decimal separator, blanks around it ignored; none when it is no finite number.
std::optional<double> parseNumber(const QString &text);
QString dateText(const QDate &date);             // "2016-11-21", "" when invalid
QString dateTimeText(const QDateTime &time);     // "2016-11-21 14:05:33"
QString workingTimeText(quint32 minutes);        // "1234 h 05 min"
// The name of an input capture: "InCalLow1" .. "InCalHigh7".
QString captureName(int range, bool high);
// The four PWM values with their names: "OutCal4mA" ...
struct PwmEntry {
    QString name;
    QString point;  // "4 mA"
    quint16 value;
};
QList<PwmEntry> pwmEntries(const calibration::OutputCalibrationValues &pwm);

// --- CSV ------------------------------------------------------------------------------------

// The record as CSV (comma separated, numbers with a point, UTF-8, CRLF line ends): a block of
// name,value lines, then the stored values and the verification table, each with its header
// line, blocks separated by an empty line. Free text (typed by the technician or written in the
// INI file) that a spreadsheet would take for a formula (starting with = + - @) is written with a
// leading apostrophe; a laboratory address keeps its lines inside one quoted field.
QByteArray csvText(const Record &record);

// --- files ----------------------------------------------------------------------------------

// The file name without its extension: variant, board identity, date of the store and kind,
// e.g. "VQ3580-V_board-255_2016-11-21_input"; the n-th record of that day (n >= 2) gets "_n".
QString baseName(const Record &record, int n = 1);

// A record's set of files, each created new under the first base name (n = 1, 2, ...) where none
// of the set's names is taken, also not one that appears while the set is written: an earlier
// record is never replaced. files pairs extensions (".csv") with their bytes; later names the
// extensions the caller writes itself afterwards (a PDF drawn from a file of the set), which must
// be free too. The folder must exist. A set that cannot be written whole is removed again.
struct NewFileSet {
    safefile::Status status;
    QString base; // the path without extension; "" on failure
};
NewFileSet createFileSet(const QString &folder, const Record &record, const QList<std::pair<QString, QByteArray>> &files,
                         const QStringList &later = {});

// A file of a record as it was written: where, and its bytes (for the history's SHA-256).
struct WrittenFile {
    QString path;
    QByteArray bytes;

    bool operator==(const WrittenFile &) const = default;
};

struct SavedFiles {
    safefile::Status status;
    QString pdfPath;
    QString csvPath;
};

// Writes the record's PDF and CSV into folder under the first base name whose two files do not
// exist yet. An earlier record is never replaced, also not one that appears while this one is
// written. The folder must exist (a vanished stick or share is an error, not a folder quietly
// made on the local disk). On failure nothing of this record is left behind.
SavedFiles save(const QString &folder, const Record &record, const QByteArray &pdf, const QByteArray &csv);

} // namespace calrecord
