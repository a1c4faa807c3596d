#include "Certificate.h"

#include "CertificateTexts.h"

#include <QRegularExpression>

#include <cmath>

namespace certificate {

using language::Language;
using language::pick;

// --- figures --------------------------------------------------------------------------------

QString unitSymbol(FigureUnit unit)
{
    switch (unit) {
    case FigureUnit::None:
        return QString();
    case FigureUnit::Volt:
        return QStringLiteral("V");
    case FigureUnit::Milliampere:
        return QStringLiteral("mA");
    case FigureUnit::PercentOfSpan:
        return QStringLiteral("%");
    case FigureUnit::Celsius:
        return QStringLiteral("\u00B0C");
    case FigureUnit::PercentRh:
        break;
    }
    return QStringLiteral("%RH");
}

QString unitKey(FigureUnit unit)
{
    switch (unit) {
    case FigureUnit::PercentOfSpan:
        return QStringLiteral("%span");
    case FigureUnit::Celsius:
        return QStringLiteral("degC");
    default:
        break;
    }
    return unitSymbol(unit);
}

std::optional<FigureUnit> unitFromKey(const QString &key)
{
    for (const FigureUnit u : {FigureUnit::None, FigureUnit::Volt, FigureUnit::Milliampere, FigureUnit::PercentOfSpan,
                               FigureUnit::Celsius, FigureUnit::PercentRh})
        if (unitKey(u) == key)
            return u;
    return std::nullopt;
}

FigureUnit figureUnit(metrology::Unit unit)
{
    switch (unit) {
    case metrology::Unit::Volt:
        return FigureUnit::Volt;
    case metrology::Unit::Milliampere:
        return FigureUnit::Milliampere;
    case metrology::Unit::PercentOfSpan:
        break;
    }
    return FigureUnit::PercentOfSpan;
}

FigureUnit figureUnit(metrology::Quantity quantity) { return figureUnit(metrology::unitOf(quantity)); }

QString Figure::withUnit() const
{
    if (!stated())
        return QString();
    const QString symbol = unitSymbol(unit);
    return symbol.isEmpty() ? text : text + QLatin1Char(' ') + symbol;
}

Figure statedFigure(double value, int decimals, FigureUnit unit)
{
    if (!std::isfinite(value))
        return {0.0, QString(), unit};
    const metrology::Stated s = metrology::statedValue(value, std::max(0, decimals));
    return {s.value, s.text, unit};
}

Figure figureToDigit(double value, double digit, FigureUnit unit)
{
    // The decimals of one digit: 1e-6 gives six, 0.5 one, 1 and 10 none.
    const double d = std::fabs(digit);
    const int decimals = std::isfinite(d) && d > 0.0 ? std::max(0, int(std::ceil(-std::log10(d) - 1e-9))) : 0;
    return statedFigure(value, decimals, unit);
}

Figure figureOf(const metrology::Stated &stated, FigureUnit unit) { return {stated.value, stated.text, unit}; }

Figure exactFigure(double value, FigureUnit unit)
{
    return {value, metrology::numberText(value), unit};
}

// --- results --------------------------------------------------------------------------------

double BudgetComponent::contribution() const { return std::fabs(sensitivity) * standardUncertainty(); }

double Budget::combined() const
{
    double sum = 0.0;
    for (const BudgetComponent &c : components)
        sum += c.contribution() * c.contribution();
    return std::sqrt(sum);
}

Budget budgetOf(const metrology::UncertaintyBudget &budget)
{
    Budget b;
    b.quantity = budget.quantity();
    b.coverageFactor = budget.coverageFactor();
    for (const metrology::UncertaintyComponent &c : budget.components())
        b.components.append({c.kind, c.detail, c.value, c.quantity, c.distribution, c.divisor, c.sensitivity});
    return b;
}

bool ResultRow::outOfTolerance() const
{
    return measured() && !metrology::passes(verdict);
}

QString tableKey(TableKind kind)
{
    switch (kind) {
    case TableKind::InputVoltage:
        return QStringLiteral("input-voltage");
    case TableKind::InputCurrent:
        return QStringLiteral("input-current");
    case TableKind::ConfiguredOutput:
        return QStringLiteral("configured-output");
    case TableKind::OtherOutput:
        return QStringLiteral("other-output");
    case TableKind::EndToEnd:
        break;
    }
    return QStringLiteral("end-to-end");
}

std::optional<TableKind> tableFromKey(const QString &key)
{
    for (const TableKind k : {TableKind::InputVoltage, TableKind::InputCurrent, TableKind::ConfiguredOutput,
                              TableKind::OtherOutput, TableKind::EndToEnd})
        if (tableKey(k) == key)
            return k;
    return std::nullopt;
}

int ResultTable::measuredRows() const
{
    int n = 0;
    for (const ResultGroup &g : groups)
        for (const ResultRow &r : g.rows)
            n += r.measured();
    return n;
}

bool PhaseResults::empty() const
{
    for (const ResultTable &t : tables)
        for (const ResultGroup &g : t.groups)
            if (!g.rows.isEmpty())
                return false;
    return true;
}

int PhaseResults::measuredRows() const
{
    int n = 0;
    for (const ResultTable &t : tables)
        n += t.measuredRows();
    return n;
}

int PhaseResults::outOfToleranceRows() const
{
    int n = 0;
    for (const ResultTable &t : tables)
        for (const ResultGroup &g : t.groups)
            for (const ResultRow &r : g.rows)
                n += r.outOfTolerance();
    return n;
}

// --- the rest of the document ---------------------------------------------------------------

QString serviceKey(Service service)
{
    return service == Service::CalibrationOnly ? QStringLiteral("calibration-only") : QStringLiteral("adjust-and-calibrate");
}

Reference Reference::fromCheck(const metrology::ReferenceCheck &c)
{
    Reference r;
    r.role = c.role;
    r.identity = c.seen;
    r.expected = c.entry.expected;
    r.certificate = c.entry.certificate;
    r.due = c.entry.due;
    r.checkedOn = c.today;
    r.findings = c.findings;
    r.reason = c.reason;
    r.daysToDue = c.daysToDue;
    return r;
}

metrology::ReferenceCheck Reference::check() const
{
    metrology::ReferenceCheck c;
    c.role = role;
    c.seen = identity;
    c.entry.expected = expected;
    c.entry.certificate = certificate;
    c.entry.due = due;
    c.today = checkedOn;
    c.findings = findings;
    c.reason = reason;
    c.daysToDue = daysToDue;
    return c;
}

AmbientReading ambientReading(const metrology::EnvironmentReading &reading)
{
    // What parseEnvironment() read gives back the digits typed, less trailing zeros a number
    // does not keep; a caller that has the typed text states the figures itself.
    return {exactFigure(reading.celsius, FigureUnit::Celsius), exactFigure(reading.humidityPercent, FigureUnit::PercentRh)};
}

std::optional<AmbientReading> ambientFromTyped(const QString &typed, QString *error)
{
    const std::optional<metrology::EnvironmentReading> reading = metrology::parseEnvironment(typed, error);
    if (!reading)
        return std::nullopt;
    // The two figures in the order typed, a decimal comma read as a point, a plus sign dropped.
    static const QRegularExpression number(QStringLiteral("[+-]?\\d+(?:[.,]\\d+)?"));
    QStringList texts;
    for (QRegularExpressionMatchIterator it = number.globalMatch(typed); it.hasNext() && texts.size() < 2;) {
        QString t = it.next().captured(0).replace(QLatin1Char(','), QLatin1Char('.'));
        if (t.startsWith(QLatin1Char('+')))
            t.remove(0, 1);
        texts << t;
    }
    AmbientReading a = ambientReading(*reading);
    if (texts.size() == 2) {
        a.temperature.text = texts[0];
        a.humidity.text = texts[1];
    }
    return a;
}

AmbientLimits AmbientLimits::from(const metrology::EnvironmentLimits &l)
{
    return {l.minimumCelsius, l.maximumCelsius, l.humidityBelowPercent, l.refuse};
}

metrology::EnvironmentLimits AmbientLimits::metrology() const
{
    metrology::EnvironmentLimits l;
    l.minimumCelsius = minimumCelsius;
    l.maximumCelsius = maximumCelsius;
    l.humidityBelowPercent = humidityBelowPercent;
    l.refuse = refuse;
    return l;
}

namespace {

QString normalizedName(const QString &name) { return name.simplified().toCaseFolded(); }

std::optional<metrology::EnvironmentReading> environmentOf(const std::optional<AmbientReading> &a)
{
    if (!a || !a->temperature.stated() || !a->humidity.stated())
        return std::nullopt;
    return metrology::EnvironmentReading{a->temperature.value, a->humidity.value};
}

} // namespace

QStringList missingForIssue(const Certificate &c)
{
    const Language l = c.language;
    QStringList missing;
    const auto need = [&](bool given, const QString &english, const QString &magyar) {
        if (!given)
            missing << pick(l, english, magyar);
    };
    const auto has = [](const QString &s) { return !s.trimmed().isEmpty(); };
    need(has(c.number), QStringLiteral("the certificate number"), QStringLiteral("a bizonyítvány száma"));
    need(has(c.laboratory.name) && has(c.laboratory.address), QStringLiteral("the laboratory's name and address"),
         QStringLiteral("a laboratórium neve és címe"));
    need(has(c.customer.name) && has(c.customer.address), QStringLiteral("the customer's name and address"),
         QStringLiteral("a megrendelő neve és címe"));
    need(has(c.item.serial), QStringLiteral("the item's serial number"), QStringLiteral("a tárgy gyári száma"));
    need(has(c.place), QStringLiteral("the place of calibration"), QStringLiteral("a kalibrálás helye"));
    need(c.received.isValid(), QStringLiteral("the date of receipt"), QStringLiteral("az átvétel dátuma"));
    need(c.started.isValid() && c.finished.isValid(), QStringLiteral("the dates of calibration"),
         QStringLiteral("a kalibrálás dátumai"));
    need(has(c.procedure) && has(c.procedureRevision), QStringLiteral("the procedure and its revision"),
         QStringLiteral("az eljárás és változata"));
    need(!c.references.isEmpty(), QStringLiteral("the reference instruments"), QStringLiteral("az etalonok"));
    for (const Reference &r : c.references)
        if (!r.check().usable())
            missing << pick(l, QStringLiteral("a usable %1 (%2 was refused)"), QStringLiteral("használható %1 (%2 elutasítva)"))
                           .arg(roleText(r.role, CertificateTexts::forLanguage(l)).toLower(),
                                metrology::identityText(r.identity, l));
    need(c.ambientStart.has_value() && c.ambientEnd.has_value(), QStringLiteral("the ambient conditions at start and end"),
         QStringLiteral("a környezeti feltételek kezdéskor és befejezéskor"));
    need(c.asFound.measuredRows() > 0 || c.asLeft.measuredRows() > 0, QStringLiteral("results"),
         QStringLiteral("eredmények"));
    need(!c.adjusted || c.asLeft.measuredRows() > 0, QStringLiteral("the results as left after the adjustment"),
         QStringLiteral("a beállítás utáni eredmények"));
    need(!c.adjusted || c.storedInput || c.storedOutput, QStringLiteral("the calibration values stored"),
         QStringLiteral("a tárolt kalibrálási értékek"));
    need(c.toleranceSource != metrology::ToleranceSource::Customer || has(c.customerTolerance),
         QStringLiteral("the customer's tolerance"), QStringLiteral("a megrendelő tűrése"));
    need(has(c.performedBy), QStringLiteral("who performed the calibration"), QStringLiteral("a kalibrálást végző neve"));
    return missing;
}

bool approve(Certificate &c, const QString &by, const QDateTime &at, QString *error)
{
    const Language l = c.language;
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!c.draft())
        return refuse(pick(l, QStringLiteral("The certificate is already approved."),
                           QStringLiteral("A bizonyítvány már jóvá van hagyva.")));
    if (by.trimmed().isEmpty())
        return refuse(pick(l, QStringLiteral("Name who approves the certificate."),
                           QStringLiteral("Adja meg, ki hagyja jóvá a bizonyítványt.")));
    if (normalizedName(by) == normalizedName(c.performedBy))
        return refuse(pick(l, QStringLiteral("A certificate is approved by a second person, not by %1 who performed the calibration."),
                           QStringLiteral("A bizonyítványt egy második személy hagyja jóvá, nem %1, aki a kalibrálást végezte."))
                          .arg(c.performedBy.simplified()));
    if (!at.isValid())
        return refuse(pick(l, QStringLiteral("The approval needs its time."), QStringLiteral("A jóváhagyáshoz idő kell.")));
    if (c.finished.isValid() && at < c.finished)
        return refuse(pick(l, QStringLiteral("The approval cannot come before the calibration ended (%1)."),
                           QStringLiteral("A jóváhagyás nem lehet a kalibrálás vége (%1) előtt."))
                          .arg(stampText(c.finished)));
    const QStringList missing = missingForIssue(c);
    if (!missing.isEmpty())
        return refuse(pick(l, QStringLiteral("The certificate cannot be issued without %1."),
                           QStringLiteral("A bizonyítvány nem adható ki enélkül: %1."))
                          .arg(missing.join(QStringLiteral(", "))));
    c.approval = Approval{by.simplified(), at};
    c.issued = at.date();
    return true;
}

QStringList deviations(const Certificate &c)
{
    const CertificateTexts t = CertificateTexts::forLanguage(c.language);
    QStringList list;
    for (const Reference &r : c.references) {
        const QString d = r.check().deviationText(c.language);
        if (!d.isEmpty())
            list << d;
    }
    const metrology::EnvironmentLimits limits = c.ambientLimits.metrology();
    const auto ambient = [&](metrology::EnvironmentMoment moment, const std::optional<AmbientReading> &a, const QString &when) {
        const metrology::EnvironmentCheck check = metrology::checkEnvironment(moment, environmentOf(a), limits);
        if (!check.withinLimits()) {
            const QString what = a ? QStringLiteral("%1, %2").arg(a->temperature.withUnit(), a->humidity.withUnit()) : t.notRecorded;
            list << t.deviationEnvironment.arg(when.toLower() + QStringLiteral(": ") + what,
                                               metrology::limitsText(limits, c.language));
        }
    };
    ambient(metrology::EnvironmentMoment::Start, c.ambientStart, t.start);
    ambient(metrology::EnvironmentMoment::End, c.ambientEnd, t.end);
    int omitted = 0;
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &table : phase->tables)
            for (const ResultGroup &g : table.groups)
                for (const ResultRow &r : g.rows)
                    omitted += !r.measured();
    if (omitted > 0)
        list << t.deviationOmitted.arg(omitted);
    for (const QString &remark : c.remarks)
        if (!remark.trimmed().isEmpty())
            list << remark.trimmed();
    return list;
}

} // namespace certificate
