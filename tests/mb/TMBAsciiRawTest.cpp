// The ASCII master and slave, and the byte and string pipes, on the virtual cable.

#include "MBTestUtil.h"

#include <QSignalSpy>

using namespace mbtest;

namespace {

// "S" or "M", the frame bytes as upper-case hex pairs, ";".
QByteArray asciiLine(char start, std::vector<uint8_t> f)
{
    const uint16_t crc = mbcore::crc16Modbus(f.data(), f.size());
    f.push_back(uint8_t(crc));
    f.push_back(uint8_t(crc >> 8));
    QByteArray out(1, start);
    for (uint8_t b : f)
        out += QByteArray::number(b >> 4, 16).toUpper() + QByteArray::number(b & 15, 16).toUpper();
    return out + ';';
}

// An answer longer than the receive buffer whose first 8192 bytes end in the CRC of the bytes
// before them: taken for its truncated start, it would pass the CRC check.
QByteArray overlongAnswer()
{
    std::vector<uint8_t> head = {1, 0, 3, 0};
    head.resize(8190, 0x33);
    const uint16_t crc = mbcore::crc16Modbus(head.data(), head.size());
    head.push_back(uint8_t(crc));
    head.push_back(uint8_t(crc >> 8));
    head.push_back(0x55);
    return asciiLine('S', head);
}

class TMBAsciiTest : public CableTest
{
protected:
    std::unique_ptr<TMB> master;
    std::unique_ptr<TMB> slave;

    void SetUp() override
    {
        CableTest::SetUp();
        master = makeTmb(modeASCIIMaster);
        master->setMBMasterTimeOut(300);
        ASSERT_TRUE(openAsUser(*master, a));
    }
    void openSlave(quint8 address)
    {
        slave = makeTmb(modeASCIISlave);
        slave->setMBSlaveOwnAddress(address);
        ASSERT_TRUE(openAsUser(*slave, b));
    }
    std::vector<TMBStatus> transact(uint8_t address, uint8_t id, uint8_t command, const QByteArray &data = {})
    {
        return mbtest::transact(*master, address, id, command, data);
    }
};

} // namespace

TEST_F(TMBAsciiTest, RequestOnTheLineAndAnswerChecks)
{
    RawEnd far;
    ASSERT_TRUE(far.open(b));
    master->setMBMasterMaxTryNumber(1);
    master->setMBMasterTimeOut(200);
    struct Case {
        const char *what;
        QByteArray answer;
        TMBStatus status;
        const char *text;
    };
    const Case cases[] = {
        {"plain answer", asciiLine('S', {1, 0, 3, 0, 0x42}), stOK, "OK"},
        {"status 128 is success", asciiLine('S', {1, 0, 3, 128}), stOK, "OK"},
        {"status 254", asciiLine('S', {1, 0, 3, 254}), stSlaveError, "Unknown Command"},
        {"lower-case digits", asciiLine('S', {1, 0, 3, 0xAB}).toLower().replace('s', 'S'), stTimeOut, "Time Out"},
        {"another station", asciiLine('S', {2, 0, 3, 0}), stTimeOut, "Time Out"},
        {"a request is no answer", asciiLine('M', {1, 0, 3, 0}), stTimeOut, "Time Out"},
        {"bad CRC", asciiLine('S', {1, 0, 3, 0}).replace(3, 1, "1"), stTimeOut, "Time Out"},
        {"longer than the receive buffer", overlongAnswer(), stTimeOut, "Time Out"},
        {"a good answer after it", asciiLine('S', {1, 0, 3, 0, 0x42}), stOK, "OK"},
    };
    for (const Case &c : cases) {
        far.received.clear();
        Recorder rec(*master);
        master->setMBMasterAddressToSlave(1);
        master->setMBMasterIDToSlave(0);
        master->setMBMasterCommandToSlave(3);
        master->MBClearTXBuffer();
        master->MBSendAfterDelay(0);
        ASSERT_TRUE(testutil::waitUntil([&] { return far.received.endsWith(';'); })) << c.what;
        EXPECT_EQ(far.received, "M010003000128;") << c.what;
        far.write(c.answer);
        ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); })) << c.what;
        EXPECT_EQ(rec.ends[0], c.status) << c.what;
        EXPECT_EQ(master->MBStatusString(), c.text) << c.what;
    }
    // An answer with a foreign ID to a request with a non-zero ID is an ID error.
    Recorder rec(*master);
    master->setMBMasterIDToSlave(7);
    master->MBSendAfterDelay(0);
    far.write(asciiLine('S', {1, 6, 3, 0}));
    ASSERT_TRUE(testutil::waitUntil([&] { return !rec.ends.empty(); }));
    EXPECT_EQ(master->MBStatusString(), "ID Error");
    EXPECT_EQ(text(*master, "ReceivedId"), "006");
    EXPECT_EQ(text(*master, "SentId"), "007");
}

TEST_F(TMBAsciiTest, MasterAndSlave)
{
    openSlave(5);
    slave->setMBSlaveID(2);
    QObject::connect(slave.get(), &TMB::OnMBSlaveReceivedCommand, [&](quint8 cmd, bool, quint16 n) {
        slave->MBPutByte(cmd);
        slave->MBPutWord(n);
        if (cmd == 77)
            slave->setMBSlaveErrorCode(255);
    });
    EXPECT_EQ(transact(5, 2, 200, "xyz"), std::vector<TMBStatus>{stOK}); // 200 is the application's here
    EXPECT_EQ(master->MBReceivedDataNumber(), 3);
    EXPECT_EQ(master->MBGetByte(), 200);
    EXPECT_EQ(master->MBGetWord(), 3);
    EXPECT_EQ(text(*master, "ReceivedId"), "002");

    EXPECT_EQ(transact(5, 2, 250), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetWord(), 2016);
    EXPECT_EQ(master->MBGetByte(), 10);
    EXPECT_EQ(master->MBGetByte(), 11);
    EXPECT_EQ(transact(5, 0, 254), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBReceivedDataNumber(), 9);
    EXPECT_EQ(transact(5, 2, 255), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBReceivedDataNumber(), 0);
    EXPECT_EQ(transact(5, 2, 253), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 5);
    EXPECT_EQ(transact(5, 2, 253, QByteArray(1, '\1')), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 0);
    EXPECT_EQ(transact(5, 2, 253), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(master->MBGetInteger(), 1);

    EXPECT_EQ(transact(5, 9, 1), std::vector<TMBStatus>{stSlaveError}); // slave's ID error
    EXPECT_EQ(master->MBStatusString(), "ID Error");
    EXPECT_EQ(transact(5, 2, 77), std::vector<TMBStatus>{stSlaveError}); // set by the handler
    EXPECT_EQ(slave->MBStatus(), stSlaveError);
    EXPECT_GT(master->MBNumberOfRxFrames(), 0u);
}

TEST_F(TMBAsciiTest, RepeatDisplayAndHistory)
{
    openSlave(1);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(transact(1, 0, 3), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(text(*master, "RepeatText"), "10x1.3");
    EXPECT_EQ(text(*slave, "RepeatText"), "10x1.3");
    ASSERT_EQ(transact(1, 0, 4), std::vector<TMBStatus>{stOK});
    EXPECT_EQ(text(*master, "RepeatText"), "1.4");
    EXPECT_TRUE(text(*master, "HistoryLine").endsWith(" 10x1.3")) << text(*master, "HistoryLine").toStdString();
    master->MBClose();
    EXPECT_TRUE(text(*master, "HistoryLine").endsWith(" 10x1.3 1.4")) << text(*master, "HistoryLine").toStdString();
    EXPECT_EQ(text(*master, "RepeatText"), "");
}

TEST_F(TMBAsciiTest, BroadcastNibbleAndSilenceTimeOut)
{
    slave = makeTmb(modeASCIISlave);
    slave->setMBSlaveOwnAddress(16);
    slave->setMBASCIISlaveTimeOut(300);
    QSignalSpy silence(slave.get(), &TMB::OnMBASCIISlaveTimeOut);
    QSignalSpy commands(slave.get(), &TMB::OnMBSlaveReceivedCommand);
    ASSERT_TRUE(openAsUser(*slave, b));
    ASSERT_TRUE(testutil::waitUntil([&] { return silence.count() == 1; }));
    EXPECT_EQ(slave->MBStatusNow(), stnTimeOut);
    EXPECT_EQ(slave->MBStatus(), stTimeOut);
    testutil::spin(500);
    EXPECT_EQ(silence.count(), 1); // not restarted until a command arrives

    // Address 16: the command runs (and restarts the silence timer) but its nibble 0 gets no answer.
    master->setMBMasterMaxTryNumber(1);
    master->setMBMasterTimeOut(150);
    EXPECT_EQ(transact(16, 0, 1), std::vector<TMBStatus>{stTimeOut});
    EXPECT_EQ(commands.count(), 1);
    EXPECT_EQ(slave->MBNumberOfTxFrames(), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return silence.count() == 2; }));

    slave->MBClose();
    slave->setMBASCIISlaveTimeOut(0);
    ASSERT_TRUE(openAsUser(*slave, b));
    testutil::spin(600);
    EXPECT_EQ(silence.count(), 2);
}

// The answer timer is also the ASCII slave's silence timer: a mode change must not carry it into
// the new mode.
TEST_F(CableTest, ModeChangeStopsTheAnswerTimer)
{
    RawEnd far;
    ASSERT_TRUE(far.open(b));
    auto mb = makeTmb(modeASCIISlave);
    mb->setMBASCIISlaveTimeOut(200);
    ASSERT_TRUE(openAsUser(*mb, a));
    QSignalSpy ends(mb.get(), &TMB::OnMBMasterEndOfEvent);
    QSignalSpy silence(mb.get(), &TMB::OnMBASCIISlaveTimeOut);

    // An ASCII slave turned master: no transaction runs, so nothing may time out or resend.
    mb->setMBMode(modeASCIIMaster);
    testutil::spin(600);
    EXPECT_EQ(ends.count(), 0);
    EXPECT_EQ(silence.count(), 0);
    EXPECT_TRUE(far.received.isEmpty()) << far.received.toStdString();
    EXPECT_EQ(mb->MBMasterTryNumber(), 0);
    EXPECT_FALSE(mb->MBBusy());

    // A master waiting for an answer turned ASCII slave: its silence is measured from the change
    // on, with the slave's own time, and the master's retries are gone.
    mb->setMBMode(modeMaster);
    mb->setMBMasterTimeOut(100);
    mb->setMBASCIISlaveTimeOut(900);
    mb->MBSendAfterDelay(0);
    ASSERT_TRUE(testutil::waitUntil([&] { return decodeAll(far.received).size() == 1; }));
    QElapsedTimer sinceChange;
    sinceChange.start();
    mb->setMBMode(modeASCIISlave);
    ASSERT_TRUE(testutil::waitUntil([&] { return silence.count() == 1; }));
    // One silence time from the change: a loaded machine may hold the timer event back, but not
    // by the silence time once more.
    EXPECT_GE(sinceChange.elapsed(), 899);
    EXPECT_LE(sinceChange.elapsed(), 900 + 600);
    EXPECT_EQ(ends.count(), 0);
    EXPECT_EQ(decodeAll(far.received).size(), 1u);
    EXPECT_EQ(mb->MBStatusNow(), stnTimeOut);
}

TEST_F(CableTest, ByteMode)
{
    auto pipe = makeTmb(modeByte);
    ASSERT_TRUE(openAsUser(*pipe, a));
    EXPECT_FALSE(pipe->MBBusy());
    RawEnd far;
    ASSERT_TRUE(far.open(b));

    pipe->MBClearTXBuffer();
    pipe->MBPutString("hi");
    Recorder rec(*pipe);
    pipe->MBSendAfterDelay(0);
    EXPECT_EQ(rec.events, QStringList{"end:OK"});
    EXPECT_EQ(pipe->MBNumberOfTxFrames(), 3u); // bytes in this mode
    EXPECT_EQ(text(*pipe, "TxCounter"), "3 B");
    ASSERT_TRUE(testutil::waitUntil([&] { return far.received.size() == 3; }));
    EXPECT_EQ(far.received, QByteArray("hi", 3));

    // Without a handler the bytes pile up; the application reads from an index it sets.
    far.write("abc");
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe->MBNumberOfRxFrames() == 3; }));
    far.write("de");
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe->MBNumberOfRxFrames() == 5; }));
    EXPECT_EQ(pipe->MBReceivedDataNumber(), 5);
    pipe->setMBMBRXDataBufferIndex(4);
    EXPECT_EQ(pipe->MBGetByte(), 'd');

    // With a handler every batch is handed over and the buffer starts again.
    QList<int> batches;
    QObject::connect(pipe.get(), &TMB::OnMBReceivedAByte, [&](quint16 n) { batches << n; });
    far.write("fg");
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe->MBNumberOfRxFrames() == 7; }));
    ASSERT_FALSE(batches.isEmpty());
    EXPECT_GE(batches.front(), 6); // the five earlier bytes and this batch
    far.write("h");
    ASSERT_TRUE(testutil::waitUntil([&] { return pipe->MBNumberOfRxFrames() == 8; }));
    EXPECT_EQ(batches.back(), 1);
    EXPECT_EQ(pipe->MBReceivedDataNumber(), 1);
    pipe->setMBMBRXDataBufferIndex(1); // the byte mode never moves it back by itself
    EXPECT_EQ(pipe->MBGetByte(), 'h');
}

TEST_F(CableTest, StringMode)
{
    auto pipe = makeTmb(modeString);
    pipe->setMBStopByteInStringMode(13);
    ASSERT_TRUE(openAsUser(*pipe, a));
    RawEnd far;
    ASSERT_TRUE(far.open(b));
    QStringList strings;
    QObject::connect(pipe.get(), &TMB::OnMBReceivedAString, [&](const QString &s) { strings << s; });

    far.write("early\r"); // nothing was sent yet: not armed, dropped
    testutil::spin(100);
    EXPECT_TRUE(strings.isEmpty());

    pipe->MBClearTXBuffer();
    pipe->MBPutByte('?');
    pipe->MBSendAfterDelay(0);
    EXPECT_EQ(pipe->MBNumberOfTxFrames(), 1u);
    EXPECT_EQ(text(*pipe, "TxCounter"), "1 S");
    far.write("AB");
    testutil::spin(50);
    far.write("\rCD\r"); // one send takes one string
    ASSERT_TRUE(testutil::waitUntil([&] { return !strings.isEmpty(); }));
    testutil::spin(100);
    EXPECT_EQ(strings, QStringList{"AB\r"});
    EXPECT_EQ(pipe->MBReceivedDataNumber(), 3);
    EXPECT_EQ(pipe->MBNumberOfRxFrames(), 1u);
    EXPECT_EQ(pipe->MBGetByte(), 'A');
}
