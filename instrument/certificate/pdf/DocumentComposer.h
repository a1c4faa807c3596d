#pragma once

// Headings, paragraphs and tables laid out on pages of a fixed body height, with the rules a
// document that is read on paper needs and Qt's rich-text pagination does not keep:
//
// - a table row is never split; a table that goes on over a page break gets its caption
//   ("... (continued)"), its header row and, inside a group of rows, the group's line again at
//   the top of the new page;
// - no heading is left alone at a page's foot: a heading keeps with what follows it up to its
//   table's header and first rows (kKeepRows) or its paragraph's first two lines;
// - a group line keeps with its first rows, a table's last two rows and a paragraph's last two
//   lines do not go over a page alone;
// - what must stay together (keepTogether) stays together.
// Where such a run of pieces is taller than a whole page the rules give way and the run is
// placed as it comes.
//
// The composer measures with the fonts of a paint device (the PDF writer), lays out first
// (paginate()) and draws afterwards, so that the page count is known while pages are drawn.

#include <QColor>
#include <QFont>
#include <QList>
#include <QPaintDevice>
#include <QString>
#include <QTextLayout>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

class QPainter;

namespace certificatepdf {

struct TextStyle {
    qreal pointSize = 9.5;
    bool bold = false;
    bool italic = false;
    QColor color = Qt::black;
    Qt::Alignment align = Qt::AlignLeft;
};

struct Cell {
    QString text;
    TextStyle style;
    int span = 1; // columns it covers
};

struct Column {
    QString header;
    qreal share = 1.0; // of the table's width, relative to the other columns
    Qt::Alignment align = Qt::AlignLeft;
};

// What a piece of the flow is, for the pagination's rules and for tests.
enum class PieceKind { Heading, Line, Spacer, Caption, TableHeader, GroupRow, Row, Rule };

class DocumentComposer
{
public:
    static constexpr int kKeepRows = 2; // a table's first rows that stay with its heading and header

    DocumentComposer(QPaintDevice *device, const QFont &font, qreal width);

    qreal mm(qreal millimetres) const;

    // A heading: level 1 for a section, 2 for a table's caption.
    void heading(const QString &text, int level);
    // A paragraph, wrapped; lead is set bold before the text.
    void paragraph(const QString &text, const TextStyle &style = {}, const QString &lead = QString(), qreal spaceBefore = -1);
    void spacer(qreal millimetres);
    // A thin line across the width.
    void rule();

    // A table: captionText is what a continuation repeats ("... (continued)"); empty: nothing.
    // With header false it has no header row (a name-value table).
    void beginTable(const QList<Column> &columns, bool header, const QString &continuedCaption = QString(),
                    qreal pointSize = 8.5);
    // A line across the table that heads a group of rows; continued is what a page that goes on
    // inside the group repeats.
    void groupRow(const QString &text, const QString &continued);
    void row(const QList<Cell> &cells);
    void endTable();

    // The pieces from the last mark() to now stay on one page (where they fit on one).
    int mark() const { return int(m_pieces.size()); }
    void keepTogether(int fromMark);
    // What was added last stays on the page of what comes next (a note between a heading and
    // its table).
    void keepWithNext();

    // Lays the pieces out on pages of the body height; returns the page count.
    int paginate(qreal bodyHeight);
    int pageCount() const { return m_pageCount; }
    // Draws one page's body with its top-left corner at origin.
    void drawPage(QPainter &painter, int page, QPointF origin) const;

    // What each page holds, in order (repeated pieces included), for tests of the rules.
    struct Placed {
        PieceKind kind;
        QString text; // a heading's or line's text, a row's first cell
        qreal y;
        qreal height;
    };
    QList<Placed> pageContents(int page) const;

private:
    // No piece: flow pieces count from 0 up, pieces outside the flow from -1 down.
    static constexpr int kNone = std::numeric_limits<int>::min();

    struct Piece {
        PieceKind kind = PieceKind::Line;
        QString text;
        qreal height = 0;
        qreal spaceBefore = 0;
        bool keepWithNext = false;
        int table = -1;       // the table a header, group or row belongs to
        int group = -1;       // a row's group line (piece index), -1 outside a group
        int continued = kNone; // a group line's continued form (an outside piece)
        std::function<void(QPainter &, QPointF)> draw;
    };
    struct Table {
        QList<Column> columns;
        qreal pointSize = 8.5;
        int captionPiece = kNone; // a piece outside the flow
        int headerPiece = kNone;
        QList<int> rows;       // pieces of the table's rows and group lines, in order
    };
    struct Placement {
        int piece;
        int page;
        qreal y;
    };

    std::shared_ptr<QTextLayout> layoutText(const QString &text, const QFont &font, qreal width, Qt::Alignment align,
                                            const QString &lead = QString()) const;
    QFont font(const TextStyle &style) const;
    int add(Piece piece);
    int addOutside(Piece piece);
    Piece rowPiece(const QList<Cell> &cells, bool header, PieceKind kind) const;
    qreal padding() const { return mm(1.0); }

    QPaintDevice *m_device;
    QFont m_font;
    qreal m_width;
    std::vector<Piece> m_pieces;   // the flow
    std::vector<Piece> m_outside;  // repeated at page tops only (index -1 - i in placements)
    std::vector<Table> m_tables;
    std::vector<Placement> m_placements;
    int m_currentTable = -1;
    int m_currentGroup = -1;
    qreal m_pendingSpace = 0;
    int m_pageCount = 0;
};

} // namespace certificatepdf
