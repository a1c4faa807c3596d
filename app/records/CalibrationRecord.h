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
// (0.2 V ... 125 V, 20 mA), an output's span is its configured scale (OutputHigh - OutputLow).
// A row passes when the error as printed (four decimals) lies within the tolerance, ends
// included, so the printed figure and the verdict never disagree.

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

// The instrument as its replies describe it.
struct Instrument {
    QString variant;            // "VQ3580 V"
    quint32 firmware = 0;       // year x 10000 + month x 100 + day
    int boardId = 255;
    quint32 workingMinutes = 0; // when the store was acknowledged
    QDate calibrationDate;      // as reported after the store; invalid while none is reported

    bool operator==(const Instrument &) const = default;
};

// One input range checked again after the store: the reference applied and what the instrument
// read on that range; no reading means the range was not checked.
struct InputCheck {
    int range = 0;              // 0..6
    double reference = 0.0;     // V, or mA on the current range
    std::optional<double> reading;

    bool operator==(const InputCheck &) const = default;
};

// One point of the Output Check measured with a meter; no meter reading means left blank.
struct OutputCheck {
    int percent = 0;            // 0, 50, 100
    std::optional<double> meter;

    bool operator==(const OutputCheck &) const = default;
};

// The output scale the Output Check drives (the instrument's settings at the time).
struct OutputScale {
    bool volts = false;
    double low = 4.0;
    double high = 20.0;

    bool operator==(const OutputScale &) const = default;
};

// The outcome of one checked row.
struct Verdict {
    double errorPercent = 0.0;  // rounded to kErrorDecimals
    bool pass = false;
};

enum class Overall { NotVerified, Pass, Fail };

struct Record {
    Kind kind = Kind::Input;
    Instrument instrument;
    QDateTime stored;           // when the instrument acknowledged the store
    QString technician;
    QString equipment;          // reference equipment
    double tolerancePercent = kDefaultTolerancePercent;
    calibration::InputCalibrationValues captures; // Kind::Input
    calibration::OutputCalibrationValues pwm;     // Kind::Output
    QList<InputCheck> inputChecks;                // Kind::Input: the seven ranges in order
    OutputScale outputScale;                      // Kind::Output
    QList<OutputCheck> outputChecks;              // Kind::Output: 0, 50 and 100 %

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
// The three unchecked rows of the Output Check: 0, 50 and 100 %.
QList<OutputCheck> outputCheckRows();

double outputExpected(const OutputScale &scale, int percent);
QString outputUnit(const OutputScale &scale);

// Error and verdict of a row; none for a row not checked (or a span of zero, or a value that is
// not a number).
std::optional<Verdict> verdict(const InputCheck &check, double tolerancePercent);
std::optional<Verdict> verdict(const OutputCheck &check, const OutputScale &scale, double tolerancePercent);
// Pass when every checked row passes and at least one was checked; fail when any fails.
Overall overall(const Record &record);
// The number of rows checked.
int checkedRows(const Record &record);
// The number of rows of the record's kind, checked or not.
int rowCount(const Record &record);

// --- texts shared by the PDF and the CSV ----------------------------------------------------

// A measured or typed value: the shortest text that gives back the same single-precision value
// (what the instrument sends), e.g. "0.19998"; a typed value keeps up to nine significant digits.
QString valueText(double value);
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
// line, blocks separated by an empty line. Free text typed by the technician that a spreadsheet
// would take for a formula (starting with = + - @) is written with a leading apostrophe.
QByteArray csvText(const Record &record);

// --- files ----------------------------------------------------------------------------------

// The file name without its extension: variant, board identity, date of the store and kind,
// e.g. "VQ3580-V_board-255_2016-11-21_input"; the n-th record of that day (n >= 2) gets "_n".
QString baseName(const Record &record, int n = 1);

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
