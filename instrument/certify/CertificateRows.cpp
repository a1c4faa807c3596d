#include "CertificateRows.h"

#include "CalibrationRecord.h"
#include "ReferenceControl.h"

#include <cmath>

namespace certify {

using namespace certificate;

namespace {

// An error or a tolerance in % of the group's span, whichever unit the row states it in.
std::optional<double> percentOfSpan(const Figure &figure, const ResultGroup &group)
{
    if (!figure.stated() || !std::isfinite(figure.value))
        return std::nullopt;
    if (figure.unit == FigureUnit::PercentOfSpan)
        return figure.value;
    if (group.span.stated() && group.span.value != 0.0)
        return figure.value / group.span.value * 100.0;
    return std::nullopt;
}

std::optional<double> valueOf(const Figure &figure)
{
    return figure.stated() && std::isfinite(figure.value) ? std::optional<double>(figure.value) : std::nullopt;
}

bool hasPart(const PhaseResults &phase, Part part)
{
    for (const ResultTable &t : phase.tables)
        if (partOf(t.kind) == part && !t.groups.isEmpty())
            return true;
    return false;
}

QDateTime rowTime(const Certificate &c, const QDateTime &stored)
{
    // When the unit took its values; a calibration without adjustment, when it ended.
    for (const QDateTime &t : {stored, c.finished, c.written})
        if (t.isValid())
            return t.toUTC();
    return QDateTime::currentDateTimeUtc();
}

} // namespace

Part partOf(TableKind kind)
{
    return kind == TableKind::InputVoltage || kind == TableKind::InputCurrent ? Part::Input : Part::Output;
}

history::CheckTable checkTable(const PhaseResults &phase, Part part)
{
    history::CheckTable t;
    bool toleranceFound = false;
    int measured = 0;
    bool failed = false;
    for (const ResultTable &table : phase.tables) {
        if (partOf(table.kind) != part)
            continue;
        for (const ResultGroup &g : table.groups)
            for (const ResultRow &r : g.rows) {
                history::CheckRow row;
                // "-0.2 V ... +0.2 V -50 %": the range first, so that a unit's rows sort by range.
                row.point = g.name + QLatin1Char(' ') + r.point;
                row.unit = unitSymbol(figureUnit(g.quantity));
                // Input rows state the level applied; the outputs the value they were driven to.
                row.reference = r.reference.stated() ? valueOf(r.reference) : valueOf(r.applied);
                if (r.measured()) {
                    row.reading = valueOf(r.reading);
                    row.errorPercent = percentOfSpan(r.error, g);
                    row.pass = !r.outOfTolerance();
                    ++measured;
                    failed = failed || r.outOfTolerance();
                    if (!toleranceFound)
                        if (const std::optional<double> tol = percentOfSpan(r.tolerance, g)) {
                            t.tolerancePercent = *tol;
                            toleranceFound = true;
                        }
                }
                t.rows.append(row);
            }
    }
    t.verdict = measured == 0 ? history::Verdict::NotVerified : failed ? history::Verdict::Fail : history::Verdict::Pass;
    return t;
}

quint32 firmwareNumber(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('V'), Qt::CaseInsensitive))
        t.remove(0, 1);
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    return d.isValid() ? quint32(d.year() * 10000 + d.month() * 100 + d.day()) : 0;
}

history::Unit unitOf(const Certificate &c)
{
    history::Unit u;
    u.serial = c.item.serial.trimmed();
    u.variant = c.item.variant;
    u.firmware = firmwareNumber(c.item.firmware);
    bool ok = false;
    const int board = c.item.boardId.trimmed().toInt(&ok);
    u.boardId = ok ? board : -1;
    return u;
}

QList<history::Entry> calibrationRows(const Certificate &c, const RunDetails &details)
{
    QList<history::Entry> rows;
    for (const Part part : {Part::Input, Part::Output}) {
        const bool input = part == Part::Input;
        const bool stored = input ? c.storedInput.has_value() : c.storedOutput.has_value();
        if (!stored && !hasPart(c.asFound, part) && !hasPart(c.asLeft, part))
            continue;
        history::Entry e = history::newEntry(input ? history::Kind::InputCalibration : history::Kind::OutputCalibration,
                                             rowTime(c, stored ? (input ? c.inputStoredAt : c.outputStoredAt) : QDateTime()));
        e.unit = unitOf(c);
        e.technician = c.performedBy.simplified();
        e.comment = details.comment.isEmpty() ? QStringLiteral("certificate %1").arg(c.number) : details.comment;
        history::Calibration &cal = e.calibration;
        cal.workingMinutes = details.workingMinutes;
        cal.instrumentDate = details.instrumentDate;
        if (input && c.storedInput)
            for (int k = 0; k < calibration::kInputRangeCount; ++k)
                for (const bool high : {false, true})
                    cal.captures.append({calrecord::captureName(k, high), calrecord::rangeText(k),
                                         high ? c.storedInput->high[std::size_t(k)] : c.storedInput->low[std::size_t(k)]});
        if (!input && c.storedOutput)
            for (const calrecord::PwmEntry &p : calrecord::pwmEntries(*c.storedOutput))
                cal.pwm.append({p.name, p.point, p.value});
        const bool foundAny = hasPart(c.asFound, part);
        cal.asFound = checkTable(c.asFound, part);
        // Not adjusted: left as it was found.
        cal.asLeft = hasPart(c.asLeft, part) ? checkTable(c.asLeft, part) : cal.asFound;
        if (!foundAny)
            cal.asFound.verdict = history::Verdict::None;
        for (const Reference &r : c.references)
            cal.equipment.append({metrology::identityText(r.identity, language::Language::English), r.due});
        cal.files = input ? details.inputFiles : details.outputFiles;
        if (!cal.files.isEmpty())
            cal.anchor = details.recordsAnchor;
        cal.certificate = c.number;
        rows.append(e);
    }
    return rows;
}

bool sameCalibration(const history::Entry &a, const history::Entry &b)
{
    if (a.kind != b.kind || !(a.unit == b.unit) || a.technician != b.technician || a.time != b.time)
        return false;
    history::Calibration x = a.calibration, y = b.calibration;
    for (history::Calibration *c : {&x, &y}) {
        c->files.clear();
        c->anchor.reset();
    }
    return x == y;
}

} // namespace certify
