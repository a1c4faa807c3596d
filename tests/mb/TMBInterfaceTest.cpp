// The component's public face: initial values, write rules, mode texts, and the TX/RX data
// areas as they appear on the wire and after a received frame.

#include "MBFormat.h"
#include "MBTestUtil.h"

#include <QSignalSpy>

#include <cstring>

using namespace mbtest;

// Exercises TMB from two sides. The plain tests build a component without opening a port and
// compare its setters, getters and panel texts directly. The TMBDataAreaTest cases open the
// component on one cable end and hold the other as a raw end: stored data is sent and decoded
// there by sendAndCatch, and data to be read back is written there as a frame. Puts and gets work
// through one-based indexes that move on with the values they handle, so the order of calls within
// a test matters.
TEST(TMBInterface, InitialValues)
{
    TMB mb;
    EXPECT_EQ(mb.Port(), "COM1");
    EXPECT_EQ(mb.WinQSizeIn(), 8192u);
    EXPECT_EQ(mb.WinQSizeOut(), 8192u);
    EXPECT_EQ(mb.MBMode(), modeASCIIMaster);
    EXPECT_EQ(mb.MBSlaveOwnAddress(), 1);
    EXPECT_EQ(mb.MBBaud(), baud115200);
    EXPECT_EQ(mb.MBSlaveID(), 0);
    EXPECT_EQ(mb.MBSlaveName(), "MB Slave");
    EXPECT_TRUE(mb.MBLastUsedPort().isEmpty());
    EXPECT_FALSE(mb.MBMasterQueryMode());
    EXPECT_EQ(mb.MBMasterAddressToSlave(), 1);
    EXPECT_EQ(mb.MBMasterIDToSlave(), 0);
    EXPECT_EQ(mb.MBMasterCommandToSlave(), 0);
    EXPECT_EQ(mb.MBSlaveErrorCode(), 0);
    EXPECT_EQ(mb.MBMBTXDataBufferIndex(), 1);
    EXPECT_EQ(mb.MBMBRXDataBufferIndex(), 1);
    EXPECT_EQ(mb.MBReceivedDataNumber(), 0);
    EXPECT_EQ(mb.MBDataNumberToSend(), 0);
    EXPECT_EQ(mb.MBStatus(), stOK);
    EXPECT_EQ(mb.MBStatusString(), "OK");
    EXPECT_EQ(mb.MBMasterTryNumber(), 0);
    EXPECT_EQ(mb.MBMasterTryNumberMax(), 0);
    EXPECT_EQ(mb.MBNumberOfTxFrames(), 0u);
    EXPECT_EQ(mb.MBNumberOfRxFrames(), 0u);
    EXPECT_EQ(mb.MBMasterTimeOut(), 1000);
    EXPECT_EQ(mb.MBMasterMaxTryNumber(), 5);
    EXPECT_EQ(mb.MBSlaveDelayTime(), 0);
    // No port has been opened yet, so the current activity is a port error and the component
    // counts as busy, while the last status above is still OK.
    EXPECT_EQ(mb.MBStatusNow(), stnPortError);
    EXPECT_EQ(mb.MBStatusNowString(), "Port Error");
    EXPECT_EQ(mb.MBReminder(), 0);
    EXPECT_TRUE(mb.MBBusy());
    EXPECT_EQ(mb.MBNumberOfReceivedBytes(), 0);
    EXPECT_FALSE(mb.MBRxBufferFull());
    EXPECT_EQ(mb.MBCalculatedTimeOfSending(), 0);
    EXPECT_FALSE(mb.MBPortOpen());
    EXPECT_TRUE(mb.MBRefreshListOnStartup());
    EXPECT_EQ(mb.MBStopByteInStringMode(), 0);
    EXPECT_FALSE(mb.MBThereWasOpenEvent());
    EXPECT_EQ(mb.MBSpeed(), 0u);
    EXPECT_EQ(mb.MBSpeedMax(), 0u);
    EXPECT_TRUE(mb.MBBaudEditVisible());
    EXPECT_EQ(mb.MBASCIISlaveTimeOut(), 1000);

    // The published properties are reachable by name, as a form designer sets them.
    EXPECT_EQ(mb.property("MBMasterTimeOut").toInt(), 1000);
    // setProperty returns true only for a property declared in the class; a misspelt name would
    // create a dynamic property and return false.
    EXPECT_TRUE(mb.setProperty("MBReminder", 77));
    EXPECT_EQ(mb.MBReminder(), 77);

    // Panel after construction.
    EXPECT_EQ(mb.size(), QSize(157, 145));
    EXPECT_EQ(mb.minimumSize(), QSize(157, 145));
    EXPECT_EQ(mb.maximumSize(), QSize(157, 145));
    EXPECT_EQ(mb.title(), "ASCII Master v2016.10.11.");
    // The panel line does not follow MBStatusString here: that one gives "OK" on a new component.
    EXPECT_EQ(text(mb, "StatusLine"), "Last status: Closed Port");
    EXPECT_EQ(text(mb, "TxCounter"), "0 F");
    EXPECT_EQ(text(mb, "SentId"), "---");
    EXPECT_FALSE(child<QToolButton>(mb, "OpenButton")->isEnabled());
    EXPECT_EQ(child<QToolButton>(mb, "OpenButton")->text(), "Open");
    EXPECT_EQ(child<QToolButton>(mb, "OpenButton")->geometry(), QRect(99, 58, 51, 17));
    // The lamp surrounds the button by 2 pixels on each side: it spans x 97 to 151 and y 56 to 76,
    // the button 99 to 149 and 58 to 74.
    EXPECT_EQ(child<QWidget>(mb, "StatusLamp")->geometry(), QRect(97, 56, 55, 21));
}

// The cases run in order on one component, so a mode or value set by one is still there for the
// next. Cases whose result depends on the mode therefore set it themselves, before the address:
// the address limit is applied by the mode in force at the write, and again when the mode changes.
TEST(TMBInterface, WriteRules)
{
    TMB mb;
    // The write and the read are separate callables, so setters of different argument types fit
    // one table and their results compare as int.
    struct Case {
        const char *what;
        std::function<void()> write;
        std::function<int()> read;
        int expected;
    };
    const std::vector<Case> cases = {
        {"own address 0 stores 1", [&] { mb.setMBSlaveOwnAddress(0); }, [&] { return mb.MBSlaveOwnAddress(); }, 1},
        {"own address 17 kept", [&] { mb.setMBSlaveOwnAddress(17); }, [&] { return mb.MBSlaveOwnAddress(); }, 17},
        {"max tries 0 stores 1", [&] { mb.setMBMasterMaxTryNumber(0); }, [&] { return mb.MBMasterMaxTryNumber(); }, 1},
        {"max tries 9 stores 5", [&] { mb.setMBMasterMaxTryNumber(9); }, [&] { return mb.MBMasterMaxTryNumber(); }, 5},
        {"max tries 3 kept", [&] { mb.setMBMasterMaxTryNumber(3); }, [&] { return mb.MBMasterMaxTryNumber(); }, 3},
        {"TX index 0 stores 1", [&] { mb.setMBMBTXDataBufferIndex(0); }, [&] { return mb.MBMBTXDataBufferIndex(); }, 1},
        {"TX index 9000 stores 8187", [&] { mb.setMBMBTXDataBufferIndex(9000); },
         [&] { return mb.MBMBTXDataBufferIndex(); }, 8187},
        {"RX index 0 stores 1", [&] { mb.setMBMBRXDataBufferIndex(0); }, [&] { return mb.MBMBRXDataBufferIndex(); }, 1},
        {"RX index 8188 stores 8187", [&] { mb.setMBMBRXDataBufferIndex(8188); },
         [&] { return mb.MBMBRXDataBufferIndex(); }, 8187},
        {"data count 9000 stores 8187", [&] { mb.setMBDataNumberToSend(9000); },
         [&] { return mb.MBDataNumberToSend(); }, 8187},
        {"ASCII master keeps address 20", [&] { mb.setMBMode(modeASCIIMaster); mb.setMBMasterAddressToSlave(20); },
         [&] { return mb.MBMasterAddressToSlave(); }, 20},
        {"master stores address 20 as 15", [&] { mb.setMBMode(modeMaster); mb.setMBMasterAddressToSlave(20); },
         [&] { return mb.MBMasterAddressToSlave(); }, 15},
        {"slave stores address 200 as 15", [&] { mb.setMBMode(modeSlave); mb.setMBMasterAddressToSlave(200); },
         [&] { return mb.MBMasterAddressToSlave(); }, 15},
        {"leaving ASCII master clamps a wide address",
         [&] { mb.setMBMode(modeASCIIMaster); mb.setMBMasterAddressToSlave(99); mb.setMBMode(modeMaster); },
         [&] { return mb.MBMasterAddressToSlave(); }, 15},
        {"baud 9600", [&] { mb.setMBBaud(baud009600); }, [&] { return int(mb.MBBaud()); }, int(baud009600)},
    };
    for (const Case &c : cases) {
        c.write();
        EXPECT_EQ(c.read(), c.expected) << c.what;
    }
}

// Steps one component through the modes with its port closed, checking after each change the texts
// that depend on the mode.
TEST(TMBInterface, ModeSetterTextsBusyAndCounters)
{
    auto mb = makeTmb(modeMaster);
    QSignalSpy busy(mb.get(), &TMB::OnMBBusyChanged);
    struct Case {
        TMBMode mode;
        const char *caption;
        const char *counter;
        const char *speedUnit;
    };
    const Case cases[] = {
        {modeMaster, "Master v2016.10.11.", "0 F", "frames / sec"},
        {modeSlave, "Slave v2016.10.11.", "0 F", "frames / sec"},
        {modeASCIIMaster, "ASCII Master v2016.10.11.", "0 F", "frames / sec"},
        {modeASCIISlave, "ASCII Slave v2016.10.11.", "0 F", "frames / sec"},
        {modeDiagnostic, "Diagnostic v2016.10.11.", "0 F", "frames / sec"},
        {modeByte, "Byte Mode v2016.10.11.", "0 B", "Bytes / sec"},
        {modeString, "String Mode v2016.10.11.", "0 S", "string / sec"},
    };
    for (const Case &c : cases) {
        mb->setMBMode(c.mode);
        EXPECT_EQ(mb->title(), c.caption);
        EXPECT_EQ(text(*mb, "TxCounter"), c.counter) << c.caption;
        EXPECT_EQ(text(*mb, "RxCounter"), c.counter) << c.caption;
        EXPECT_TRUE(text(*mb, "SpeedField").contains(QLatin1String(c.speedUnit))) << text(*mb, "SpeedField").toStdString();
        EXPECT_TRUE(mb->MBBusy()); // closed port: busy in every mode
        // Only modeSlave starts by waiting for a command; the ASCII slave reports ready like the
        // others. None shows the stnPortError of a newly built component, although the port is
        // still closed.
        EXPECT_EQ(mb->MBStatusNow(), c.mode == modeSlave ? stnWaitingForCommand : stnReady);
    }
    // The component was busy before the spy was attached and stayed so through each change, so
    // there was no change to signal.
    EXPECT_EQ(busy.count(), 0);
    EXPECT_FALSE(child<QLabel>(*mb, "TryDisplay")->isVisible());
}

// The frame counters' fast grouping gives what the general pattern formatter gives.
TEST(TMBInterface, CounterGroupingMatchesThePattern)
{
    // The values sit on both sides of the points where a group is added (999 and 1000, 999999 and
    // 1000000). The last one is the largest quint32; its ten digits fill all ten places of the
    // pattern.
    const quint32 values[] = {0u, 7u, 999u, 1000u, 1234u, 65535u, 999999u, 1000000u, 123456789u, 4294967295u};
    for (quint32 v : values)
        EXPECT_EQ(MBFormatCount(v), MBFormatPattern(v, "# ### ### ##0")) << v;
}

// A host may store a narrower box than the component's own 157 pixels (the main window uses 153):
// the right-justified counters then end inside the frame instead of under it.
TEST(TMBInterface, CountersStayInsideANarrowerBox)
{
    for (int width : {157, 153}) {
        TMB mb;
        // The constructor fixes minimum and maximum at 157 x 145, and Qt keeps a resize within
        // these limits, so both must be changed before the resize to 153 can take effect.
        mb.setMinimumSize(width, 145);
        mb.setMaximumSize(width, 145);
        mb.resize(width, 145);
        mb.show();
        for (const char *name : {"TxCounter", "RxCounter"}) {
            auto *label = mb.findChild<QLabel *>(QString::fromLatin1(name));
            ASSERT_NE(label, nullptr) << name;
            EXPECT_EQ(label->x(), 68) << name;
            // right() is x + width - 1. In the 153 pixel box it may be at most 149, and a label of
            // at least 81 pixels starting at 68 ends at 148 or later, which leaves a width of 81
            // or 82.
            EXPECT_LE(label->geometry().right(), width - 4) << name << " at width " << width;
            EXPECT_GE(label->width(), 81) << name;
        }
    }
}

// The TX side, read back where it matters: on the wire. A broadcast request carries the data
// area without waiting for an answer.
class TMBDataAreaTest : public CableTest
{
protected:
    std::unique_ptr<TMB> mb;
    RawEnd far;

    void SetUp() override
    {
        CableTest::SetUp();
        mb = makeTmb(modeMaster);
        ASSERT_TRUE(openAsUser(*mb, a));
        ASSERT_TRUE(far.open(b));
        mb->setMBMasterAddressToSlave(0);
        mb->setMBMasterCommandToSlave(7);
    }

    // Sends the current data area and returns only its data bytes as decoded at the far end. The
    // result is empty when no frame arrives in time, when more than one does, and also when the
    // frame carries no data. Sending leaves the contents and the count in place, so a test can
    // change one byte and send again.
    std::vector<uint8_t> sendAndCatch()
    {
        far.received.clear();
        mb->MBSendAfterDelay(0);
        std::vector<std::vector<uint8_t>> frames;
        // The whole reception is decoded anew at each poll, because a frame may arrive in pieces.
        // The result of the wait is not needed: after a time-out the frame list is empty and the
        // size check below catches it.
        testutil::waitUntil([&] {
            frames = decodeAll(far.received);
            return !frames.empty();
        });
        if (frames.size() != 1)
            return {};
        const std::vector<uint8_t> &f = frames.front();
        // Address, ID and command come before the data and two CRC bytes after it: of the 11 bytes
        // of a frame with six data bytes, those at offsets 3 to 8 are returned.
        return std::vector<uint8_t>(f.begin() + 3, f.end() - 2);
    }
};

TEST_F(TMBDataAreaTest, PutLayoutsAndIndexRules)
{
    mb->MBClearTXBuffer();
    mb->MBPutWord(0x1234);
    mb->MBPutInteger(-2);
    // The index is one-based and points to the next free byte: 1 + 2 + 4 = 7, with six bytes to
    // send.
    EXPECT_EQ(mb->MBMBTXDataBufferIndex(), 7);
    EXPECT_EQ(mb->MBDataNumberToSend(), 6);
    // The low byte goes first: 0x1234 becomes 34 12, and -2, which is 0xFFFFFFFE, becomes FE FF FF
    // FF.
    EXPECT_EQ(sendAndCatch(), (std::vector<uint8_t>{0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));

    // Moving the index back overwrites without shortening the frame.
    mb->setMBMBTXDataBufferIndex(1);
    mb->MBPutByte(0xAA);
    EXPECT_EQ(mb->MBDataNumberToSend(), 6);
    EXPECT_EQ(sendAndCatch(), (std::vector<uint8_t>{0xAA, 0x12, 0xFE, 0xFF, 0xFF, 0xFF}));

    mb->MBClearTXBuffer();
    EXPECT_EQ(mb->MBDataNumberToSend(), 0);
    mb->MBPutReal(1.0f);
    mb->MBPutString("AB");
    mb->MBPutInteger(0x7FFFFFFF);
    // 1.0f is 0x3F800000, low byte first. The string brings its terminating zero along, so the
    // area holds 4 + 3 + 4 = 11 bytes.
    EXPECT_EQ(sendAndCatch(), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 'A', 'B', 0, 0xFF, 0xFF, 0xFF, 0x7F}));

    // A cleared buffer sends zeros where data used to be.
    mb->MBClearTXBuffer();
    // The count can be set without any put, so the frame shows what the cleared cells hold.
    mb->setMBDataNumberToSend(3);
    EXPECT_EQ(sendAndCatch(), (std::vector<uint8_t>{0, 0, 0}));
}

// In the notes below, i is the one-based index before the put and s the size of the value in
// bytes. The area ends at index 8187, which is also the highest value the index can take.
TEST_F(TMBDataAreaTest, PutsAtTheEndOfTheArea)
{
    mb->MBClearTXBuffer();
    // i + s > 8188: dropped, nothing moves.
    mb->setMBMBTXDataBufferIndex(8186);
    // 8186 + 4 = 8190, so the integer is refused as a whole; no part of it is stored.
    mb->MBPutInteger(1);
    EXPECT_EQ(mb->MBMBTXDataBufferIndex(), 8186);
    EXPECT_EQ(mb->MBDataNumberToSend(), 0);
    // i + s = 8187: stored, index and count follow.
    mb->setMBMBTXDataBufferIndex(8185);
    mb->MBPutWord(0xBBAA);
    EXPECT_EQ(mb->MBMBTXDataBufferIndex(), 8187);
    EXPECT_EQ(mb->MBDataNumberToSend(), 8186);
    // i + s = 8188: stored, but neither index nor count move.
    mb->MBPutByte(0xCC);
    EXPECT_EQ(mb->MBMBTXDataBufferIndex(), 8187);
    EXPECT_EQ(mb->MBDataNumberToSend(), 8186);
    mb->setMBDataNumberToSend(8187);
    const std::vector<uint8_t> data = sendAndCatch();
    ASSERT_EQ(data.size(), 8187u);
    // The vector is zero-based: the word put at index 8185 is found at 8184 and 8185, the last
    // byte at 8186.
    EXPECT_EQ(data[8184], 0xAA);
    EXPECT_EQ(data[8185], 0xBB);
    EXPECT_EQ(data[8186], 0xCC);
    EXPECT_EQ(text(*mb, "TxCount"), ">1k");
    // A string too long for the area is dropped whole.
    mb->MBClearTXBuffer();
    mb->MBPutString(QByteArray(9000, 'x'));
    EXPECT_EQ(mb->MBMBTXDataBufferIndex(), 1);
    EXPECT_EQ(mb->MBDataNumberToSend(), 0);
}

// Diagnostic mode takes a frame without a request before it, so the far end can supply any data. A
// get that needs more bytes than are left returns 0 and leaves the index where it was.
TEST_F(TMBDataAreaTest, GetRulesOnAReceivedFrame)
{
    mb->setMBMode(modeDiagnostic);
    QSignalSpy frames(mb.get(), &TMB::OnMBDiagnosticReceivedAFrame);
    // 0x81 is the answer form of address 1: the high bit marks an answer.
    far.write(line(frame(0x81, 0, 0, {0x01, 0x02, 0x03})));
    ASSERT_TRUE(testutil::waitUntil([&] { return frames.count() == 1; }));
    EXPECT_EQ(frames.at(0).at(0).toInt(), 3);
    EXPECT_EQ(mb->MBReceivedDataNumber(), 3);
    EXPECT_EQ(mb->MBMBRXDataBufferIndex(), 1);
    EXPECT_EQ(text(*mb, "RxCount"), "3");

    mb->setMBMBRXDataBufferIndex(3);
    // A word at index 3 would need bytes 3 and 4, but only three were received.
    EXPECT_EQ(mb->MBGetWord(), 0); // would run past the received data
    EXPECT_EQ(mb->MBMBRXDataBufferIndex(), 3);
    EXPECT_EQ(mb->MBGetByte(), 3);
    EXPECT_EQ(mb->MBMBRXDataBufferIndex(), 4);
    mb->setMBMBRXDataBufferIndex(1);
    // Four bytes are asked for and three are there; since the index stays at 1, the word after it
    // still reads 01 02 as 0x0201.
    EXPECT_EQ(mb->MBGetDWord(), 0u);
    EXPECT_EQ(mb->MBGetWord(), 0x0201);
    EXPECT_EQ(mb->MBGetByte(), 3);
    EXPECT_EQ(mb->MBGetByte(), 0);

    float f = -12.5f;
    uint8_t fb[4];
    // memcpy yields the float's bytes in the order of the host, which matches the line's
    // low-byte-first order on a little-endian machine.
    std::memcpy(fb, &f, 4);
    far.write(line(frame(0x81, 0, 0, {fb[0], fb[1], fb[2], fb[3], 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12})));
    ASSERT_TRUE(testutil::waitUntil([&] { return frames.count() == 2; }));
    EXPECT_EQ(mb->MBMBRXDataBufferIndex(), 1); // back to the start for every accepted frame
    EXPECT_EQ(mb->MBGetReal(), -12.5f);
    EXPECT_EQ(mb->MBGetInteger(), -2);
    EXPECT_EQ(mb->MBGetDWord(), 0x12345678u);
}

TEST_F(TMBDataAreaTest, SameModeKeepsCountersOtherModeClearsThem)
{
    mb->MBClearTXBuffer();
    // The returned data is of no interest here; each call sends one frame and waits for it, which
    // raises the frame counter by one.
    sendAndCatch();
    sendAndCatch();
    EXPECT_EQ(mb->MBNumberOfTxFrames(), 2u);
    EXPECT_EQ(text(*mb, "TxCounter"), "2 F");
    // Setting the mode already in force keeps the counters; only the real change below resets
    // them.
    mb->setMBMode(modeMaster);
    EXPECT_EQ(mb->MBNumberOfTxFrames(), 2u);
    EXPECT_FALSE(mb->MBBusy()); // open master: idle
    mb->setMBMode(modeDiagnostic);
    EXPECT_EQ(mb->MBNumberOfTxFrames(), 0u);
    EXPECT_EQ(text(*mb, "TxCounter"), "0 F");
    EXPECT_TRUE(mb->MBBusy()); // the listener is busy by definition
}
