#include "MainControls.h"

#include "MBarGraph.h"

#include <QButtonGroup>
#include <QImage>
#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QRadioButton>
#include <QResizeEvent>

#include <optional>

// --- TSpeedButton ---------------------------------------------------------------------------

TSpeedButton::TSpeedButton(const QString &caption, QWidget *parent, int groupIndex, bool allowAllUp)
    : QPushButton(caption, parent), m_allowAllUp(allowAllUp)
{
    setFocusPolicy(Qt::NoFocus); // speed buttons never take the focus from the edits
    setGroupIndex(groupIndex);
    connect(this, &QPushButton::pressed, this, [this] { m_wasDown = isChecked(); });
    connect(this, &QPushButton::clicked, this, [this](bool) { userClicked(); }, Qt::DirectConnection);
}

void TSpeedButton::setGroupIndex(int index)
{
    m_groupIndex = index;
    setCheckable(index > 0);
}

void TSpeedButton::setDown(bool down)
{
    if (m_groupIndex <= 0)
        return;
    setChecked(down);
    if (down)
        releaseSiblings();
}

void TSpeedButton::nextCheckState()
{
    // Asked before the state changes: while the question is open the button is still up, so the
    // command it stands for is not sent, and a sibling it would release stays down.
    if (m_groupIndex > 0 && !isChecked() && m_confirmDown && !m_confirmDown())
        return;
    QPushButton::nextCheckState();
}

void TSpeedButton::userClicked()
{
    if (m_groupIndex <= 0)
        return;
    // QAbstractButton has already toggled the check state. A button that may not be released
    // by hand (AllowAllUp off) stays down when clicked again.
    if (!isChecked() && m_wasDown && !m_allowAllUp)
        setChecked(true);
    if (isChecked())
        releaseSiblings();
}

void TSpeedButton::releaseSiblings()
{
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    const auto siblings = parent->findChildren<TSpeedButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (TSpeedButton *b : siblings)
        if (b != this && b->m_groupIndex == m_groupIndex && b->isChecked())
            b->setChecked(false);
}

// --- TRadioGroup ----------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent, int columns)
    : QGroupBox(caption, parent), m_columns(columns < 1 ? 1 : columns)
{
    setItems(items);
}

QRadioButton *TRadioGroup::button(int index) const
{
    return index >= 0 && index < int(m_buttons.size()) ? m_buttons[size_t(index)] : nullptr;
}

void TRadioGroup::setItems(const QStringList &items)
{
    m_items = items;
    m_index = -1;
    rebuild();
}

void TRadioGroup::setItemIndex(int index)
{
    if (index < -1 || index >= count())
        index = -1;
    if (index == m_index)
        return;
    m_updating = true;
    if (QRadioButton *old = button(m_index)) {
        old->setAutoExclusive(false);
        old->setChecked(false);
        old->setAutoExclusive(true);
    }
    m_index = index;
    if (index >= 0)
        m_kept = index;
    if (QRadioButton *b = button(index))
        b->setChecked(true);
    m_updating = false;
    emit itemClicked();
}

void TRadioGroup::rebuild()
{
    for (QRadioButton *b : m_buttons)
        delete b;
    m_buttons.clear();
    for (int i = 0; i < int(m_items.size()); ++i) {
        auto *b = new QRadioButton(m_items[i], this);
        connect(b, &QRadioButton::toggled, this, [this, i](bool on) { buttonToggled(i, on); });
        b->show();
        m_buttons.push_back(b);
    }
    layoutButtons();
}

void TRadioGroup::buttonToggled(int index, bool checked)
{
    if (m_updating || !checked || index == m_index)
        return;
    m_index = index;
    m_kept = index;
    emit itemClicked();
}

void TRadioGroup::resizeEvent(QResizeEvent *event)
{
    QGroupBox::resizeEvent(event);
    layoutButtons();
}

void TRadioGroup::layoutButtons()
{
    // The items share the space below the caption evenly, column by column, as a VCL radio
    // group spreads them.
    const int n = int(m_buttons.size());
    if (n == 0)
        return;
    const int rows = (n + m_columns - 1) / m_columns;
    const int top = 14;
    const int left = 8;
    const int usableH = height() - top - 4;
    const int rowH = rows > 0 ? usableH / rows : usableH;
    const int colW = (width() - left - 4) / m_columns;
    for (int i = 0; i < n; ++i) {
        const int col = i / rows;
        const int row = i % rows;
        const int h = 17;
        const int y = top + row * rowH + (rowH - h) / 2;
        m_buttons[size_t(i)]->setGeometry(left + col * colW, y, colW - 2, h);
    }
}

// --- labels ---------------------------------------------------------------------------------

namespace {
// The colour in the middle of the pane the style draws behind the pages, drawn over the window's
// colour as the pane is, for a style that leaves it transparent.
QColor paneColour(const QTabWidget *pages)
{
    QStyleOptionTabWidgetFrame option;
    option.initFrom(pages);
    option.rect = QRect(0, 0, 32, 32);
    option.lineWidth = pages->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, pages);
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(pages->palette().color(QPalette::Window));
    QPainter painter(&image);
    pages->style()->drawPrimitive(QStyle::PE_FrameTabWidget, &option, &painter, pages);
    painter.end();
    return image.pixelColor(option.rect.center());
}

// The colour Qt paints behind a widget: that of the nearest widget around it that fills its
// background, or of the window. Not simply the parent's: under a style sheet the widgets inside
// the window keep the palette they had when the application's palette changes (a desktop
// switching to a dark theme), while the window takes the new one and paints with it.
QColor windowColourBehind(const QWidget *widget)
{
    const QWidget *around = widget->parentWidget();
    while (!around->isWindow() && !around->autoFillBackground())
        around = around->parentWidget();
    return around->palette().color(around->backgroundRole());
}
} // namespace

void fillLikeBackdrop(std::initializer_list<QLabel *> labels, const QTabWidget *pages)
{
    std::optional<QColor> pane; // drawn once, for the first label on a page
    for (QLabel *label : labels) {
        if (!label)
            continue;
        QColor backdrop;
        if (pages && pages->isAncestorOf(label)) {
            if (!pane)
                pane = paneColour(pages);
            backdrop = *pane;
        } else {
            backdrop = windowColourBehind(label);
        }
        QPalette palette = label->palette();
        if (palette.color(QPalette::Window) != backdrop) {
            palette.setColor(QPalette::Window, backdrop);
            label->setPalette(palette);
        }
        label->setAutoFillBackground(true);
    }
}

QLabel *placeLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w, int h)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    if (w <= 0 || h <= 0) {
        label->adjustSize();
        label->move(x, y);
    } else {
        label->setGeometry(x, y, w, h);
    }
    return label;
}

void setTextFitted(QLabel *label, const QString &text)
{
    const bool cutOff = !label->toolTip().isEmpty();
    if (cutOff ? text == label->toolTip() : text == label->text())
        return;
    const QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
    label->setText(shown);
    label->setToolTip(shown == text ? QString() : text);
}

QFont fontPx(const QFont &base, int pixels, bool bold)
{
    QFont f(base);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QGroupBox *groupBox(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h)
{
    auto *g = new QGroupBox(caption, parent);
    g->setObjectName(name);
    g->setGeometry(x, y, w, h);
    return g;
}

TMBarGraph *barGraph(QWidget *parent, const QString &name, int x, int y, int w, int h)
{
    auto *bar = new TMBarGraph(parent);
    bar->setObjectName(name);
    bar->setGeometry(x, y, w, h);
    return bar;
}
