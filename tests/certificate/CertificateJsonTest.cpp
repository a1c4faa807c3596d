// The certificate's JSON: read back to the same certificate, time stamps with their offset, every
// budget component, and files that are not a certificate refused with the field named.

#include "CertificateFixture.h"
#include "CertificateJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace certtest;
using language::Language;

namespace {

QJsonObject roundTripped(const QJsonObject &o)
{
    return QJsonDocument::fromJson(QJsonDocument(o).toJson(QJsonDocument::Compact)).object();
}

// Every string of a JSON value, depth first.
void strings(const QJsonValue &v, QStringList &out)
{
    if (v.isString())
        out << v.toString();
    else if (v.isArray())
        for (const QJsonValue &e : v.toArray())
            strings(e, out);
    else if (v.isObject())
        for (const QJsonValue &e : v.toObject())
            strings(e, out);
}

} // namespace

TEST(CertificateJson, ReadsBackTheSameCertificate)
{
    for (const Language l : {Language::English, Language::Magyar}) {
        for (const bool approved : {false, true}) {
            Certificate c = realisticCertificate(l).cert;
            c.remarks << QStringLiteral("=1+1 typed by a hand") << QStringLiteral("Második megjegyzés; \"idézőjellel\"");
            if (approved) {
                ASSERT_TRUE(approve(c, QStringLiteral("Nagy Éva"), at(18, 15, 10, 0, 60).addMSecs(250)));
            }
            QString error;
            const std::optional<Certificate> back = fromJsonText(jsonText(c), &error);
            ASSERT_TRUE(back) << error.toStdString();
            EXPECT_TRUE(*back == c) << language::name(l).toStdString() << (approved ? " approved" : " draft");
            // And so the text it writes again is the same.
            EXPECT_EQ(jsonText(*back), jsonText(c));
        }
    }
}

TEST(CertificateJson, TimeStampsCarryTheirOffset)
{
    Certificate c = realisticCertificate().cert;
    ASSERT_TRUE(approve(c, QStringLiteral("Nagy Éva"), at(18, 15, 10, 0, 60)));
    // One time stamp in UTC itself: "+00:00", never "Z".
    c.written = at(18, 14, 20, 0, 0);
    const QJsonObject o = toJson(c);
    QStringList all;
    strings(o, all);
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}"));
    const QRegularExpression withOffset(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d{3})?[+-]\\d{2}:\\d{2}$"));
    int stamps = 0;
    for (const QString &s : all)
        if (stamp.match(s).hasMatch()) {
            ++stamps;
            EXPECT_TRUE(withOffset.match(s).hasMatch()) << s.toStdString();
        }
    EXPECT_EQ(stamps, 6); // started, finished, two stores, the approval, the writing
    EXPECT_EQ(o.value(QStringLiteral("started")).toString(), QStringLiteral("2026-12-18T09:12:40+01:00"));
    EXPECT_EQ(o.value(QStringLiteral("written")).toString(), QStringLiteral("2026-12-18T14:20:00+00:00"));
    EXPECT_EQ(o.value(QStringLiteral("approval")).toObject().value(QStringLiteral("at")).toString(),
              QStringLiteral("2026-12-18T15:10:00+01:00"));
    // A stamp read back keeps its own offset, not this machine's.
    const std::optional<Certificate> back = fromJson(roundTripped(o));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->started.offsetFromUtc(), 3600);
    EXPECT_EQ(back->written.offsetFromUtc(), 0);
}

// Each measured row carries its whole budget, and the budget gives the U the row states.
TEST(CertificateJson, CarriesEveryBudgetComponent)
{
    const Certificate c = realisticCertificate().cert;
    const QJsonObject o = toJson(c);
    int components = 0, rows = 0;
    for (const QString &phaseKey : {QStringLiteral("asFound"), QStringLiteral("asLeft")}) {
        const PhaseResults &phase = phaseKey == QLatin1String("asFound") ? c.asFound : c.asLeft;
        const QJsonArray tables = o.value(phaseKey).toObject().value(QStringLiteral("tables")).toArray();
        ASSERT_EQ(tables.size(), phase.tables.size());
        for (qsizetype ti = 0; ti < tables.size(); ++ti) {
            const QJsonArray groups = tables[ti].toObject().value(QStringLiteral("groups")).toArray();
            for (qsizetype gi = 0; gi < groups.size(); ++gi) {
                const ResultGroup &group = phase.tables[ti].groups[gi];
                const QJsonArray jrows = groups[gi].toObject().value(QStringLiteral("rows")).toArray();
                ASSERT_EQ(jrows.size(), group.rows.size());
                for (qsizetype ri = 0; ri < jrows.size(); ++ri) {
                    const ResultRow &r = group.rows[ri];
                    const QJsonObject row = jrows[ri].toObject();
                    if (!r.measured()) {
                        EXPECT_FALSE(row.contains(QStringLiteral("budget")));
                        continue;
                    }
                    ++rows;
                    const QJsonObject budget = row.value(QStringLiteral("budget")).toObject();
                    const QJsonArray list = budget.value(QStringLiteral("components")).toArray();
                    ASSERT_EQ(list.size(), r.budget.components.size());
                    ASSERT_GE(list.size(), 3);
                    for (qsizetype k = 0; k < list.size(); ++k) {
                        const QJsonObject comp = list[k].toObject();
                        const BudgetComponent &m = r.budget.components[k];
                        EXPECT_EQ(comp.value(QStringLiteral("kind")).toString(), metrology::componentKey(m.kind));
                        EXPECT_EQ(comp.value(QStringLiteral("detail")).toString(), m.detail);
                        EXPECT_DOUBLE_EQ(comp.value(QStringLiteral("value")).toDouble(), m.value);
                        EXPECT_DOUBLE_EQ(comp.value(QStringLiteral("divisor")).toDouble(), m.divisor);
                        EXPECT_DOUBLE_EQ(comp.value(QStringLiteral("sensitivity")).toDouble(), m.sensitivity);
                        EXPECT_DOUBLE_EQ(comp.value(QStringLiteral("standardUncertainty")).toDouble(), m.standardUncertainty());
                        EXPECT_DOUBLE_EQ(comp.value(QStringLiteral("contribution")).toDouble(), m.contribution());
                        EXPECT_TRUE(comp.value(QStringLiteral("distribution")).isString());
                        ++components;
                    }
                    EXPECT_DOUBLE_EQ(budget.value(QStringLiteral("coverageFactor")).toDouble(), 2.0);
                    // U = k u_c in the quantity's unit, stated in % of the group's span, is the row's U.
                    const double expanded = budget.value(QStringLiteral("expandedUncertainty")).toDouble();
                    ASSERT_EQ(r.expandedUncertainty.unit, FigureUnit::PercentOfSpan);
                    EXPECT_EQ(metrology::statedUncertainty(expanded * 100.0 / group.span.value).text, r.expandedUncertainty.text)
                        << r.point.toStdString() << " in " << group.name.toStdString();
                }
            }
        }
    }
    EXPECT_EQ(rows, c.asFound.measuredRows() + c.asLeft.measuredRows());
    EXPECT_GT(components, 3 * rows);
}

// Files that are not a certificate, or one with a field gone wrong, are refused with the field.
TEST(CertificateJson, RefusesWhatIsNotACertificate)
{
    const QJsonObject good = toJson(realisticCertificate().cert);
    const auto firstRow = [](QJsonObject &o, const std::function<void(QJsonObject &)> &change) {
        QJsonObject found = o.value(QStringLiteral("asFound")).toObject();
        QJsonArray tables = found.value(QStringLiteral("tables")).toArray();
        QJsonObject table = tables[0].toObject();
        QJsonArray groups = table.value(QStringLiteral("groups")).toArray();
        QJsonObject group = groups[0].toObject();
        QJsonArray rows = group.value(QStringLiteral("rows")).toArray();
        QJsonObject row = rows[0].toObject();
        change(row);
        rows[0] = row;
        group[QStringLiteral("rows")] = rows;
        groups[0] = group;
        table[QStringLiteral("groups")] = groups;
        tables[0] = table;
        found[QStringLiteral("tables")] = tables;
        o[QStringLiteral("asFound")] = found;
    };
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> change;
        const char *error; // the start of the message
    };
    const QList<Case> cases{
        {"another document", [](QJsonObject &o) { o[QStringLiteral("document")] = QStringLiteral("vq3580-record"); }, "document:"},
        {"a later format", [](QJsonObject &o) { o[QStringLiteral("format")] = 2; }, "format:"},
        {"no number", [](QJsonObject &o) { o.remove(QStringLiteral("number")); }, "number: missing"},
        {"an unknown language", [](QJsonObject &o) { o[QStringLiteral("language")] = QStringLiteral("deutsch"); }, "language:"},
        {"a stamp without its offset", [](QJsonObject &o) { o[QStringLiteral("started")] = QStringLiteral("2026-12-18T09:12:40"); },
         "started:"},
        {"a stamp that is no time", [](QJsonObject &o) { o[QStringLiteral("finished")] = QStringLiteral("2026-12-18T25:12:40+01:00"); },
         "finished:"},
        {"a date that is no date", [](QJsonObject &o) { o[QStringLiteral("received")] = QStringLiteral("14.12.2026"); }, "received:"},
        {"a reading's text as a number",
         [&](QJsonObject &o) {
             firstRow(o, [](QJsonObject &row) {
                 QJsonObject reading = row.value(QStringLiteral("reading")).toObject();
                 reading[QStringLiteral("text")] = -0.199821;
                 row[QStringLiteral("reading")] = reading;
             });
         },
         "asFound.tables[0].groups[0].rows[0].reading.text: not a string"},
        {"an unknown verdict",
         [&](QJsonObject &o) { firstRow(o, [](QJsonObject &row) { row[QStringLiteral("verdict")] = QStringLiteral("ok"); }); },
         "asFound.tables[0].groups[0].rows[0].verdict:"},
        {"a budget component with a divisor of zero",
         [&](QJsonObject &o) {
             firstRow(o, [](QJsonObject &row) {
                 QJsonObject budget = row.value(QStringLiteral("budget")).toObject();
                 QJsonArray list = budget.value(QStringLiteral("components")).toArray();
                 QJsonObject comp = list[1].toObject();
                 comp[QStringLiteral("divisor")] = 0;
                 list[1] = comp;
                 budget[QStringLiteral("components")] = list;
                 row[QStringLiteral("budget")] = budget;
             });
         },
         "asFound.tables[0].groups[0].rows[0].budget.components[1].divisor:"},
        {"a figure's unit unknown",
         [&](QJsonObject &o) {
             firstRow(o, [](QJsonObject &row) {
                 QJsonObject f = row.value(QStringLiteral("error")).toObject();
                 f[QStringLiteral("unit")] = QStringLiteral("furlong");
                 row[QStringLiteral("error")] = f;
             });
         },
         "asFound.tables[0].groups[0].rows[0].error.unit:"},
        {"six captures where seven are stored",
         [](QJsonObject &o) {
             QJsonObject stored = o.value(QStringLiteral("stored")).toObject();
             QJsonObject input = stored.value(QStringLiteral("input")).toObject();
             QJsonArray low = input.value(QStringLiteral("low")).toArray();
             low.removeLast();
             input[QStringLiteral("low")] = low;
             stored[QStringLiteral("input")] = input;
             o[QStringLiteral("stored")] = stored;
         },
         "stored.input.low:"},
        {"a PWM value beyond 16 bits",
         [](QJsonObject &o) {
             QJsonObject stored = o.value(QStringLiteral("stored")).toObject();
             QJsonObject output = stored.value(QStringLiteral("output")).toObject();
             output[QStringLiteral("outCal10V")] = 70000;
             stored[QStringLiteral("output")] = output;
             o[QStringLiteral("stored")] = stored;
         },
         "stored.output.outCal10V:"},
        {"an approval without its time",
         [](QJsonObject &o) { o[QStringLiteral("approval")] = QJsonObject{{QStringLiteral("by"), QStringLiteral("Nagy Éva")},
                                                                          {QStringLiteral("at"), QJsonValue()}}; },
         "approval.at:"},
    };
    ASSERT_TRUE(fromJson(good)) << "the unchanged document is read";
    for (const Case &k : cases) {
        QJsonObject o = good;
        k.change(o);
        QString error;
        EXPECT_FALSE(fromJson(roundTripped(o), &error)) << k.what;
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(k.error))) << k.what << ": " << error.toStdString();
    }
    QString error;
    EXPECT_FALSE(fromJsonText("{\"document\": ", &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("not JSON"))) << error.toStdString();
    EXPECT_FALSE(fromJsonText("[1, 2]", &error));
    EXPECT_EQ(error, QStringLiteral("not a JSON object"));
}
