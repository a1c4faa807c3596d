// TMB: the port list follows devices plugged in and pulled out while the port is closed, and
// comes back to the port last opened when it reappears.

#include "MB.h"
#include "PortFollow.h"
#include "PortWatcher.h"
#include "TMBPrivate.h"

#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>

void TMB::ShowPortEntries(const QStringList &ports, int row)
{
    QListWidget *list = ui_->portList;
    const QSignalBlocker block(list);
    list->clear();
    list->addItems(ports);
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        item->setToolTip(item->text());
        item->setSizeHint(QSize(0, 13));
    }
    if (row >= 0 && row < list->count())
        list->setCurrentRow(row);
}

void TMB::PortListRefreshed()
{
    portListLive_ = true;
    if (!portWatcher_) {
        portWatcher_ = new MBPortWatcher(this);
        portWatcher_->setObjectName(QStringLiteral("PortWatcher"));
        connect(portWatcher_, &MBPortWatcher::portsChanged, this, &TMB::PortsPlugged);
    }
    // What the probe saw is the starting point; only what changes from here on is followed.
    portWatcher_->rebase();
    StartPortWatch();
}

void TMB::StartPortWatch()
{
    if (portWatcher_ && portListLive_ && !portOpen_)
        portWatcher_->start();
}

void TMB::StopPortWatch()
{
    if (portWatcher_)
        portWatcher_->stop();
}

void TMB::RememberPort(const QString &name)
{
    followPort_ = name;
    followIdentity_ = portWatcher_ ? portWatcher_->identity(name) : QString();
}

void TMB::PortsPlugged(const QList<MBPortArrival> &arrived, const QStringList &removed)
{
    Panel &p = *ui_;
    // Also runs inside the close sequence, which starts the watch again with a look at what
    // changed while the port was open.
    if (portOpen_ || refreshing_)
        return;
    MBPortListState now;
    for (int i = 0; i < p.portList->count(); ++i)
        now.ports << p.portList->item(i)->text();
    if (const QListWidgetItem *item = p.portList->currentItem())
        now.selected = item->text();
    now.lastUsedPort = lastUsedPort_;
    now.follow = followPort_;
    const MBPortListState next = MBFollowPlugging(now, removed, arrived, followIdentity_);
    if (next.ports != now.ports || next.selected != now.selected)
        ShowPortEntries(next.ports, int(next.ports.indexOf(next.selected)));
    lastUsedPort_ = next.lastUsedPort;
    followPort_ = next.follow;
    // Open only ever starts with a listed, selected port. A refresh that is still to come
    // (bold caption after a start without probing) keeps it disabled.
    p.openButton->setEnabled(!next.ports.isEmpty());
}
