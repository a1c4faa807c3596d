// The probe and the graph inside a real component panel: the port list's order and
// preselection with cable ends named in VQ3580_EXTRA_PORTS, and the graph's red and green
// columns after real traffic.

#include "MB.h"
#include "PanelAccess.h"
#include "PortProbe.h"
#include "SpeedGraph.h"
#include "VirtualCable.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace {

using namespace panelaccess;

// A component as a host makes it, with its first speed tick (the deferred setup and the first
// probe) run at once.
std::unique_ptr<TMB> makeTmb(TMBMode mode, const QString &lastUsedPort = QString())
{
    auto mb = std::make_unique<TMB>();
    mb->setMBMode(mode);
    mb->setMBLastUsedPort(lastUsedPort);
    QMetaObject::invokeMethod(mb.get(), "SpeedTick", Qt::DirectConnection);
    return mb;
}

class PanelTest : public ::testing::Test
{
protected:
    VirtualCable first, second;
    QStringList ends; // all four, in the order named

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(first.open(&error)) << error.toStdString();
        ASSERT_TRUE(second.open(&error)) << error.toStdString();
        ends = {first.path(VirtualCable::A), first.path(VirtualCable::B), second.path(VirtualCable::A),
                second.path(VirtualCable::B)};
        qputenv("VQ3580_EXTRA_PORTS", ends.join(QLatin1Char(':')).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("VQ3580_EXTRA_PORTS"); }
};

} // namespace

TEST_F(PanelTest, ListIsHighestFirstAndPreselectsTheLastUsedPort)
{
    // No saved port: the first (highest) entry is selected and becomes the last used port.
    auto mb = makeTmb(modeMaster);
    const QStringList names = listed(*mb);
    for (const QString &end : ends)
        EXPECT_TRUE(names.contains(end)) << end.toStdString();
    for (qsizetype i = 1; i < names.size(); ++i)
        EXPECT_TRUE(MBPortNameLess(names[i], names[i - 1])) << names[i - 1].toStdString() << " before "
                                                             << names[i].toStdString();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(selected(*mb), names.first());
    EXPECT_EQ(mb->MBLastUsedPort(), names.first());
    EXPECT_TRUE(child<QToolButton>(*mb, "OpenButton")->isEnabled());

    // A saved port in the list is selected wherever it stands.
    QStringList sortedEnds = ends;
    std::sort(sortedEnds.begin(), sortedEnds.end(), MBPortNameLess);
    const QString lowest = sortedEnds.first();
    auto saved = makeTmb(modeSlave, lowest);
    EXPECT_EQ(selected(*saved), lowest);
    EXPECT_EQ(saved->MBLastUsedPort(), lowest);

    // A saved port that is gone: the first entry replaces it.
    auto gone = makeTmb(modeMaster, QStringLiteral("/dev/ttyVQ-unplugged"));
    EXPECT_EQ(selected(*gone), listed(*gone).first());
    EXPECT_EQ(gone->MBLastUsedPort(), listed(*gone).first());

    // Picking another entry stores it; a refresh keeps it selected.
    auto *list = child<QListWidget>(*gone, "PortList");
    const int row = int(listed(*gone).indexOf(lowest));
    ASSERT_GE(row, 0);
    list->setCurrentRow(row);
    EXPECT_EQ(gone->MBLastUsedPort(), lowest);
    child<QPushButton>(*gone, "RefreshButton")->click();
    EXPECT_EQ(selected(*gone), lowest);
}

TEST_F(PanelTest, PortOpenedByOnePanelDisappearsFromTheOthersList)
{
    const QString end = first.path(VirtualCable::A);
    auto holder = makeTmb(modeSlave, end);
    ASSERT_EQ(selected(*holder), end);
    child<QToolButton>(*holder, "OpenButton")->click();
    ASSERT_TRUE(holder->MBPortOpen());

    auto other = makeTmb(modeMaster, end);
    EXPECT_FALSE(listed(*other).contains(end));
    EXPECT_TRUE(listed(*other).contains(first.path(VirtualCable::B)));
    EXPECT_NE(other->MBLastUsedPort(), end);

    holder->MBClose();
    other->setMBLastUsedPort(end);
    child<QPushButton>(*other, "RefreshButton")->click();
    EXPECT_EQ(selected(*other), end);
}

TEST_F(PanelTest, GraphShowsTheMaximumGreenAndQuietSecondsRed)
{
    auto master = makeTmb(modeMaster, first.path(VirtualCable::A));
    auto slave = makeTmb(modeSlave, first.path(VirtualCable::B));
    child<QToolButton>(*slave, "OpenButton")->click();
    child<QToolButton>(*master, "OpenButton")->click();
    ASSERT_TRUE(master->MBPortOpen());
    ASSERT_TRUE(slave->MBPortOpen());

    bool run = true;
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, master.get(), [&](TMBStatus, const QString &) {
        if (run && master->MBPortOpen())
            master->MBSendAfterDelay(0);
    });
    master->setMBMasterCommandToSlave(0);
    master->MBClearTXBuffer();
    master->MBSendAfterDelay(0);

    // A second with traffic, then quiet seconds.
    ASSERT_TRUE(testutil::waitUntil([&] { return master->MBSpeed() > 0; }, 20000));
    run = false;
    ASSERT_TRUE(testutil::waitUntil([&] { return master->MBSpeed() == 0; }, 20000));
    ASSERT_GT(master->MBSpeedMax(), 0u);

    const QImage graph = child<QLabel>(*master, "SpeedGraph")->pixmap().toImage();
    ASSERT_EQ(graph.size(), QSize(MBSpeedGraph::W, MBSpeedGraph::H));
    auto rgb = [&](int x, int y) { return QColor(graph.pixel(x, y)).rgb(); };
    const QRgb red = MBSpeedGraph::zeroColor().rgb();
    const QRgb green = MBSpeedGraph::maxColor().rgb();

    // The newest column is the quiet second: a red dot on the bottom row.
    EXPECT_EQ(rgb(MBSpeedGraph::W - 2, MBSpeedGraph::B), red);
    // The busiest second sits on the top row in green, left of the newest column.
    int greenColumn = -1;
    for (int x = 1; x < MBSpeedGraph::W - 1; ++x)
        if (rgb(x, 1) == green)
            greenColumn = x;
    EXPECT_GT(greenColumn, 0);
    EXPECT_LT(greenColumn, MBSpeedGraph::W - 2);
    // Only the graph's own colours appear.
    for (int y = 0; y < graph.height(); ++y)
        for (int x = 0; x < graph.width(); ++x) {
            const QRgb c = rgb(x, y);
            EXPECT_TRUE(c == MBSpeedGraph::faceColor().rgb() || c == MBSpeedGraph::outlineColor().rgb()
                        || c == MBSpeedGraph::lineColor().rgb() || c == red || c == green)
                << x << "," << y;
        }

    // Clearing the counters empties the graph.
    child<QPushButton>(*master, "ClearButton")->click();
    const QImage cleared = child<QLabel>(*master, "SpeedGraph")->pixmap().toImage();
    for (int x = 1; x < MBSpeedGraph::W - 1; ++x)
        for (int y = 1; y < MBSpeedGraph::H - 1; ++y)
            ASSERT_EQ(QColor(cleared.pixel(x, y)).rgb(), MBSpeedGraph::faceColor().rgb()) << x << "," << y;

    master->MBClose();
    slave->MBClose();
}
