#pragma once

// Reaching into a component panel the way a user sees it: its controls by object name, the
// entries of its port list and the selected one.

#include "MB.h"

#include <QListWidget>
#include <QString>
#include <QStringList>

namespace panelaccess {

template <typename T>
T *child(TMB &mb, const char *name)
{
    return mb.findChild<T *>(QString::fromLatin1(name));
}

// The port an entry stands for (its text may add a mark to the name).
inline QString portOf(const QListWidgetItem *item)
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// The ports of all entries, in the list's order; a port that is away but held is among them.
inline QStringList listed(TMB &mb)
{
    QStringList names;
    auto *list = child<QListWidget>(mb, "PortList");
    for (int i = 0; i < list->count(); ++i)
        names << portOf(list->item(i));
    return names;
}

inline QString selected(TMB &mb)
{
    return portOf(child<QListWidget>(mb, "PortList")->currentItem());
}

// The entry's text as shown.
inline QString entryText(TMB &mb, const QString &port)
{
    auto *list = child<QListWidget>(mb, "PortList");
    for (int i = 0; i < list->count(); ++i)
        if (portOf(list->item(i)) == port)
            return list->item(i)->text();
    return {};
}

// The port whose entry says it is away (its text more than its name); empty when none.
inline QString held(TMB &mb)
{
    auto *list = child<QListWidget>(mb, "PortList");
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() != portOf(list->item(i)))
            return portOf(list->item(i));
    return {};
}

} // namespace panelaccess
