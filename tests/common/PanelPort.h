#pragma once

// Opens a port on a component's own panel, as a user does: lists the device (naming it in
// VQ3580_EXTRA_PORTS, so that devices the system does not report as serial ports, such as
// pseudo-terminals, are listed too), selects it and presses Open. For tests and benchmarks that
// drive a window's component without a person at the panel; programs without a screen open
// their engine directly (MBEngine::open).

#include "MB.h"

#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QToolButton>

namespace testutil {

// False with *error filled when the panel does not list the device or the port does not open.
inline bool openOnPanel(TMB *tmb, const QString &path, QString *error = nullptr)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QByteArray extra = qgetenv("VQ3580_EXTRA_PORTS");
    const QByteArray local = path.toLocal8Bit();
    if (!extra.split(':').contains(local)) {
        if (!extra.isEmpty())
            extra.append(':');
        extra.append(local);
        qputenv("VQ3580_EXTRA_PORTS", extra);
    }
    tmb->setMBLastUsedPort(path);

    // The first tick of the speed timer fills the panel's lists; run it now rather than a second
    // after construction. A later call only refreshes the speed figure.
    QMetaObject::invokeMethod(tmb, "SpeedTick", Qt::DirectConnection);
    auto *list = tmb->findChild<QListWidget *>(QStringLiteral("PortList"));
    auto *refresh = tmb->findChild<QPushButton *>(QStringLiteral("RefreshButton"));
    auto *open = tmb->findChild<QToolButton *>(QStringLiteral("OpenButton"));
    if (!list || !refresh || !open)
        return fail(QStringLiteral("the component's panel has no port list or Open button"));
    // The panel lists a device once under the first name it meets, so a link may appear as its
    // target or the target as an older link: any name of the same device will do.
    const QString device = QFileInfo(path).canonicalFilePath();
    auto sameDevice = [&](const QString &name) {
        return name == path || (!device.isEmpty() && QFileInfo(name).canonicalFilePath() == device);
    };
    // An entry's text may carry a mark after the name (a port that is away); the name is its data.
    auto portOf = [](const QListWidgetItem *item) { return item ? item->data(Qt::UserRole).toString() : QString(); };
    auto select = [&] {
        if (list->currentItem() && sameDevice(portOf(list->currentItem())))
            return true;
        for (int row = 0; row < list->count(); ++row) {
            if (sameDevice(portOf(list->item(row)))) {
                list->setCurrentRow(row);
                return true;
            }
        }
        return false;
    };
    if (!select() && refresh->isEnabled()) {
        refresh->click();
        select();
    }
    if (!list->currentItem() || !sameDevice(portOf(list->currentItem())))
        return fail(QStringLiteral("%1 is not listed on the component's panel").arg(path));
    if (!open->isEnabled())
        return fail(QStringLiteral("the component's Open button is disabled"));
    open->click();
    if (!tmb->MBPortOpen())
        return fail(QStringLiteral("cannot open %1").arg(path));
    return true;
}

} // namespace testutil
