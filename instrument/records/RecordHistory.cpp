#include "RecordHistory.h"

namespace calrecord {

namespace {

history::Verdict historyVerdict(Overall o)
{
    switch (o) {
    case Overall::Pass: return history::Verdict::Pass;
    case Overall::Fail: return history::Verdict::Fail;
    case Overall::NotVerified: break;
    }
    return history::Verdict::NotVerified;
}

template <typename Check>
void fill(history::CheckRow &c, const Check &row, double tolerancePercent)
{
    if (const auto v = verdict(row, tolerancePercent)) {
        c.errorPercent = v->errorPercent;
        c.pass = v->pass;
    }
}

} // namespace

history::CheckTable historyTable(const QList<InputCheck> &rows, double tolerancePercent)
{
    history::CheckTable t;
    t.tolerancePercent = tolerancePercent;
    for (const InputCheck &row : rows) {
        history::CheckRow c;
        c.point = rangeText(row.range);
        c.unit = inputUnit(row.range);
        c.reference = row.reference;
        c.reading = row.reading;
        fill(c, row, tolerancePercent);
        t.rows.append(c);
    }
    Record r;
    r.kind = Kind::Input;
    r.tolerancePercent = tolerancePercent;
    r.inputChecks = rows;
    t.verdict = historyVerdict(overall(r));
    return t;
}

history::CheckTable historyTable(const QList<OutputCheck> &rows, double tolerancePercent)
{
    history::CheckTable t;
    t.tolerancePercent = tolerancePercent;
    for (const OutputCheck &row : rows) {
        history::CheckRow c;
        // "4 ... 20 mA 50 %": the scale first, so that a unit's rows sort by output.
        c.point = QStringLiteral("%1 %2 %").arg(scaleText(row.scale)).arg(row.percent);
        c.unit = outputUnit(row.scale);
        c.reference = outputExpected(row.scale, row.percent);
        c.reading = row.meter;
        fill(c, row, tolerancePercent);
        t.rows.append(c);
    }
    Record r;
    r.kind = Kind::Output;
    r.tolerancePercent = tolerancePercent;
    r.outputChecks = rows;
    t.verdict = historyVerdict(overall(r));
    return t;
}

history::CheckTable historyTable(const Record &record)
{
    return record.kind == Kind::Input ? historyTable(record.inputChecks, record.tolerancePercent)
                                      : historyTable(record.outputChecks, record.tolerancePercent);
}

} // namespace calrecord
