#include "DocumentComposer.h"

#include <QPainter>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <numeric>

namespace certificatepdf {

namespace {

const QColor kBorder(0x80, 0x80, 0x80);
const QColor kHeaderFill(0xe8, 0xe8, 0xe8);
const QColor kGroupFill(0xf4, 0xf4, 0xf4);

} // namespace

DocumentComposer::DocumentComposer(QPaintDevice *device, const QFont &font, qreal width)
    : m_device(device), m_font(font), m_width(width)
{
}

qreal DocumentComposer::mm(qreal millimetres) const { return millimetres * m_device->logicalDpiY() / 25.4; }

QFont DocumentComposer::font(const TextStyle &style) const
{
    QFont f = m_font;
    f.setPointSizeF(style.pointSize);
    f.setBold(style.bold);
    f.setItalic(style.italic);
    return f;
}

std::shared_ptr<QTextLayout> DocumentComposer::layoutText(const QString &text, const QFont &f, qreal width,
                                                          Qt::Alignment align, const QString &lead) const
{
    QString all = lead + text;
    // A line break of the text (an address) is a forced break of the layout.
    all.replace(QLatin1Char('\n'), QChar::LineSeparator);
    auto layout = std::make_shared<QTextLayout>(all, f, m_device);
    QTextOption option;
    option.setAlignment(align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    if (!lead.isEmpty()) {
        QTextLayout::FormatRange bold;
        bold.start = 0;
        bold.length = int(lead.size());
        bold.format.setFontWeight(QFont::Bold);
        layout->setFormats({bold});
    }
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(std::max<qreal>(width, 1.0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout->endLayout();
    return layout;
}

int DocumentComposer::add(Piece piece)
{
    piece.spaceBefore += m_pendingSpace;
    m_pendingSpace = 0;
    m_pieces.push_back(std::move(piece));
    return int(m_pieces.size()) - 1;
}

int DocumentComposer::addOutside(Piece piece)
{
    m_outside.push_back(std::move(piece));
    return -1 - (int(m_outside.size()) - 1);
}

void DocumentComposer::heading(const QString &text, int level)
{
    TextStyle style;
    style.pointSize = level <= 1 ? 12.0 : 10.0;
    style.bold = true;
    const auto layout = layoutText(text, font(style), m_width, Qt::AlignLeft);
    Piece p;
    p.kind = PieceKind::Heading;
    p.text = text;
    p.height = layout->boundingRect().height() + mm(level <= 1 ? 1.5 : 1.0);
    p.spaceBefore = mm(level <= 1 ? 5.0 : 3.0);
    p.keepWithNext = true;
    p.draw = [layout](QPainter &painter, QPointF at) {
        painter.setPen(Qt::black);
        layout->draw(&painter, at);
    };
    add(std::move(p));
}

void DocumentComposer::paragraph(const QString &text, const TextStyle &style, const QString &lead, qreal spaceBefore)
{
    const auto layout = layoutText(text, font(style), m_width, style.align, lead);
    const int lines = layout->lineCount();
    for (int i = 0; i < lines; ++i) {
        const QTextLine line = layout->lineAt(i);
        Piece p;
        p.kind = PieceKind::Line;
        p.text = (lead + text).mid(line.textStart(), line.textLength()).trimmed();
        p.height = line.height();
        p.spaceBefore = i == 0 ? (spaceBefore >= 0 ? spaceBefore : mm(1.5)) : 0;
        // Two lines at least on either side of a break.
        p.keepWithNext = (i == 0 && lines > 1) || (i == lines - 2);
        const QColor color = style.color;
        p.draw = [layout, i, color](QPainter &painter, QPointF at) {
            const QTextLine l = layout->lineAt(i);
            painter.setPen(color);
            l.draw(&painter, QPointF(at.x(), at.y() - l.y()));
        };
        add(std::move(p));
    }
}

void DocumentComposer::spacer(qreal millimetres) { m_pendingSpace += mm(millimetres); }

void DocumentComposer::rule()
{
    Piece p;
    p.kind = PieceKind::Rule;
    p.height = mm(2.0);
    p.spaceBefore = mm(1.0);
    const qreal width = m_width;
    const qreal pen = m_device->logicalDpiY() * 0.6 / 72.0;
    p.draw = [width, pen](QPainter &painter, QPointF at) {
        painter.setPen(QPen(kBorder, pen));
        painter.drawLine(QPointF(at.x(), at.y() + pen), QPointF(at.x() + width, at.y() + pen));
    };
    add(std::move(p));
}

DocumentComposer::Piece DocumentComposer::rowPiece(const QList<Cell> &cells, bool header, PieceKind kind) const
{
    const Table &table = m_tables[std::size_t(m_currentTable)];
    const qreal total = std::accumulate(table.columns.begin(), table.columns.end(), 0.0,
                                        [](qreal sum, const Column &c) { return sum + c.share; });
    QList<qreal> x{0};
    for (const Column &c : table.columns)
        x << x.last() + m_width * c.share / total;
    x.last() = m_width; // no gap from rounding at the right edge

    struct Laid {
        std::shared_ptr<QTextLayout> layout;
        QRectF rect;
        QColor color;
    };
    QList<Laid> laid;
    const qreal pad = padding();
    qreal height = 0;
    int column = 0;
    for (const Cell &cell : cells) {
        if (column >= table.columns.size())
            break;
        const int span = std::clamp(cell.span, 1, int(table.columns.size()) - column);
        const QRectF rect(x[column], 0, x[column + span] - x[column], 0);
        TextStyle style = cell.style;
        style.pointSize = table.pointSize;
        if (header)
            style.bold = true;
        const Qt::Alignment align = header ? Qt::AlignLeft : (span == 1 ? table.columns[column].align : cell.style.align);
        const auto layout = layoutText(cell.text, font(style), rect.width() - 2 * pad, align);
        height = std::max(height, layout->boundingRect().height() + 2 * pad);
        laid.append({layout, rect, style.color});
        column += span;
    }
    // Cells not given are drawn empty, so that the grid stays whole.
    while (column < table.columns.size()) {
        laid.append({nullptr, QRectF(x[column], 0, x[column + 1] - x[column], 0), Qt::black});
        ++column;
    }
    const QColor fill = header ? kHeaderFill : kind == PieceKind::GroupRow ? kGroupFill : QColor();
    const qreal pen = m_device->logicalDpiY() * 0.5 / 72.0;
    Piece p;
    p.kind = kind;
    p.text = cells.isEmpty() ? QString() : cells.first().text;
    p.height = height;
    p.table = m_currentTable;
    p.draw = [laid, height, fill, pen, pad](QPainter &painter, QPointF at) {
        for (const Laid &l : laid) {
            const QRectF r(at.x() + l.rect.x(), at.y(), l.rect.width(), height);
            if (fill.isValid())
                painter.fillRect(r, fill);
            painter.setPen(QPen(kBorder, pen));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(r);
            if (l.layout) {
                painter.setPen(l.color);
                l.layout->draw(&painter, QPointF(r.x() + pad, r.y() + pad));
            }
        }
    };
    return p;
}

void DocumentComposer::beginTable(const QList<Column> &columns, bool header, const QString &continuedCaption, qreal pointSize)
{
    Table t;
    t.columns = columns;
    t.pointSize = pointSize;
    m_tables.push_back(t);
    m_currentTable = int(m_tables.size()) - 1;
    m_currentGroup = -1;
    if (!continuedCaption.isEmpty()) {
        TextStyle style;
        style.pointSize = 10.0;
        style.bold = true;
        const auto layout = layoutText(continuedCaption, font(style), m_width, Qt::AlignLeft);
        Piece c;
        c.kind = PieceKind::Caption;
        c.text = continuedCaption;
        c.height = layout->boundingRect().height() + mm(1.0);
        c.draw = [layout](QPainter &painter, QPointF at) {
            painter.setPen(Qt::black);
            layout->draw(&painter, at);
        };
        m_tables.back().captionPiece = addOutside(std::move(c));
    }
    if (header) {
        QList<Cell> cells;
        for (const Column &c : columns)
            cells.append(Cell{c.header, {}, 1});
        Piece h = rowPiece(cells, true, PieceKind::TableHeader);
        h.spaceBefore = mm(1.0);
        h.keepWithNext = true;
        m_tables.back().headerPiece = add(std::move(h));
    } else {
        m_pendingSpace += mm(1.0);
    }
}

void DocumentComposer::groupRow(const QString &text, const QString &continued)
{
    Table &table = m_tables[std::size_t(m_currentTable)];
    TextStyle style;
    style.bold = true;
    Piece g = rowPiece({Cell{text, style, int(table.columns.size())}}, false, PieceKind::GroupRow);
    Piece c = rowPiece({Cell{continued, style, int(table.columns.size())}}, false, PieceKind::GroupRow);
    c.text = continued;
    g.continued = addOutside(std::move(c));
    m_currentGroup = add(std::move(g));
    table.rows.append(m_currentGroup);
}

void DocumentComposer::row(const QList<Cell> &cells)
{
    Piece r = rowPiece(cells, false, PieceKind::Row);
    r.group = m_currentGroup;
    const int index = add(std::move(r));
    m_tables[std::size_t(m_currentTable)].rows.append(index);
}

void DocumentComposer::endTable()
{
    Table &table = m_tables[std::size_t(m_currentTable)];
    const QList<int> &rows = table.rows;
    // The header (kept with what follows) and the first rows up to kKeepRows rows of data.
    int data = 0;
    for (const int i : rows) {
        if (m_pieces[std::size_t(i)].kind == PieceKind::Row)
            ++data;
        if (data >= kKeepRows)
            break;
        m_pieces[std::size_t(i)].keepWithNext = true;
    }
    for (qsizetype k = 0; k < rows.size(); ++k) {
        Piece &p = m_pieces[std::size_t(rows[k])];
        if (p.kind != PieceKind::GroupRow)
            continue;
        // A group line keeps with its first rows; one of a single row keeps with that row.
        p.keepWithNext = true;
        int groupRows = 0;
        for (qsizetype j = k + 1; j < rows.size() && m_pieces[std::size_t(rows[j])].kind == PieceKind::Row; ++j)
            ++groupRows;
        if (groupRows >= kKeepRows)
            for (qsizetype j = k + 1; j < k + kKeepRows; ++j)
                m_pieces[std::size_t(rows[j])].keepWithNext = true;
    }
    // The last two rows do not go over a page alone.
    if (rows.size() >= 2)
        m_pieces[std::size_t(rows[rows.size() - 2])].keepWithNext = true;
    m_currentTable = -1;
    m_currentGroup = -1;
    m_pendingSpace += mm(1.0);
}

void DocumentComposer::keepTogether(int fromMark)
{
    for (int i = std::max(0, fromMark); i + 1 < int(m_pieces.size()); ++i)
        m_pieces[std::size_t(i)].keepWithNext = true;
}

void DocumentComposer::keepWithNext()
{
    if (!m_pieces.empty())
        m_pieces.back().keepWithNext = true;
}

int DocumentComposer::paginate(qreal bodyHeight)
{
    m_placements.clear();
    const int n = int(m_pieces.size());
    int page = 0;
    qreal y = 0;
    bool empty = true;
    const auto pieceAt = [this](int index) -> const Piece & {
        return index >= 0 ? m_pieces[std::size_t(index)] : m_outside[std::size_t(-1 - index)];
    };
    // What a page that goes on inside a table repeats before the piece at i.
    const auto repeats = [&](int i) {
        std::vector<int> list;
        const Piece &p = m_pieces[std::size_t(i)];
        const bool body = p.kind == PieceKind::Row || p.kind == PieceKind::GroupRow;
        if (!body || i == 0 || m_pieces[std::size_t(i - 1)].table != p.table || p.table < 0)
            return list;
        const Table &t = m_tables[std::size_t(p.table)];
        if (t.captionPiece != kNone)
            list.push_back(t.captionPiece);
        if (t.headerPiece != kNone)
            list.push_back(t.headerPiece);
        if (p.kind == PieceKind::Row && p.group >= 0 && m_pieces[std::size_t(p.group)].continued != kNone)
            list.push_back(m_pieces[std::size_t(p.group)].continued);
        return list;
    };
    for (int i = 0; i < n; ++i) {
        const Piece &p = m_pieces[std::size_t(i)];
        qreal chain = p.height;
        for (int j = i; j + 1 < n && m_pieces[std::size_t(j)].keepWithNext; ++j)
            chain += m_pieces[std::size_t(j + 1)].spaceBefore + m_pieces[std::size_t(j + 1)].height;
        const std::vector<int> again = repeats(i);
        qreal againHeight = 0;
        for (const int r : again)
            againHeight += pieceAt(r).height;
        const qreal before = empty ? 0 : p.spaceBefore;
        const bool pieceFits = y + before + p.height <= bodyHeight;
        const bool chainFits = y + before + chain <= bodyHeight;
        const bool chainFitsPage = againHeight + chain <= bodyHeight;
        if (!empty && (!pieceFits || (!chainFits && chainFitsPage))) {
            ++page;
            y = 0;
            empty = true;
            for (const int r : again) {
                m_placements.push_back({r, page, y});
                y += pieceAt(r).height;
                empty = false;
            }
        }
        y += empty ? 0 : p.spaceBefore;
        m_placements.push_back({i, page, y});
        y += p.height;
        empty = false;
    }
    m_pageCount = n == 0 ? 1 : page + 1;
    return m_pageCount;
}

void DocumentComposer::drawPage(QPainter &painter, int page, QPointF origin) const
{
    for (const Placement &pl : m_placements) {
        if (pl.page != page)
            continue;
        const Piece &p = pl.piece >= 0 ? m_pieces[std::size_t(pl.piece)] : m_outside[std::size_t(-1 - pl.piece)];
        if (p.draw)
            p.draw(painter, origin + QPointF(0, pl.y));
    }
}

QList<DocumentComposer::Placed> DocumentComposer::pageContents(int page) const
{
    QList<Placed> list;
    for (const Placement &pl : m_placements) {
        if (pl.page != page)
            continue;
        const Piece &p = pl.piece >= 0 ? m_pieces[std::size_t(pl.piece)] : m_outside[std::size_t(-1 - pl.piece)];
        list.append({p.kind, p.text, pl.y, p.height});
    }
    return list;
}

} // namespace certificatepdf
