#include "AutoCalRecord.h"
#include "RecordHistory.h"

#include "CsvWriter.h"
#include "FirmwareCheck.h"
#include "SettingsFile.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cmath>

namespace autocal {

namespace {

QList<calrecord::InputCheck> byRange(QList<calrecord::InputCheck> rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.range != b.range ? a.range < b.range : a.reference < b.reference;
    });
    return rows;
}

QString identityLine(const Equipment &e, const QString &role)
{
    QString line = QStringLiteral("%1: %2").arg(role, e.identity.text());
    if (e.due.isValid())
        line += QStringLiteral("; calibration due %1").arg(calrecord::dateText(e.due));
    return line;
}

calrecord::Instrument instrumentOf(const RunResult &result, const RecordContext &context)
{
    const vq::ReplyBlock &r = result.lastReply;
    calrecord::Instrument i;
    i.variant = settingsfile::variantName(r.uTypeOfInstrument);
    i.firmware = r.firmwareVersion();
    i.workingMinutes = r.WorkingMinutes;
    if (r.CalibrationYear != 0)
        i.calibrationDate = QDate(r.CalibrationYear, r.CalibrationMonth, r.CalibrationDay);
    i.serial = context.unitSerial;
    return i;
}

calrecord::AutomaticOutcome automaticOutcome(Outcome o)
{
    switch (o) {
    case Outcome::StoredVerified: return calrecord::AutomaticOutcome::StoredVerified;
    case Outcome::StoredVerificationFailed: return calrecord::AutomaticOutcome::StoredVerificationFailed;
    case Outcome::StoredNotVerified: return calrecord::AutomaticOutcome::StoredNotVerified;
    case Outcome::AbortedNothingStored: break;
    }
    return calrecord::AutomaticOutcome::AbortedNothingStored;
}

// The outcomes as the JSON names them (fixed English words, a file for programs).
const std::array<std::pair<calrecord::AutomaticOutcome, const char *>, 4> kOutcomeNames{{
    {calrecord::AutomaticOutcome::StoredVerified, "stored_verified"},
    {calrecord::AutomaticOutcome::StoredVerificationFailed, "stored_verification_failed"},
    {calrecord::AutomaticOutcome::StoredNotVerified, "stored_not_verified"},
    {calrecord::AutomaticOutcome::AbortedNothingStored, "aborted_nothing_stored"},
}};

calrecord::Record baseRecord(const RunResult &result, const RecordContext &context, double tolerancePercent)
{
    calrecord::Record rec;
    rec.laboratoryName = context.laboratoryName;
    rec.laboratoryAddress = context.laboratoryAddress;
    rec.instrument = instrumentOf(result, context);
    rec.technician = context.technician;
    rec.equipment = equipmentText(result);
    rec.tolerancePercent = tolerancePercent;
    calrecord::AutomaticRun run;
    for (const auto &[role, e] : {std::pair{calrecord::ReferenceInstrument::Role::Calibrator, &result.calibrator},
                                  std::pair{calrecord::ReferenceInstrument::Role::Meter, &result.meter}})
        run.equipment.append({role, e->identity.maker, e->identity.model, e->identity.serial, e->identity.firmware, e->due});
    run.outcome = automaticOutcome(result.outcome);
    run.reason = result.abortReason;
    rec.automatic = run;
    return rec;
}

QJsonValue optionalNumber(const std::optional<double> &v)
{
    return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue();
}

QJsonArray inputRowsJson(const QList<calrecord::InputCheck> &rows, double tolerancePercent)
{
    QJsonArray a;
    for (const calrecord::InputCheck &row : rows) {
        QJsonObject o{{QStringLiteral("range"), row.range},
                      {QStringLiteral("rangeText"), calrecord::rangeText(row.range)},
                      {QStringLiteral("unit"), calrecord::inputUnit(row.range)},
                      {QStringLiteral("reference"), row.reference},
                      {QStringLiteral("reading"), optionalNumber(row.reading)}};
        if (const auto v = calrecord::verdict(row, tolerancePercent)) {
            o[QStringLiteral("errorPercent")] = v->errorPercent;
            o[QStringLiteral("pass")] = v->pass;
        }
        a.append(o);
    }
    return a;
}

QJsonObject scaleJson(const calrecord::OutputScale &s)
{
    return {{QStringLiteral("volts"), s.volts}, {QStringLiteral("low"), s.low}, {QStringLiteral("high"), s.high}};
}

calrecord::OutputScale scaleFromJson(const QJsonObject &o)
{
    calrecord::OutputScale s;
    s.volts = o.value(QStringLiteral("volts")).toBool();
    s.low = o.value(QStringLiteral("low")).toDouble();
    s.high = o.value(QStringLiteral("high")).toDouble();
    return s;
}

QJsonArray outputRowsJson(const QList<calrecord::OutputCheck> &rows, double tolerancePercent)
{
    QJsonArray a;
    for (const calrecord::OutputCheck &row : rows) {
        QJsonObject o{{QStringLiteral("scale"), scaleJson(row.scale)},
                      {QStringLiteral("unit"), calrecord::outputUnit(row.scale)},
                      {QStringLiteral("percent"), row.percent},
                      {QStringLiteral("expected"), calrecord::outputExpected(row.scale, row.percent)},
                      {QStringLiteral("meter"), optionalNumber(row.meter)}};
        if (const auto v = calrecord::verdict(row, tolerancePercent)) {
            o[QStringLiteral("errorPercent")] = v->errorPercent;
            o[QStringLiteral("pass")] = v->pass;
        }
        a.append(o);
    }
    return a;
}

QList<calrecord::InputCheck> inputRowsFromJson(const QJsonArray &rows)
{
    QList<calrecord::InputCheck> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject c = v.toObject();
        calrecord::InputCheck row;
        row.range = c.value(QStringLiteral("range")).toInt();
        row.reference = c.value(QStringLiteral("reference")).toDouble();
        if (c.value(QStringLiteral("reading")).isDouble())
            row.reading = c.value(QStringLiteral("reading")).toDouble();
        out.append(row);
    }
    return out;
}

QList<calrecord::OutputCheck> outputRowsFromJson(const QJsonArray &rows)
{
    QList<calrecord::OutputCheck> out;
    for (const QJsonValue &v : rows) {
        const QJsonObject c = v.toObject();
        calrecord::OutputCheck row;
        row.scale = scaleFromJson(c.value(QStringLiteral("scale")).toObject());
        row.percent = c.value(QStringLiteral("percent")).toInt();
        if (c.value(QStringLiteral("meter")).isDouble())
            row.meter = c.value(QStringLiteral("meter")).toDouble();
        out.append(row);
    }
    return out;
}

QString overallText(calrecord::Overall o)
{
    switch (o) {
    case calrecord::Overall::Pass: return QStringLiteral("pass");
    case calrecord::Overall::Fail: return QStringLiteral("fail");
    case calrecord::Overall::NotVerified: break;
    }
    return QStringLiteral("not verified");
}

QJsonObject equipmentJson(const Equipment &e)
{
    return {{QStringLiteral("maker"), e.identity.maker},
            {QStringLiteral("model"), e.identity.model},
            {QStringLiteral("serial"), e.identity.serial},
            {QStringLiteral("firmware"), e.identity.firmware},
            {QStringLiteral("due"), e.due.isValid() ? QJsonValue(calrecord::dateText(e.due)) : QJsonValue()}};
}

} // namespace

QString equipmentText(const RunResult &result)
{
    return identityLine(result.calibrator, QStringLiteral("Calibrator")) + QLatin1Char('\n')
           + identityLine(result.meter, QStringLiteral("Meter"));
}

std::optional<calrecord::Record> inputRecord(const RunResult &result, const RecordContext &context,
                                             double tolerancePercent)
{
    if (!result.inputStored)
        return std::nullopt;
    calrecord::Record rec = baseRecord(result, context, tolerancePercent);
    rec.kind = calrecord::Kind::Input;
    rec.stored = result.inputStoredAt;
    rec.captures = result.captures;
    // Measured terminal by terminal; read range by range, each from 0 to 100 %.
    rec.inputChecks = byRange(result.inputAsLeft);
    rec.automatic->inputAsFound = byRange(result.inputAsFound);
    return rec;
}

std::optional<calrecord::Record> outputRecord(const RunResult &result, const RecordContext &context,
                                              double tolerancePercent)
{
    if (!result.outputStored)
        return std::nullopt;
    calrecord::Record rec = baseRecord(result, context, tolerancePercent);
    rec.kind = calrecord::Kind::Output;
    rec.stored = result.outputStoredAt;
    rec.pwm = result.pwm;
    rec.outputScale = result.outputScale;
    rec.outputChecks = result.outputAsLeft;
    rec.automatic->outputAsFound = result.outputAsFound;
    return rec;
}

QByteArray csvWithRun(const calrecord::Record &record, const RunResult &result)
{
    QByteArray text = calrecord::csvText(record);
    csv::Writer t(csv::LineEnd::CrLf);
    t.endLine();
    t.line({"equipment", "maker", "model", "serial", "firmware", "due"});
    for (const auto &[role, e] : {std::pair{"calibrator", &result.calibrator}, std::pair{"meter", &result.meter}})
        t.line({role, {e->identity.maker, csv::Text::Typed}, {e->identity.model, csv::Text::Typed},
                {e->identity.serial, csv::Text::Typed}, {e->identity.firmware, csv::Text::Typed},
                calrecord::dateText(e->due)});
    // How the run ended, as the PDF and the JSON say it: a spreadsheet of records tells a stored
    // but unverified unit from a verified one without the other files.
    t.endLine();
    t.line({"automatic_run", "reason"});
    t.line({outcomeName(result.outcome), {result.abortReason, csv::Text::Typed}});
    const bool input = record.kind == calrecord::Kind::Input;
    if (input && !result.inputAsFound.isEmpty()) {
        t.endLine();
        t.line({"as_found_range", "reference", "reading", "unit", "error_percent_of_span", "result"});
        for (const calrecord::InputCheck &row : byRange(result.inputAsFound)) {
            const auto v = calrecord::verdict(row, record.tolerancePercent);
            t.line({calrecord::rangeText(row.range), calrecord::valueText(row.reference),
                    row.reading ? calrecord::readingText(row.range, *row.reading) : QString(),
                    calrecord::inputUnit(row.range), v ? calrecord::errorText(v->errorPercent) : QString(),
                    v ? (v->pass ? "pass" : "fail") : "not checked"});
        }
    }
    if (!input && !result.outputAsFound.isEmpty()) {
        t.endLine();
        t.line({"as_found_output", "percent", "expected", "meter", "unit", "error_percent_of_span", "result"});
        for (const calrecord::OutputCheck &row : result.outputAsFound) {
            const auto v = calrecord::verdict(row, record.tolerancePercent);
            t.line({calrecord::scaleText(row.scale), QString::number(row.percent),
                    calrecord::valueText(calrecord::outputExpected(row.scale, row.percent)),
                    row.meter ? calrecord::valueText(*row.meter) : QString(), calrecord::outputUnit(row.scale),
                    v ? calrecord::errorText(v->errorPercent) : QString(),
                    v ? (v->pass ? "pass" : "fail") : "not checked"});
        }
    }
    return text + t.text();
}

QJsonObject runJson(const RunResult &result, const RecordContext &context, double tolerancePercent)
{
    QJsonObject o;
    o[QStringLiteral("outcome")] = outcomeName(result.outcome);
    o[QStringLiteral("abortReason")] = result.abortReason.isEmpty() ? QJsonValue() : QJsonValue(result.abortReason);
    o[QStringLiteral("unit")] = context.unitSerial;
    o[QStringLiteral("technician")] = context.technician;
    o[QStringLiteral("inputStored")] = result.inputStored;
    o[QStringLiteral("outputStored")] = result.outputStored;
    o[QStringLiteral("inputVerdict")] = overallText(result.inputVerdict);
    o[QStringLiteral("outputVerdict")] = overallText(result.outputVerdict);
    o[QStringLiteral("tolerancePercent")] = tolerancePercent;
    QJsonArray captures;
    for (int k = 0; k < calibration::kInputRangeCount; ++k)
        for (const bool high : {false, true})
            captures.append(QJsonObject{{QStringLiteral("name"), calrecord::captureName(k, high)},
                                        {QStringLiteral("value"), high ? result.captures.high[std::size_t(k)]
                                                                       : result.captures.low[std::size_t(k)]}});
    // Only what this run stored; the rest would be the wizards' initial values.
    o[QStringLiteral("captures")] = result.inputStored ? QJsonValue(captures) : QJsonValue();
    QJsonArray pwm;
    for (const calrecord::PwmEntry &e : calrecord::pwmEntries(result.pwm))
        pwm.append(QJsonObject{{QStringLiteral("name"), e.name}, {QStringLiteral("point"), e.point},
                               {QStringLiteral("value"), int(e.value)}});
    o[QStringLiteral("pwm")] = result.outputStored ? QJsonValue(pwm) : QJsonValue();
    o[QStringLiteral("inputAsFound")] = inputRowsJson(result.inputAsFound, tolerancePercent);
    o[QStringLiteral("inputAsLeft")] = inputRowsJson(result.inputAsLeft, tolerancePercent);
    o[QStringLiteral("outputAsFound")] = outputRowsJson(result.outputAsFound, tolerancePercent);
    o[QStringLiteral("outputAsLeft")] = outputRowsJson(result.outputAsLeft, tolerancePercent);
    o[QStringLiteral("outputScale")] = scaleJson(result.outputScale);
    o[QStringLiteral("equipment")] = QJsonObject{{QStringLiteral("calibrator"), equipmentJson(result.calibrator)},
                                                 {QStringLiteral("meter"), equipmentJson(result.meter)}};
    QJsonArray timings;
    for (const StepTiming &t : result.timings)
        timings.append(QJsonObject{{QStringLiteral("step"), t.step},
                                   {QStringLiteral("totalMs"), t.totalMs},
                                   {QStringLiteral("calibratorMs"), t.calibratorMs},
                                   {QStringLiteral("settleMs"), t.settleMs},
                                   {QStringLiteral("meterMs"), t.meterMs},
                                   {QStringLiteral("searchReads"), t.searchReads}});
    o[QStringLiteral("timings")] = timings;
    o[QStringLiteral("elapsedMs")] = result.elapsedMs;
    // The calibrator at the end: its standby confirmed, or why not and the level it may be at.
    const auto textOrNull = [](const QString &t) { return t.isEmpty() ? QJsonValue() : QJsonValue(t); };
    o[QStringLiteral("calibratorStandby")] = QJsonObject{
        {QStringLiteral("confirmedOff"), result.calibratorConfirmedOff},
        {QStringLiteral("problem"), textOrNull(result.calibratorStandbyProblem)},
        {QStringLiteral("lastLevel"), textOrNull(result.calibratorLastLevel)},
        {QStringLiteral("warning"), textOrNull(result.calibratorWarning)}};
    return o;
}

QJsonObject recordJson(const calrecord::Record &r)
{
    QJsonObject o;
    o[QStringLiteral("kind")] = r.kind == calrecord::Kind::Input ? QStringLiteral("input") : QStringLiteral("output");
    o[QStringLiteral("laboratoryName")] = r.laboratoryName;
    o[QStringLiteral("laboratoryAddress")] = r.laboratoryAddress;
    o[QStringLiteral("instrument")] =
        QJsonObject{{QStringLiteral("variant"), r.instrument.variant},
                    {QStringLiteral("firmware"), qint64(r.instrument.firmware)},
                    {QStringLiteral("boardId"), r.instrument.boardId},
                    {QStringLiteral("workingMinutes"), qint64(r.instrument.workingMinutes)},
                    {QStringLiteral("calibrationDate"), calrecord::dateText(r.instrument.calibrationDate)},
                    {QStringLiteral("serial"), r.instrument.serial}};
    o[QStringLiteral("stored")] = r.stored.toString(Qt::ISODateWithMs);
    o[QStringLiteral("technician")] = r.technician;
    o[QStringLiteral("equipment")] = r.equipment;
    o[QStringLiteral("tolerancePercent")] = r.tolerancePercent;
    QJsonArray low, high;
    for (int k = 0; k < calibration::kInputRangeCount; ++k) {
        low.append(r.captures.low[std::size_t(k)]);
        high.append(r.captures.high[std::size_t(k)]);
    }
    o[QStringLiteral("capturesLow")] = low;
    o[QStringLiteral("capturesHigh")] = high;
    o[QStringLiteral("pwm")] = QJsonArray{r.pwm.outCal4mA, r.pwm.outCal20mA, r.pwm.outCal2V, r.pwm.outCal10V};
    o[QStringLiteral("inputChecks")] = inputRowsJson(r.inputChecks, r.tolerancePercent);
    o[QStringLiteral("outputScale")] = scaleJson(r.outputScale);
    o[QStringLiteral("outputChecks")] = outputRowsJson(r.outputChecks, r.tolerancePercent);
    if (r.historyHead)
        o[QStringLiteral("historyHead")] = r.historyHead->text();
    if (r.automatic) {
        const calrecord::AutomaticRun &a = *r.automatic;
        QJsonArray equipment;
        for (const calrecord::ReferenceInstrument &e : a.equipment)
            equipment.append(QJsonObject{
                {QStringLiteral("role"), e.role == calrecord::ReferenceInstrument::Role::Calibrator ? QStringLiteral("calibrator")
                                                                                                    : QStringLiteral("meter")},
                {QStringLiteral("maker"), e.maker},
                {QStringLiteral("model"), e.model},
                {QStringLiteral("serial"), e.serial},
                {QStringLiteral("firmware"), e.firmware},
                {QStringLiteral("due"), e.due.isValid() ? QJsonValue(calrecord::dateText(e.due)) : QJsonValue()}});
        QString outcome;
        for (const auto &[value, name] : kOutcomeNames)
            if (value == a.outcome)
                outcome = QLatin1String(name);
        o[QStringLiteral("automatic")] =
            QJsonObject{{QStringLiteral("equipment"), equipment},
                        {QStringLiteral("inputAsFound"), inputRowsJson(a.inputAsFound, r.tolerancePercent)},
                        {QStringLiteral("outputAsFound"), outputRowsJson(a.outputAsFound, r.tolerancePercent)},
                        {QStringLiteral("outcome"), outcome},
                        {QStringLiteral("reason"), a.reason}};
    }
    return o;
}

std::optional<calrecord::Record> recordFromJson(const QJsonObject &o)
{
    const QString kind = o.value(QStringLiteral("kind")).toString();
    if (kind != QLatin1String("input") && kind != QLatin1String("output"))
        return std::nullopt;
    calrecord::Record r;
    r.kind = kind == QLatin1String("input") ? calrecord::Kind::Input : calrecord::Kind::Output;
    r.laboratoryName = o.value(QStringLiteral("laboratoryName")).toString();
    r.laboratoryAddress = o.value(QStringLiteral("laboratoryAddress")).toString();
    const QJsonObject i = o.value(QStringLiteral("instrument")).toObject();
    r.instrument.variant = i.value(QStringLiteral("variant")).toString();
    r.instrument.firmware = quint32(i.value(QStringLiteral("firmware")).toInteger());
    r.instrument.boardId = i.value(QStringLiteral("boardId")).toInt(255);
    r.instrument.workingMinutes = quint32(i.value(QStringLiteral("workingMinutes")).toInteger());
    r.instrument.calibrationDate = QDate::fromString(i.value(QStringLiteral("calibrationDate")).toString(), Qt::ISODate);
    r.instrument.serial = i.value(QStringLiteral("serial")).toString();
    r.stored = QDateTime::fromString(o.value(QStringLiteral("stored")).toString(), Qt::ISODateWithMs);
    r.technician = o.value(QStringLiteral("technician")).toString();
    r.equipment = o.value(QStringLiteral("equipment")).toString();
    r.tolerancePercent = o.value(QStringLiteral("tolerancePercent")).toDouble(calrecord::kDefaultTolerancePercent);
    const QJsonArray low = o.value(QStringLiteral("capturesLow")).toArray();
    const QJsonArray high = o.value(QStringLiteral("capturesHigh")).toArray();
    for (int k = 0; k < calibration::kInputRangeCount; ++k) {
        r.captures.low[std::size_t(k)] = low.at(k).toInt();
        r.captures.high[std::size_t(k)] = high.at(k).toInt();
    }
    const QJsonArray pwm = o.value(QStringLiteral("pwm")).toArray();
    if (pwm.size() == 4) {
        r.pwm.outCal4mA = quint16(pwm.at(0).toInt());
        r.pwm.outCal20mA = quint16(pwm.at(1).toInt());
        r.pwm.outCal2V = quint16(pwm.at(2).toInt());
        r.pwm.outCal10V = quint16(pwm.at(3).toInt());
    }
    r.inputChecks = inputRowsFromJson(o.value(QStringLiteral("inputChecks")).toArray());
    r.outputScale = scaleFromJson(o.value(QStringLiteral("outputScale")).toObject());
    r.outputChecks = outputRowsFromJson(o.value(QStringLiteral("outputChecks")).toArray());
    // "SEQ:HASH"; the PDF drawn from the JSON carries the same head.
    if (const QString head = o.value(QStringLiteral("historyHead")).toString(); !head.isEmpty()) {
        const qsizetype colon = head.indexOf(QLatin1Char(':'));
        bool ok = false;
        const qint64 seq = head.left(colon).toLongLong(&ok);
        if (colon > 0 && ok && head.size() - colon - 1 == 64)
            r.historyHead = calrecord::HistoryHead{seq, head.mid(colon + 1)};
    }
    // A record written before runs kept their own block has none: it draws as a record by hand.
    if (o.value(QStringLiteral("automatic")).isObject()) {
        const QJsonObject a = o.value(QStringLiteral("automatic")).toObject();
        calrecord::AutomaticRun run;
        for (const QJsonValue &v : a.value(QStringLiteral("equipment")).toArray()) {
            const QJsonObject e = v.toObject();
            calrecord::ReferenceInstrument ref;
            ref.role = e.value(QStringLiteral("role")).toString() == QLatin1String("meter")
                           ? calrecord::ReferenceInstrument::Role::Meter
                           : calrecord::ReferenceInstrument::Role::Calibrator;
            ref.maker = e.value(QStringLiteral("maker")).toString();
            ref.model = e.value(QStringLiteral("model")).toString();
            ref.serial = e.value(QStringLiteral("serial")).toString();
            ref.firmware = e.value(QStringLiteral("firmware")).toString();
            ref.due = QDate::fromString(e.value(QStringLiteral("due")).toString(), Qt::ISODate);
            run.equipment.append(ref);
        }
        run.inputAsFound = inputRowsFromJson(a.value(QStringLiteral("inputAsFound")).toArray());
        run.outputAsFound = outputRowsFromJson(a.value(QStringLiteral("outputAsFound")).toArray());
        // An outcome this program does not know claims nothing good.
        run.outcome = calrecord::AutomaticOutcome::StoredNotVerified;
        for (const auto &[value, name] : kOutcomeNames)
            if (a.value(QStringLiteral("outcome")).toString() == QLatin1String(name))
                run.outcome = value;
        run.reason = a.value(QStringLiteral("reason")).toString();
        r.automatic = run;
    }
    return r;
}

history::Entry historyEntry(const calrecord::Record &record, const RunResult &result, const RecordContext &context)
{
    const bool input = record.kind == calrecord::Kind::Input;
    history::Entry e = history::newEntry(input ? history::Kind::InputCalibration : history::Kind::OutputCalibration,
                                         record.stored.isValid() ? record.stored.toUTC()
                                                                 : QDateTime::currentDateTimeUtc());
    e.unit.serial = context.unitSerial;
    e.unit.variant = record.instrument.variant;
    e.unit.firmware = record.instrument.firmware;
    e.technician = context.technician;
    e.comment = QStringLiteral("unattended calibration");
    e.calibration.workingMinutes = record.instrument.workingMinutes;
    e.calibration.instrumentDate = record.instrument.calibrationDate;
    if (input) {
        for (int k = 0; k < calibration::kInputRangeCount; ++k)
            for (const bool high : {false, true})
                e.calibration.captures.append({calrecord::captureName(k, high), calrecord::rangeText(k),
                                               high ? record.captures.high[std::size_t(k)]
                                                    : record.captures.low[std::size_t(k)]});
        e.calibration.asFound = calrecord::historyTable(byRange(result.inputAsFound), record.tolerancePercent);
        e.calibration.asLeft = calrecord::historyTable(record.inputChecks, record.tolerancePercent);
    } else {
        for (const calrecord::PwmEntry &p : calrecord::pwmEntries(record.pwm))
            e.calibration.pwm.append({p.name, p.point, p.value});
        e.calibration.asFound = calrecord::historyTable(result.outputAsFound, record.tolerancePercent);
        e.calibration.asLeft = calrecord::historyTable(record.outputChecks, record.tolerancePercent);
    }
    if (result.inputAsFound.isEmpty() && input)
        e.calibration.asFound.verdict = history::Verdict::None;
    if (result.outputAsFound.isEmpty() && !input)
        e.calibration.asFound.verdict = history::Verdict::None;
    for (const Equipment *q : {&result.calibrator, &result.meter})
        e.calibration.equipment.append({q->identity.text(), q->due});
    if (record.historyHead)
        e.calibration.anchor = history::Anchor{record.historyHead->seq, record.historyHead->hash};
    return e;
}

} // namespace autocal
