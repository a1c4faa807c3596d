#include "CertificateJson.h"

#include "TimeStamps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace certificate {

using language::Language;

namespace {

const QString kDocument = QStringLiteral("vq3580-calibration-certificate");

// --- writing --------------------------------------------------------------------------------

QJsonValue stamp(const QDateTime &time)
{
    if (!time.isValid())
        return QJsonValue();
    // To the second, as the certificate prints it; a stamp with milliseconds keeps them, so that
    // the model reads back the same.
    const bool whole = time.time().msec() == 0;
    return timestamps::isoWithOffset(time, whole ? timestamps::Precision::Seconds : timestamps::Precision::Milliseconds);
}

QJsonValue day(const QDate &date) { return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue(); }

QJsonObject figure(const Figure &f)
{
    return QJsonObject{
        {QStringLiteral("value"), f.stated() && std::isfinite(f.value) ? QJsonValue(f.value) : QJsonValue()},
        {QStringLiteral("text"), f.text},
        {QStringLiteral("unit"), unitKey(f.unit)},
    };
}

QJsonObject party(const Party &p)
{
    return QJsonObject{{QStringLiteral("name"), p.name}, {QStringLiteral("address"), p.address}};
}

QJsonObject identity(const metrology::InstrumentIdentity &i)
{
    return QJsonObject{{QStringLiteral("maker"), i.maker}, {QStringLiteral("model"), i.model}, {QStringLiteral("serial"), i.serial}};
}

QJsonObject budgetJson(const Budget &b)
{
    QJsonArray components;
    for (const BudgetComponent &c : b.components)
        components.append(QJsonObject{
            {QStringLiteral("kind"), metrology::componentKey(c.kind)},
            {QStringLiteral("name"), metrology::componentName(c.kind, Language::English)},
            {QStringLiteral("detail"), c.detail},
            {QStringLiteral("value"), c.value},
            {QStringLiteral("unit"), metrology::unitKey(metrology::unitOf(c.quantity))},
            {QStringLiteral("distribution"), metrology::distributionKey(c.distribution)},
            {QStringLiteral("divisor"), c.divisor},
            {QStringLiteral("sensitivity"), c.sensitivity},
            {QStringLiteral("standardUncertainty"), c.standardUncertainty()},
            {QStringLiteral("contribution"), c.contribution()},
        });
    return QJsonObject{
        {QStringLiteral("unit"), metrology::unitKey(metrology::unitOf(b.quantity))},
        {QStringLiteral("components"), components},
        {QStringLiteral("combinedStandardUncertainty"), b.combined()},
        {QStringLiteral("coverageFactor"), b.coverageFactor},
        {QStringLiteral("expandedUncertainty"), b.expanded()},
    };
}

QJsonObject rowJson(const ResultRow &r)
{
    QJsonObject o{
        {QStringLiteral("point"), r.point},
        {QStringLiteral("measured"), r.measured()},
        {QStringLiteral("applied"), figure(r.applied)},
        {QStringLiteral("reference"), figure(r.reference)},
    };
    if (!r.measured()) {
        o.insert(QStringLiteral("omission"), metrology::omissionKey(r.omission));
        o.insert(QStringLiteral("omissionLimit"), figure(r.omissionLimit));
        return o;
    }
    o.insert(QStringLiteral("reading"), figure(r.reading));
    o.insert(QStringLiteral("error"), figure(r.error));
    o.insert(QStringLiteral("expandedUncertainty"), figure(r.expandedUncertainty));
    o.insert(QStringLiteral("tolerance"), figure(r.tolerance));
    o.insert(QStringLiteral("tur"), r.tur);
    o.insert(QStringLiteral("turValue"), std::isfinite(r.turValue) ? QJsonValue(r.turValue) : QJsonValue());
    o.insert(QStringLiteral("turBelowMinimum"), r.turBelowMinimum);
    o.insert(QStringLiteral("verdict"), metrology::verdictKey(r.verdict));
    o.insert(QStringLiteral("outOfTolerance"), r.outOfTolerance());
    o.insert(QStringLiteral("converterTemperature"), figure(r.converterTemperature));
    o.insert(QStringLiteral("budget"), budgetJson(r.budget));
    return o;
}

QJsonObject phaseJson(const PhaseResults &phase)
{
    QJsonArray tables;
    for (const ResultTable &t : phase.tables) {
        QJsonArray groups;
        for (const ResultGroup &g : t.groups) {
            QJsonArray rows;
            for (const ResultRow &r : g.rows)
                rows.append(rowJson(r));
            groups.append(QJsonObject{
                {QStringLiteral("name"), g.name},
                {QStringLiteral("quantityUnit"), metrology::unitKey(metrology::unitOf(g.quantity))},
                {QStringLiteral("span"), figure(g.span)},
                {QStringLiteral("rows"), rows},
            });
        }
        tables.append(QJsonObject{{QStringLiteral("kind"), tableKey(t.kind)}, {QStringLiteral("groups"), groups}});
    }
    return QJsonObject{
        {QStringLiteral("tables"), tables},
        {QStringLiteral("measuredPoints"), phase.measuredRows()},
        {QStringLiteral("outOfTolerancePoints"), phase.outOfToleranceRows()},
    };
}

QJsonObject referenceJson(const Reference &r)
{
    QJsonArray findings;
    for (const metrology::ReferenceFinding f : r.findings)
        findings.append(metrology::referenceFindingKey(f));
    const metrology::ReferenceCheck check = r.check();
    return QJsonObject{
        {QStringLiteral("role"), metrology::referenceRoleKey(r.role)},
        {QStringLiteral("identity"), identity(r.identity)},
        {QStringLiteral("expectedIdentity"), identity(r.expected)},
        {QStringLiteral("certificate"), r.certificate},
        {QStringLiteral("due"), day(r.due)},
        {QStringLiteral("checkedOn"), day(r.checkedOn)},
        {QStringLiteral("daysToDue"), r.daysToDue},
        {QStringLiteral("findings"), findings},
        {QStringLiteral("reason"), r.reason},
        {QStringLiteral("identityCheckedAgainstRegister"), r.identityChecked()},
        {QStringLiteral("texts"), QJsonArray::fromStringList(check.texts(Language::English))},
    };
}

QJsonValue ambientJson(const std::optional<AmbientReading> &a)
{
    if (!a)
        return QJsonValue();
    return QJsonObject{{QStringLiteral("temperature"), figure(a->temperature)}, {QStringLiteral("humidity"), figure(a->humidity)}};
}

// --- reading --------------------------------------------------------------------------------

// Reads fields under a path and keeps the first fault.
class Reader
{
public:
    QString error;

    bool ok() const { return error.isEmpty(); }
    void fail(const QString &path, const QString &what)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(path, what);
    }
    static QString at(const QString &path, const QString &key) { return path.isEmpty() ? key : path + QLatin1Char('.') + key; }
    static QString at(const QString &path, qsizetype index) { return QStringLiteral("%1[%2]").arg(path).arg(index); }

    QJsonValue value(const QJsonObject &o, const QString &path, const QString &key)
    {
        if (!o.contains(key))
            fail(at(path, key), QStringLiteral("missing"));
        return o.value(key);
    }
    QString string(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (!v.isString())
            fail(at(path, key), QStringLiteral("not a string"));
        return v.toString();
    }
    bool boolean(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (!v.isBool())
            fail(at(path, key), QStringLiteral("not true or false"));
        return v.toBool();
    }
    double number(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (!v.isDouble())
            fail(at(path, key), QStringLiteral("not a number"));
        return v.toDouble();
    }
    // A whole number within limits.
    qint64 integer(const QJsonObject &o, const QString &path, const QString &key, qint64 low, qint64 high)
    {
        const double d = number(o, path, key);
        if (ok() && (d != std::floor(d) || d < double(low) || d > double(high))) {
            fail(at(path, key), QStringLiteral("not a whole number from %1 to %2").arg(low).arg(high));
            return low;
        }
        return qint64(d);
    }
    QJsonObject object(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (!v.isObject())
            fail(at(path, key), QStringLiteral("not an object"));
        return v.toObject();
    }
    // An object, or nothing for null.
    std::optional<QJsonObject> optionalObject(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (v.isNull())
            return std::nullopt;
        if (!v.isObject())
            fail(at(path, key), QStringLiteral("neither an object nor null"));
        return v.toObject();
    }
    QJsonArray array(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (!v.isArray())
            fail(at(path, key), QStringLiteral("not an array"));
        return v.toArray();
    }
    QJsonObject element(const QJsonArray &a, const QString &path, qsizetype index)
    {
        if (!a.at(index).isObject())
            fail(at(path, index), QStringLiteral("not an object"));
        return a.at(index).toObject();
    }

    QDate date(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (v.isNull())
            return QDate();
        const QString text = v.toString();
        const QDate d = text.size() == 10 ? QDate::fromString(text, QStringLiteral("yyyy-MM-dd")) : QDate();
        if (!d.isValid())
            fail(at(path, key), QStringLiteral("not a date (yyyy-mm-dd) nor null"));
        return d;
    }
    // ISO 8601 with its offset; a stamp without one would be read in this machine's zone.
    QDateTime stamp(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonValue v = value(o, path, key);
        if (v.isNull())
            return QDateTime();
        static const QRegularExpression form(
            QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}:\\d{2}:\\d{2}(?:\\.\\d{3})?)(?:([+-])(\\d{2}):(\\d{2})|Z)$"));
        const QRegularExpressionMatch m = form.match(v.toString());
        const QDate d = m.hasMatch() ? QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd")) : QDate();
        const QString clock = m.captured(2);
        const QTime t = !m.hasMatch()      ? QTime()
                        : clock.size() == 8 ? QTime::fromString(clock, QStringLiteral("HH:mm:ss"))
                                            : QTime::fromString(clock, QStringLiteral("HH:mm:ss.zzz"));
        if (!d.isValid() || !t.isValid()) {
            fail(at(path, key), QStringLiteral("not a time stamp with its offset (2026-12-18T14:05:33+01:00) nor null"));
            return QDateTime();
        }
        int offset = 0;
        if (!m.captured(3).isEmpty()) {
            offset = (m.captured(4).toInt() * 60 + m.captured(5).toInt()) * 60;
            if (m.captured(3) == QLatin1String("-"))
                offset = -offset;
        }
        return QDateTime(d, t, QTimeZone(offset));
    }

    Figure figure(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonObject f = object(o, path, key);
        const QString p = at(path, key);
        Figure out;
        out.text = string(f, p, QStringLiteral("text"));
        const QString unit = string(f, p, QStringLiteral("unit"));
        const std::optional<FigureUnit> u = unitFromKey(unit);
        if (!u)
            fail(at(p, QStringLiteral("unit")), QStringLiteral("no unit the certificate knows: \"%1\"").arg(unit));
        out.unit = u.value_or(FigureUnit::None);
        const QJsonValue v = value(f, p, QStringLiteral("value"));
        if (out.stated()) {
            if (!v.isDouble())
                fail(at(p, QStringLiteral("value")), QStringLiteral("not a number"));
            out.value = v.toDouble();
        } else if (!v.isNull()) {
            fail(at(p, QStringLiteral("value")), QStringLiteral("a figure without its text has no value"));
        }
        return out;
    }

    Party party(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonObject p = object(o, path, key);
        const QString here = at(path, key);
        return {string(p, here, QStringLiteral("name")), string(p, here, QStringLiteral("address"))};
    }
    metrology::InstrumentIdentity identity(const QJsonObject &o, const QString &path, const QString &key)
    {
        const QJsonObject i = object(o, path, key);
        const QString here = at(path, key);
        return {string(i, here, QStringLiteral("maker")), string(i, here, QStringLiteral("model")),
                string(i, here, QStringLiteral("serial"))};
    }

    // A key out of a fixed set.
    template <typename T, typename KeyOf>
    T choice(const QJsonObject &o, const QString &path, const QString &key, std::initializer_list<T> values, KeyOf keyOf)
    {
        const QString text = string(o, path, key);
        for (const T v : values)
            if (keyOf(v) == text)
                return v;
        fail(at(path, key), QStringLiteral("\"%1\" is none of the known values").arg(text));
        return *values.begin();
    }
};

using metrology::ComponentKind;
using metrology::Distribution;
using metrology::Omission;
using metrology::Quantity;
using metrology::ReferenceFinding;
using metrology::Verdict;

Quantity quantityOf(Reader &in, const QJsonObject &o, const QString &path, const QString &key)
{
    return in.choice(o, path, key, {Quantity::Voltage, Quantity::Current},
                     [](Quantity q) { return metrology::unitKey(metrology::unitOf(q)); });
}

Budget readBudget(Reader &in, const QJsonObject &o, const QString &path)
{
    Budget b;
    b.quantity = quantityOf(in, o, path, QStringLiteral("unit"));
    b.coverageFactor = in.number(o, path, QStringLiteral("coverageFactor"));
    const QJsonArray components = in.array(o, path, QStringLiteral("components"));
    const QString list = Reader::at(path, QStringLiteral("components"));
    for (qsizetype i = 0; i < components.size() && in.ok(); ++i) {
        const QJsonObject c = in.element(components, list, i);
        const QString here = Reader::at(list, i);
        BudgetComponent k;
        k.kind = in.choice(c, here, QStringLiteral("kind"),
                           {ComponentKind::Reference, ComponentKind::Repeatability, ComponentKind::UnitResolution,
                            ComponentKind::MeterResolution, ComponentKind::SearchResidual},
                           metrology::componentKey);
        k.detail = in.string(c, here, QStringLiteral("detail"));
        k.value = in.number(c, here, QStringLiteral("value"));
        k.quantity = quantityOf(in, c, here, QStringLiteral("unit"));
        k.distribution = in.choice(c, here, QStringLiteral("distribution"), {Distribution::Normal, Distribution::Rectangular},
                                   metrology::distributionKey);
        k.divisor = in.number(c, here, QStringLiteral("divisor"));
        k.sensitivity = in.number(c, here, QStringLiteral("sensitivity"));
        if (in.ok() && !(k.divisor > 0.0))
            in.fail(Reader::at(here, QStringLiteral("divisor")), QStringLiteral("not above zero"));
        b.components.append(k);
    }
    return b;
}

ResultRow readRow(Reader &in, const QJsonObject &o, const QString &path)
{
    ResultRow r;
    r.point = in.string(o, path, QStringLiteral("point"));
    r.applied = in.figure(o, path, QStringLiteral("applied"));
    r.reference = in.figure(o, path, QStringLiteral("reference"));
    if (!in.boolean(o, path, QStringLiteral("measured"))) {
        r.omission = in.choice(o, path, QStringLiteral("omission"),
                               {Omission::HighVoltageNotAllowed, Omission::BeyondCalibrator, Omission::BeyondMeter,
                                Omission::BeyondOutput, Omission::BeyondInput, Omission::NoAnalogOutput,
                                Omission::OtherOutputNotKnown, Omission::NoSpan},
                               metrology::omissionKey);
        r.omissionLimit = in.figure(o, path, QStringLiteral("omissionLimit"));
        r.tur = QStringLiteral("-");
        return r;
    }
    r.reading = in.figure(o, path, QStringLiteral("reading"));
    r.error = in.figure(o, path, QStringLiteral("error"));
    r.expandedUncertainty = in.figure(o, path, QStringLiteral("expandedUncertainty"));
    r.tolerance = in.figure(o, path, QStringLiteral("tolerance"));
    r.tur = in.string(o, path, QStringLiteral("tur"));
    const QJsonValue tur = in.value(o, path, QStringLiteral("turValue"));
    if (!tur.isNull() && !tur.isDouble())
        in.fail(Reader::at(path, QStringLiteral("turValue")), QStringLiteral("neither a number nor null"));
    r.turValue = tur.isNull() ? std::numeric_limits<double>::infinity() : tur.toDouble();
    r.turBelowMinimum = in.boolean(o, path, QStringLiteral("turBelowMinimum"));
    r.verdict = in.choice(o, path, QStringLiteral("verdict"),
                          {Verdict::Pass, Verdict::ConditionalPass, Verdict::ConditionalFail, Verdict::Fail},
                          metrology::verdictKey);
    r.converterTemperature = in.figure(o, path, QStringLiteral("converterTemperature"));
    r.budget = readBudget(in, in.object(o, path, QStringLiteral("budget")), Reader::at(path, QStringLiteral("budget")));
    return r;
}

PhaseResults readPhase(Reader &in, const QJsonObject &o, const QString &path)
{
    PhaseResults phase;
    const QJsonArray tables = in.array(o, path, QStringLiteral("tables"));
    const QString tablesPath = Reader::at(path, QStringLiteral("tables"));
    for (qsizetype i = 0; i < tables.size() && in.ok(); ++i) {
        const QJsonObject t = in.element(tables, tablesPath, i);
        const QString tp = Reader::at(tablesPath, i);
        ResultTable table;
        table.kind = in.choice(t, tp, QStringLiteral("kind"),
                               {TableKind::InputVoltage, TableKind::InputCurrent, TableKind::ConfiguredOutput,
                                TableKind::OtherOutput, TableKind::EndToEnd},
                               tableKey);
        const QJsonArray groups = in.array(t, tp, QStringLiteral("groups"));
        const QString groupsPath = Reader::at(tp, QStringLiteral("groups"));
        for (qsizetype j = 0; j < groups.size() && in.ok(); ++j) {
            const QJsonObject g = in.element(groups, groupsPath, j);
            const QString gp = Reader::at(groupsPath, j);
            ResultGroup group;
            group.name = in.string(g, gp, QStringLiteral("name"));
            group.quantity = quantityOf(in, g, gp, QStringLiteral("quantityUnit"));
            group.span = in.figure(g, gp, QStringLiteral("span"));
            const QJsonArray rows = in.array(g, gp, QStringLiteral("rows"));
            const QString rowsPath = Reader::at(gp, QStringLiteral("rows"));
            for (qsizetype k = 0; k < rows.size() && in.ok(); ++k)
                group.rows.append(readRow(in, in.element(rows, rowsPath, k), Reader::at(rowsPath, k)));
            table.groups.append(group);
        }
        phase.tables.append(table);
    }
    return phase;
}

Reference readReference(Reader &in, const QJsonObject &o, const QString &path)
{
    Reference r;
    r.role = in.choice(o, path, QStringLiteral("role"), {metrology::ReferenceRole::Calibrator, metrology::ReferenceRole::Meter},
                       metrology::referenceRoleKey);
    r.identity = in.identity(o, path, QStringLiteral("identity"));
    r.expected = in.identity(o, path, QStringLiteral("expectedIdentity"));
    r.certificate = in.string(o, path, QStringLiteral("certificate"));
    r.due = in.date(o, path, QStringLiteral("due"));
    r.checkedOn = in.date(o, path, QStringLiteral("checkedOn"));
    r.daysToDue = int(in.integer(o, path, QStringLiteral("daysToDue"), -1000000, 1000000));
    r.reason = in.string(o, path, QStringLiteral("reason"));
    const QJsonArray findings = in.array(o, path, QStringLiteral("findings"));
    const QString fp = Reader::at(path, QStringLiteral("findings"));
    for (qsizetype i = 0; i < findings.size() && in.ok(); ++i) {
        const QJsonObject holder{{QStringLiteral("finding"), findings.at(i)}};
        r.findings.append(in.choice(holder, Reader::at(fp, i), QStringLiteral("finding"),
                                    {ReferenceFinding::IdentityConfirmed, ReferenceFinding::IdentityMismatch,
                                     ReferenceFinding::IdentityNotChecked, ReferenceFinding::CalibrationValid,
                                     ReferenceFinding::DueSoon, ReferenceFinding::NoDueDate, ReferenceFinding::Expired,
                                     ReferenceFinding::ExpiredByDeviation},
                                    metrology::referenceFindingKey));
    }
    return r;
}

std::optional<AmbientReading> readAmbient(Reader &in, const QJsonObject &o, const QString &path, const QString &key)
{
    const std::optional<QJsonObject> a = in.optionalObject(o, path, key);
    if (!a)
        return std::nullopt;
    const QString here = Reader::at(path, key);
    return AmbientReading{in.figure(*a, here, QStringLiteral("temperature")), in.figure(*a, here, QStringLiteral("humidity"))};
}

} // namespace

QJsonObject toJson(const Certificate &c)
{
    QJsonArray references;
    for (const Reference &r : c.references)
        references.append(referenceJson(r));

    QJsonObject stored{
        {QStringLiteral("input"), QJsonValue()},
        {QStringLiteral("output"), QJsonValue()},
        {QStringLiteral("inputStoredAt"), stamp(c.inputStoredAt)},
        {QStringLiteral("outputStoredAt"), stamp(c.outputStoredAt)},
    };
    if (c.storedInput) {
        QJsonArray low, high;
        for (std::size_t k = 0; k < c.storedInput->low.size(); ++k) {
            low.append(c.storedInput->low[k]);
            high.append(c.storedInput->high[k]);
        }
        stored.insert(QStringLiteral("input"), QJsonObject{{QStringLiteral("low"), low}, {QStringLiteral("high"), high}});
    }
    if (c.storedOutput)
        stored.insert(QStringLiteral("output"), QJsonObject{
                                                    {QStringLiteral("outCal4mA"), c.storedOutput->outCal4mA},
                                                    {QStringLiteral("outCal20mA"), c.storedOutput->outCal20mA},
                                                    {QStringLiteral("outCal2V"), c.storedOutput->outCal2V},
                                                    {QStringLiteral("outCal10V"), c.storedOutput->outCal10V},
                                                });

    return QJsonObject{
        {QStringLiteral("document"), kDocument},
        {QStringLiteral("format"), kJsonFormat},
        {QStringLiteral("number"), c.number},
        {QStringLiteral("language"), language::name(c.language)},
        {QStringLiteral("status"), c.draft() ? QStringLiteral("draft") : QStringLiteral("approved")},
        {QStringLiteral("laboratory"), party(c.laboratory)},
        {QStringLiteral("customer"), party(c.customer)},
        {QStringLiteral("item"), QJsonObject{{QStringLiteral("variant"), c.item.variant},
                                             {QStringLiteral("serial"), c.item.serial},
                                             {QStringLiteral("firmware"), c.item.firmware},
                                             {QStringLiteral("boardId"), c.item.boardId}}},
        {QStringLiteral("place"), c.place},
        {QStringLiteral("received"), day(c.received)},
        {QStringLiteral("started"), stamp(c.started)},
        {QStringLiteral("finished"), stamp(c.finished)},
        {QStringLiteral("issued"), day(c.issued)},
        {QStringLiteral("procedure"), QJsonObject{{QStringLiteral("name"), c.procedure},
                                                  {QStringLiteral("revision"), c.procedureRevision}}},
        {QStringLiteral("program"), c.program},
        {QStringLiteral("service"), serviceKey(c.service)},
        {QStringLiteral("adjusted"), c.adjusted},
        {QStringLiteral("references"), references},
        {QStringLiteral("ambient"), QJsonObject{
                                        {QStringLiteral("limits"), QJsonObject{
                                                                       {QStringLiteral("minimumCelsius"), c.ambientLimits.minimumCelsius},
                                                                       {QStringLiteral("maximumCelsius"), c.ambientLimits.maximumCelsius},
                                                                       {QStringLiteral("humidityBelowPercent"), c.ambientLimits.humidityBelowPercent},
                                                                       {QStringLiteral("refuse"), c.ambientLimits.refuse},
                                                                   }},
                                        {QStringLiteral("start"), ambientJson(c.ambientStart)},
                                        {QStringLiteral("end"), ambientJson(c.ambientEnd)},
                                    }},
        {QStringLiteral("decisionRule"), QJsonObject{
                                             {QStringLiteral("key"), metrology::decisionRuleKey(c.rule)},
                                             {QStringLiteral("name"), metrology::decisionRuleName(c.rule, Language::English)},
                                             {QStringLiteral("statement"), metrology::decisionRuleStatement(c.rule, Language::English)},
                                         }},
        {QStringLiteral("tolerance"), QJsonObject{
                                          {QStringLiteral("source"), c.toleranceSource == metrology::ToleranceSource::Customer
                                                                         ? QStringLiteral("customer")
                                                                         : QStringLiteral("accuracy-class")},
                                          {QStringLiteral("customer"), c.customerTolerance},
                                          {QStringLiteral("accuracyClass"), metrology::accuracyClassName(Language::English)},
                                      }},
        {QStringLiteral("minimumTur"), c.minimumTur},
        {QStringLiteral("coverageFactor"), metrology::UncertaintyBudget::kCoverageFactor},
        {QStringLiteral("asFound"), phaseJson(c.asFound)},
        {QStringLiteral("asLeft"), phaseJson(c.asLeft)},
        {QStringLiteral("stored"), stored},
        {QStringLiteral("remarks"), QJsonArray::fromStringList(c.remarks)},
        {QStringLiteral("performedBy"), c.performedBy},
        {QStringLiteral("approval"), c.approval ? QJsonValue(QJsonObject{{QStringLiteral("by"), c.approval->by},
                                                                          {QStringLiteral("at"), stamp(c.approval->at)}})
                                                : QJsonValue()},
        {QStringLiteral("written"), stamp(c.written)},
        {QStringLiteral("chainHead"), c.chainHead ? QJsonValue(QJsonObject{{QStringLiteral("row"), c.chainHead->row},
                                                                            {QStringLiteral("hash"), c.chainHead->hash}})
                                                  : QJsonValue()},
    };
}

QByteArray jsonText(const Certificate &certificate)
{
    return QJsonDocument(toJson(certificate)).toJson(QJsonDocument::Indented);
}

std::optional<Certificate> fromJson(const QJsonObject &o, QString *error)
{
    Reader in;
    const QString root;
    if (o.value(QStringLiteral("document")).toString() != kDocument)
        in.fail(QStringLiteral("document"), QStringLiteral("not a calibration certificate"));
    else if (in.integer(o, root, QStringLiteral("format"), 1, 1000) != kJsonFormat)
        in.fail(QStringLiteral("format"), QStringLiteral("format %1 is not one this program reads").arg(o.value(QStringLiteral("format")).toInt()));
    if (!in.ok()) {
        if (error)
            *error = in.error;
        return std::nullopt;
    }

    Certificate c;
    c.number = in.string(o, root, QStringLiteral("number"));
    const std::optional<Language> lang = language::fromName(in.string(o, root, QStringLiteral("language")));
    if (!lang)
        in.fail(QStringLiteral("language"), QStringLiteral("neither english nor magyar"));
    c.language = lang.value_or(Language::English);
    c.laboratory = in.party(o, root, QStringLiteral("laboratory"));
    c.customer = in.party(o, root, QStringLiteral("customer"));
    const QJsonObject item = in.object(o, root, QStringLiteral("item"));
    c.item = {in.string(item, QStringLiteral("item"), QStringLiteral("variant")),
              in.string(item, QStringLiteral("item"), QStringLiteral("serial")),
              in.string(item, QStringLiteral("item"), QStringLiteral("firmware")),
              in.string(item, QStringLiteral("item"), QStringLiteral("boardId"))};
    c.place = in.string(o, root, QStringLiteral("place"));
    c.received = in.date(o, root, QStringLiteral("received"));
    c.started = in.stamp(o, root, QStringLiteral("started"));
    c.finished = in.stamp(o, root, QStringLiteral("finished"));
    c.issued = in.date(o, root, QStringLiteral("issued"));
    const QJsonObject procedure = in.object(o, root, QStringLiteral("procedure"));
    c.procedure = in.string(procedure, QStringLiteral("procedure"), QStringLiteral("name"));
    c.procedureRevision = in.string(procedure, QStringLiteral("procedure"), QStringLiteral("revision"));
    c.program = in.string(o, root, QStringLiteral("program"));
    c.service = in.choice(o, root, QStringLiteral("service"), {Service::CalibrationOnly, Service::AdjustAndCalibrate}, serviceKey);
    c.adjusted = in.boolean(o, root, QStringLiteral("adjusted"));

    const QJsonArray references = in.array(o, root, QStringLiteral("references"));
    for (qsizetype i = 0; i < references.size() && in.ok(); ++i)
        c.references.append(readReference(in, in.element(references, QStringLiteral("references"), i),
                                          Reader::at(QStringLiteral("references"), i)));

    const QJsonObject ambient = in.object(o, root, QStringLiteral("ambient"));
    const QJsonObject limits = in.object(ambient, QStringLiteral("ambient"), QStringLiteral("limits"));
    const QString lp = QStringLiteral("ambient.limits");
    c.ambientLimits = {in.number(limits, lp, QStringLiteral("minimumCelsius")), in.number(limits, lp, QStringLiteral("maximumCelsius")),
                       in.number(limits, lp, QStringLiteral("humidityBelowPercent")), in.boolean(limits, lp, QStringLiteral("refuse"))};
    c.ambientStart = readAmbient(in, ambient, QStringLiteral("ambient"), QStringLiteral("start"));
    c.ambientEnd = readAmbient(in, ambient, QStringLiteral("ambient"), QStringLiteral("end"));

    const QJsonObject rule = in.object(o, root, QStringLiteral("decisionRule"));
    c.rule = in.choice(rule, QStringLiteral("decisionRule"), QStringLiteral("key"),
                       {metrology::DecisionRule::Simple, metrology::DecisionRule::Guarded}, metrology::decisionRuleKey);
    const QJsonObject tolerance = in.object(o, root, QStringLiteral("tolerance"));
    c.toleranceSource = in.choice(tolerance, QStringLiteral("tolerance"), QStringLiteral("source"),
                                  {metrology::ToleranceSource::AccuracyClass, metrology::ToleranceSource::Customer},
                                  [](metrology::ToleranceSource s) {
                                      return s == metrology::ToleranceSource::Customer ? QStringLiteral("customer")
                                                                                       : QStringLiteral("accuracy-class");
                                  });
    c.customerTolerance = in.string(tolerance, QStringLiteral("tolerance"), QStringLiteral("customer"));
    c.minimumTur = in.number(o, root, QStringLiteral("minimumTur"));

    if (in.ok())
        c.asFound = readPhase(in, in.object(o, root, QStringLiteral("asFound")), QStringLiteral("asFound"));
    if (in.ok())
        c.asLeft = readPhase(in, in.object(o, root, QStringLiteral("asLeft")), QStringLiteral("asLeft"));

    const QJsonObject stored = in.object(o, root, QStringLiteral("stored"));
    if (const std::optional<QJsonObject> input = in.optionalObject(stored, QStringLiteral("stored"), QStringLiteral("input"))) {
        calibration::InputCalibrationValues v;
        for (const bool high : {false, true}) {
            const QString key = high ? QStringLiteral("high") : QStringLiteral("low");
            const QString here = QStringLiteral("stored.input");
            const QJsonArray values = in.array(*input, here, key);
            if (in.ok() && values.size() != qsizetype(v.low.size()))
                in.fail(Reader::at(here, key), QStringLiteral("not %1 values").arg(v.low.size()));
            for (qsizetype k = 0; k < values.size() && k < qsizetype(v.low.size()) && in.ok(); ++k) {
                const QJsonObject holder{{QStringLiteral("v"), values.at(k)}};
                const qint32 x = qint32(in.integer(holder, Reader::at(Reader::at(here, key), k), QStringLiteral("v"),
                                                   std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
                (high ? v.high : v.low)[std::size_t(k)] = x;
            }
        }
        c.storedInput = v;
    }
    if (const std::optional<QJsonObject> output = in.optionalObject(stored, QStringLiteral("stored"), QStringLiteral("output"))) {
        const QString here = QStringLiteral("stored.output");
        calibration::OutputCalibrationValues v;
        v.outCal4mA = quint16(in.integer(*output, here, QStringLiteral("outCal4mA"), 0, calibration::kPwmMax));
        v.outCal20mA = quint16(in.integer(*output, here, QStringLiteral("outCal20mA"), 0, calibration::kPwmMax));
        v.outCal2V = quint16(in.integer(*output, here, QStringLiteral("outCal2V"), 0, calibration::kPwmMax));
        v.outCal10V = quint16(in.integer(*output, here, QStringLiteral("outCal10V"), 0, calibration::kPwmMax));
        c.storedOutput = v;
    }
    c.inputStoredAt = in.stamp(stored, QStringLiteral("stored"), QStringLiteral("inputStoredAt"));
    c.outputStoredAt = in.stamp(stored, QStringLiteral("stored"), QStringLiteral("outputStoredAt"));

    const QJsonArray remarks = in.array(o, root, QStringLiteral("remarks"));
    for (qsizetype i = 0; i < remarks.size() && in.ok(); ++i) {
        if (!remarks.at(i).isString())
            in.fail(Reader::at(QStringLiteral("remarks"), i), QStringLiteral("not a string"));
        c.remarks.append(remarks.at(i).toString());
    }
    c.performedBy = in.string(o, root, QStringLiteral("performedBy"));
    if (const std::optional<QJsonObject> approval = in.optionalObject(o, root, QStringLiteral("approval"))) {
        c.approval = Approval{in.string(*approval, QStringLiteral("approval"), QStringLiteral("by")),
                              in.stamp(*approval, QStringLiteral("approval"), QStringLiteral("at"))};
        if (in.ok() && !c.approval->at.isValid())
            in.fail(QStringLiteral("approval.at"), QStringLiteral("an approval needs its time"));
    }
    c.written = in.stamp(o, root, QStringLiteral("written"));
    if (const std::optional<QJsonObject> head = in.optionalObject(o, root, QStringLiteral("chainHead")))
        c.chainHead = ChainHead{in.integer(*head, QStringLiteral("chainHead"), QStringLiteral("row"), 0, qint64(1) << 52),
                                in.string(*head, QStringLiteral("chainHead"), QStringLiteral("hash"))};

    if (!in.ok()) {
        if (error)
            *error = in.error;
        return std::nullopt;
    }
    return c;
}

std::optional<Certificate> fromJsonText(const QByteArray &text, QString *error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = pe.error != QJsonParseError::NoError ? QStringLiteral("not JSON: %1 at byte %2").arg(pe.errorString()).arg(pe.offset)
                                                          : QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    return fromJson(doc.object(), error);
}

} // namespace certificate
