// The composer's pagination rules, wherever a page break falls: filler before a heading and a
// long grouped table moves them over every position near a page's foot.

#include "DocumentComposer.h"

#include <QBuffer>
#include <QPdfWriter>

#include <gtest/gtest.h>

using certificatepdf::Cell;
using certificatepdf::Column;
using certificatepdf::DocumentComposer;
using certificatepdf::PieceKind;

namespace {

struct Device {
    QBuffer buffer;
    QPdfWriter writer{&buffer};
    QFont font{QStringLiteral("Liberation Sans")};
    Device()
    {
        buffer.open(QIODevice::WriteOnly);
        writer.setResolution(300);
        font.setPointSizeF(9.5);
    }
};

const qreal kWidth = 2000;
const qreal kBody = 2400; // about 200 mm at 300 dpi

Cell cell(const QString &text)
{
    Cell c;
    c.text = text;
    return c;
}

bool dangles(PieceKind k)
{
    return k == PieceKind::Heading || k == PieceKind::Caption || k == PieceKind::TableHeader || k == PieceKind::GroupRow;
}

} // namespace

TEST(DocumentComposer, NoHeadingAtAFootAndHeadersOnEveryPageATableSpans)
{
    Device d;
    int breaksInsideTable = 0, breaksInsideGroup = 0;
    for (int filler = 0; filler <= 70; ++filler) {
        DocumentComposer doc(&d.writer, d.font, kWidth);
        for (int k = 0; k < filler; ++k)
            doc.paragraph(QStringLiteral("Filler %1").arg(k));
        doc.heading(QStringLiteral("Results"), 1);
        doc.heading(QStringLiteral("Table"), 2);
        doc.beginTable({Column{QStringLiteral("Point"), 1, Qt::AlignLeft}, Column{QStringLiteral("Reading"), 2, Qt::AlignRight}},
                       true, QStringLiteral("Table (continued)"));
        for (int g = 0; g < 3; ++g) {
            doc.groupRow(QStringLiteral("Group %1").arg(g), QStringLiteral("Group %1 (continued)").arg(g));
            for (int r = 0; r < 12; ++r)
                doc.row({cell(QStringLiteral("row %1.%2").arg(g).arg(r)), cell(QStringLiteral("%1.000").arg(r))});
        }
        doc.endTable();
        doc.paragraph(QStringLiteral("After the table"));
        const int pages = doc.paginate(kBody);
        ASSERT_GE(pages, 1);

        bool tableStarted = false;
        int rowsSeen = 0;
        for (int p = 0; p < pages; ++p) {
            const QList<DocumentComposer::Placed> c = doc.pageContents(p);
            ASSERT_FALSE(c.isEmpty()) << filler << " filler, page " << p;
            EXPECT_FALSE(dangles(c.last().kind)) << filler << " filler: page " << p << " ends with \"" << c.last().text.toStdString() << "\"";
            for (const auto &piece : c)
                EXPECT_LE(piece.y + piece.height, kBody + 0.5) << filler << " filler: \"" << piece.text.toStdString() << "\" runs off page " << p;
            for (qsizetype i = 0; i < c.size(); ++i) {
                // A heading is followed on its page by the table's header and two rows.
                if (c[i].kind == PieceKind::Heading && c[i].text == QLatin1String("Table")) {
                    ASSERT_LT(i + 4, c.size()) << filler << " filler";
                    EXPECT_EQ(c[i + 1].kind, PieceKind::TableHeader);
                    EXPECT_EQ(c[i + 2].kind, PieceKind::GroupRow);
                    EXPECT_EQ(c[i + 3].kind, PieceKind::Row);
                    EXPECT_EQ(c[i + 4].kind, PieceKind::Row);
                    tableStarted = true;
                }
            }
            const bool hasRows = std::any_of(c.begin(), c.end(), [](const auto &x) { return x.kind == PieceKind::Row; });
            if (tableStarted && hasRows && c.first().kind != PieceKind::Heading && p > 0 && rowsSeen > 0 && rowsSeen < 36) {
                // The table goes on here: its caption and header first, then the group it is in.
                ++breaksInsideTable;
                ASSERT_GE(c.size(), 3);
                EXPECT_EQ(c[0].kind, PieceKind::Caption) << filler << " filler, page " << p;
                EXPECT_EQ(c[0].text, QStringLiteral("Table (continued)"));
                EXPECT_EQ(c[1].kind, PieceKind::TableHeader);
                EXPECT_EQ(c[2].kind, PieceKind::GroupRow);
                const qsizetype firstRow = std::find_if(c.begin(), c.end(), [](const auto &x) { return x.kind == PieceKind::Row; }) - c.begin();
                const QString group = QStringLiteral("Group ") + c[firstRow].text.mid(4, 1);
                EXPECT_TRUE(c[firstRow - 1].text == group || c[firstRow - 1].text == group + QStringLiteral(" (continued)"))
                    << filler << " filler, page " << p << ": " << c[firstRow - 1].text.toStdString() << " above "
                    << c[firstRow].text.toStdString();
                breaksInsideGroup += c[2].text.endsWith(QStringLiteral("(continued)"));
            }
            for (const auto &x : c)
                rowsSeen += x.kind == PieceKind::Row;
        }
        EXPECT_EQ(rowsSeen, 36) << "every row once";
    }
    EXPECT_GT(breaksInsideTable, 20);
    EXPECT_GT(breaksInsideGroup, 10);
}

// Paragraphs keep two lines on either side of a break; what must stay together does; a run taller
// than a page gives way instead of pushing pages out empty.
TEST(DocumentComposer, KeepsLinesTogetherAndGivesWayWhenARunCannotFit)
{
    Device d;
    const QString longText = QString(QStringLiteral("A long paragraph of many words that wraps over several lines. ")).repeated(30);
    for (int filler = 0; filler <= 60; ++filler) {
        DocumentComposer doc(&d.writer, d.font, kWidth);
        for (int k = 0; k < filler; ++k)
            doc.paragraph(QStringLiteral("Filler %1").arg(k));
        const int before = doc.mark();
        doc.paragraph(longText);
        const int lines = doc.mark() - before;
        ASSERT_GE(lines, 6);
        const int together = doc.mark();
        doc.paragraph(QStringLiteral("Signed"));
        doc.paragraph(QStringLiteral("End"));
        doc.keepTogether(together);
        const int pages = doc.paginate(kBody);
        int linesOnPage = 0;
        for (int p = 0; p < pages; ++p) {
            const auto c = doc.pageContents(p);
            int own = 0;
            for (const auto &x : c)
                own += x.kind == PieceKind::Line && !x.text.startsWith(QStringLiteral("Filler")) && x.text != QLatin1String("Signed")
                       && x.text != QLatin1String("End");
            if (own > 0) {
                EXPECT_GE(own, 2) << filler << " filler: a paragraph's line alone on page " << p;
            }
            linesOnPage += own;
            const bool signedHere = std::any_of(c.begin(), c.end(), [](const auto &x) { return x.text == QLatin1String("Signed"); });
            const bool endHere = std::any_of(c.begin(), c.end(), [](const auto &x) { return x.text == QLatin1String("End"); });
            EXPECT_EQ(signedHere, endHere) << filler << " filler";
        }
        EXPECT_EQ(linesOnPage, lines);
    }

    // A table whose rows are all kept together and is taller than a page.
    DocumentComposer doc(&d.writer, d.font, kWidth);
    doc.heading(QStringLiteral("Huge"), 1);
    const int from = doc.mark();
    doc.beginTable({Column{QStringLiteral("A"), 1, Qt::AlignLeft}}, true);
    for (int r = 0; r < 300; ++r)
        doc.row({cell(QStringLiteral("row %1").arg(r))});
    doc.endTable();
    doc.keepTogether(from);
    const int pages = doc.paginate(kBody);
    qreal total = 0;
    for (int p = 0; p < pages; ++p)
        for (const auto &x : doc.pageContents(p))
            total += x.kind == PieceKind::Row ? x.height : 0;
    // As many pages as the rows fill, and one for the rest: none pushed out empty.
    EXPECT_GE(pages, 3);
    EXPECT_LE(pages, int(total / kBody) + 2);
    for (int p = 0; p < pages; ++p)
        EXPECT_FALSE(doc.pageContents(p).isEmpty()) << "page " << p;
}
