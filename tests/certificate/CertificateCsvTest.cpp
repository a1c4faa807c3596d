// The certificate's CSV carries the same figures as the PDF and the JSON: every result row with
// the texts the certificate states, every budget component, time stamps with their offset.

#include "CertificateCsv.h"
#include "CertificateFixture.h"

#include <gtest/gtest.h>

using namespace certtest;

namespace {

// The CSV's lines as fields: quoted fields may hold commas, quotes and line breaks.
QList<QStringList> parseCsv(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> lines;
    QStringList fields;
    QString field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (quoted) {
            if (ch == QLatin1Char('"') && i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                field += ch;
                ++i;
            } else if (ch == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
            any = true;
        } else if (ch == QLatin1Char(',')) {
            fields << field;
            field.clear();
            any = true;
        } else if (ch == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
            if (any || !field.isEmpty())
                fields << field;
            lines << fields;
            fields.clear();
            field.clear();
            any = false;
            ++i;
        } else {
            field += ch;
            any = true;
        }
    }
    return lines;
}

// The lines of the block whose header line names the column, without the header.
QList<QStringList> block(const QList<QStringList> &lines, const QString &column, QStringList *header)
{
    QList<QStringList> out;
    bool in = false;
    for (const QStringList &l : lines) {
        if (!in && l.size() > 2 && l.contains(column)) {
            in = true;
            *header = l;
            continue;
        }
        if (in && l.isEmpty())
            break;
        if (in)
            out << l;
    }
    return out;
}

QString value(const QList<QStringList> &lines, const QString &name)
{
    for (const QStringList &l : lines)
        if (l.size() == 2 && l[0] == name)
            return l[1];
    return QStringLiteral("<none>");
}

} // namespace

TEST(CertificateCsv, CarriesTheFiguresAsStated)
{
    Certificate c = realisticCertificate().cert;
    c.remarks << QStringLiteral("=HYPERLINK(\"x\") typed by a hand");
    const QByteArray bytes = csvText(c);
    // CRLF line ends, as the records; an address keeps its own lines inside its quoted field.
    EXPECT_EQ(bytes.count('\n') - bytes.count("\r\n"), c.laboratory.address.count(QLatin1Char('\n')) + c.customer.address.count(QLatin1Char('\n')));
    const QList<QStringList> lines = parseCsv(bytes);

    EXPECT_EQ(value(lines, QStringLiteral("number")), c.number);
    EXPECT_EQ(value(lines, QStringLiteral("status")), QStringLiteral("draft"));
    EXPECT_EQ(value(lines, QStringLiteral("calibration_started")), QStringLiteral("2026-12-18T09:12:40+01:00"));
    EXPECT_EQ(value(lines, QStringLiteral("written")), QStringLiteral("2026-12-18T10:44:00+01:00"));
    EXPECT_EQ(value(lines, QStringLiteral("laboratory_address")), c.laboratory.address);
    EXPECT_EQ(value(lines, QStringLiteral("chain_head_row")), QStringLiteral("1234"));
    EXPECT_EQ(value(lines, QStringLiteral("decision_rule")), QStringLiteral("guarded-acceptance"));
    EXPECT_EQ(value(lines, QStringLiteral("as_found_out_of_tolerance")), QString::number(c.asFound.outOfToleranceRows()));
    // A typed text a spreadsheet would run is shown, not run.
    bool guarded = false;
    for (const QStringList &l : lines)
        guarded = guarded || (l.size() == 2 && l[0] == QLatin1String("deviation") && l[1] == QStringLiteral("'") + c.remarks.last());
    EXPECT_TRUE(guarded);

    // The results, row by row in the certificate's order, with the texts it prints.
    QStringList header;
    const QList<QStringList> results = block(lines, QStringLiteral("reading"), &header);
    ASSERT_EQ(header.value(4), QStringLiteral("point"));
    const auto col = [&](const char *name) { return header.indexOf(QString::fromLatin1(name)); };
    qsizetype i = 0;
    for (const bool found : {true, false})
        for (const ResultTable &t : (found ? c.asFound : c.asLeft).tables)
            for (const ResultGroup &g : t.groups)
                for (const ResultRow &r : g.rows) {
                    ASSERT_LT(i, results.size());
                    const QStringList &l = results[i++];
                    ASSERT_EQ(l.size(), header.size());
                    EXPECT_EQ(l[col("phase")], found ? QStringLiteral("as-found") : QStringLiteral("as-left"));
                    EXPECT_EQ(l[col("table")], tableKey(t.kind));
                    EXPECT_EQ(l[col("group")], g.name);
                    EXPECT_EQ(l[col("point")], r.point);
                    EXPECT_EQ(l[col("applied")], r.applied.text);
                    EXPECT_EQ(l[col("reference")], r.reference.text);
                    EXPECT_EQ(l[col("reading")], r.reading.text);
                    EXPECT_EQ(l[col("error")], r.error.text);
                    EXPECT_EQ(l[col("expanded_uncertainty")], r.expandedUncertainty.text);
                    EXPECT_EQ(l[col("tolerance")], r.tolerance.text);
                    EXPECT_EQ(l[col("converter_temperature_degC")], r.converterTemperature.text);
                    if (r.measured()) {
                        EXPECT_EQ(l[col("tur")], r.tur);
                        EXPECT_EQ(l[col("verdict")], metrology::verdictKey(r.verdict));
                        EXPECT_EQ(l[col("figures_unit")], QStringLiteral("%span"));
                        EXPECT_EQ(l[col("reading_unit")], unitKey(r.reading.unit));
                        EXPECT_TRUE(l[col("not_measured")].isEmpty());
                    } else {
                        EXPECT_EQ(l[col("not_measured")], metrology::omissionKey(r.omission));
                        EXPECT_TRUE(l[col("verdict")].isEmpty());
                    }
                }
    EXPECT_EQ(i, results.size());
    // Trailing zeros as stated, not as a number would write them.
    EXPECT_TRUE(bytes.contains(",0.100000,V,"));

    // Every budget component of every measured row, its figures giving back the same doubles.
    QStringList budgetHeader;
    const QList<QStringList> budget = block(lines, QStringLiteral("component"), &budgetHeader);
    qsizetype k = 0;
    for (const bool found : {true, false})
        for (const ResultTable &t : (found ? c.asFound : c.asLeft).tables)
            for (const ResultGroup &g : t.groups)
                for (const ResultRow &r : g.rows)
                    for (const BudgetComponent &comp : r.budget.components) {
                        ASSERT_LT(k, budget.size());
                        const QStringList &l = budget[k++];
                        EXPECT_EQ(l[budgetHeader.indexOf(QStringLiteral("point"))], r.point);
                        EXPECT_EQ(l[budgetHeader.indexOf(QStringLiteral("component"))], metrology::componentKey(comp.kind));
                        EXPECT_EQ(l[budgetHeader.indexOf(QStringLiteral("value"))].toDouble(), comp.value);
                        EXPECT_EQ(l[budgetHeader.indexOf(QStringLiteral("divisor"))].toDouble(), comp.divisor);
                        EXPECT_EQ(l[budgetHeader.indexOf(QStringLiteral("expanded_uncertainty"))].toDouble(), r.budget.expanded());
                    }
    EXPECT_EQ(k, budget.size());
    EXPECT_GT(k, 0);

    // The stored values.
    EXPECT_TRUE(bytes.contains("InCalLow1,-2851,2026-12-18T09:58:12+01:00"));
    EXPECT_TRUE(bytes.contains("OutCal10V,62400,2026-12-18T10:20:31+01:00"));
}
