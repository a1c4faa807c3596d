// TMB: the port list follows devices plugged in and pulled out while the port is closed, and
// comes back to the port last opened when it reappears. While that port is away, it keeps an
// entry that says so, selected: an Open then fails (red lamp) instead of opening whatever
// other device happens to be listed.

#include "MB.h"
#include "PortFollow.h"
#include "PortWatcher.h"
#include "TMBPrivate.h"

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>

#include <algorithm>

namespace {

// Where an entry keeps its port name; the entry's text may carry a mark after it.
constexpr int kPortRole = Qt::UserRole;
constexpr int kMarkRole = Qt::UserRole + 1;

// The marks of a held entry, in the languages of the host's window. The panel's own words
// ("Open", "Ref") are the component's and stay as they are.
struct HeldMarks {
    const char *absent; // the device is not there (adapter pulled out)
    const char *inUse;  // it is there, but cannot be opened now (another program has it)
};
constexpr HeldMarks kEnglishMarks{" (absent)", " (in use)"};
constexpr HeldMarks kHungarianMarks{" (nincs)", " (foglalt)"};

QString portOf(const QListWidgetItem *item)
{
    return item ? item->data(kPortRole).toString() : QString();
}

// The list is 88 pixels wide. A held entry is elided in its port name only, from the left,
// which keeps the device's own name ("…ttyUSB0"): its mark stays whole, so that it reads as
// absent at a glance however long the path.
class PortEntryDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString mark = index.data(kMarkRole).toString();
        if (mark.isEmpty())
            return;
        const QString port = index.data(kPortRole).toString();
        const QFontMetrics fm(option->font);
        // The text's room inside the entry, as the style lays it out.
        const QWidget *widget = option->widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, widget).width()
            - 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1);
        const int forPort = std::max(fm.horizontalAdvance(QChar(0x2026)), room - fm.horizontalAdvance(mark));
        option->text = fm.elidedText(port, Qt::ElideLeft, forPort) + mark;
    }
};

} // namespace

void TMB::InstallPortEntryLook()
{
    ui_->portList->setItemDelegate(new PortEntryDelegate(ui_->portList));
}

void TMB::MBSetPanelLanguage(const QString &language)
{
    hungarianMarks_ = language.compare(QLatin1String("magyar"), Qt::CaseInsensitive) == 0;
    if (!heldPort_.isEmpty())
        ShowPortEntries(PortListState());
}

QString TMB::EntryPort(const QListWidgetItem *item) const
{
    return portOf(item);
}

MBPortListState TMB::PortListState() const
{
    MBPortListState s;
    const QListWidget *list = ui_->portList;
    for (int i = 0; i < list->count(); ++i)
        s.ports << portOf(list->item(i));
    s.selected = portOf(list->currentItem());
    s.lastUsedPort = lastUsedPort_;
    s.follow = followPort_;
    s.holdFollow = holdFollow_;
    s.held = heldPort_;
    return s;
}

void TMB::ShowPortState(const MBPortListState &state)
{
    lastUsedPort_ = state.lastUsedPort;
    followPort_ = state.follow;
    holdFollow_ = state.holdFollow;
    heldPort_ = state.held;
}

void TMB::ShowPortEntries(const MBPortListState &state)
{
    ShowPortState(state);
    QListWidget *list = ui_->portList;
    const QSignalBlocker block(list);
    list->clear();
    const HeldMarks &marks = hungarianMarks_ ? kHungarianMarks : kEnglishMarks;
    for (const QString &port : state.ports) {
        auto *item = new QListWidgetItem(list);
        item->setData(kPortRole, port);
        item->setSizeHint(QSize(0, 13));
        QString text = port;
        if (port == state.held) {
            // Not there at all, or there but refused to the probe (held by another program).
            const QString mark = QString::fromUtf8(QFileInfo::exists(port) ? marks.inUse : marks.absent);
            item->setData(kMarkRole, mark);
            QFont italic = list->font();
            italic.setItalic(true);
            item->setFont(italic);
            text += mark;
        }
        item->setText(text);
        item->setToolTip(text);
    }
    const int row = int(state.ports.indexOf(state.selected));
    if (row >= 0)
        list->setCurrentRow(row);
}

void TMB::PortListRefreshed(const QList<MBSystemPort> &system)
{
    portListLive_ = true;
    if (!portWatcher_) {
        portWatcher_ = new MBPortWatcher(this);
        portWatcher_->setObjectName(QStringLiteral("PortWatcher"));
        connect(portWatcher_, &MBPortWatcher::portsChanged, this, &TMB::PortsPlugged);
    }
    // What the probe saw is the starting point; only what changes from here on is followed.
    portWatcher_->rebase(system);
    StartPortWatch();
}

void TMB::StartPortWatch()
{
    if (portWatcher_ && portListLive_ && !engine_->MBPortOpen())
        portWatcher_->start();
}

void TMB::StopPortWatch()
{
    if (portWatcher_)
        portWatcher_->stop();
}

void TMB::RememberPort(const QString &name, bool chosen)
{
    followPort_ = name;
    followIdentity_ = portWatcher_ ? portWatcher_->identity(name) : QString();
    holdFollow_ = chosen;
    // The host named another port: the one held is not to be waited for any more. Its entry
    // goes, and the host's port is selected when it is listed.
    if (!chosen && !heldPort_.isEmpty() && heldPort_ != name && !engine_->MBPortOpen()) {
        MBPortListState s = PortListState();
        s.ports.removeAll(heldPort_);
        s.held.clear();
        if (s.selected == heldPort_)
            s.selected = s.ports.contains(name) ? name : s.ports.value(0);
        ShowPortEntries(s);
        ui_->openButton->setEnabled(!s.ports.isEmpty());
    }
}

void TMB::RememberOpenedPort()
{
    const QString port = engine_->Port();
    lastUsedPort_ = port;
    RememberPort(port, true);
    // The held entry of this very port (it came back, or was let go by the program that had
    // it, before the list noticed): an ordinary entry again, as the open shows.
    if (heldPort_ == port) {
        MBPortListState s = PortListState();
        s.held.clear();
        ShowPortEntries(s);
    }
}

void TMB::PortsPlugged(const QList<MBPortArrival> &arrived, const QStringList &removed)
{
    Panel &p = *ui_;
    // Also runs inside the close sequence, which starts the watch again with a look at what
    // changed while the port was open.
    if (engine_->MBPortOpen() || refreshing_)
        return;
    const MBPortListState now = PortListState();
    const MBPortListState next = MBFollowPlugging(now, removed, arrived, followIdentity_);
    if (next.ports != now.ports || next.selected != now.selected || next.held != now.held)
        ShowPortEntries(next);
    else
        ShowPortState(next);
    // Open only ever starts with a listed, selected port. A refresh that is still to come
    // (bold caption after a start without probing) keeps it disabled.
    p.openButton->setEnabled(!next.ports.isEmpty());
}
