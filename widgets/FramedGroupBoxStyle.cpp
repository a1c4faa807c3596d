#include "FramedGroupBoxStyle.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QGroupBox>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Marks the root of a tree whose group boxes are framed.
constexpr char kRootProperty[] = "framedGroupBoxRoot";

bool inFramedTree(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(kRootProperty).toBool())
            return true;
    }
    return false;
}

} // namespace

FramedGroupBoxStyle::FramedGroupBoxStyle(QStyle *base) : QProxyStyle(base) {}

void FramedGroupBoxStyle::install(QWidget *root)
{
    root->setProperty(kRootProperty, true);
    if (qobject_cast<FramedGroupBoxStyle *>(QApplication::style()))
        return;
    // A fresh copy of the style in use: the proxy owns its base, the application owns the old one.
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    if (!base)
        return; // a style we cannot copy: the group boxes keep its look, nothing breaks
    QApplication::setStyle(new FramedGroupBoxStyle(base));
}

bool FramedGroupBoxStyle::framed(const QStyleOption *option, const QWidget *widget)
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (!box || (box->subControls & SC_GroupBoxCheckBox))
        return false;
    const auto *groupBox = qobject_cast<const QGroupBox *>(widget);
    return groupBox && !groupBox->isCheckable() && inFramedTree(widget);
}

void FramedGroupBoxStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // A group box keeps the contents margins it was given when made or when its style last
    // changed. One made inside a page that joined the window later (a tab's page is made
    // before it is added) got the platform's margins then: give it the framed ones now, when
    // it is about to be shown in the window's tree.
    auto *groupBox = qobject_cast<QGroupBox *>(widget);
    if (!groupBox || groupBox->isCheckable() || !inFramedTree(groupBox))
        return;
    groupBox->setContentsMargins(kFrameWidth, kCaptionSpace + kFrameWidth, kFrameWidth, kFrameWidth);
}

QRect FramedGroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                          SubControl subControl, const QWidget *widget) const
{
    if (control != CC_GroupBox || !framed(option, widget))
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const QRect r = option->rect;
    switch (subControl) {
    case SC_GroupBoxFrame:
        return r.adjusted(0, kCaptionSpace, 0, 0);
    case SC_GroupBoxContents:
        return r.adjusted(kFrameWidth, kCaptionSpace + kFrameWidth, -kFrameWidth, -kFrameWidth);
    default: {
        // The caption's text, without its clear space; as wide as the text.
        const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
        const QSize size(option->fontMetrics.horizontalAdvance(box->text), option->fontMetrics.height());
        return QRect(r.topLeft() + QPoint(kCaptionLeft + kCaptionPadding, 0), size);
    }
    }
}

QSize FramedGroupBoxStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                            const QSize &contentsSize, const QWidget *widget) const
{
    // The spin boxes (and date edits) of the form's tree keep the size the style sheet's style
    // gave them, which the dialogs' layouts are built on: their line edit measured by its text
    // alone, and the box that text plus the buttons and a frame on every side, 22 px high in
    // the window's font where the platform style makes 23.
    if (widget && (type == CT_LineEdit || type == CT_SpinBox) && inFramedTree(widget)) {
        if (type == CT_LineEdit && qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))
            return contentsSize;
        if (const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option); spin && type == CT_SpinBox) {
            const int buttons = spin->buttonSymbols != QAbstractSpinBox::NoButtons ? qRound(16 * widget->logicalDpiX() / 96.0) : 0;
            const int frame = proxy()->pixelMetric(PM_SpinBoxFrameWidth, spin, widget);
            return contentsSize + QSize(buttons + 2 * frame, 2 * frame);
        }
    }
    if (type != CT_GroupBox || !framed(option, widget))
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    return contentsSize + QSize(2 * kFrameWidth, kCaptionSpace + 2 * kFrameWidth);
}

void FramedGroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                             QPainter *painter, const QWidget *widget) const
{
    if (control != CC_GroupBox || !framed(option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    const bool hasTitle = !box->text.isEmpty();

    QRect labelRect;
    painter->save();
    if (hasTitle) {
        labelRect = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
        // At least as wide as the text with a trailing space, as the common style measures it.
        const QSize common(option->fontMetrics.size(Qt::TextShowMnemonic, box->text + QLatin1Char(' ')).width(),
                           option->fontMetrics.height());
        labelRect.setSize(labelRect.size().expandedTo(common));
        // The frame line stops short of the caption and its clear space.
        const QRect titleRect = labelRect.adjusted(-kCaptionPadding, 0, kCaptionPadding, 0);
        painter->setClipRegion(QRegion(option->rect) - titleRect);
    }

    // The frame: four one-pixel edges in the application palette's mid colour.
    const QRect f = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
    const QColor mid = QGuiApplication::palette().color(QPalette::Mid);
    painter->fillRect(QRect(f.left(), f.bottom(), f.width(), kFrameWidth), mid);
    painter->fillRect(QRect(f.right(), f.top(), kFrameWidth, f.height()), mid);
    painter->fillRect(QRect(f.left(), f.top(), f.width(), kFrameWidth), mid);
    painter->fillRect(QRect(f.left(), f.top(), kFrameWidth, f.height()), mid);
    painter->restore();

    if (hasTitle) {
        int alignment = int(box->textAlignment);
        if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget))
            alignment |= Qt::TextHideMnemonic;
        // In the box's window text colour, also when disabled: no etched shadow under the caption.
        painter->save();
        painter->setPen(QPen(box->palette.brush(QPalette::WindowText), painter->pen().widthF()));
        painter->drawText(labelRect, alignment | Qt::TextShowMnemonic | Qt::AlignHCenter, box->text);
        painter->restore();
    }
}
