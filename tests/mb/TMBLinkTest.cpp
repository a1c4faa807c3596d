// A TMB master and a TMB slave (or a hand-driven far end) on the two ends of a virtual cable.

#include "MBTestUtil.h"

#include <QSignalSpy>

using namespace mbtest;

namespace {

class TMBLinkTest : public CableTest
{
protected:
    std::unique_ptr<TMB> master;
    std::unique_ptr<TMB> slave;

    void SetUp() override
    {
        CableTest::SetUp();
        master = makeTmb(modeMaster);
        master->setMBMasterTimeOut(300);
        slave = makeTmb(modeSlave);
        slave->setMBSlaveOwnAddress(3);
        slave->setMBSlaveID(3);
        ASSERT_TRUE(openAsUser(*master, a));
        ASSERT_TRUE(openAsUser(*slave, b));
    }

    std::vector<TMBStatus> transact(uint8_t address, uint8_t id, uint8_t command, const QByteArray &data = {})
    {
        return mbtest::transact(*master, address, id, command, data);
    }
};

} // namespace

TEST_F(TMBLinkTest, GoodExchangeWithAnApplicationCommand)
{
    std::vector<std::tuple<int, bool, int>> commands;
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8 cmd, bool query, quint16 n) {
        commands.emplace_back(cmd, query, n);
        // Echo the request doubled, then a real.
        const quint16 w = slave->MBGetWord();
        const qint32 i = slave->MBGetInteger();
        slave->MBPutWord(quint16(w * 2));
        slave->MBPutInteger(i * 2);
        slave->MBPutReal(0.25f);
    });
    QSignalSpy busy(master.get(), &TMB::OnMBBusyChanged);
    QSignalSpy now(master.get(), &TMB::OnMBStatusNowChanged);

    master->setMBMasterQueryMode(true);
    master->setMBMasterAddressToSlave(3);
    master->setMBMasterIDToSlave(0);
    master->setMBMasterCommandToSlave(1);
    master->MBClearTXBuffer();
    master->MBPutWord(1000);
    master->MBPutInteger(-7);
    Recorder rec(*master);
    master->MBSendAfterDelay(0);
    EXPECT_TRUE(master->MBBusy());
    EXPECT_EQ(master->MBStatusNow(), stnWaitingForAnswer);
    EXPECT_EQ(master->MBCalculatedTimeOfSending(), 3); // 11 bytes at 115200: 1.9 ms rounded, plus 1
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }));

    EXPECT_EQ(rec.events, QStringList{"end:OK"});
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::make_tuple(1, true, 6));
    EXPECT_EQ(master->MBStatus(), stOK);
    EXPECT_FALSE(master->MBBusy());
    EXPECT_EQ(master->MBStatusNow(), stnReady);
    EXPECT_EQ(master->MBReceivedDataNumber(), 10);
    EXPECT_EQ(master->MBGetWord(), 2000);
    EXPECT_EQ(master->MBGetInteger(), -14);
    EXPECT_EQ(master->MBGetReal(), 0.25f);
    EXPECT_EQ(master->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(master->MBNumberOfRxFrames(), 1u);
    EXPECT_EQ(master->MBMasterTryNumber(), 1);
    EXPECT_EQ(slave->MBNumberOfRxFrames(), 1u);
    EXPECT_EQ(slave->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(slave->MBStatusNow(), stnWaitingForCommand);

    // Busy rose for the transaction and fell at its end; the activity went through its steps.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());
    QStringList steps;
    for (const auto &args : now)
        steps << args.at(1).toString();
    EXPECT_EQ(steps, (QStringList{"Sending", "Waiting For Answer", "Receiving", "Ready"}));

    // The panel.
    EXPECT_EQ(text(*master, "SentId"), "000");
    EXPECT_EQ(text(*master, "TxCount"), "6");
    EXPECT_EQ(text(*master, "RxCount"), "10");
    EXPECT_EQ(text(*master, "TxCounter"), "1 F");
    EXPECT_EQ(text(*master, "RxCounter"), "1 F");
    EXPECT_EQ(text(*master, "TryDisplay"), "1/1");
    EXPECT_TRUE(child<QLabel>(*master, "TryDisplay")->isVisibleTo(master.get()));
    EXPECT_EQ(text(*master, "StatusLine"), "Last status: OK");
    EXPECT_EQ(background(*master, "TxLamp"), QColor(249, 124, 0));
    EXPECT_EQ(background(*master, "RxLamp"), QColor(249, 124, 0));
    EXPECT_TRUE(testutil::waitUntil([&] { return background(*master, "RxLamp") != QColor(249, 124, 0); }));
    EXPECT_FALSE(child<QLabel>(*slave, "TryDisplay")->isVisibleTo(slave.get()));
}

TEST_F(TMBLinkTest, SlaveErrorsAndErrorBytes)
{
    quint8 handlerError = 0;
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8, bool, quint16) {
        slave->MBPutByte(0x55);
        slave->setMBSlaveErrorCode(handlerError);
    });
    struct Case {
        const char *what;
        uint8_t id, command, handlerError;
        TMBStatus status;
        const char *text;
        int payload;
        uint32_t slaveRxRaised;
    };
    const Case cases[] = {
        {"served", 3, 1, 0, stOK, "OK", 1, 1},
        {"ID 0 is served", 0, 1, 0, stOK, "OK", 1, 1},
        {"foreign ID", 5, 1, 0, stSlaveError, "Slave Error: #129", 0, 0},
        {"unknown command", 3, 200, 0, stSlaveError, "Slave Error: #130", 0, 0},
        {"error byte 128 is success at the master", 3, 2, 128, stOK, "OK", 1, 0},
        {"error byte 129", 3, 2, 129, stSlaveError, "Slave Error: #129", 1, 0},
        {"error byte 254", 3, 2, 254, stSlaveError, "Unknown Command", 1, 0},
        {"error byte 255", 3, 2, 255, stSlaveError, "ID Error", 1, 0},
    };
    for (const Case &c : cases) {
        handlerError = c.handlerError;
        const uint32_t slaveRx = slave->MBNumberOfRxFrames();
        const uint32_t masterRx = master->MBNumberOfRxFrames();
        const auto ends = transact(3, c.id, c.command);
        ASSERT_EQ(ends.size(), 1u) << c.what;
        EXPECT_EQ(ends[0], c.status) << c.what;
        EXPECT_EQ(master->MBStatusString(), c.text) << c.what;
        EXPECT_EQ(master->MBReceivedDataNumber(), c.payload) << c.what;
        EXPECT_EQ(slave->MBNumberOfRxFrames() - slaveRx, c.slaveRxRaised) << c.what;
        EXPECT_EQ(master->MBNumberOfRxFrames() - masterRx, c.status == stOK ? 1u : 0u) << c.what;
        EXPECT_FALSE(master->MBBusy()) << c.what;
        // The slave's own status shows error bytes from 128 up.
        const bool slaveError = c.handlerError >= 128 || c.id == 5 || c.command == 200;
        EXPECT_EQ(slave->MBStatus(), slaveError ? stSlaveError : stOK) << c.what;
        const QColor line = background(*master, "StatusLine");
        EXPECT_EQ(line, c.status == stSlaveError ? QColor(249, 124, 0) : MBSpeedGraph::faceColor())
            << c.what;
        EXPECT_EQ(text(*master, "StatusLine"), QStringLiteral("Last status: ") + c.text) << c.what;
    }
}

TEST_F(TMBLinkTest, BuiltInCommands)
{
    int handlerCalls = 0;
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8, bool, quint16) { ++handlerCalls; });

    // 0 and 128: empty answers.
    for (uint8_t cmd : {0, 128}) {
        EXPECT_EQ(transact(3, 0, cmd), std::vector<TMBStatus>{stOK});
        EXPECT_EQ(master->MBReceivedDataNumber(), 0);
    }
    // 129: identify.
    EXPECT_EQ(transact(3, 0, 129, "ignored"), std::vector<TMBStatus>{stOK});
    ASSERT_EQ(master->MBReceivedDataNumber(), 17);
    std::vector<uint8_t> got;
    for (int i = 0; i < 17; ++i)
        got.push_back(master->MBGetByte());
    EXPECT_EQ(got, (std::vector<uint8_t>{0xE0, 0x07, 0x0A, 0x0B, 0xE0, 0x07, 0x0A, 0x0B, 'M', 'B', ' ', 'S', 'l', 'a',
                                         'v', 'e', 0}));
    // 130: frame counter; clearing answers 0, the next one counts itself.
    EXPECT_EQ(transact(3, 0, 130), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 4); // three earlier frames and this one
    EXPECT_EQ(transact(3, 0, 130, QByteArray(1, '\x01')), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 0);
    EXPECT_EQ(slave->MBNumberOfRxFrames(), 0u);
    EXPECT_EQ(transact(3, 0, 130), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 1);
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(TMBLinkTest, BroadcastIsServedButNotAnswered)
{
    QSignalSpy commands(slave.get(), &TMB::OnMBSlaveReceivedCommand);
    QSignalSpy slaveNow(slave.get(), &TMB::OnMBStatusNowChanged);
    EXPECT_EQ(transact(0, 0, 9), std::vector<TMBStatus>{stOK});
    EXPECT_FALSE(master->MBBusy());
    EXPECT_EQ(text(*master, "ReceivedId"), "---");
    ASSERT_TRUE(testutil::waitUntil([&] { return commands.count() == 1; }));
    testutil::spin(100);
    EXPECT_EQ(master->MBNumberOfRxFrames(), 0u);
    EXPECT_EQ(master->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(slave->MBNumberOfTxFrames(), 0u);
    EXPECT_EQ(slave->MBNumberOfRxFrames(), 1u);
    // Served without an answer: the slave stays at the received command until the next frame.
    EXPECT_EQ(slave->MBStatusNow(), stnReceivedCommand);
    EXPECT_EQ(slaveNow.count(), 2); // receiving, received command
    EXPECT_EQ(master->MBStatusNow(), stnReady); // nothing came back
}

TEST_F(TMBLinkTest, SlaveDelayAndDelayedRequests)
{
    // The answer leaves the slave its delay after the request, neither sooner nor much later
    // (a loaded machine may hold a timer event back, but not by the delay once more).
    slave->setMBSlaveDelayTime(400);
    master->setMBMasterTimeOut(2000); // no retry while the slave waits
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(transact(3, 0, 0), std::vector<TMBStatus>{stOK});
    EXPECT_GE(t.elapsed(), 400);
    EXPECT_LE(t.elapsed(), 400 + 300 + 30); // the last 30 ms: the quiet time transact() waits

    // A delayed request starts later; a second call restarts the delay.
    slave->setMBSlaveDelayTime(0);
    Recorder rec(*master);
    master->MBSendAfterDelay(600);
    testutil::spin(100);
    master->MBSendAfterDelay(600);
    testutil::spin(300);
    EXPECT_TRUE(rec.ends.empty());
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }));
    EXPECT_EQ(master->MBNumberOfTxFrames(), 2u);
}

// The exchange cycle a host runs: the next request from inside the end event.
TEST_F(TMBLinkTest, CycleDrivenFromTheEndEvent)
{
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8, bool, quint16 n) {
        for (quint16 i = 0; i < n; ++i)
            slave->MBPutByte(slave->MBGetByte());
    });
    int ok = 0;
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [&](TMBStatus st, const QString &) {
        ok += st == stOK;
        if (ok < 50 && master->MBPortOpen()) {
            master->MBClearTXBuffer();
            for (int i = 0; i < 40; ++i)
                master->MBPutByte(quint8(ok + i));
            master->MBSendAfterDelay(0);
        }
    });
    master->setMBMasterAddressToSlave(3);
    master->setMBMasterCommandToSlave(1);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return ok == 50; }, 20000));
    EXPECT_EQ(master->MBNumberOfRxFrames(), 50u);
    EXPECT_EQ(master->MBReceivedDataNumber(), 40);
    EXPECT_EQ(master->MBGetByte(), 49);
    EXPECT_EQ(master->MBMasterTryNumberMax(), 1);
}

// --- a master whose far end is driven by hand -----------------------------------------------

namespace {

class TMBRawMasterTest : public CableTest
{
protected:
    std::unique_ptr<TMB> master;
    RawEnd far;

    void SetUp() override
    {
        CableTest::SetUp();
        master = makeTmb(modeMaster);
        master->setMBMasterTimeOut(150);
        master->setMBMasterAddressToSlave(1);
        master->setMBMasterCommandToSlave(1);
        ASSERT_TRUE(openAsUser(*master, a));
        ASSERT_TRUE(far.open(b));
    }
    size_t requestsSeen() const { return decodeAll(far.received).size(); }
};

} // namespace

TEST_F(TMBRawMasterTest, NoAnswerFiveTries)
{
    Recorder rec(*master);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }, 10000));
    testutil::spin(300);
    EXPECT_EQ(rec.events, QStringList{"end:Time Out"});
    EXPECT_EQ(requestsSeen(), 5u); // the first send and four resends
    EXPECT_EQ(master->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(master->MBMasterTryNumber(), 5);
    EXPECT_EQ(master->MBMasterTryNumberMax(), 5);
    EXPECT_EQ(master->MBStatusNow(), stnTimeOut);
    EXPECT_FALSE(master->MBBusy());
    EXPECT_EQ(text(*master, "TryDisplay"), "5/5");
    EXPECT_EQ(text(*master, "StatusLine"), "Last status: Time Out");
    EXPECT_EQ(background(*master, "StatusLine"), QColor(Qt::red));
    EXPECT_EQ(text(*master, "ReceivedId"), "---");
    // Every resend is the same frame.
    const auto frames = decodeAll(far.received);
    for (const auto &f : frames)
        EXPECT_EQ(f, frames.front());
    // Clearing the counters resets the try maximum and the status colour.
    child<QPushButton>(*master, "ClearButton")->click();
    EXPECT_EQ(text(*master, "TryDisplay"), "0/0");
    EXPECT_EQ(master->MBMasterTryNumberMax(), 0);
    EXPECT_EQ(background(*master, "StatusLine"), MBSpeedGraph::faceColor());
    // A transaction after a clear shows its try again, also when the clear came between two
    // transactions of one try each.
    master->setMBMasterMaxTryNumber(1);
    master->setMBMasterTimeOut(100);
    for (std::size_t ends = 2; ends <= 3; ++ends) {
        master->MBSendAfterDelay(0);
        ASSERT_TRUE(testutil::waitUntil([&] { return rec.ends.size() == ends; }, 10000));
        EXPECT_EQ(text(*master, "TryDisplay"), "1/1");
        EXPECT_EQ(background(*master, "StatusLine"), QColor(Qt::red));
        child<QPushButton>(*master, "ClearButton")->click();
        EXPECT_EQ(text(*master, "TryDisplay"), "0/0");
    }
}

TEST_F(TMBRawMasterTest, NoAnswerOneTryThenLateAnswerStillAccepted)
{
    master->setMBMasterMaxTryNumber(1);
    Recorder rec(*master);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }, 10000));
    EXPECT_EQ(rec.ends, std::vector<TMBStatus>{stTimeOut});
    EXPECT_EQ(master->MBMasterTryNumber(), 1);
    EXPECT_EQ(requestsSeen(), 1u);

    far.write(line(frame(0x81, 0, 0, {0x42})));
    ASSERT_TRUE(testutil::waitUntil([&] { return rec.ends.size() == 2; }));
    EXPECT_EQ(rec.ends[1], stOK);
    EXPECT_EQ(master->MBGetByte(), 0x42);
    EXPECT_EQ(master->MBNumberOfRxFrames(), 1u);
}

TEST_F(TMBRawMasterTest, BadFramesAreDroppedAndTheTransactionGoesOn)
{
    master->setMBMasterTimeOut(8000);
    master->setMBMasterMaxTryNumber(1);
    Recorder rec(*master);
    master->MBSendAfterDelay(0);

    const std::vector<uint8_t> good = frame(0x81, 0, 0, {1, 2, 3});
    std::vector<uint8_t> corrupted = good;
    corrupted[4] ^= 0x10;
    std::vector<uint8_t> swapped = good;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    const std::vector<uint8_t> foreign = frame(0x82, 0, 0, {1, 2, 3});
    const std::vector<uint8_t> request = frame(0x01, 0, 0, {1, 2, 3}); // wrong direction
    std::vector<uint8_t> four = {0x81, 0x00, 0x00, 0x00};
    const uint16_t crc = mbcore::crc16Modbus(four.data(), 2);
    four[2] = uint8_t(crc);
    four[3] = uint8_t(crc >> 8); // a valid-looking CRC over two bytes

    for (const auto &bad : {corrupted, swapped, foreign, request, four}) {
        far.write(line(bad));
        testutil::spin(40);
    }
    EXPECT_TRUE(rec.ends.empty());
    EXPECT_TRUE(master->MBBusy());
    EXPECT_EQ(master->MBStatusNow(), stnWaitingForAnswer);

    // A good answer split over three chunks is taken once its end mark arrives.
    const QByteArray chars = line(good);
    far.write(chars.left(3));
    EXPECT_TRUE(testutil::waitUntil([&] { return master->MBStatusNow() == stnReceiving; }));
    far.write(chars.mid(3, 5));
    testutil::spin(40);
    EXPECT_TRUE(rec.ends.empty());
    far.write(chars.mid(8));
    ASSERT_TRUE(testutil::waitUntil([&] { return rec.ends.size() == 1; }));
    EXPECT_EQ(rec.ends[0], stOK);
    EXPECT_EQ(master->MBReceivedDataNumber(), 3);
    EXPECT_EQ(master->MBGetByte(), 1);
}

TEST_F(TMBRawMasterTest, TwoFramesInOneChunk)
{
    master->setMBMode(modeDiagnostic);
    QSignalSpy frames(master.get(), &TMB::OnMBDiagnosticReceivedAFrame);
    far.write(line(frame(0x05, 1, 2, {9})) + line(frame(0x85, 1, 0, {8, 7})));
    ASSERT_TRUE(testutil::waitUntil([&] { return frames.count() == 2; }));
    EXPECT_EQ(frames.at(0).at(0).toInt(), 1);
    EXPECT_EQ(frames.at(1).at(0).toInt(), 2);
    EXPECT_EQ(master->MBNumberOfRxFrames(), 2u);
    EXPECT_EQ(master->MBGetByte(), 8);
}

TEST_F(TMBRawMasterTest, CloseDuringATransaction)
{
    Recorder rec(*master);
    QSignalSpy busy(master.get(), &TMB::OnMBBusyChanged);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(master->MBBusy());
    master->MBClose();
    EXPECT_EQ(rec.events, (QStringList{"end:Closed Port", "closed"}));
    EXPECT_FALSE(master->MBPortOpen());
    EXPECT_EQ(master->MBStatusNow(), stnPortError);
    EXPECT_EQ(text(*master, "StatusLine"), "Last status: Closed Port");
    EXPECT_EQ(child<QToolButton>(*master, "OpenButton")->text(), "Open");
    EXPECT_FALSE(child<QToolButton>(*master, "OpenButton")->isChecked());
    testutil::spin(400); // the answer timer must not fire any more
    EXPECT_EQ(rec.events.size(), 2);

    // Closing while idle raises only the port event; a send on the closed port ends at once.
    ASSERT_TRUE(openAsUser(*master, a));
    rec.events.clear();
    master->MBClose();
    EXPECT_EQ(rec.events, QStringList{"closed"});
    rec.events.clear();
    master->MBSendAfterDelay(0);
    EXPECT_EQ(rec.events, QStringList{"end:Closed Port"});
}

TEST_F(TMBRawMasterTest, CloseFromInsideTheEndEvent)
{
    Recorder rec(*master);
    QObject::connect(master.get(), &TMB::OnMBMasterEndOfEvent, [&](TMBStatus st, const QString &) {
        if (st == stOK)
            master->MBClose();
    });
    master->MBSendAfterDelay(0);
    // The answer and a second frame in one chunk: the close inside the first event ends the
    // reading of the chunk.
    far.write(line(frame(0x81, 0, 0)) + line(frame(0x81, 0, 0)));
    ASSERT_TRUE(testutil::waitUntil([&] { return rec.events.contains("closed"); }));
    testutil::spin(50);
    EXPECT_EQ(rec.events, (QStringList{"end:OK", "closed"}));
    EXPECT_EQ(master->MBNumberOfRxFrames(), 1u);
}

// A line that stops taking bytes: the write queue stays bounded, the transaction ends with
// stClosedPort instead of waiting for ever, and the port works again once the line drains.
TEST_F(TMBRawMasterTest, WriteQueueIsBounded)
{
    far.port.close(); // nobody reads the far end
    master->setMBMasterAddressToSlave(0); // broadcasts: no answer timer involved
    master->MBClearTXBuffer();
    master->setMBDataNumberToSend(8187);
    Recorder rec(*master);
    int sends = 0;
    while (sends < 40 && (rec.ends.empty() || rec.ends.back() == stOK)) {
        master->MBSendAfterDelay(0); // no event loop in between: nothing leaves the queue
        ++sends;
    }
    ASSERT_EQ(rec.ends.back(), stClosedPort) << sends;
    EXPECT_LE(sends, 10);
    EXPECT_TRUE(master->MBPortOpen());
    EXPECT_EQ(master->MBStatusNow(), stnPortError);
    EXPECT_EQ(text(*master, "StatusLine"), "Last status: Closed Port");

    // The failed transaction was reported once: closing now adds only the port event.
    EXPECT_TRUE(master->MBBusy());
    rec.events.clear();
    master->MBClose();
    EXPECT_EQ(rec.events, QStringList{"closed"});

    // With a reader on the far end the line works again.
    ASSERT_TRUE(openAsUser(*master, a));
    ASSERT_TRUE(far.open(b));
    rec.ends.clear();
    master->setMBDataNumberToSend(10);
    master->MBSendAfterDelay(0);
    EXPECT_EQ(rec.ends, std::vector<TMBStatus>{stOK});
    ASSERT_TRUE(testutil::waitUntil([&] { return decodeAll(far.received).size() == 1; }));
}

TEST_F(TMBLinkTest, SlaveTakesItsAddressNibbleOnly)
{
    slave->setMBSlaveOwnAddress(17); // nibble 1
    slave->setMBSlaveID(0);
    master->setMBMasterMaxTryNumber(1);
    master->setMBMasterTimeOut(150);
    EXPECT_EQ(transact(1, 0, 0), std::vector<TMBStatus>{stOK}); // answered from address 0x81
    EXPECT_EQ(transact(2, 0, 0), std::vector<TMBStatus>{stTimeOut});
    EXPECT_EQ(slave->MBNumberOfRxFrames(), 1u);
}

TEST_F(TMBRawMasterTest, DiagnosticSendsRequestsWithoutWaiting)
{
    master->setMBMode(modeDiagnostic);
    master->setMBMasterAddressToSlave(4);
    master->setMBMasterIDToSlave(9);
    master->setMBMasterCommandToSlave(33);
    master->MBClearTXBuffer();
    master->MBPutByte(0x77);
    Recorder rec(*master);
    master->MBSendAfterDelay(0);
    EXPECT_EQ(rec.events, QStringList{"end:OK"});
    EXPECT_FALSE(master->MBBusy());
    EXPECT_EQ(master->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(text(*master, "SentId"), "009");
    // A delayed send goes out as well.
    master->MBSendAfterDelay(30);
    ASSERT_TRUE(testutil::waitUntil([&] { return rec.ends.size() == 2; }));
    ASSERT_TRUE(testutil::waitUntil([&] { return decodeAll(far.received).size() == 2; }));
    EXPECT_EQ(decodeAll(far.received)[0], frame(0x04, 9, 33, {0x77}));
}

// On a line paced at its rate a frame arrives a few characters at a time, and the component
// reads the rest of a frame once it can have arrived. Frames shorter or longer than the one
// before, in either direction, are still taken whole and without a retry, and a close in the
// middle of a frame leaves the port ready for the next open.
TEST_F(TMBLinkTest, PacedLineAnswersOfChangingLength)
{
    cable.setPacingBaud(19200);
    master->setMBBaud(baud019200);
    master->setMBMasterTimeOut(1000);
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8, bool, quint16 n) {
        // Answers as many bytes as the request asks for in its first word.
        const quint16 count = slave->MBGetWord();
        for (quint16 i = 0; i < count; ++i)
            slave->MBPutByte(quint8(i * 7 + n));
    });
    auto ask = [&](quint16 answerBytes, quint16 requestBytes) {
        QByteArray request(requestBytes, '\x5A');
        request[0] = char(answerBytes & 0xFF);
        request[1] = char(answerBytes >> 8);
        return transact(3, 0, 1, request);
    };
    const std::pair<quint16, quint16> exchanges[] = {{200, 2}, {3, 2}, {200, 120}, {320, 4}, {0, 90}, {150, 2}};
    for (const auto &[answerBytes, requestBytes] : exchanges) {
        ASSERT_EQ(ask(answerBytes, requestBytes), std::vector<TMBStatus>{stOK}) << answerBytes;
        ASSERT_EQ(master->MBReceivedDataNumber(), answerBytes);
        bool same = true;
        for (quint16 i = 0; i < answerBytes; ++i)
            same = same && master->MBGetByte() == quint8(i * 7 + requestBytes);
        EXPECT_TRUE(same) << answerBytes;
    }
    EXPECT_EQ(master->MBMasterTryNumberMax(), 1);
    EXPECT_EQ(slave->MBNumberOfRxFrames(), std::size(exchanges));

    // Closed while an answer is under way: the next opening reads normally again.
    Recorder rec(*master);
    master->setMBMasterCommandToSlave(1);
    master->MBClearTXBuffer();
    master->MBPutWord(300);
    master->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return master->MBStatusNow() == stnReceiving; }));
    testutil::spin(30);
    master->MBClose();
    EXPECT_EQ(rec.events, (QStringList{"end:Closed Port", "closed"}));
    testutil::spin(300); // the rest of that answer drains into the closed port
    ASSERT_TRUE(openAsUser(*master, a));
    EXPECT_EQ(ask(40, 2), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBReceivedDataNumber(), 40);
}
