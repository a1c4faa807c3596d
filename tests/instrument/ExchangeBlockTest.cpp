/*
 * Pins the byte layout of the request and reply blocks and checks that decoding undoes encoding.
 * Fixed byte strings and offset tables settle where each field goes, then random blocks are sent
 * out and back. Both kinds are needed, because a round trip still passes when two fields of equal
 * width are swapped in the encoder and the decoder alike. Several tests hand a visitor of their
 * own to visitRequest or visitReply: one fills the fields, one clears them, one notes their
 * addresses and offsets. A change in the visiting order therefore shows up in the field tables at
 * the end.
 */
#include "ExchangeBlock.h"

#include "DataArea.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

using namespace vq;

namespace {

// Joins hex digits two at a time, high digit first, so "E0" becomes 14 * 16 + 0 = 224. Only 0-9
// and upper-case A-F count as digits. The text needs an even number of them, since a single digit
// left at the end is not put into the result.
std::vector<uint8_t> hex(const char *text)
{
    std::vector<uint8_t> out;
    unsigned v = 0;
    int digits = 0;
    for (const char *p = text; *p; ++p) {
        const char c = *p;
        int d = -1;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        // Spaces are skipped without touching v or digits, so they may stand anywhere. A
        // lower-case letter is skipped in the same way and would shift the pairing of all that
        // follows.
        if (d < 0)
            continue;
        v = v * 16 + unsigned(d);
        if (++digits == 2) {
            out.push_back(uint8_t(v));
            v = 0;
            digits = 0;
        }
    }
    return out;
}

// The narrowing is the purpose: it rounds to the nearest value that four bytes can carry.
float asSingle(double v) { return float(v); }

// Random field values through the layout's own visitor, so every field of a block gets one.
struct RandomFill {
    // Held by reference, so each fill moves the caller's generator on. With a copy, successive
    // blocks would repeat the same values.
    std::mt19937 &rng;
    // Draws from all 32 bits; the casts in byte and word keep the low 8 or 16, so the narrow
    // fields can take their extreme values too.
    std::uniform_int_distribution<uint32_t> u{};
    // Finite bounds keep NaN out, which compares unequal to itself and would fail a correct round
    // trip.
    std::uniform_real_distribution<double> r{-1e6, 1e6};
    void byte(uint8_t &x) { x = uint8_t(u(rng)); }
    void word(uint16_t &x) { x = uint16_t(u(rng)); }
    void integer(int32_t &x) { x = int32_t(u(rng)); }
    void dword(uint32_t &x) { x = u(rng); }
    // Values a single can hold exactly, so that the round trip compares equal.
    void real(double &x) { x = double(asSingle(r(rng))); }
};

RequestBlock randomRequest(std::mt19937 &rng)
{
    RequestBlock b;
    RandomFill fill{rng};
    visitRequest(b, fill);
    return b;
}

ReplyBlock randomReply(std::mt19937 &rng)
{
    ReplyBlock b;
    RandomFill fill{rng};
    visitReply(b, fill);
    return b;
}

} // namespace

// Sets just the date, so the other bytes show the values a new RequestBlock starts with. Changing
// a start value means changing this byte string too.
TEST(ExchangeBlock, StartValuesOn21November2016PackByteForByte)
{
    RequestBlock b;
    b.DateYear = 2016;
    b.DateMonth = 11;
    b.DateDay = 21;
    // Words go low byte first: E0 07 is 0x07E0 = 2016, then 0B = 11 and 15 = 21. The FF FF pairs
    // at offsets 21 and 25 are OutCal20mA and OutCal10V at 65535, and 64 64 at 75 is 100 for both
    // InputType and OutputType. For the reals, 00 00 80 40 is 0x40800000, the single 4.0, and 00
    // 00 A0 41 is 20.0.
    const std::vector<uint8_t> expected = hex(
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 FF FF 00 00 FF FF E0 07 0B 15 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 64 64 00 00 80"
        "40 00 00 A0 41 00 00 80 40 00 00 A0 41 00 00 00"
        "00 00 00 01 02 00");
    ASSERT_EQ(expected.size(), kRequestSize);
    EXPECT_EQ(encodeRequest(b), expected);
}

TEST(ExchangeBlock, SizesAndEveryFieldAtItsOffset)
{
    EXPECT_EQ(encodeRequest(RequestBlock{}).size(), kRequestSize);
    EXPECT_EQ(encodeReply(ReplyBlock{}).size(), kReplySize);

    // A marker in one field at a time must land at the documented offset.
    struct Case {
        const char *name;
        void (*set)(RequestBlock &);
        std::size_t offset;
        std::vector<uint8_t> bytes;
    };
    // Signed values are two's complement, low byte first, so -2 gives FE FF FF FF. The markers
    // differ from the start values, so a field written elsewhere does not match by chance.
    const Case cases[] = {
        {"PwmForce", [](RequestBlock &b) { b.PwmForce = 0x1234; }, 0, {0x34, 0x12}},
        {"Commands", [](RequestBlock &b) { b.Commands = 0xA5; }, 2, {0xA5}},
        {"InCalHigh2", [](RequestBlock &b) { b.InCalHigh2 = -2; }, 15, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"DirectControl", [](RequestBlock &b) { b.DirectControl = 255; }, 31, {0xFF}},
        {"DividerForce", [](RequestBlock &b) { b.DividerForce = 130; }, 34, {130}},
        {"InCalLow3", [](RequestBlock &b) { b.InCalLow3 = 0x01020304; }, 35, {4, 3, 2, 1}},
        {"InCalHigh7", [](RequestBlock &b) { b.InCalHigh7 = 7; }, 71, {7, 0, 0, 0}},
        {"ReservedReal", [](RequestBlock &b) { b.ReservedReal = 4.0; }, 93, {0, 0, 0x80, 0x40}},
        {"RangeForce", [](RequestBlock &b) { b.RangeForce = 134; }, 97, {134}},
        {"ModbusAddress", [](RequestBlock &b) { b.ModbusAddress = 247; }, 101, {247}},
    };
    for (const Case &c : cases) {
        // A new block for each case, so that the marker of the case before is gone.
        RequestBlock b;
        c.set(b);
        const auto bytes = encodeRequest(b);
        // A wrong size must end the test here, because the comparison below starts at a raw offset
        // and has no bounds check of its own.
        ASSERT_EQ(bytes.size(), kRequestSize) << c.name;
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(c.offset))) << c.name;
    }

    ReplyBlock r;
    r.WorkingMinutes = 0xFFFFFFFEu;
    r.ModbusAddress = 9;
    r.Acknowledge = 0x20;
    r.PwmValue = 0xBEEF;
    const auto rb = encodeReply(r);
    // The first and last byte of WorkingMinutes (38 and 41) and both bytes of PwmValue (61 and 62)
    // differ, which shows the byte order as well as the place.
    EXPECT_EQ(rb[23], 0x20);
    EXPECT_EQ(rb[38], 0xFE);
    EXPECT_EQ(rb[41], 0xFF);
    EXPECT_EQ(rb[61], 0xEF);
    EXPECT_EQ(rb[62], 0xBE);
    EXPECT_EQ(rb[92], 9);
}

TEST(ExchangeBlock, ValueEncodings)
{
    RequestBlock b;
    b.InputLow = 4.0;
    b.PwmForce = 65535;
    b.InCalLow1 = -1;
    b.OutputHigh = 0.1; // rounded to the nearest single
    const auto bytes = encodeRequest(b);
    // The ranges are half open: 77 to 81 takes the four bytes of InputLow, 0 to 2 the word
    // PwmForce and 3 to 7 the integer InCalLow1.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 77, bytes.begin() + 81), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x40}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 3, bytes.begin() + 7), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    uint32_t raw = 0;
    // Copies the four bytes in the host's own order, so the comparison with the bits of 0.1f holds
    // on a little-endian host, matching the order of the block.
    std::memcpy(&raw, bytes.data() + 89, 4);
    EXPECT_EQ(raw, std::bit_cast<uint32_t>(0.1f));
    // The decoded value is the single widened again, about 0.1000000015. Comparing it with the
    // double 0.1 would fail.
    EXPECT_EQ(decodeRequest(bytes).OutputHigh, double(0.1f));
}

TEST(ExchangeBlock, ShortReplyKeepsFirmwareAndZerosTheRest)
{
    const std::vector<uint8_t> four = {0xE0, 0x07, 11, 11};
    const ReplyBlock r = decodeReply(four);
    EXPECT_EQ(r.FirmwareYear, 2016);
    EXPECT_EQ(r.FirmwareMonth, 11);
    EXPECT_EQ(r.FirmwareDay, 11);
    // The three fields combine as 2016 * 10000 + 11 * 100 + 11 = 20161111.
    EXPECT_EQ(r.firmwareVersion(), 20161111u);
    // Comparing whole blocks also covers the fields not named above: each must equal that of a new
    // ReplyBlock.
    ReplyBlock expected;
    expected.FirmwareYear = 2016;
    expected.FirmwareMonth = 11;
    expected.FirmwareDay = 11;
    EXPECT_EQ(r, expected);

    EXPECT_EQ(decodeReply({}), ReplyBlock{});
    // Ending inside InputValue (offsets 27..30): the real is 0 and the position stays there.
    std::vector<uint8_t> cut(30, 0);
    cut[26] = 0x80;
    cut[27] = 5;
    const ReplyBlock c = decodeReply(cut);
    EXPECT_EQ(c.Status, 0x80);
    EXPECT_EQ(c.InputValue, 0.0);
    // RangeIndex belongs at offset 31, but the four-byte real found just 27, 28 and 29 and
    // consumed none of them. The next one-byte field therefore reads offset 27, where the 5 was
    // put. Two more byte fields use up 28 and 29, and from OutputFraction on nothing is left.
    EXPECT_EQ(c.RangeIndex, 5);
    EXPECT_EQ(c.OutputFraction, 0.0);
    EXPECT_EQ(c.ModbusAddress, 0);
    // An empty request decodes as all zeros, not as the tool's start values.
    RequestBlock zero;
    // A new RequestBlock holds start values such as 4 and 20, so the all-zero block to compare
    // with has to be made by visiting each field.
    struct Zero {
        void byte(uint8_t &x) { x = 0; }
        void word(uint16_t &x) { x = 0; }
        void integer(int32_t &x) { x = 0; }
        void dword(uint32_t &x) { x = 0; }
        void real(double &x) { x = 0; }
    } z;
    visitRequest(zero, z);
    EXPECT_EQ(decodeRequest({}), zero);
}

TEST(ExchangeBlock, ExtraBytesAreIgnored)
{
    std::mt19937 rng(7);
    const ReplyBlock r = randomReply(rng);
    auto bytes = encodeReply(r);
    // The added bytes are not zero, so taking one of them into a field would be likely to show.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(decodeReply(bytes), r);
}

TEST(ExchangeBlock, RandomBlocksRoundTripBothWays)
{
    // One seeded generator feeds all the rounds, so each differs from the last and a failure can
    // be repeated. No check depends on particular random values.
    std::mt19937 rng(20161121);
    for (int i = 0; i < 200; ++i) {
        const RequestBlock q = randomRequest(rng);
        EXPECT_EQ(decodeRequest(encodeRequest(q)), q);
        const ReplyBlock r = randomReply(rng);
        EXPECT_EQ(decodeReply(encodeReply(r)), r);
    }
}

TEST(ExchangeBlock, ThroughTheDataAreaOperations)
{
    // The same functions over the component's data area: pack into TX, hand the bytes over as a
    // received frame, unpack from RX.
    std::mt19937 rng(3);
    const ReplyBlock r = randomReply(rng);
    auto area = std::make_unique<mbcore::DataArea>();
    // Cleared before packing, so the count checked below is about this reply alone.
    area->clearTx();
    DataAreaPort port{*area};
    packReply(port, r);
    // Must hold before going on, since kReplySize bytes are copied from txData below.
    ASSERT_EQ(area->dataNumberToSend(), kReplySize);
    std::vector<uint8_t> frame = {1, 0, 0};
    frame.insert(frame.end(), area->txData(), area->txData() + kReplySize);
    frame.insert(frame.end(), {0, 0});
    // The 3 and 2 match the three bytes put before the data and the two put after it, which leaves
    // the reply's own bytes in between.
    area->acceptFrame(frame.data(), frame.size(), 3, 2);
    EXPECT_EQ(unpackReply(port), r);
}

TEST(ExchangeBlock, ForceCodes)
{
    // The expected gain codes are sums: 128 when a gain is forced, 64 for CH1, and the gain
    // itself. Index 3 is gain 4, so 128 + 64 + 4 = 196; index 6 is gain 32, so 128 + 32 = 160.
    // Index 0 forces nothing and leaves just the channel's 64.
    EXPECT_EQ(force::gainCode(3, 1), 196); // "Au = 4" on CH1
    EXPECT_EQ(force::gainCode(0, 1), 64);  // "Force Off" with CH1
    EXPECT_EQ(force::gainCode(6, 0), 160); // "Au = 32" on CH0
    EXPECT_EQ(force::gainCode(1, 0), 129);
    EXPECT_EQ(force::gainCode(0, 0), 0);
    // Here the lower part is the index less one: divider 3 gives 128 + 2 and range 7 gives 128 +
    // 6. Index 0, and a range index beyond the table such as 9, give 0.
    EXPECT_EQ(force::dividerCode(3), 130);
    EXPECT_EQ(force::dividerCode(0), 0);
    EXPECT_EQ(force::rangeCode(7), 134);
    EXPECT_EQ(force::rangeCode(1), 128);
    EXPECT_EQ(force::rangeCode(9), 0);
    EXPECT_EQ(rangeInfo(7), nullptr);
    EXPECT_EQ(rangeInfo(-1), nullptr);
    EXPECT_EQ(rangeInfo(6)->text, "-25 mA ... +25 mA");
}

TEST(ExchangeBlock, CalibrationConstantsByRange)
{
    RequestBlock b;
    // The index counts from 0 and the field names from 1, so k = 3 writes 400 to InCalHigh4. Low
    // values are negative and high ones positive, so a mix-up of the two shows.
    for (int k = 0; k < 7; ++k) {
        b.inCalLow(k) = -(k + 1);
        b.inCalHigh(k) = 100 * (k + 1);
    }
    EXPECT_EQ(b.InCalLow1, -1);
    EXPECT_EQ(b.InCalLow7, -7);
    EXPECT_EQ(b.InCalHigh4, 400);
    EXPECT_EQ(b.InCalHigh7, 700);
    EXPECT_EQ(b.inCalHigh(99), 700); // clamped, never outside the fields
}

namespace {

// Each field's place as the layout visits it: its member, its offset and its width.
struct LayoutRecorder {
    struct Field {
        // Serves as an identity to compare and is not read through, so the type of the member does
        // not matter.
        const void *member;
        std::size_t offset;
        std::size_t width;
    };
    std::vector<Field> fields;
    // Offset of the next field, and after the last one the size of the whole block.
    std::size_t at = 0;
    void add(const void *m, std::size_t w)
    {
        fields.push_back({m, at, w});
        at += w;
    }
    // The parameter has to be a reference to the block's own member. The address of a copy would
    // match nothing in the table.
    void byte(const uint8_t &x) { add(&x, 1); }
    void word(const uint16_t &x) { add(&x, 2); }
    void integer(const int32_t &x) { add(&x, 4); }
    void dword(const uint32_t &x) { add(&x, 4); }
    // Four bytes although the member is a double, because a real is packed as a single.
    void real(const double &x) { add(&x, 4); }
};

struct Expected {
    const void *member;
    std::size_t offset;
    const char *name;
};

// Compares addresses as well as offsets, since swapping InCalLow1 and InCalHigh1 would leave the
// offsets 3 and 7 unchanged. The count is asserted first because the loop indexes both lists; a
// failure there leaves this function but not the calling test.
void expectLayout(const LayoutRecorder &rec, const std::vector<Expected> &table, std::size_t size)
{
    ASSERT_EQ(rec.fields.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(rec.fields[i].member, table[i].member) << "field " << i << " should be " << table[i].name;
        EXPECT_EQ(rec.fields[i].offset, table[i].offset) << table[i].name;
    }
    EXPECT_EQ(rec.at, size);
}

} // namespace

TEST(ExchangeBlock, BothLayoutsFieldByField)
{
    // The visited object and the one whose addresses fill the table must be the same, or no member
    // would match.
    const RequestBlock q;
    LayoutRecorder rq;
    visitRequest(q, rq);
    // Each offset is the one before plus that field's width: OutCal10V at 25 takes two bytes, so
    // DateYear is at 27. The last byte is at 101, which makes 102 in all.
    expectLayout(rq,
                 {{&q.PwmForce, 0, "PwmForce"},         {&q.Commands, 2, "Commands"},
                  {&q.InCalLow1, 3, "InCalLow1"},       {&q.InCalHigh1, 7, "InCalHigh1"},
                  {&q.InCalLow2, 11, "InCalLow2"},      {&q.InCalHigh2, 15, "InCalHigh2"},
                  {&q.OutCal4mA, 19, "OutCal4mA"},      {&q.OutCal20mA, 21, "OutCal20mA"},
                  {&q.OutCal2V, 23, "OutCal2V"},        {&q.OutCal10V, 25, "OutCal10V"},
                  {&q.DateYear, 27, "DateYear"},        {&q.DateMonth, 29, "DateMonth"},
                  {&q.DateDay, 30, "DateDay"},          {&q.DirectControl, 31, "DirectControl"},
                  {&q.OutputCheckPercent, 32, "OutputCheckPercent"},
                  {&q.GainForce, 33, "GainForce"},      {&q.DividerForce, 34, "DividerForce"},
                  {&q.InCalLow3, 35, "InCalLow3"},      {&q.InCalHigh3, 39, "InCalHigh3"},
                  {&q.InCalLow4, 43, "InCalLow4"},      {&q.InCalHigh4, 47, "InCalHigh4"},
                  {&q.InCalLow5, 51, "InCalLow5"},      {&q.InCalHigh5, 55, "InCalHigh5"},
                  {&q.InCalLow6, 59, "InCalLow6"},      {&q.InCalHigh6, 63, "InCalHigh6"},
                  {&q.InCalLow7, 67, "InCalLow7"},      {&q.InCalHigh7, 71, "InCalHigh7"},
                  {&q.InputType, 75, "InputType"},      {&q.OutputType, 76, "OutputType"},
                  {&q.InputLow, 77, "InputLow"},        {&q.InputHigh, 81, "InputHigh"},
                  {&q.OutputLow, 85, "OutputLow"},      {&q.OutputHigh, 89, "OutputHigh"},
                  {&q.ReservedReal, 93, "ReservedReal"}, {&q.RangeForce, 97, "RangeForce"},
                  {&q.ModbusProtocol, 98, "ModbusProtocol"}, {&q.ModbusParity, 99, "ModbusParity"},
                  {&q.ModbusBaudIndex, 100, "ModbusBaudIndex"}, {&q.ModbusAddress, 101, "ModbusAddress"}},
                 kRequestSize);

    const ReplyBlock r;
    LayoutRecorder rr;
    visitReply(r, rr);
    // The same for the reply: InputValue at 27 takes four bytes, so RangeIndex is at 31. The last
    // byte is at 92, which makes 93 in all.
    expectLayout(rr,
                 {{&r.FirmwareYear, 0, "FirmwareYear"},   {&r.FirmwareMonth, 2, "FirmwareMonth"},
                  {&r.FirmwareDay, 3, "FirmwareDay"},     {&r.CurrentAdcRaw, 4, "CurrentAdcRaw"},
                  {&r.VoltageAdcRaw, 8, "VoltageAdcRaw"}, {&r.CurrentAdcAverage, 12, "CurrentAdcAverage"},
                  {&r.VoltageAdcAverage, 16, "VoltageAdcAverage"},
                  {&r.Ram1Source, 20, "Ram1Source"},      {&r.Ram2Source, 21, "Ram2Source"},
                  {&r.ReservedByte, 22, "ReservedByte"},  {&r.Acknowledge, 23, "Acknowledge"},
                  {&r.GainCh0, 24, "GainCh0"},            {&r.GainCh1, 25, "GainCh1"},
                  {&r.Status, 26, "Status"},              {&r.InputValue, 27, "InputValue"},
                  {&r.RangeIndex, 31, "RangeIndex"},      {&r.InputType, 32, "InputType"},
                  {&r.OutputType, 33, "OutputType"},      {&r.OutputFraction, 34, "OutputFraction"},
                  {&r.WorkingMinutes, 38, "WorkingMinutes"}, {&r.CalibrationYear, 42, "CalibrationYear"},
                  {&r.CalibrationMonth, 44, "CalibrationMonth"}, {&r.CalibrationDay, 45, "CalibrationDay"},
                  {&r.Temperature, 46, "Temperature"},    {&r.TemperatureMin, 50, "TemperatureMin"},
                  {&r.TemperatureMax, 54, "TemperatureMax"}, {&r.uADSamples, 58, "uADSamples"},
                  {&r.ErrorCode, 60, "ErrorCode"},        {&r.PwmValue, 61, "PwmValue"},
                  {&r.uDivider, 63, "uDivider"},          {&r.InputLow, 64, "InputLow"},
                  {&r.InputHigh, 68, "InputHigh"},        {&r.OutputLow, 72, "OutputLow"},
                  {&r.OutputHigh, 76, "OutputHigh"},      {&r.ScaleFraction, 80, "ScaleFraction"},
                  {&r.ReservedReal, 84, "ReservedReal"},  {&r.uTypeOfInstrument, 88, "uTypeOfInstrument"},
                  {&r.ModbusProtocol, 89, "ModbusProtocol"}, {&r.ModbusParity, 90, "ModbusParity"},
                  {&r.ModbusBaudIndex, 91, "ModbusBaudIndex"}, {&r.ModbusAddress, 92, "ModbusAddress"}},
                 kReplySize);
}
