// The port list of a real component panel follows virtual cables whose ends appear and vanish
// under the paths named in VQ3580_EXTRA_PORTS, without opening them, and comes back to the
// port last opened when it reappears. While that port is away its entry stays, marked and
// selected, so that an Open meant for it fails rather than opening another device.

#include "MB.h"
#include "MBEngine.h"
#include "PortProbe.h"
#include "PortWatcher.h"
#include "PanelAccess.h"
#include "VirtualCable.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using namespace panelaccess;

bool watching(TMB &mb)
{
    auto *watcher = mb.findChild<MBPortWatcher *>(QStringLiteral("PortWatcher"));
    return watcher && watcher->isActive();
}

// Counts every open of a device path (inotify IN_OPEN), whoever opens it.
class OpenCounter
{
public:
    explicit OpenCounter(const QString &path)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OpenCounter()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OpenCounter(const OpenCounter &) = delete;
    OpenCounter &operator=(const OpenCounter &) = delete;

    bool ok() const { return fd_ >= 0; }
    int opens()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + i);
                if (e->mask & IN_OPEN)
                    ++opens_;
                i += ssize_t(sizeof(inotify_event)) + e->len;
            }
        }
        return opens_;
    }

private:
    int fd_ = -1;
    int opens_ = 0;
};

// A cable whose end A is linked at a path, as a USB adapter that is plugged in.
std::unique_ptr<VirtualCable> plugIn(const QString &linkPath)
{
    auto cable = std::make_unique<VirtualCable>();
    QString error;
    if (!cable->open(&error) || !cable->createLink(VirtualCable::A, linkPath, &error)) {
        ADD_FAILURE() << error.toStdString();
        return nullptr;
    }
    return cable;
}

class HotPlugTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString a, b, c; // where cables get plugged in

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        a = dir.filePath(QStringLiteral("a"));
        b = dir.filePath(QStringLiteral("b"));
        c = dir.filePath(QStringLiteral("sub/c")); // in a folder that does not exist yet
        qputenv("VQ3580_EXTRA_PORTS", QStringList{a, b, c}.join(QLatin1Char(':')).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("VQ3580_EXTRA_PORTS"); }

    // A component as the main window makes it, with its first tick run at once.
    std::unique_ptr<TMB> makeTmb(const QString &lastUsedPort = QString())
    {
        auto mb = std::make_unique<TMB>();
        mb->setMBMode(modeMaster);
        mb->setMBLastUsedPort(lastUsedPort);
        QMetaObject::invokeMethod(mb.get(), "SpeedTick", Qt::DirectConnection);
        return mb;
    }
};

// Generous for a loaded machine; the list normally follows within a quarter of a second.
constexpr int kFollowMs = 10000;

} // namespace

TEST_F(HotPlugTest, ListFollowsCablesPluggedAndPulledWithoutOpeningThem)
{
    // The saved port is not plugged in at start: the first entry replaces it, as a refresh does.
    auto mb = makeTmb(a);
    EXPECT_FALSE(listed(*mb).contains(a));
    ASSERT_TRUE(watching(*mb));

    auto first = plugIn(a);
    ASSERT_TRUE(first);
    OpenCounter opens(first->path(VirtualCable::A));
    ASSERT_TRUE(opens.ok());
    // Plugged in after the start: listed and, being the saved port, selected and ready to open.
    ASSERT_TRUE(testutil::waitUntil([&] { return listed(*mb).contains(a); }, kFollowMs));
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(mb->MBLastUsedPort(), a);
    EXPECT_TRUE(child<QToolButton>(*mb, "OpenButton")->isEnabled());

    // Another cable in a folder made after the start; a third one pulled out of its socket while
    // its link stays (dangling).
    ASSERT_TRUE(QDir().mkpath(QFileInfo(c).absolutePath()));
    auto second = plugIn(c);
    auto third = plugIn(b);
    ASSERT_TRUE(second && third);
    ASSERT_TRUE(testutil::waitUntil([&] { return listed(*mb).contains(b) && listed(*mb).contains(c); }, kFollowMs));
    EXPECT_EQ(selected(*mb), a) << "an arrival does not move the selection";
    third->unplug(VirtualCable::A);
    ASSERT_TRUE(testutil::waitUntil([&] { return !listed(*mb).contains(b); }, kFollowMs));

    // Pulled out: having been selected, it keeps its entry, marked absent and still selected,
    // and stays the port remembered (and saved). Another device pulled out simply goes.
    first->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb) == a; }, kFollowMs));
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (absent)"));
    EXPECT_EQ(mb->MBLastUsedPort(), a);
    second->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return !listed(*mb).contains(c); }, kFollowMs));
    EXPECT_EQ(selected(*mb), a);

    // Plugged in again: an ordinary entry again, selected.
    auto again = plugIn(a);
    ASSERT_TRUE(again);
    ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb).isEmpty(); }, kFollowMs));
    EXPECT_EQ(entryText(*mb, a), a);
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(mb->MBLastUsedPort(), a);

    // Nothing of this opened the device: the list was kept without touching its lines.
    EXPECT_EQ(opens.opens(), 0);
    const QStringList order = listed(*mb);
    for (qsizetype i = 1; i < order.size(); ++i)
        EXPECT_TRUE(MBPortNameLess(order[i], order[i - 1]));
}

TEST_F(HotPlugTest, ComesBackToThePortLastOpenedAfterItWasPulledWhileOpen)
{
    auto mine = plugIn(a);
    auto other = plugIn(b);
    ASSERT_TRUE(mine && other);
    auto mb = makeTmb();
    auto *list = child<QListWidget>(*mb, "PortList");
    auto *open = child<QToolButton>(*mb, "OpenButton");
    const int row = int(listed(*mb).indexOf(a));
    ASSERT_GE(row, 0);
    list->setCurrentRow(row);
    open->click();
    ASSERT_TRUE(mb->MBPortOpen());
    // Nothing is watched while the port is open.
    EXPECT_FALSE(watching(*mb));

    // A cable plugged in while the port is open shows up once it is closed.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(c).absolutePath()));
    auto late = plugIn(c);
    ASSERT_TRUE(late);

    // The adapter is pulled out: the port closes by itself, and its entry says it is absent.
    mine->unplug(VirtualCable::A);
    ASSERT_TRUE(testutil::waitUntil([&] { return !mb->MBPortOpen(); }, kFollowMs));
    EXPECT_TRUE(watching(*mb));
    ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb) == a && listed(*mb).contains(c); }, kFollowMs));
    EXPECT_EQ(selected(*mb), a);

    // Ref keeps it so while it is away.
    child<QPushButton>(*mb, "RefreshButton")->click();
    EXPECT_EQ(held(*mb), a);
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(mb->MBLastUsedPort(), a);

    // Plugged in again (a new cable at the same place): selected, and Open opens it.
    mine.reset();
    mine = plugIn(a);
    ASSERT_TRUE(mine);
    ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb).isEmpty(); }, kFollowMs));
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(mb->MBLastUsedPort(), a);
    open->click();
    ASSERT_TRUE(mb->MBPortOpen());
    EXPECT_EQ(mb->Port(), a);
    mb->MBClose();
    EXPECT_TRUE(watching(*mb));
}

TEST_F(HotPlugTest, DeviceThatArrivesLockedIsListedOnceReleased)
{
    // As a device node appears before udev has given it its permissions: it is listed when it
    // becomes usable, not dropped for having been seen unusable first.
    auto mb = makeTmb();
    const QString lock = QDir::tempPath() + QLatin1Char('/') + MBLockFileName(a);
    {
        QFile f(lock);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::number(qint64(::getpid())) + "\n");
    }
    auto cable = plugIn(a);
    ASSERT_TRUE(cable);
    auto sentinel = plugIn(b); // arrives after a was seen
    ASSERT_TRUE(sentinel);
    ASSERT_TRUE(testutil::waitUntil([&] { return listed(*mb).contains(b); }, kFollowMs));
    EXPECT_FALSE(listed(*mb).contains(a));
    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(testutil::waitUntil([&] { return listed(*mb).contains(a); }, kFollowMs));
}

TEST_F(HotPlugTest, StartWithoutProbingKeepsTheListEmptyUntilRef)
{
    auto mb = std::make_unique<TMB>();
    mb->setMBMode(modeMaster);
    mb->setMBRefreshListOnStartup(false);
    QMetaObject::invokeMethod(mb.get(), "SpeedTick", Qt::DirectConnection);
    auto cable = plugIn(a);
    ASSERT_TRUE(cable);
    EXPECT_FALSE(watching(*mb));
    testutil::spin(2 * MBPortWatcher::kSettleMs);
    EXPECT_TRUE(listed(*mb).isEmpty());
    EXPECT_FALSE(child<QToolButton>(*mb, "OpenButton")->isEnabled());

    child<QPushButton>(*mb, "RefreshButton")->click();
    EXPECT_TRUE(listed(*mb).contains(a));
    EXPECT_TRUE(watching(*mb));
    cable->close();
    EXPECT_TRUE(testutil::waitUntil([&] { return !listed(*mb).contains(a); }, kFollowMs));
}

namespace {

enum class Pull { WhileClosed, WhileOpen, ThenRef };

struct PullCase {
    const char *what;
    Pull pull;
};

class HeldPortTest : public HotPlugTest, public ::testing::WithParamInterface<PullCase>
{
};

void clickEntry(TMB &mb, const QString &port)
{
    auto *list = child<QListWidget>(mb, "PortList");
    const int row = int(listed(mb).indexOf(port));
    ASSERT_GE(row, 0) << port.toStdString();
    const QRect place = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

} // namespace

TEST_P(HeldPortTest, OpenMeantForAPulledPortNeverReachesAnotherDevice)
{
    // The instrument's adapter at a; another program's device at b, listed above it.
    auto mine = plugIn(a);
    auto other = plugIn(b);
    ASSERT_TRUE(mine && other);
    auto mb = makeTmb();
    ASSERT_EQ(listed(*mb).value(0), b);
    mb->show(); // clicked as a user clicks
    clickEntry(*mb, a);
    auto *open = child<QToolButton>(*mb, "OpenButton");
    open->click();
    ASSERT_TRUE(mb->MBPortOpen());
    ASSERT_EQ(mb->Port(), a);

    switch (GetParam().pull) {
    case Pull::WhileClosed:
        mb->MBClose();
        mine->close();
        ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb) == a; }, kFollowMs));
        break;
    case Pull::WhileOpen:
        mine->unplug(VirtualCable::A);
        ASSERT_TRUE(testutil::waitUntil([&] { return !mb->MBPortOpen(); }, kFollowMs));
        ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb) == a; }, kFollowMs));
        break;
    case Pull::ThenRef:
        mb->MBClose();
        mine->close();
        child<QPushButton>(*mb, "RefreshButton")->click(); // before the watcher has looked
        break;
    }
    // Shown absent and selected, and still the port remembered.
    EXPECT_EQ(held(*mb), a);
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (absent)"));
    EXPECT_EQ(mb->MBLastUsedPort(), a);
    EXPECT_TRUE(listed(*mb).contains(b));

    // Open goes to the missing port and fails as any failed open does; b is left alone.
    QSignalSpy opened(mb.get(), &TMB::OnMBPortOpenedOrClosed);
    ASSERT_TRUE(open->isEnabled());
    open->click();
    EXPECT_FALSE(mb->MBPortOpen());
    EXPECT_EQ(mb->Port(), a);
    EXPECT_EQ(opened.count(), 0);
    EXPECT_FALSE(open->isChecked());
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    EXPECT_EQ(child<QFrame>(*mb, "StatusLamp")->palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(held(*mb), a) << "kept after the list was probed again";
    EXPECT_EQ(selected(*mb), a);

    // Picking the other device lets the missing one go; Open then opens the device picked.
    clickEntry(*mb, b);
    EXPECT_EQ(selected(*mb), b);
    EXPECT_FALSE(listed(*mb).contains(a));
    EXPECT_TRUE(held(*mb).isEmpty());
    EXPECT_EQ(mb->MBLastUsedPort(), b);
    open->click();
    EXPECT_TRUE(mb->MBPortOpen());
    EXPECT_EQ(mb->Port(), b);
    mb->MBClose();
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldPortTest,
                         ::testing::Values(PullCase{"PulledWhileClosed", Pull::WhileClosed},
                                           PullCase{"PulledWhileOpen", Pull::WhileOpen},
                                           PullCase{"PulledThenRefreshed", Pull::ThenRef}),
                         [](const auto &info) { return std::string(info.param.what); });

TEST_F(HotPlugTest, APortTakenByAnotherProgramIsHeldAsInUseAndTheMarkFollowsTheLanguage)
{
    auto mine = plugIn(a);
    auto other = plugIn(b);
    ASSERT_TRUE(mine && other);
    auto mb = makeTmb(a); // remembered from the last run, and there: selected
    ASSERT_EQ(selected(*mb), a);

    // Another program opens it while the panel's port is closed; Ref cannot list it.
    MBEngine thief;
    QString error;
    ASSERT_TRUE(thief.open(a, &error)) << error.toStdString();
    child<QPushButton>(*mb, "RefreshButton")->click();
    EXPECT_EQ(held(*mb), a);
    EXPECT_EQ(selected(*mb), a);
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (in use)"));
    child<QToolButton>(*mb, "OpenButton")->click();
    EXPECT_FALSE(mb->MBPortOpen());
    EXPECT_TRUE(thief.MBPortOpen());

    // The marks follow the host's language; the entry's port stays the name alone.
    mb->MBSetPanelLanguage(QStringLiteral("magyar"));
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (foglalt)"));

    // Let go by the other program before the list noticed: Open opens it, and its entry is
    // an ordinary one from then on.
    thief.close();
    child<QToolButton>(*mb, "OpenButton")->click();
    EXPECT_TRUE(mb->MBPortOpen());
    mb->MBClose();
    EXPECT_TRUE(held(*mb).isEmpty());
    EXPECT_EQ(entryText(*mb, a), a);

    // Pulled out: absent, in the window's language.
    mine->close();
    ASSERT_TRUE(testutil::waitUntil([&] { return held(*mb) == a; }, kFollowMs));
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (nincs)"));
    mb->MBSetPanelLanguage(QStringLiteral("english"));
    EXPECT_EQ(entryText(*mb, a), a + QStringLiteral(" (absent)"));
    EXPECT_EQ(mb->MBLastUsedPort(), a);

    // Back, and free: an ordinary entry, and Open opens it.
    mine = plugIn(a);
    ASSERT_TRUE(mine);
    child<QPushButton>(*mb, "RefreshButton")->click();
    EXPECT_TRUE(held(*mb).isEmpty());
    EXPECT_EQ(selected(*mb), a);
    child<QToolButton>(*mb, "OpenButton")->click();
    EXPECT_TRUE(mb->MBPortOpen());
    EXPECT_EQ(mb->Port(), a);
    mb->MBClose();
}

TEST_F(HotPlugTest, APortHandedInThatIsMissingAtStartIsNotHeld)
{
    // The start keeps the first-entry rule: nothing selected in this run is waited for.
    auto other = plugIn(b);
    ASSERT_TRUE(other);
    auto mb = makeTmb(a);
    EXPECT_FALSE(listed(*mb).contains(a));
    EXPECT_EQ(selected(*mb), b); // the highest entry
    EXPECT_EQ(mb->MBLastUsedPort(), b);
    EXPECT_TRUE(held(*mb).isEmpty());
}
