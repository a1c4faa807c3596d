#include "CalibrationRecord.h"

#include "CsvWriter.h"
#include "ExchangeBlock.h"
#include "FirmwareCheck.h"
#include "TypedNumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace calrecord {

namespace {

const vq::RangeInfo *range(int index) { return vq::rangeInfo(index); }

// What a technician types, and what is written by hand into the INI file, may use a point or a
// comma as its decimal separator, whatever the computer's language.
constexpr std::initializer_list<QStringView> kTypedSeparators = {u".", u","};

std::optional<Verdict> judge(double value, double expected, double span, double tolerancePercent)
{
    if (!std::isfinite(value) || !std::isfinite(expected) || !std::isfinite(span) || span == 0.0)
        return std::nullopt;
    // The verdict is taken on the figure as printed, so that the two never disagree at the edge.
    const double printed = errorText((value - expected) / std::fabs(span) * 100.0).toDouble();
    return Verdict{printed, std::fabs(printed) <= tolerancePercent};
}

QString resultWord(const std::optional<Verdict> &v) { return !v ? QStringLiteral("not checked") : v->pass ? QStringLiteral("pass") : QStringLiteral("fail"); }

// A record is a document for spreadsheets and archives: CRLF, as such CSV files have it.
constexpr csv::LineEnd kCsvLineEnd = csv::LineEnd::CrLf;

QString overallWord(Overall o)
{
    switch (o) {
    case Overall::Pass:
        return QStringLiteral("pass");
    case Overall::Fail:
        return QStringLiteral("fail");
    case Overall::NotVerified:
        break;
    }
    return QStringLiteral("not verified");
}

// Letters, digits and hyphens only: a variant name or a board identity never makes a path.
QString namePart(const QString &text)
{
    QString t = text;
    t.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    while (t.startsWith(QLatin1Char('-')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char('-')))
        t.chop(1);
    return t.isEmpty() ? QStringLiteral("VQ3580") : t;
}

} // namespace

// --- verification ---------------------------------------------------------------------------

double inputSpan(int index)
{
    const vq::RangeInfo *r = range(index);
    return r ? r->calibrationReference : 0.0;
}

QString inputUnit(int index)
{
    const vq::RangeInfo *r = range(index);
    return r && r->milliamps ? QStringLiteral("mA") : QStringLiteral("V");
}

QString rangeText(int index)
{
    const vq::RangeInfo *r = range(index);
    return r ? QString::fromLatin1(r->text.data(), qsizetype(r->text.size())) : QString();
}

QList<InputCheck> inputCheckRows()
{
    QList<InputCheck> rows;
    for (const vq::RangeInfo &r : vq::kRanges)
        rows.append({r.index, r.calibrationReference, std::nullopt, QString()});
    return rows;
}

OutputScale otherOutputScale(const OutputScale &configured)
{
    return configured.volts ? OutputScale{false, 4.0, 20.0} : OutputScale{true, 2.0, 10.0};
}

QList<OutputCheck> outputCheckRows(const OutputScale &configured)
{
    QList<OutputCheck> rows;
    for (const OutputScale &scale : {configured, otherOutputScale(configured)})
        for (const int percent : {0, 50, 100})
            rows.append({scale, percent, std::nullopt, QString()});
    return rows;
}

void followOutputScale(Record &record, const OutputScale &configured)
{
    record.outputScale = configured;
    for (const OutputCheck &c : record.outputChecks)
        if (c.meter)
            return;
    record.outputChecks = outputCheckRows(configured);
}

double outputExpected(const OutputScale &scale, int percent) { return scale.low + (scale.high - scale.low) * percent / 100.0; }

QString outputUnit(const OutputScale &scale) { return scale.volts ? QStringLiteral("V") : QStringLiteral("mA"); }

QString scaleText(const OutputScale &scale)
{
    return QStringLiteral("%1 ... %2 %3").arg(valueText(scale.low), valueText(scale.high), outputUnit(scale));
}

std::optional<Verdict> verdict(const InputCheck &check, double tolerancePercent)
{
    if (!check.reading)
        return std::nullopt;
    return judge(roundedReading(check.range, *check.reading), check.reference, inputSpan(check.range), tolerancePercent);
}

std::optional<Verdict> verdict(const OutputCheck &check, double tolerancePercent)
{
    if (!check.meter)
        return std::nullopt;
    const OutputScale &scale = check.scale;
    return judge(*check.meter, outputExpected(scale, check.percent), scale.high - scale.low, tolerancePercent);
}

namespace {
QList<std::optional<Verdict>> verdicts(const Record &r)
{
    QList<std::optional<Verdict>> v;
    if (r.kind == Kind::Input)
        for (const InputCheck &c : r.inputChecks)
            v.append(verdict(c, r.tolerancePercent));
    else
        for (const OutputCheck &c : r.outputChecks)
            v.append(verdict(c, r.tolerancePercent));
    return v;
}
} // namespace

Overall overall(const Record &record)
{
    bool any = false;
    for (const std::optional<Verdict> &v : verdicts(record)) {
        if (!v)
            continue;
        if (!v->pass)
            return Overall::Fail;
        any = true;
    }
    return any ? Overall::Pass : Overall::NotVerified;
}

int checkedRows(const Record &record)
{
    int n = 0;
    for (const std::optional<Verdict> &v : verdicts(record))
        n += v.has_value();
    return n;
}

int rowCount(const Record &r) { return r.kind == Kind::Input ? int(r.inputChecks.size()) : int(r.outputChecks.size()); }

// --- texts ----------------------------------------------------------------------------------

QString valueText(double value)
{
    if (!std::isfinite(value))
        return QString();
    char buffer[64];
    const float single = float(value);
    const std::to_chars_result r = double(single) == value
        ? std::to_chars(buffer, buffer + sizeof buffer, single, std::chars_format::fixed)
        : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9);
    QString text = r.ec == std::errc() ? QString::fromLatin1(buffer, r.ptr - buffer) : QString();
    if (text.isEmpty() || text.contains(QLatin1Char('e')))
        text = QString::number(value, 'f', 9).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
    return text == QStringLiteral("-0") ? QStringLiteral("0") : text;
}

int readingDecimals(int range)
{
    const double span = inputSpan(range);
    return span > 0.0 ? std::clamp(6 - int(std::ceil(std::log10(span))), 0, 7) : 6;
}

QString readingText(int range, double value)
{
    if (!std::isfinite(value))
        return QString();
    QString t = QString::number(value, 'f', readingDecimals(range));
    // A reading that rounds to zero has no sign.
    if (t.startsWith(QLatin1Char('-')) && t.toDouble() == 0.0)
        t.remove(0, 1);
    return t;
}

double roundedReading(int range, double value)
{
    return std::isfinite(value) ? readingText(range, value).toDouble() : value;
}

QString typedNumberText(const QString &typed)
{
    // An exponent is no way to print a reading: such a number is printed by its value.
    const std::optional<typednumber::Number> n = typednumber::read(typed, kTypedSeparators);
    return n && !n->exponent ? n->plain : QString();
}

QString referenceText(const InputCheck &check)
{
    return check.referenceText.isEmpty() ? valueText(check.reference) : check.referenceText;
}

QString meterText(const OutputCheck &check)
{
    if (!check.meter)
        return QString();
    return check.meterText.isEmpty() ? valueText(*check.meter) : check.meterText;
}

QString errorText(double errorPercent)
{
    QString t = QString::number(errorPercent, 'f', kErrorDecimals);
    if (t.toDouble() == 0.0)
        t = QString::number(0.0, 'f', kErrorDecimals);
    return t;
}

std::optional<double> parseNumber(const QString &text) { return typednumber::value(text, kTypedSeparators); }

QString dateText(const QDate &date) { return date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(); }

QString dateTimeText(const QDateTime &time)
{
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

QString workingTimeText(quint32 minutes)
{
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString captureName(int range, bool high)
{
    return QStringLiteral("InCal%1%2").arg(high ? QStringLiteral("High") : QStringLiteral("Low")).arg(range + 1);
}

QList<PwmEntry> pwmEntries(const calibration::OutputCalibrationValues &pwm)
{
    return {{QStringLiteral("OutCal4mA"), QStringLiteral("4 mA"), pwm.outCal4mA},
            {QStringLiteral("OutCal20mA"), QStringLiteral("20 mA"), pwm.outCal20mA},
            {QStringLiteral("OutCal2V"), QStringLiteral("2 V"), pwm.outCal2V},
            {QStringLiteral("OutCal10V"), QStringLiteral("10 V"), pwm.outCal10V}};
}

// --- CSV ------------------------------------------------------------------------------------

QByteArray csvText(const Record &r)
{
    const bool input = r.kind == Kind::Input;
    csv::Writer t(kCsvLineEnd);
    // Free text (typed by the technician or written in the INI file) is guarded against being
    // taken for a formula.
    const auto pair = [&](const char *name, const QString &value, csv::Text kind = csv::Text::Plain) {
        t.line({name, {value, kind}});
    };
    constexpr csv::Text typed = csv::Text::Typed;
    pair("record", QStringLiteral("VQ3580 calibration record"));
    pair("kind", input ? QStringLiteral("input") : QStringLiteral("output"));
    pair("laboratory", r.laboratoryName, typed);
    pair("laboratory_address", r.laboratoryAddress, typed);
    pair("serial_number", r.instrument.serial, typed);
    pair("variant", r.instrument.variant);
    pair("firmware", firmwarecheck::formatVersion(r.instrument.firmware));
    pair("board_id", QString::number(r.instrument.boardId));
    pair("calibration_date", dateText(r.instrument.calibrationDate));
    pair("working_minutes", QString::number(r.instrument.workingMinutes));
    pair("working_time", workingTimeText(r.instrument.workingMinutes));
    pair("stored", dateTimeText(r.stored));
    pair("technician", r.technician, typed);
    pair("reference_equipment", r.equipment, typed);
    pair("tolerance_percent_of_span", valueText(r.tolerancePercent));
    if (!input) {
        pair("output_unit", outputUnit(r.outputScale));
        pair("output_scale_low", valueText(r.outputScale.low));
        pair("output_scale_high", valueText(r.outputScale.high));
    }
    pair("result", overallWord(overall(r)));
    pair("checked", QStringLiteral("%1 of %2").arg(checkedRows(r)).arg(rowCount(r)));
    if (r.historyHead)
        pair("history_head", r.historyHead->text());

    t.endLine();
    if (input) {
        t.line({"constant", "range", "value"});
        for (int k = 0; k < calibration::kInputRangeCount; ++k)
            for (const bool high : {false, true})
                t.line({captureName(k, high), rangeText(k),
                        QString::number(high ? r.captures.high[size_t(k)] : r.captures.low[size_t(k)])});
    } else {
        t.line({"constant", "point", "value"});
        for (const PwmEntry &e : pwmEntries(r.pwm))
            t.line({e.name, e.point, QString::number(e.value)});
    }

    t.endLine();
    if (input) {
        t.line({"range", "reference", "unit", "reading", "error_percent_of_span", "result"});
        for (const InputCheck &c : r.inputChecks) {
            const std::optional<Verdict> v = verdict(c, r.tolerancePercent);
            t.line({rangeText(c.range), referenceText(c), inputUnit(c.range),
                    c.reading ? readingText(c.range, *c.reading) : QString(), v ? errorText(v->errorPercent) : QString(),
                    resultWord(v)});
        }
    } else {
        t.line({"output", "scale_low", "scale_high", "unit", "output_check_percent", "expected", "meter",
                "error_percent_of_span", "result"});
        for (const OutputCheck &c : r.outputChecks) {
            const std::optional<Verdict> v = verdict(c, r.tolerancePercent);
            t.line({c.scale.volts ? QStringLiteral("voltage") : QStringLiteral("current"), valueText(c.scale.low),
                    valueText(c.scale.high), outputUnit(c.scale), QString::number(c.percent),
                    valueText(outputExpected(c.scale, c.percent)), meterText(c),
                    v ? errorText(v->errorPercent) : QString(), resultWord(v)});
        }
    }
    return t.take();
}

// --- files ----------------------------------------------------------------------------------

QString baseName(const Record &r, int n)
{
    const QDate day = r.stored.isValid() ? r.stored.date() : QDate();
    QString name = QStringLiteral("%1_board-%2_%3_%4")
                       .arg(namePart(r.instrument.variant))
                       .arg(r.instrument.boardId)
                       .arg(day.isValid() ? dateText(day) : QStringLiteral("undated"))
                       .arg(r.kind == Kind::Input ? QStringLiteral("input") : QStringLiteral("output"));
    if (n >= 2)
        name += QStringLiteral("_%1").arg(n);
    return name;
}

NewFileSet createFileSet(const QString &folder, const Record &record, const QList<std::pair<QString, QByteArray>> &files,
                         const QStringList &later)
{
    NewFileSet out;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        out.status = safefile::Status::failure(
            QStringLiteral("The folder %1 is not there.").arg(QDir::toNativeSeparators(folder)));
        return out;
    }
    const QDir dir(folder);
    // A dangling link is a name taken too.
    auto taken = [](const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    // A day with more records than this is not a day of calibrations but a fault.
    constexpr int kMaxPerDay = 10000;
    for (int n = 1; n <= kMaxPerDay; ++n) {
        const QString base = dir.filePath(baseName(record, n));
        // A record's files always share their name.
        const bool free = std::none_of(later.begin(), later.end(), [&](const QString &ext) { return taken(base + ext); })
                          && std::none_of(files.begin(), files.end(), [&](const auto &f) { return taken(base + f.first); });
        if (!free)
            continue;
        QStringList written;
        bool exists = false;
        safefile::Status st;
        for (const auto &[ext, bytes] : files) {
            st = safefile::createNewFile(base + ext, bytes, &exists);
            if (!st)
                break;
            written << base + ext;
        }
        if (st) {
            out.base = base;
            return out;
        }
        for (const QString &path : written)
            QFile::remove(path);
        if (exists)
            continue; // taken meanwhile
        out.status = st;
        return out;
    }
    out.status = safefile::Status::failure(
        QStringLiteral("The folder %1 holds too many records of this day.").arg(QDir::toNativeSeparators(folder)));
    return out;
}

SavedFiles save(const QString &folder, const Record &record, const QByteArray &pdf, const QByteArray &csv)
{
    SavedFiles out;
    const NewFileSet set = createFileSet(folder, record, {{QStringLiteral(".pdf"), pdf}, {QStringLiteral(".csv"), csv}});
    out.status = set.status;
    if (set.status) {
        out.pdfPath = set.base + QStringLiteral(".pdf");
        out.csvPath = set.base + QStringLiteral(".csv");
    }
    return out;
}

} // namespace calrecord
