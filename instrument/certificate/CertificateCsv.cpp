#include "CertificateCsv.h"

#include "CertificateTexts.h"
#include "CsvWriter.h"
#include "TimeStamps.h"

#include <cmath>

namespace certificate {

namespace {

constexpr csv::Text kTyped = csv::Text::Typed;

QString stamp(const QDateTime &time) { return timestamps::isoWithOffset(time, timestamps::Precision::Seconds); }

QString phaseKey(bool asFound) { return asFound ? QStringLiteral("as-found") : QStringLiteral("as-left"); }

} // namespace

QByteArray csvText(const Certificate &c)
{
    csv::Writer w(csv::LineEnd::CrLf);
    const auto pair = [&](const char *name, const QString &value, csv::Text kind = csv::Text::Plain) {
        w.line({name, {value, kind}});
    };
    pair("document", QStringLiteral("VQ3580 calibration certificate"));
    pair("number", c.number, kTyped);
    pair("status", c.draft() ? QStringLiteral("draft") : QStringLiteral("approved"));
    pair("language", language::name(c.language));
    pair("laboratory", c.laboratory.name, kTyped);
    pair("laboratory_address", c.laboratory.address, kTyped);
    pair("customer", c.customer.name, kTyped);
    pair("customer_address", c.customer.address, kTyped);
    pair("variant", c.item.variant);
    pair("serial_number", c.item.serial, kTyped);
    pair("firmware", c.item.firmware);
    pair("board_id", c.item.boardId);
    pair("place", c.place, kTyped);
    pair("received", dayText(c.received));
    pair("calibration_started", stamp(c.started));
    pair("calibration_finished", stamp(c.finished));
    pair("issued", dayText(c.issued));
    pair("procedure", c.procedure, kTyped);
    pair("procedure_revision", c.procedureRevision, kTyped);
    pair("program", c.program);
    pair("service", serviceKey(c.service));
    pair("adjusted", c.adjusted ? QStringLiteral("yes") : QStringLiteral("no"));
    pair("decision_rule", metrology::decisionRuleKey(c.rule));
    pair("tolerance_source", c.toleranceSource == metrology::ToleranceSource::Customer ? QStringLiteral("customer")
                                                                                       : QStringLiteral("accuracy-class"));
    if (c.toleranceSource == metrology::ToleranceSource::Customer)
        pair("customer_tolerance", c.customerTolerance, kTyped);
    else
        pair("accuracy_class", metrology::accuracyClassName(language::Language::English));
    pair("coverage_factor", metrology::numberText(metrology::UncertaintyBudget::kCoverageFactor));
    pair("minimum_tur", metrology::numberText(c.minimumTur));
    pair("as_found_points", QString::number(c.asFound.measuredRows()));
    pair("as_found_out_of_tolerance", QString::number(c.asFound.outOfToleranceRows()));
    pair("as_left_points", QString::number(c.asLeft.measuredRows()));
    pair("as_left_out_of_tolerance", QString::number(c.asLeft.outOfToleranceRows()));
    for (const QString &d : deviations(c))
        pair("deviation", d, kTyped);
    pair("performed_by", c.performedBy, kTyped);
    pair("approved_by", c.approval ? c.approval->by : QString(), kTyped);
    pair("approved_at", c.approval ? stamp(c.approval->at) : QString());
    pair("written", stamp(c.written));
    pair("chain_head_row", c.chainHead ? QString::number(c.chainHead->row) : QString());
    pair("chain_head_hash", c.chainHead ? c.chainHead->hash : QString());

    w.endLine();
    w.line({"role", "maker", "model", "serial_number", "certificate", "due", "identity_checked", "findings", "reason"});
    for (const Reference &r : c.references) {
        QStringList findings;
        for (const metrology::ReferenceFinding f : r.findings)
            findings << metrology::referenceFindingKey(f);
        w.line({metrology::referenceRoleKey(r.role), {r.identity.maker, kTyped}, {r.identity.model, kTyped},
                {r.identity.serial, kTyped}, {r.certificate, kTyped}, dayText(r.due),
                r.identityChecked() ? QStringLiteral("yes") : QStringLiteral("no"), findings.join(QLatin1Char(' ')),
                {r.reason, kTyped}});
    }

    w.endLine();
    w.line({"ambient", "temperature", "temperature_unit", "humidity", "humidity_unit", "limits"});
    const QString limits = metrology::limitsText(c.ambientLimits.metrology(), language::Language::English);
    const auto ambient = [&](const char *when, const std::optional<AmbientReading> &a) {
        w.line({when, a ? a->temperature.text : QString(), unitKey(FigureUnit::Celsius), a ? a->humidity.text : QString(),
                unitKey(FigureUnit::PercentRh), limits});
    };
    ambient("start", c.ambientStart);
    ambient("end", c.ambientEnd);

    w.endLine();
    w.line({"phase", "table", "group", "span", "point", "applied", "applied_unit", "reference", "reference_unit", "reading",
            "reading_unit", "error", "expanded_uncertainty", "tolerance", "figures_unit", "tur", "tur_below_minimum",
            "verdict", "converter_temperature_degC", "not_measured"});
    for (const bool found : {true, false})
        for (const ResultTable &t : (found ? c.asFound : c.asLeft).tables)
            for (const ResultGroup &g : t.groups)
                for (const ResultRow &r : g.rows) {
                    const bool m = r.measured();
                    w.line({phaseKey(found), tableKey(t.kind), g.name, g.span.withUnit(), r.point, r.applied.text,
                            unitKey(r.applied.unit), r.reference.text, unitKey(r.reference.unit), r.reading.text,
                            m ? unitKey(r.reading.unit) : QString(), r.error.text, r.expandedUncertainty.text,
                            r.tolerance.text, m ? unitKey(r.error.unit) : QString(), m ? r.tur : QString(),
                            m ? (r.turBelowMinimum ? QStringLiteral("yes") : QStringLiteral("no")) : QString(),
                            m ? metrology::verdictKey(r.verdict) : QString(), r.converterTemperature.text,
                            metrology::omissionKey(r.omission)});
                }

    w.endLine();
    w.line({"phase", "table", "group", "point", "component", "detail", "value", "unit", "distribution", "divisor",
            "sensitivity", "standard_uncertainty", "contribution", "combined_standard_uncertainty", "coverage_factor",
            "expanded_uncertainty"});
    // Budgets are worked figures, not stated ones: written with the digits that give the double
    // back.
    const auto n = [](double v) { return QString::number(v, 'g', 17); };
    for (const bool found : {true, false})
        for (const ResultTable &t : (found ? c.asFound : c.asLeft).tables)
            for (const ResultGroup &g : t.groups)
                for (const ResultRow &r : g.rows)
                    for (const BudgetComponent &k : r.budget.components)
                        w.line({phaseKey(found), tableKey(t.kind), g.name, r.point, metrology::componentKey(k.kind), k.detail,
                                n(k.value), metrology::unitKey(metrology::unitOf(k.quantity)),
                                metrology::distributionKey(k.distribution), n(k.divisor), n(k.sensitivity),
                                n(k.standardUncertainty()), n(k.contribution()), n(r.budget.combined()),
                                n(r.budget.coverageFactor), n(r.budget.expanded())});

    if (c.storedInput || c.storedOutput) {
        w.endLine();
        w.line({"constant", "value", "stored"});
        if (c.storedInput)
            for (std::size_t k = 0; k < c.storedInput->low.size(); ++k) {
                w.line({QStringLiteral("InCalLow%1").arg(k + 1), QString::number(c.storedInput->low[k]), stamp(c.inputStoredAt)});
                w.line({QStringLiteral("InCalHigh%1").arg(k + 1), QString::number(c.storedInput->high[k]), stamp(c.inputStoredAt)});
            }
        if (c.storedOutput) {
            const QString at = stamp(c.outputStoredAt);
            w.line({"OutCal4mA", QString::number(c.storedOutput->outCal4mA), at});
            w.line({"OutCal20mA", QString::number(c.storedOutput->outCal20mA), at});
            w.line({"OutCal2V", QString::number(c.storedOutput->outCal2V), at});
            w.line({"OutCal10V", QString::number(c.storedOutput->outCal10V), at});
        }
    }
    return w.take();
}

} // namespace certificate
