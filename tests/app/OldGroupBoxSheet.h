#pragma once

// The style sheet the window's group boxes were drawn from before they had a style of their own,
// and what a widget shows, to compare the two: put the sheet back on the window and nothing of
// the window or its dialogs may move or change colour.

#include <QApplication>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QStringList>
#include <QWidget>

namespace apptest {

inline const char kOldGroupBoxSheet[] =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 0px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 7px; padding: 0px 2px; }";

// The widget without a text cursor, which blinks.
inline QImage grabStill(QWidget &w)
{
    if (QWidget *focus = QApplication::focusWidget())
        focus->clearFocus();
    return w.grab().toImage();
}

// The style sheet's style makes and drops helper widgets of its own (scroll buttons, list
// views), so the places are kept by widget and compared where a widget is in both looks.
struct Look
{
    QImage image;
    QHash<const QWidget *, QRect> places;            // every control's geometry
    QHash<const QGroupBox *, QMargins> groupBoxMargins;
    QHash<const QGroupBox *, QSize> groupBoxMinimumSizes;

    explicit Look(QWidget &w) : image(grabStill(w))
    {
        for (const QWidget *c : w.findChildren<QWidget *>())
            places.insert(c, c->geometry());
        for (const QGroupBox *g : w.findChildren<QGroupBox *>()) {
            groupBoxMargins.insert(g, g->contentsMargins());
            groupBoxMinimumSizes.insert(g, g->minimumSizeHint());
        }
    }
};

// The differences between two looks of the same widget, one line each; empty when the same.
inline QStringList differences(const Look &a, const Look &b)
{
    QStringList lines;
    const auto name = [](const QWidget *w) {
        return QStringLiteral("%1 %2").arg(QLatin1String(w->metaObject()->className()), w->objectName());
    };
    for (auto it = a.places.cbegin(); it != a.places.cend(); ++it) {
        if (b.places.contains(it.key()) && b.places.value(it.key()) != it.value())
            lines << QStringLiteral("moved: %1").arg(name(it.key()));
    }
    for (auto it = a.groupBoxMargins.cbegin(); it != a.groupBoxMargins.cend(); ++it) {
        if (b.groupBoxMargins.value(it.key()) != it.value())
            lines << QStringLiteral("contents margins: %1").arg(name(it.key()));
        if (b.groupBoxMinimumSizes.value(it.key()) != a.groupBoxMinimumSizes.value(it.key()))
            lines << QStringLiteral("minimum size: %1").arg(name(it.key()));
    }
    if (a.image != b.image)
        lines << QStringLiteral("pixels differ");
    return lines;
}

} // namespace apptest
