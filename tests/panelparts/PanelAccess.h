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

inline QStringList listed(TMB &mb)
{
    QStringList names;
    auto *list = child<QListWidget>(mb, "PortList");
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

inline QString selected(TMB &mb)
{
    auto *item = child<QListWidget>(mb, "PortList")->currentItem();
    return item ? item->text() : QString();
}

} // namespace panelaccess
