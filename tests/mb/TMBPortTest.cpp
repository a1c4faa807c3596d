// The port's life on the panel: exclusive use, failed opens, a device that vanishes, and the
// panel's texts while traffic runs.

#include "MBTestUtil.h"
#include "MBFormat.h"

#include <QRegularExpression>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace mbtest;

namespace {

double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs a master-slave exchange and tells whether it ended with stOK.
bool exchangeWorks(TMB &master)
{
    bool ok = false;
    bool done = false;
    const auto c = QObject::connect(&master, &TMB::OnMBMasterEndOfEvent, [&](TMBStatus st, const QString &) {
        ok = st == stOK;
        done = true;
    });
    master.setMBMasterAddressToSlave(1);
    master.setMBMasterCommandToSlave(0);
    master.MBClearTXBuffer();
    master.MBSendAfterDelay(0);
    testutil::waitUntil([&] { return done; }, 8000);
    QObject::disconnect(c);
    return ok;
}

} // namespace

TEST_F(CableTest, PortHeldUnderAnotherNameCannotBeOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyVQ"));
    ASSERT_TRUE(cable.createLink(VirtualCable::A, link));
    // The probe lists one name per device: the first one it is given.
    auto offer = [&](const QString &name) {
        qputenv("VQ3580_EXTRA_PORTS", (name + QLatin1Char(':') + b).toLocal8Bit());
    };

    auto slave = makeTmb(modeSlave);
    ASSERT_TRUE(openAsUser(*slave, b));

    // Both names, each tried while the other one holds the device.
    for (const bool holderUsesLink : {true, false}) {
        const QString holderName = holderUsesLink ? link : a;
        const QString otherName = holderUsesLink ? a : link;
        auto holder = makeTmb(modeMaster);
        auto other = makeTmb(modeMaster);
        holder->setMBMasterTimeOut(300);
        // The second component lists the device while it is free, then the first one takes it.
        offer(otherName);
        other->setMBLastUsedPort(otherName);
        child<QPushButton>(*other, "RefreshButton")->click();
        ASSERT_EQ(child<QListWidget>(*other, "PortList")->currentItem()->text(), otherName);
        offer(holderName);
        ASSERT_TRUE(openAsUser(*holder, holderName));
        EXPECT_EQ(holder->Port(), holderName); // the name the user picked

        Recorder rec(*other);
        QSignalSpy busy(other.get(), &TMB::OnMBBusyChanged);
        child<QToolButton>(*other, "OpenButton")->click();
        EXPECT_FALSE(other->MBPortOpen());
        EXPECT_TRUE(rec.events.isEmpty()) << rec.events.join(',').toStdString();
        EXPECT_EQ(background(*other, "StatusLamp"), QColor(Qt::red));
        EXPECT_FALSE(child<QToolButton>(*other, "OpenButton")->isChecked());
        EXPECT_EQ(child<QToolButton>(*other, "OpenButton")->text(), "Open");
        EXPECT_TRUE(child<QListWidget>(*other, "PortList")->isVisibleTo(other.get()));
        EXPECT_TRUE(child<QPushButton>(*other, "RefreshButton")->isEnabled());
        // Probed again: the held device is offered under neither name.
        for (const QString &name : {link, a}) {
            offer(name);
            child<QPushButton>(*other, "RefreshButton")->click();
        QStringList listed;
        for (int i = 0; i < child<QListWidget>(*other, "PortList")->count(); ++i)
            listed << child<QListWidget>(*other, "PortList")->item(i)->text();
        EXPECT_FALSE(listed.contains(link)) << listed.join(',').toStdString();
        EXPECT_FALSE(listed.contains(a)) << listed.join(',').toStdString();
        }
        EXPECT_FALSE(other->MBThereWasOpenEvent());

        // The holder still has the line to itself and works.
        EXPECT_TRUE(exchangeWorks(*holder));
        holder->MBClose();

        // Once released, the red lamp goes at the next successful open.
        offer(otherName);
        ASSERT_TRUE(openAsUser(*other, otherName));
        EXPECT_EQ(background(*other, "StatusLamp"), MBSpeedGraph::maxColor());
        EXPECT_TRUE(other->MBThereWasOpenEvent());
        other->MBClose();
        EXPECT_EQ(background(*other, "StatusLamp"), MBSpeedGraph::faceColor());
    }
}

TEST_F(CableTest, OpenOfAVanishedPortFailsQuietly)
{
    auto mb = makeTmb(modeMaster);
    mb->setMBLastUsedPort(a);
    child<QPushButton>(*mb, "RefreshButton")->click();
    ASSERT_EQ(child<QListWidget>(*mb, "PortList")->currentItem()->text(), a);
    cable.close(); // the device disappears between the probe and the click
    Recorder rec(*mb);
    child<QToolButton>(*mb, "OpenButton")->click();
    EXPECT_FALSE(mb->MBPortOpen());
    EXPECT_TRUE(rec.events.isEmpty());
    EXPECT_EQ(background(*mb, "StatusLamp"), QColor(Qt::red));
    EXPECT_EQ(mb->MBStatus(), stClosedPort);
    EXPECT_TRUE(mb->MBBusy());
    // Nothing of the failed attempt is left: a later open of an available port succeeds.
    VirtualCable other;
    ASSERT_TRUE(other.open());
    qputenv("VQ3580_EXTRA_PORTS", other.path(VirtualCable::A).toLocal8Bit());
    ASSERT_TRUE(openAsUser(*mb, other.path(VirtualCable::A)));
    EXPECT_EQ(rec.events, QStringList{"open"});
}

TEST_F(CableTest, UnplugWhileATransactionWaits)
{
    auto master = makeTmb(modeMaster);
    master->setMBMasterTimeOut(5000);
    ASSERT_TRUE(openAsUser(*master, a));
    Recorder rec(*master);
    QStringList order;
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [&](TMBStatus, const QString &) {
        order << QStringLiteral("end, open=%1").arg(master->MBPortOpen());
    });
    master->setMBMasterAddressToSlave(1);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(master->MBBusy());

    cable.unplug(VirtualCable::A);
    ASSERT_TRUE(testutil::waitUntil([&] { return !master->MBPortOpen(); }, 5000));
    testutil::spin(100);
    EXPECT_EQ(rec.events, (QStringList{"end:Closed Port", "closed"}));
    EXPECT_EQ(order, QStringList{"end, open=0"});
    EXPECT_EQ(master->MBStatusNow(), stnPortError);
    EXPECT_EQ(child<QToolButton>(*master, "OpenButton")->text(), "Open");
    EXPECT_TRUE(child<QPushButton>(*master, "RefreshButton")->isEnabled());

    // Idle afterwards: a second of event processing costs next to no CPU time.
    const double before = cpuSeconds();
    testutil::spin(1000);
    const double used = cpuSeconds() - before;
    EXPECT_LT(used, 0.5) << "CPU seconds used while idle: " << used;
    EXPECT_EQ(rec.events.size(), 2);
}

TEST_F(CableTest, UnplugWhileIdleAndFarEndUnplugged)
{
    auto master = makeTmb(modeMaster);
    master->setMBMasterTimeOut(100);
    master->setMBMasterMaxTryNumber(1);
    ASSERT_TRUE(openAsUser(*master, a));
    Recorder rec(*master);

    // The far end vanishing is only silence for this side.
    cable.unplug(VirtualCable::B);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }));
    EXPECT_EQ(rec.ends, std::vector<TMBStatus>{stTimeOut});
    EXPECT_TRUE(master->MBPortOpen());

    rec.events.clear();
    cable.unplug(VirtualCable::A);
    ASSERT_TRUE(testutil::waitUntil([&] { return !master->MBPortOpen(); }, 5000));
    testutil::spin(100);
    EXPECT_EQ(rec.events, QStringList{"closed"}); // not busy: no end event
    const double before = cpuSeconds();
    testutil::spin(1000);
    EXPECT_LT(cpuSeconds() - before, 0.5);
}

TEST(TMBPanel, StartupSetupAndBaud)
{
    TMB mb;
    mb.setMBMode(modeMaster);
    mb.setMBRefreshListOnStartup(false);
    auto *baudList = child<QComboBox>(mb, "BaudList");
    EXPECT_EQ(baudList->count(), 0);
    // The first tick of the speed timer, one second after construction, runs the setup.
    ASSERT_TRUE(testutil::waitUntil([&] { return baudList->count() == 21; }, 5000));
    EXPECT_EQ(baudList->itemText(0), "75 baud");
    EXPECT_EQ(baudList->itemText(20), "921600 baud");
    EXPECT_EQ(baudList->currentIndex(), int(baud115200));
    EXPECT_EQ(text(mb, "BaudLabel"), "115 200 bits / second");
    EXPECT_TRUE(child<QPushButton>(mb, "RefreshButton")->font().bold());
    EXPECT_EQ(child<QListWidget>(mb, "PortList")->count(), 0);
    EXPECT_FALSE(child<QToolButton>(mb, "OpenButton")->isEnabled());
    EXPECT_TRUE(baudList->isVisibleTo(&mb));
    EXPECT_FALSE(child<QLabel>(mb, "BaudLabel")->isVisibleTo(&mb));
    EXPECT_EQ(text(mb, "SpeedField"), "0 frames / sec [0]");

    mb.setMBBaud(baud009600);
    EXPECT_EQ(baudList->currentIndex(), int(baud009600));
    EXPECT_EQ(text(mb, "BaudLabel"), "9 600 bits / second");
    baudList->setCurrentIndex(int(baud921600));
    emit baudList->activated(int(baud921600));
    EXPECT_EQ(mb.MBBaud(), baud921600);
    EXPECT_EQ(text(mb, "BaudLabel"), "921 600 bits / second");

    mb.setMBBaudEditVisible(false);
    EXPECT_FALSE(baudList->isVisibleTo(&mb));
    EXPECT_TRUE(child<QLabel>(mb, "BaudLabel")->isVisibleTo(&mb));

    // A refresh by hand removes the bold caption.
    child<QPushButton>(mb, "RefreshButton")->click();
    EXPECT_FALSE(child<QPushButton>(mb, "RefreshButton")->font().bold());
}

// Traffic shows on the panel: counters with grouping, speed with its range, the graph.
TEST_F(CableTest, PanelDuringTraffic)
{
    auto master = makeTmb(modeMaster);
    auto slave = makeTmb(modeSlave);
    master->setMBBaudEditVisible(false);
    ASSERT_TRUE(openAsUser(*master, a));
    ASSERT_TRUE(openAsUser(*slave, b));
    EXPECT_FALSE(child<QListWidget>(*master, "PortList")->isVisibleTo(master.get()));
    EXPECT_TRUE(child<QWidget>(*master, "OpenStatePanel")->isVisibleTo(master.get()));
    EXPECT_EQ(text(*master, "PortName"), a);
    EXPECT_EQ(child<QToolButton>(*master, "OpenButton")->text(), "Close");
    EXPECT_EQ(background(*master, "StatusLamp"), MBSpeedGraph::maxColor());
    EXPECT_FALSE(child<QPushButton>(*master, "RefreshButton")->isEnabled());
    EXPECT_TRUE(child<QLabel>(*master, "TryDisplay")->isVisibleTo(master.get()));
    EXPECT_TRUE(child<QLabel>(*master, "BaudLabel")->isVisibleTo(master.get()));
    EXPECT_EQ(text(*master, "StatusLine"), "Last status: OK");

    bool run = true;
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [&](TMBStatus, const QString &) {
        if (run && master->MBPortOpen())
            master->MBSendAfterDelay(0);
    });
    master->setMBMasterCommandToSlave(0);
    const QImage blank = child<QLabel>(*master, "SpeedGraph")->pixmap().toImage();
    master->MBSendAfterDelay(0);
    // Two full seconds of traffic give two speed samples.
    ASSERT_TRUE(testutil::waitUntil([&] { return master->MBSpeed() > 0 && master->MBNumberOfRxFrames() > 1000; }, 20000));
    testutil::spin(1100);
    run = false;
    testutil::spin(100);

    const quint32 rx = master->MBNumberOfRxFrames();
    auto grouped = [](quint32 v) {
        QString digits = QString::number(v);
        for (int i = digits.size() - 3; i > 0; i -= 3)
            digits.insert(i, QLatin1Char(' '));
        return digits + QStringLiteral(" F");
    };
    EXPECT_EQ(text(*master, "RxCounter"), grouped(rx));
    EXPECT_EQ(text(*master, "TxCounter"), grouped(master->MBNumberOfTxFrames()));

    // "<speed> frames / sec [<min>-<max>]", thousands as "1.5k".
    const QString speed = text(*master, "SpeedField");
    const QRegularExpression re(QStringLiteral("^(\\d+|\\d+[.,]\\dk) frames / sec \\[(\\d+|\\d+[.,]\\dk)(-(\\d+|\\d+[.,]\\dk))?\\]$"));
    EXPECT_TRUE(re.match(speed).hasMatch()) << speed.toStdString();
    const QString s = master->MBSpeed() >= 1000 ? MBFormatPattern(master->MBSpeed() / 1000.0, "0.0") + "k"
                                                : QString::number(master->MBSpeed());
    EXPECT_TRUE(speed.startsWith(s + " frames / sec [")) << speed.toStdString();
    EXPECT_GE(master->MBSpeedMax(), master->MBSpeed());
    // The graph got samples.
    EXPECT_NE(child<QLabel>(*master, "SpeedGraph")->pixmap().toImage(), blank);

    // Clear: counters to zero, min and max to the current speed.
    child<QPushButton>(*master, "ClearButton")->click();
    EXPECT_EQ(text(*master, "RxCounter"), "0 F");
    EXPECT_EQ(master->MBSpeedMax(), master->MBSpeed());

    // The speed drops to 0 a second after traffic stops; closing shows 0 and a clean panel.
    master->MBClose();
    EXPECT_TRUE(child<QListWidget>(*master, "PortList")->isVisibleTo(master.get()));
    EXPECT_FALSE(child<QLabel>(*master, "TryDisplay")->isVisibleTo(master.get()));
    EXPECT_TRUE(testutil::waitUntil([&] { return master->MBSpeed() == 0; }, 5000));
    EXPECT_TRUE(text(*master, "SpeedField").startsWith("0 frames / sec")) << text(*master, "SpeedField").toStdString();
}

TEST_F(CableTest, CloseFromTheOpenHandler)
{
    auto mb = makeTmb(modeMaster);
    Recorder rec(*mb);
    int opened = 0;
    QObject::connect(mb.get(), &TMB::OnMBPortOpenedOrClosed, [&](bool open) {
        if (open && ++opened == 1)
            mb->MBClose(); // a host that closes from its open handler
    });
    openAsUser(*mb, a);
    ASSERT_TRUE(testutil::waitUntil([&] { return !mb->MBPortOpen(); }));
    EXPECT_EQ(rec.events, (QStringList{"open", "closed"}));
    ASSERT_TRUE(openAsUser(*mb, a));
    EXPECT_TRUE(mb->MBPortOpen());
}

// Every rate of the baud list opens the port, the odd ones included: a rate the driver refuses
// leaves the port open at whatever it kept.
TEST_F(CableTest, EveryBaudRateOpens)
{
    auto mb = makeTmb(modeMaster);
    auto lineSpeed = [&] {
        // The tty's settings as any handle sees them (this test runs as a user the exclusive
        // mode may not stop; skip the check where the open is refused).
        const int fd = ::open(a.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return speed_t(-1);
        termios t{};
        tcgetattr(fd, &t);
        ::close(fd);
        return cfgetospeed(&t);
    };
    for (int i = 0; i <= int(baud921600); ++i) {
        mb->setMBBaud(TMBBaud(i));
        EXPECT_TRUE(openAsUser(*mb, a)) << i;
        const speed_t s = lineSpeed();
        const speed_t expected = i == baud009600 ? B9600 : i == baud115200 ? B115200 : i == baud460800 ? B460800 : 0;
        if (s != speed_t(-1) && expected != 0) {
            EXPECT_EQ(s, expected) << i;
        }
        mb->MBClose();
    }
    // A rate changed while the port is open waits for the next open.
    mb->setMBBaud(baud115200);
    ASSERT_TRUE(openAsUser(*mb, a));
    mb->setMBBaud(baud009600);
    const speed_t s = lineSpeed();
    if (s != speed_t(-1)) {
        EXPECT_EQ(s, speed_t(B115200));
    }
}
