// The certificate's PDF as a customer gets it, read back with pdftotext -layout page by page, in
// both languages: every field present, the number with "page x of y" and (until approved) the
// draft mark on every page, the end last, table headers again on every page a table goes on,
// no page ending on a heading, every figure as stated.

#include "CertificateFixture.h"
#include "CertificatePdf.h"
#include "CertificateTexts.h"
#include "PdfText.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace certtest;
using language::Language;

namespace {

struct Pages {
    QStringList pages; // pdftotext -layout, one text per page
};

Pages pdfPages(const Certificate &c, const QString &folder)
{
    const QString text = testutil::pdfText(certificatepdf::renderPdf(c), folder);
    QStringList pages = text.split(QLatin1Char('\f'));
    // pdftotext ends the last page with a form feed too.
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return {pages};
}

QString pageHeader(const Certificate &c, const CertificateTexts &t, int page, int pages)
{
    return t.pageHeader.arg(c.number).arg(page).arg(pages);
}

// A page's lines without the page's furniture (its head, the draft mark, its foot) and blank lines.
QStringList bodyLines(const QString &page, const Certificate &c, const CertificateTexts &t)
{
    const QString pattern = QRegularExpression::escape(t.pageHeader.arg(c.number, QStringLiteral("PAGEONE"), QStringLiteral("PAGECOUNT")))
                                .replace(QStringLiteral("PAGECOUNT"), QStringLiteral("[0-9]+"))
                                .replace(QStringLiteral("PAGEONE"), QStringLiteral("[0-9]+"));
    const QRegularExpression head(pattern);
    QStringList lines;
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        const QString s = line.simplified();
        if (s.isEmpty() || s.contains(t.footer.arg(c.program, c.number)) || s == t.draftMark || head.match(s).hasMatch())
            continue;
        lines << s;
    }
    return lines;
}

// Every heading the certificate can print: sections, tables (and their continuations) and the
// group lines above rows.
QSet<QString> headings(const Certificate &c, const CertificateTexts &t)
{
    QSet<QString> set{t.summary, t.traceability, t.conditions, t.method, t.deviations, t.asFound, t.asLeft,
                      t.notAdjustedResults, t.adjustment, t.authorization, t.title, t.number.arg(c.number)};
    for (const TableKind k : {TableKind::InputVoltage, TableKind::InputCurrent, TableKind::ConfiguredOutput,
                              TableKind::OtherOutput, TableKind::EndToEnd}) {
        set << tableTitle(k, t) << t.continued.arg(tableTitle(k, t));
    }
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &table : phase->tables)
            for (const ResultGroup &g : table.groups)
                set << groupTitle(table.kind, g, t).simplified() << t.continued.arg(groupTitle(table.kind, g, t)).simplified();
    return set;
}

// A figure's text standing on its own in a line (not the tail of a longer number).
bool hasFigure(const QString &line, const QString &figure)
{
    const QRegularExpression re(QStringLiteral("(^|[^0-9.\\-])") + QRegularExpression::escape(figure) + QStringLiteral("($|[^0-9])"));
    return re.match(line).hasMatch();
}

// The line of a result row: its point first, its reading and its error on it.
bool isRowLine(const QString &line, const ResultRow &r)
{
    // pdftotext may drop the narrow blank of "0 %".
    const QRegularExpression point(QStringLiteral("^") + QRegularExpression::escape(r.point).replace(QStringLiteral("\\ "), QStringLiteral("\\s*"))
                                   + QStringLiteral("\\s"));
    const QString s = line.simplified();
    return point.match(s).hasMatch() && hasFigure(s, r.reading.withUnit()) && hasFigure(s, r.error.text);
}

// The text in the order it was drawn, without the page layout: a wrapped table cell comes out
// whole.
QString plainText(const Certificate &c, const QString &folder)
{
    const QString file = folder + QStringLiteral("/plain.pdf");
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(certificatepdf::renderPdf(c));
    f.close();
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-raw"), file, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The header line of a results table: it starts with the point's column and names the ratio and
// the verdict.
bool isResultsHeader(const QString &line, const CertificateTexts &t)
{
    return line.startsWith(t.colPoint + QLatin1Char(' ')) && line.contains(t.colTur) && line.contains(t.colVerdict);
}

class CertificatePdf : public ::testing::TestWithParam<Language>
{
protected:
    QTemporaryDir dir;
};

} // namespace

// The draft in both languages: every field, every page's furniture, the end, the layout rules.
TEST_P(CertificatePdf, DraftHoldsEveryFieldAndKeepsTheLayoutRules)
{
    ASSERT_TRUE(dir.isValid());
    Fixture fx = realisticCertificate(GetParam());
    const Certificate &c = fx.cert;
    const CertificateTexts t = CertificateTexts::forLanguage(c.language);
    // The fixture shows every verdict the guarded rule gives, as found.
    ASSERT_GT(fx.verdicts[int(Verdict::Pass)], 0);
    ASSERT_GT(fx.verdicts[int(Verdict::ConditionalPass)], 0);
    ASSERT_GT(fx.verdicts[int(Verdict::ConditionalFail)], 0);
    ASSERT_GT(fx.verdicts[int(Verdict::Fail)], 0);

    const Pages doc = pdfPages(c, dir.path());
    const int n = int(doc.pages.size());
    ASSERT_GE(n, 4) << "a full as-found and as-left set spans pages";
    const QString all = doc.pages.join(QLatin1Char('\n'));

    // Every page: the number with "page x of y", and the draft mark.
    for (int p = 0; p < n; ++p) {
        EXPECT_TRUE(doc.pages[p].contains(pageHeader(c, t, p + 1, n))) << "page " << p + 1 << ":\n" << doc.pages[p].toStdString();
        EXPECT_TRUE(doc.pages[p].contains(t.draftMark)) << "page " << p + 1;
    }
    const QString expectedHeader = GetParam() == Language::English ? QStringLiteral("page 2 of %1").arg(n)
                                                                   : QStringLiteral("2. oldal / %1").arg(n);
    EXPECT_TRUE(doc.pages[1].contains(expectedHeader));

    // The end, once, and last.
    EXPECT_EQ(all.count(t.endOfCertificate), 1);
    const QStringList last = bodyLines(doc.pages.last(), c, t);
    ASSERT_FALSE(last.isEmpty());
    EXPECT_EQ(last.last(), t.endOfCertificate);

    // The fields a certificate holds.
    const QStringList fields{
        t.title, c.number, c.laboratory.name, QStringLiteral("Fő utca 1."), QStringLiteral("1117 Budapest"), c.customer.name,
        QStringLiteral("Erőmű út 3."), QStringLiteral("2400 Dunaújváros"), c.item.variant, c.item.serial, c.item.firmware,
        t.boardId, c.item.boardId, c.place, t.received, QStringLiteral("2026-12-14"), t.calibrated,
        QStringLiteral("2026-12-18 09:12:40 +01:00"), QStringLiteral("2026-12-18 10:41:05 +01:00"), t.issued, t.onApproval,
        t.procedureRevision.arg(c.procedure, c.procedureRevision), c.program, t.adjustAndCalibrate, t.adjusted,
        t.traceabilityStatement.left(40), QStringLiteral("MKEH-2026/1187"), QStringLiteral("2027-01-05"), t.dueIn.arg(18),
        QStringLiteral("C-4711"), QStringLiteral("M-123456"), QStringLiteral("DKD-K-0815/2025"), QStringLiteral("2026-12-10"),
        t.identityChecked, t.identityNotChecked, c.references[1].reason, QStringLiteral("23.1 \u00B0C"), QStringLiteral("23.0 \u00B0C"),
        QStringLiteral("45 %RH"), QStringLiteral("46 %RH"), metrology::decisionRuleName(c.rule, c.language),
        metrology::decisionRuleStatement(c.rule, c.language).left(60), t.relateOnly, t.asFoundNotify,
        metrology::accuracyClassName(c.language), QStringLiteral("InCalLow1 = -2851"), QStringLiteral("InCalHigh7 = 5568867"),
        QStringLiteral("OutCal10V"), QStringLiteral("62400"), QStringLiteral("2026-12-18 09:58:12 +01:00"),
        QStringLiteral("2026-12-18 10:20:31 +01:00"), t.performedBy, c.performedBy, t.approvedBy,
        QStringLiteral("1234"), c.chainHead->hash.left(24), QStringLiteral("2026-12-18 10:44:00 +01:00"),
        t.tableInputVoltage, t.tableInputCurrent, t.tableConfiguredOutput, t.tableOtherOutput, t.tableEndToEnd,
        QStringLiteral("-0.2 V ... +0.2 V"), QStringLiteral("-125 V ... +125 V"), QStringLiteral("-25 mA ... +25 mA")};
    // In reading order a paragraph's or a cell's words stay together, whatever lines they take.
    const QString flowing = plainText(c, dir.path()).simplified();
    for (const QString &f : fields)
        EXPECT_TRUE(flowing.contains(f.simplified())) << "missing: " << f.toStdString();
    // The uncertainty statement word for word.
    const QString statement = GetParam() == Language::English
        ? QStringLiteral("The reported expanded uncertainty is the standard uncertainty multiplied by k = 2, which gives a "
                         "coverage probability of about 95 %")
        : QStringLiteral("A közölt kiterjesztett mérési bizonytalanság a standard bizonytalanság és a k = 2 kiterjesztési "
                         "tényező szorzata, amely körülbelül 95 %-os lefedettségi valószínűséget ad");
    EXPECT_TRUE(flowing.contains(statement));
    // Ranges are named in the unit their values are printed in.
    EXPECT_FALSE(all.contains(QStringLiteral("200 mV")));
    EXPECT_FALSE(all.contains(QStringLiteral("500 mV")));

    // Every result row on one line with its figures exactly as stated (trailing zeros kept).
    int rowsChecked = 0;
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &table : phase->tables)
            for (const ResultGroup &g : table.groups)
                for (const ResultRow &r : g.rows) {
                    if (!r.measured())
                        continue;
                    const QString reading = r.reading.withUnit();
                    QStringList matches;
                    for (const QString &page : doc.pages)
                        for (const QString &line : page.split(QLatin1Char('\n')))
                            if (isRowLine(line, r))
                                matches << line;
                    ASSERT_FALSE(matches.isEmpty()) << r.point.toStdString() << " " << reading.toStdString();
                    const QString &line = matches.first();
                    for (const QString &figure : {r.reference.withUnit(), r.applied.withUnit(), r.error.text,
                                                  r.expandedUncertainty.text, QStringLiteral("\u00B1") + r.tolerance.text,
                                                  r.tur, r.converterTemperature.text})
                        if (!figure.isEmpty()) {
                            EXPECT_TRUE(hasFigure(line, figure))
                                << figure.toStdString() << " not on the row of " << reading.toStdString() << ":\n"
                                << line.toStdString();
                        }
                    if (r.turBelowMinimum) {
                        EXPECT_TRUE(line.contains(r.tur + QStringLiteral(" !"))) << line.toStdString();
                    }
                    ++rowsChecked;
                }
    EXPECT_EQ(rowsChecked, c.asFound.measuredRows() + c.asLeft.measuredRows());
    // The trailing zeros that a number would lose.
    EXPECT_TRUE(all.contains(QStringLiteral("0.100000 V")));
    EXPECT_TRUE(all.contains(QStringLiteral("20.00000 mA")));
    EXPECT_TRUE(all.contains(QStringLiteral("32.0")));

    // No page ends on a heading or a group's line.
    const QSet<QString> heads = headings(c, t);
    for (int p = 0; p < n; ++p) {
        const QStringList body = bodyLines(doc.pages[p], c, t);
        ASSERT_FALSE(body.isEmpty()) << "page " << p + 1;
        EXPECT_FALSE(heads.contains(body.last())) << "page " << p + 1 << " ends with \"" << body.last().toStdString() << "\"";
    }

    // Every page a results table goes on shows the table's header above its rows there.
    int continuedPages = 0;
    for (const PhaseResults *phase : {&c.asFound, &c.asLeft})
        for (const ResultTable &table : phase->tables) {
            QList<ResultRow> own, others;
            for (const ResultGroup &g : table.groups)
                for (const ResultRow &r : g.rows)
                    if (r.measured())
                        own << r;
            for (const PhaseResults *ph : {&c.asFound, &c.asLeft})
                for (const ResultTable &o : ph->tables)
                    if (&o != &table)
                        for (const ResultGroup &g : o.groups)
                            for (const ResultRow &r : g.rows)
                                if (r.measured())
                                    others << r;
            const auto holds = [](const QString &line, const QList<ResultRow> &rows) {
                return std::any_of(rows.begin(), rows.end(), [&](const ResultRow &r) { return isRowLine(line, r); });
            };
            int pagesOn = 0;
            for (int p = 0; p < n; ++p) {
                const QStringList lines = doc.pages[p].split(QLatin1Char('\n'));
                qsizetype first = -1;
                for (qsizetype i = 0; i < lines.size() && first < 0; ++i)
                    if (holds(lines[i], own))
                        first = i;
                if (first < 0)
                    continue;
                ++pagesOn;
                qsizetype header = -1;
                for (qsizetype i = 0; i < first; ++i)
                    if (isResultsHeader(lines[i].simplified(), t))
                        header = i;
                ASSERT_GE(header, 0) << "page " << p + 1 << " holds rows of " << tableTitle(table.kind, t).toStdString()
                                     << " without its header";
                for (qsizetype i = header + 1; i < first; ++i)
                    EXPECT_FALSE(holds(lines[i], others)) << "page " << p + 1 << ": the header above "
                                                          << tableTitle(table.kind, t).toStdString() << " is another table's";
            }
            continuedPages += std::max(0, pagesOn - 1);
        }
    EXPECT_GT(continuedPages, 0) << "the fixture should have a table that goes on over a page";
}

// Approved, the same certificate has no draft mark anywhere and names who approved it and when.
TEST_P(CertificatePdf, ApprovedHasNoDraftMark)
{
    ASSERT_TRUE(dir.isValid());
    Certificate c = realisticCertificate(GetParam()).cert;
    const CertificateTexts t = CertificateTexts::forLanguage(c.language);
    QString error;
    ASSERT_TRUE(approve(c, QStringLiteral("Nagy Éva"), at(18, 15, 10, 0), &error)) << error.toStdString();
    const Pages doc = pdfPages(c, dir.path());
    const int n = int(doc.pages.size());
    for (int p = 0; p < n; ++p) {
        EXPECT_FALSE(doc.pages[p].contains(t.draftMark)) << "page " << p + 1;
        EXPECT_TRUE(doc.pages[p].contains(pageHeader(c, t, p + 1, n))) << "page " << p + 1;
    }
    const QString all = doc.pages.join(QLatin1Char('\n')).simplified();
    EXPECT_TRUE(all.contains(QStringLiteral("Nagy Éva, 2026-12-18 15:10:00 +01:00")));
    EXPECT_TRUE(all.contains(t.issued + QStringLiteral(" 2026-12-18")));
    EXPECT_FALSE(all.contains(t.onApproval));
    EXPECT_EQ(bodyLines(doc.pages.last(), c, t).last(), t.endOfCertificate);
}

// A calibration without adjustment: one set of results, said to be both as found and as left, no
// stored values; a customer's tolerance is cited as theirs.
TEST_P(CertificatePdf, CalibrationOnlySaysTheUnitWasNotAdjusted)
{
    ASSERT_TRUE(dir.isValid());
    Certificate c = realisticCertificate(GetParam()).cert;
    c.service = Service::CalibrationOnly;
    c.adjusted = false;
    c.asLeft = {};
    c.storedInput.reset();
    c.storedOutput.reset();
    c.toleranceSource = metrology::ToleranceSource::Customer;
    c.customerTolerance = QStringLiteral("\u00B10.1 % of span, order KL-4711");
    const CertificateTexts t = CertificateTexts::forLanguage(c.language);
    const Pages doc = pdfPages(c, dir.path());
    const QString all = doc.pages.join(QLatin1Char('\n'));
    const QString flowing = plainText(c, dir.path()).simplified();
    EXPECT_TRUE(flowing.contains(t.calibrationOnly + QStringLiteral("; ") + t.notAdjusted));
    EXPECT_TRUE(flowing.contains(t.asLeftNotAdjusted.simplified()));
    EXPECT_TRUE(flowing.contains(t.notAdjustedResults.simplified()));
    EXPECT_TRUE(flowing.contains(t.toleranceCustomer.arg(c.customerTolerance).simplified()));
    EXPECT_FALSE(all.contains(t.asLeft));
    EXPECT_FALSE(all.contains(t.adjustment));
    EXPECT_FALSE(all.contains(QStringLiteral("InCalLow1")));
    if (GetParam() == Language::English) {
        EXPECT_TRUE(flowing.contains(QStringLiteral("customer-specified tolerance")));
    }
    EXPECT_EQ(bodyLines(doc.pages.last(), c, t).last(), t.endOfCertificate);
}

// The rules hold wherever the page breaks fall: remarks of growing length move every heading and
// table down the pages.
TEST_P(CertificatePdf, LayoutRulesHoldWhereverThePagesBreak)
{
    ASSERT_TRUE(dir.isValid());
    const Fixture fx = realisticCertificate(GetParam());
    const CertificateTexts t = CertificateTexts::forLanguage(GetParam());
    int headingsAtFoot = 0;
    for (int remarks = 1; remarks <= 9; ++remarks) {
        Certificate c = fx.cert;
        for (int k = 0; k < remarks; ++k)
            c.remarks << QStringLiteral("Remark %1: the unit's terminal screws were tightened before the calibration.").arg(k + 1);
        const Pages doc = pdfPages(c, dir.path());
        const QSet<QString> heads = headings(c, t);
        const int n = int(doc.pages.size());
        for (int p = 0; p < n; ++p) {
            const QStringList body = bodyLines(doc.pages[p], c, t);
            ASSERT_FALSE(body.isEmpty());
            headingsAtFoot += heads.contains(body.last());
            EXPECT_FALSE(heads.contains(body.last()))
                << remarks << " remarks, page " << p + 1 << " ends with \"" << body.last().toStdString() << "\"";
            EXPECT_TRUE(doc.pages[p].contains(pageHeader(c, t, p + 1, n)));
            // A page that starts inside a results table starts with its header.
            qsizetype firstRowOfPage = -1;
            for (qsizetype i = 0; i < body.size() && firstRowOfPage < 0; ++i)
                if (body[i].contains(QRegularExpression(QStringLiteral("^[-+]?[0-9.]+ (%|mA) "))) && body[i].contains(QChar(0x00B1)))
                    firstRowOfPage = i;
            if (firstRowOfPage >= 0 && p > 0) {
                const QStringList before = body.mid(0, firstRowOfPage);
                EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const QString &l) { return isResultsHeader(l, t); }))
                    << remarks << " remarks, page " << p + 1 << ":\n" << doc.pages[p].left(600).toStdString();
            }
        }
        EXPECT_EQ(bodyLines(doc.pages.last(), c, t).last(), t.endOfCertificate);
    }
    EXPECT_EQ(headingsAtFoot, 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, CertificatePdf, ::testing::Values(Language::English, Language::Magyar),
                         [](const ::testing::TestParamInfo<Language> &info) {
                             return info.param == Language::English ? std::string("English") : std::string("Magyar");
                         });
