// The communication engine on its own, as the programs without a screen use it: opened on a path,
// a master and a slave over a real virtual cable, the port's life (exclusive use, a failed open,
// a close during a transaction, a device that vanishes), and what it reports to an observer.

#include "MBBaud.h"
#include "MBEngine.h"
#include "PortLock.h"
#include "VirtualCable.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

// The engine's events in order, as short texts.
struct Events {
    QStringList list;
    QObject context;

    explicit Events(MBEngine &e)
    {
        QObject::connect(&e, &MBEngine::OnMBMasterEndOfEvent, &context,
                         [this](TMBStatus, const QString &s) { list << QStringLiteral("end:") + s; });
        QObject::connect(&e, &MBEngine::OnMBPortOpenedOrClosed, &context,
                         [this](bool open) { list << (open ? QStringLiteral("open") : QStringLiteral("closed")); });
    }
    int count(const QString &e) const { return int(list.count(e)); }
};

class EngineCable : public ::testing::Test
{
protected:
    VirtualCable cable;
    QString a, b;

    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(cable.open(&error)) << error.toStdString();
        a = cable.path(VirtualCable::A);
        b = cable.path(VirtualCable::B);
    }

};

} // namespace

// Nothing of the screen side of the toolkit is in this process: the engine needs none.
TEST(MBEngineAlone, NeedsNoScreen)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray loaded = maps.readAll();
    EXPECT_FALSE(loaded.contains("libQt6Gui")) << "the screen side of Qt is loaded";
    EXPECT_FALSE(loaded.contains("libQt6Widgets")) << "Qt Widgets is loaded";
    EXPECT_TRUE(loaded.contains("libQt6SerialPort"));
}

TEST(MBEngineAlone, BaudTable)
{
    EXPECT_EQ(kMBBaudRates.size(), 21u);
    EXPECT_EQ(MBBaudRate(baud000075), 75u);
    EXPECT_EQ(MBBaudRate(baud115200), 115200u);
    EXPECT_EQ(MBBaudRate(baud921600), 921600u);
    for (std::size_t i = 0; i < kMBBaudRates.size(); ++i) {
        EXPECT_EQ(MBBaudFromRate(kMBBaudRates[i]), std::optional<TMBBaud>(TMBBaud(i))) << i;
        EXPECT_EQ(MBBaudText(TMBBaud(i)), QString::number(kMBBaudRates[i]) + " baud") << i;
    }
    EXPECT_EQ(MBBaudFromRate(12345), std::nullopt);
    EXPECT_EQ(MBBaudFromRate(0), std::nullopt);
    MBEngine e;
    EXPECT_EQ(e.MBBaud(), baud115200);
    e.setMBBaud(baud009600);
    EXPECT_EQ(e.MBBaud(), baud009600);
    EXPECT_EQ(e.lineRate(), 9600u);
}

// A master and a slave, each an engine alone, exchange a request and its answer: the events,
// the data, the counters and what an observer is told, in the order the panel shows them.
TEST_F(EngineCable, MasterAndSlaveRoundTrip)
{
    MBEngine master;
    MBEngine slave;
    master.setMBMode(modeMaster);
    master.setMBMasterTimeOut(300);
    slave.setMBMode(modeSlave);
    slave.setMBSlaveOwnAddress(3);
    slave.setMBSlaveID(3);
    Events masterEvents(master);
    Events slaveEvents(slave);
    QString error;
    ASSERT_TRUE(master.open(a, baud115200, &error)) << error.toStdString();
    ASSERT_TRUE(slave.open(b, &error)) << error.toStdString();
    EXPECT_EQ(masterEvents.list, QStringList{"open"});
    EXPECT_EQ(slaveEvents.list, QStringList{"open"});
    EXPECT_TRUE(master.MBThereWasOpenEvent());
    EXPECT_FALSE(master.MBBusy());
    EXPECT_EQ(master.MBStatusNow(), stnReady);
    EXPECT_EQ(slave.MBStatusNow(), stnWaitingForCommand);
    EXPECT_TRUE(slave.MBBusy());

    std::vector<std::tuple<int, bool, int>> commands;
    QObject::connect(&slave, &MBEngine::OnMBSlaveReceivedCommand, [&](quint8 cmd, bool query, quint16 n) {
        commands.emplace_back(cmd, query, n);
        const quint16 w = slave.MBGetWord();
        slave.MBPutWord(quint16(w + 1));
        slave.MBPutReal(-0.5f);
    });
    int bytesSent = 0;
    int framesTaken = 0;
    QList<int> sentIds;
    QList<int> txCounts;
    QList<int> rxCounts;
    QObject::connect(&master, &MBEngine::frameByteSent, [&] { ++bytesSent; });
    QObject::connect(&master, &MBEngine::frameTaken, [&] { ++framesTaken; });
    QObject::connect(&master, &MBEngine::sentIdChanged, [&](quint8 id) { sentIds << id; });
    QObject::connect(&master, &MBEngine::txDataCountChanged, [&](quint16 n) { txCounts << n; });
    QObject::connect(&master, &MBEngine::rxDataCountChanged, [&](quint16 n) { rxCounts << n; });
    QSignalSpy steps(&master, &MBEngine::OnMBStatusNowChanged);
    QSignalSpy busy(&master, &MBEngine::OnMBBusyChanged);

    master.setMBMasterAddressToSlave(3);
    master.setMBMasterIDToSlave(3);
    master.setMBMasterCommandToSlave(9);
    master.MBClearTXBuffer();
    master.MBPutWord(41);
    master.MBSendAfterDelay(0);
    EXPECT_EQ(bytesSent, 2 + 5); // one write per frame byte: header, data, CRC
    EXPECT_EQ(master.MBCalculatedTimeOfSending(), 2); // 7 bytes at 115200: 1.2 ms rounded, plus 1
    ASSERT_TRUE(testutil::waitUntil([&] { return masterEvents.list.size() == 2; }));

    EXPECT_EQ(masterEvents.list, (QStringList{"open", "end:OK"}));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::make_tuple(9, false, 2));
    EXPECT_EQ(master.MBReceivedDataNumber(), 6);
    EXPECT_EQ(master.MBGetWord(), 42);
    EXPECT_EQ(master.MBGetReal(), -0.5f);
    EXPECT_EQ(master.MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(master.MBNumberOfRxFrames(), 1u);
    EXPECT_EQ(master.MBMasterTryNumber(), 1);
    EXPECT_EQ(master.MBMasterTryNumberMax(), 1);
    EXPECT_EQ(slave.MBNumberOfRxFrames(), 1u);
    EXPECT_EQ(slave.MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(framesTaken, 1);
    EXPECT_EQ(sentIds, QList<int>{3});
    EXPECT_EQ(txCounts, QList<int>{2});
    EXPECT_EQ(rxCounts, QList<int>{6});
    QStringList now;
    for (const auto &args : steps)
        now << args.at(1).toString();
    EXPECT_EQ(now, (QStringList{"Sending", "Waiting For Answer", "Receiving", "Ready"}));
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());

    // The ASCII framing over the same line, both ends switched.
    master.setMBMode(modeASCIIMaster);
    slave.setMBMode(modeASCIISlave);
    QList<QPair<QString, QString>> repeats;
    QObject::connect(&master, &MBEngine::repeatDisplayChanged,
                     [&](const QString &text, const QString &history) { repeats.append({text, history}); });
    for (int i = 0; i < 2; ++i) {
        master.MBClearTXBuffer();
        master.MBPutWord(quint16(100 * i));
        master.MBSendAfterDelay(0);
        ASSERT_TRUE(testutil::waitUntil([&] { return masterEvents.count("end:OK") == 2 + i; })) << i;
        EXPECT_EQ(master.MBGetWord(), 100 * i + 1);
    }
    EXPECT_EQ(repeats.value(0).first, "3.9");
    EXPECT_EQ(repeats.value(1).first, "2x3.9");

    // Closing: one closed event each, the master idle so no end event.
    master.close();
    slave.close();
    EXPECT_EQ(masterEvents.list.last(), "closed");
    EXPECT_EQ(masterEvents.count("closed"), 1);
    EXPECT_EQ(slaveEvents.count("closed"), 1);
    EXPECT_FALSE(master.MBPortOpen());
    EXPECT_EQ(master.MBStatus(), stClosedPort);
    EXPECT_TRUE(master.MBBusy());
    EXPECT_EQ(master.MBStatusNow(), stnPortError);
    master.close(); // closed already: nothing
    EXPECT_EQ(masterEvents.count("closed"), 1);
}

// The port is named as a path: relative to the current folder, or with a ':' in its name.
TEST_F(EngineCable, OpensRelativePathsAndPathsWithColons)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(cable.createLink(VirtualCable::A, dir.filePath("port1")));
    ASSERT_TRUE(cable.createLink(VirtualCable::B, dir.filePath("bench:left")));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    MBEngine master;
    MBEngine slave;
    master.setMBMode(modeMaster);
    slave.setMBMode(modeSlave);
    QString error;
    const bool relative = master.open(QStringLiteral("port1"), &error);
    const bool colon = slave.open(dir.filePath("bench:left"), &error);
    QDir::setCurrent(before);
    ASSERT_TRUE(relative) << error.toStdString();
    ASSERT_TRUE(colon) << error.toStdString();
    EXPECT_EQ(master.Port(), "port1"); // as given
    // They are the two ends of one line.
    Events events(master);
    master.setMBMasterAddressToSlave(1);
    master.setMBMasterMaxTryNumber(1);
    master.MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !events.list.isEmpty(); }));
    EXPECT_EQ(events.list, QStringList{"end:OK"});
}

// A port held by another engine (another program) is refused with the system's reason and a
// live lock; the failed open leaves the engine closed and silent, and a later open works.
TEST_F(EngineCable, ExclusiveUseAndAFailedOpen)
{
    MBEngine holder;
    QString error;
    ASSERT_TRUE(holder.open(a, &error)) << error.toStdString();
    EXPECT_TRUE(MBPortLocked(a));

    MBEngine other;
    other.setMBMode(modeMaster);
    Events events(other);
    QSignalSpy busy(&other, &MBEngine::OnMBBusyChanged);
    EXPECT_FALSE(other.open(a, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("TMB : cannot open %1\r").arg(a))) << error.toStdString();
    EXPECT_GT(error.size(), QStringLiteral("TMB : cannot open %1\r").arg(a).size()); // and the reason
    EXPECT_TRUE(events.list.isEmpty()) << events.list.join(',').toStdString();
    EXPECT_FALSE(other.MBPortOpen());
    EXPECT_TRUE(other.MBBusy());
    EXPECT_EQ(other.MBStatus(), stClosedPort);
    EXPECT_EQ(other.MBStatusNow(), stnPortError);
    EXPECT_FALSE(other.MBThereWasOpenEvent());

    EXPECT_FALSE(other.open(QStringLiteral("/nonexistent/vq/port"), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("TMB : cannot open /nonexistent/vq/port\r"))) << error.toStdString();

    holder.close();
    EXPECT_FALSE(MBPortLocked(a));
    ASSERT_TRUE(other.open(a, &error)) << error.toStdString();
    EXPECT_EQ(events.list, QStringList{"open"});
    // Open already: a second open is refused and changes nothing.
    EXPECT_FALSE(other.open(b, &error));
    EXPECT_TRUE(other.MBPortOpen());
    EXPECT_EQ(other.Port(), a);
    EXPECT_EQ(events.list, QStringList{"open"});
}

// Closing during a transaction ends it first; a device that vanishes is closed the same way,
// from the event loop, and the engine then rests.
TEST_F(EngineCable, CloseAndVanishDuringATransaction)
{
    MBEngine master;
    master.setMBMode(modeMaster);
    master.setMBMasterTimeOut(5000);
    QString error;
    ASSERT_TRUE(master.open(a, &error)) << error.toStdString();
    Events events(master);
    master.MBSendAfterDelay(0);
    ASSERT_TRUE(master.MBBusy());
    master.close();
    EXPECT_EQ(events.list, (QStringList{"end:Closed Port", "closed"}));

    ASSERT_TRUE(master.open(a, &error)) << error.toStdString();
    events.list.clear();
    QStringList order;
    QObject::connect(&master, &MBEngine::OnMBMasterEndOfEvent, [&](TMBStatus, const QString &) {
        order << QStringLiteral("end, open=%1").arg(master.MBPortOpen());
    });
    master.MBSendAfterDelay(0);
    cable.unplug(VirtualCable::A);
    ASSERT_TRUE(testutil::waitUntil([&] { return !master.MBPortOpen(); }, 5000));
    testutil::spin(100);
    EXPECT_EQ(events.list, (QStringList{"end:Closed Port", "closed"}));
    EXPECT_EQ(order, QStringList{"end, open=0"});
    testutil::spin(300);
    EXPECT_EQ(events.list.size(), 2); // nothing more: no second close, no retry
}

// The byte mode keeps collecting while nobody takes the bytes, and hands each batch to a handler
// once one is bound; the string mode takes one string per send, up to its stop byte.
TEST_F(EngineCable, ByteAndStringModes)
{
    MBEngine pipe;
    pipe.setMBMode(modeByte);
    QString error;
    ASSERT_TRUE(pipe.open(a, &error)) << error.toStdString();
    QSerialPort far;
    far.setPortName(b);
    ASSERT_TRUE(far.open(QIODevice::ReadWrite));

    far.write("ab");
    far.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe.MBNumberOfRxFrames() == 2; }));
    far.write("c");
    far.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe.MBNumberOfRxFrames() == 3; }));
    EXPECT_EQ(pipe.MBReceivedDataNumber(), 3); // unclaimed bytes stay
    QList<int> batches;
    QObject::connect(&pipe, &MBEngine::OnMBReceivedAByte, [&](quint16 n) { batches << n; });
    far.write("d");
    far.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return !batches.isEmpty(); }));
    EXPECT_EQ(batches.first(), 4);
    far.write("e");
    far.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return batches.size() == 2; }));
    EXPECT_EQ(batches.last(), 1); // taken by the handler: the next batch starts afresh

    pipe.setMBMode(modeString);
    pipe.setMBStopByteInStringMode(13);
    QStringList strings;
    QObject::connect(&pipe, &MBEngine::OnMBReceivedAString, [&](const QString &s) { strings << s; });
    QByteArray sent;
    QObject::connect(&far, &QSerialPort::readyRead, [&] { sent += far.readAll(); });
    pipe.MBClearTXBuffer();
    pipe.MBPutByte('?');
    pipe.MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return sent == "?"; }));
    far.write("OK\rAB\r");
    far.flush();
    ASSERT_TRUE(testutil::waitUntil([&] { return !strings.isEmpty(); }));
    testutil::spin(100);
    EXPECT_EQ(strings, QStringList{"OK\r"});
}
