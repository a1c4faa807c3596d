#pragma once

// The request and reply blocks exchanged with a VQ3580 instrument on every cycle, their codes,
// and one description of each layout that serves packing and unpacking alike.
//
// The tool packs requests and unpacks replies through its TMB; the simulated instrument does the
// opposite through its own TMB; tests and benchmarks use plain byte vectors. All of them go
// through visitRequest / visitReply, so the field order exists exactly once.
//
// Wire rules: little-endian, reals are IEEE-754 single precision (held here as double and rounded
// to single when packed). A get past the end of the received data yields 0 and leaves the read
// position where it is, so a short reply decodes with zeros in its missing tail; bytes past the
// end of a layout are never read. A reply that ends inside a multi-byte field is the one oddity:
// the position stays at that field, so a one-byte field after it reads its first byte, just as
// the tool's own decoding through the component does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vq {

inline constexpr std::size_t kRequestSize = 102;
inline constexpr std::size_t kReplySize = 93;
// Command code of the exchange on the link; address 1 and ID 0 are the component's defaults.
inline constexpr uint8_t kExchangeCommand = 1;
inline constexpr uint8_t kInstrumentAddress = 1;
inline constexpr uint8_t kInstrumentId = 0;
// The pause between taking an answer and sending the next request, in milliseconds: the
// instrument's time to take up what the request carried before it is asked again. The window's
// cycle, the command-line tool and whatever else drives an instrument keep it alike.
inline constexpr uint16_t kExchangeGapMs = 50;

// Commands (request) and Acknowledge (reply) share one bit layout.
namespace command {
inline constexpr uint8_t StoreInputCalibration = 0x80;
inline constexpr uint8_t StoreOutputCalibration = 0x40;
inline constexpr uint8_t WriteSettings = 0x20;
inline constexpr uint8_t Restart = 0x10;
inline constexpr uint8_t ClearMemoryRestart = 0x08; // clear the FRAM, then restart
inline constexpr uint8_t ClearTemperatureExtremes = 0x02;
// Bits 2 and 0 carry no command and are always sent as 0.
inline constexpr uint8_t All = StoreInputCalibration | StoreOutputCalibration | WriteSettings | Restart
    | ClearMemoryRestart | ClearTemperatureExtremes;
} // namespace command

// Reply Status bits (bits 1 and 0 unused).
namespace status {
inline constexpr uint8_t InputNotCalibrated = 0x80;
inline constexpr uint8_t FramError = 0x40;
inline constexpr uint8_t OutputNotCalibrated = 0x20;
inline constexpr uint8_t OutputRangeError = 0x10;
inline constexpr uint8_t InputRangeError = 0x08;
inline constexpr uint8_t AdcError = 0x04;
} // namespace status

// Ram1Source / Ram2Source: where a memory area was loaded from.
enum class DataSource : uint8_t {
    RamArea1 = 0,
    RamArea2 = 1,
    FramArea1 = 2,
    FramArea2 = 3,
    FactoryData = 4,
};
inline constexpr uint8_t kDataSourceCount = 5; // codes above 4 are unknown

// InputType / OutputType codes: the radio group item + 100.
inline constexpr uint8_t kSignalCurrent = 100;
inline constexpr uint8_t kSignalVoltage = 101;

// uTypeOfInstrument.
inline constexpr uint8_t kVariantAnalog = 0; // "VQ3580 V"
inline constexpr uint8_t kVariantModbus = 1; // "VQ3580 M"

// Force codes. Bit 7 switches a forcing on; 0 is "Force Off".
namespace force {
inline constexpr uint8_t On = 0x80;
inline constexpr uint8_t GainChannel1 = 0x40; // GainForce: the forced gain is CH1's (voltage ADC)
inline constexpr uint8_t GainBitsMask = 0x3F; // GainForce: the gain as one bit, 1..32

// GainForce from the gain item (0 = "Force Off", 1..6 = "Au = 1" .. "Au = 32") and the channel
// item (0 = "CH0", 1 = "CH1"). "Force Off" with "CH1" is 64.
constexpr uint8_t gainCode(int gainItem, int channelItem)
{
    uint8_t code = 0;
    if (gainItem >= 1 && gainItem <= 6)
        code = uint8_t(On | (1u << (gainItem - 1)));
    if (channelItem == 1)
        code |= GainChannel1;
    return code;
}

inline constexpr uint8_t DividerOff = 0;
inline constexpr uint8_t DividerMinimum = 128;
inline constexpr uint8_t DividerMedium = 129;
inline constexpr uint8_t DividerMaximum = 130;
// DividerForce from the item (0 = "Force Off", 1..3 = minimum .. maximum division).
constexpr uint8_t dividerCode(int item) { return item >= 1 && item <= 3 ? uint8_t(127 + item) : uint8_t(0); }

inline constexpr uint8_t RangeOff = 0;
// RangeForce from the item (0 = "Force Off", 1..7 = range index 0..6).
constexpr uint8_t rangeCode(int item) { return item >= 1 && item <= 7 ? uint8_t(127 + item) : uint8_t(0); }
} // namespace force

// The seven measuring ranges, in the one order used by RangeIndex, RangeForce and the input
// calibration constants (range index k holds InCalLowk+1 / InCalHighk+1).
enum class InputTerminal : uint8_t { Uin1, Uin2, Iin };
struct RangeInfo {
    uint8_t index;
    std::string_view text;      // as the instrument's range table names it
    double fullScale;           // V, or mA on the current range
    double calibrationReference; // the reference applied for the range's full-scale capture
    InputTerminal input;
    bool milliamps;
};
inline constexpr uint8_t kRangeCount = 7;
inline constexpr uint8_t kCurrentRange = 6;
inline constexpr std::array<RangeInfo, kRangeCount> kRanges{{
    {0, "-200 mV ... +200 mV", 0.2, 0.2, InputTerminal::Uin1, false},
    {1, "-500 mV ... +500 mV", 0.5, 0.5, InputTerminal::Uin1, false},
    {2, "-2.5 V ... +2.5 V", 2.5, 2.5, InputTerminal::Uin1, false},
    {3, "-10 V ... +10 V", 10.0, 10.0, InputTerminal::Uin2, false},
    {4, "-50 V ... +50 V", 50.0, 50.0, InputTerminal::Uin2, false},
    {5, "-125 V ... +125 V", 125.0, 125.0, InputTerminal::Uin2, false},
    {6, "-25 mA ... +25 mA", 25.0, 20.0, InputTerminal::Iin, true},
}};
// The table entry for a RangeIndex, or nullptr for a value outside 0..6.
constexpr const RangeInfo *rangeInfo(int index)
{
    return index >= 0 && index < int(kRangeCount) ? &kRanges[std::size_t(index)] : nullptr;
}

// Full scale of the ADC readings (signed 24-bit).
inline constexpr int32_t kAdcFullScale = 8388607;

// MODBUS output parameters of the "VQ3580 M" variant.
inline constexpr uint8_t kModbusProtocolCount = 2;     // 0 RTU, 1 ASCII
inline constexpr uint8_t kModbusParityCount = 3;       // 0 none, 1 even, 2 odd
inline constexpr std::array<uint32_t, 6> kModbusBaudRates{2400, 4800, 9600, 14400, 19200, 38400};
inline constexpr uint8_t kModbusMaxAddress = 247;

// DirectControl value that makes the instrument produce OutputCheckPercent at its output.
inline constexpr uint8_t kDirectControlOutputCheck = 255;

// ---------------------------------------------------------------------------------------------
// Request block, 102 bytes. Default member values are the tool's start values; the date is the
// caller's to fill.
struct RequestBlock {
    uint16_t PwmForce = 0;
    uint8_t Commands = 0;
    int32_t InCalLow1 = 0;
    int32_t InCalHigh1 = 0;
    int32_t InCalLow2 = 0;
    int32_t InCalHigh2 = 0;
    uint16_t OutCal4mA = 0;
    uint16_t OutCal20mA = 65535;
    uint16_t OutCal2V = 0;
    uint16_t OutCal10V = 65535;
    uint16_t DateYear = 0;
    uint8_t DateMonth = 0;
    uint8_t DateDay = 0;
    uint8_t DirectControl = 0;
    uint8_t OutputCheckPercent = 0;
    uint8_t GainForce = 0;
    uint8_t DividerForce = 0;
    int32_t InCalLow3 = 0;
    int32_t InCalHigh3 = 0;
    int32_t InCalLow4 = 0;
    int32_t InCalHigh4 = 0;
    int32_t InCalLow5 = 0;
    int32_t InCalHigh5 = 0;
    int32_t InCalLow6 = 0;
    int32_t InCalHigh6 = 0;
    int32_t InCalLow7 = 0;
    int32_t InCalHigh7 = 0;
    uint8_t InputType = kSignalCurrent;
    uint8_t OutputType = kSignalCurrent;
    double InputLow = 4.0;
    double InputHigh = 20.0;
    double OutputLow = 4.0;
    double OutputHigh = 20.0;
    double ReservedReal = 0.0;
    uint8_t RangeForce = 0;
    uint8_t ModbusProtocol = 0;
    uint8_t ModbusParity = 1;
    uint8_t ModbusBaudIndex = 2;
    uint8_t ModbusAddress = 0;

    // InCalLowk / InCalHighk by range index 0..6 (k = index + 1); index is clamped into range.
    int32_t &inCalLow(int rangeIndex);
    int32_t &inCalHigh(int rangeIndex);
    int32_t inCalLow(int rangeIndex) const { return const_cast<RequestBlock *>(this)->inCalLow(rangeIndex); }
    int32_t inCalHigh(int rangeIndex) const { return const_cast<RequestBlock *>(this)->inCalHigh(rangeIndex); }

    bool operator==(const RequestBlock &) const = default;
};

// Reply block, 93 bytes.
struct ReplyBlock {
    uint16_t FirmwareYear = 0;
    uint8_t FirmwareMonth = 0;
    uint8_t FirmwareDay = 0;
    int32_t CurrentAdcRaw = 0;
    int32_t VoltageAdcRaw = 0;
    int32_t CurrentAdcAverage = 0;
    int32_t VoltageAdcAverage = 0;
    uint8_t Ram1Source = 0;
    uint8_t Ram2Source = 0;
    uint8_t ReservedByte = 0;
    uint8_t Acknowledge = 0;
    uint8_t GainCh0 = 0;
    uint8_t GainCh1 = 0;
    uint8_t Status = 0;
    double InputValue = 0.0;
    uint8_t RangeIndex = 0;
    uint8_t InputType = 0;
    uint8_t OutputType = 0;
    double OutputFraction = 0.0;
    uint32_t WorkingMinutes = 0;
    uint16_t CalibrationYear = 0;
    uint8_t CalibrationMonth = 0;
    uint8_t CalibrationDay = 0;
    double Temperature = 0.0;
    double TemperatureMin = 0.0;
    double TemperatureMax = 0.0;
    uint16_t uADSamples = 0;
    uint8_t ErrorCode = 0;
    uint16_t PwmValue = 0;
    uint8_t uDivider = 0;
    double InputLow = 0.0;
    double InputHigh = 0.0;
    double OutputLow = 0.0;
    double OutputHigh = 0.0;
    double ScaleFraction = 0.0;
    double ReservedReal = 0.0;
    uint8_t uTypeOfInstrument = 0;
    uint8_t ModbusProtocol = 0;
    uint8_t ModbusParity = 0;
    uint8_t ModbusBaudIndex = 0;
    uint8_t ModbusAddress = 0;

    // year x 10000 + month x 100 + day, e.g. 20161111.
    uint32_t firmwareVersion() const { return uint32_t(FirmwareYear) * 10000u + FirmwareMonth * 100u + FirmwareDay; }

    bool operator==(const ReplyBlock &) const = default;
};

// ---------------------------------------------------------------------------------------------
// The layouts. A visitor has word(uint16_t&), byte(uint8_t&), integer(int32_t&), dword(uint32_t&)
// and real(double&) (const references for a packing visitor); the fields come in wire order.

template <class Block, class V>
    requires std::is_same_v<std::remove_const_t<Block>, RequestBlock>
void visitRequest(Block &b, V &v)
{
    v.word(b.PwmForce);
    v.byte(b.Commands);
    v.integer(b.InCalLow1);
    v.integer(b.InCalHigh1);
    v.integer(b.InCalLow2);
    v.integer(b.InCalHigh2);
    v.word(b.OutCal4mA);
    v.word(b.OutCal20mA);
    v.word(b.OutCal2V);
    v.word(b.OutCal10V);
    v.word(b.DateYear);
    v.byte(b.DateMonth);
    v.byte(b.DateDay);
    v.byte(b.DirectControl);
    v.byte(b.OutputCheckPercent);
    v.byte(b.GainForce);
    v.byte(b.DividerForce);
    v.integer(b.InCalLow3);
    v.integer(b.InCalHigh3);
    v.integer(b.InCalLow4);
    v.integer(b.InCalHigh4);
    v.integer(b.InCalLow5);
    v.integer(b.InCalHigh5);
    v.integer(b.InCalLow6);
    v.integer(b.InCalHigh6);
    v.integer(b.InCalLow7);
    v.integer(b.InCalHigh7);
    v.byte(b.InputType);
    v.byte(b.OutputType);
    v.real(b.InputLow);
    v.real(b.InputHigh);
    v.real(b.OutputLow);
    v.real(b.OutputHigh);
    v.real(b.ReservedReal);
    v.byte(b.RangeForce);
    v.byte(b.ModbusProtocol);
    v.byte(b.ModbusParity);
    v.byte(b.ModbusBaudIndex);
    v.byte(b.ModbusAddress);
}

template <class Block, class V>
    requires std::is_same_v<std::remove_const_t<Block>, ReplyBlock>
void visitReply(Block &b, V &v)
{
    v.word(b.FirmwareYear);
    v.byte(b.FirmwareMonth);
    v.byte(b.FirmwareDay);
    v.integer(b.CurrentAdcRaw);
    v.integer(b.VoltageAdcRaw);
    v.integer(b.CurrentAdcAverage);
    v.integer(b.VoltageAdcAverage);
    v.byte(b.Ram1Source);
    v.byte(b.Ram2Source);
    v.byte(b.ReservedByte);
    v.byte(b.Acknowledge);
    v.byte(b.GainCh0);
    v.byte(b.GainCh1);
    v.byte(b.Status);
    v.real(b.InputValue);
    v.byte(b.RangeIndex);
    v.byte(b.InputType);
    v.byte(b.OutputType);
    v.real(b.OutputFraction);
    v.dword(b.WorkingMinutes);
    v.word(b.CalibrationYear);
    v.byte(b.CalibrationMonth);
    v.byte(b.CalibrationDay);
    v.real(b.Temperature);
    v.real(b.TemperatureMin);
    v.real(b.TemperatureMax);
    v.word(b.uADSamples);
    v.byte(b.ErrorCode);
    v.word(b.PwmValue);
    v.byte(b.uDivider);
    v.real(b.InputLow);
    v.real(b.InputHigh);
    v.real(b.OutputLow);
    v.real(b.OutputHigh);
    v.real(b.ScaleFraction);
    v.real(b.ReservedReal);
    v.byte(b.uTypeOfInstrument);
    v.byte(b.ModbusProtocol);
    v.byte(b.ModbusParity);
    v.byte(b.ModbusBaudIndex);
    v.byte(b.ModbusAddress);
}

// Packs through anything with the component's put operations (a TMB, DataAreaPort, ...).
// There is no unsigned 32-bit put: a dword goes out through MBPutInteger, which has the same bytes.
template <class Port>
struct Packer {
    Port &port;
    void byte(const uint8_t &x) { port.MBPutByte(x); }
    void word(const uint16_t &x) { port.MBPutWord(x); }
    void integer(const int32_t &x) { port.MBPutInteger(x); }
    void dword(const uint32_t &x) { port.MBPutInteger(int32_t(x)); }
    void real(const double &x) { port.MBPutReal(float(x)); }
};

// Unpacks through anything with the component's get operations.
template <class Port>
struct Unpacker {
    Port &port;
    void byte(uint8_t &x) { x = uint8_t(port.MBGetByte()); }
    void word(uint16_t &x) { x = uint16_t(port.MBGetWord()); }
    void integer(int32_t &x) { x = int32_t(port.MBGetInteger()); }
    void dword(uint32_t &x) { x = uint32_t(port.MBGetDWord()); }
    void real(double &x) { x = double(float(port.MBGetReal())); }
};

// Appends the request to the port's TX data area; the caller clears the buffer first.
template <class Port>
void packRequest(Port &port, const RequestBlock &b)
{
    Packer<Port> p{port};
    visitRequest(b, p);
}
// Reads a request from the port's RX data area at its read position.
template <class Port>
RequestBlock unpackRequest(Port &port)
{
    RequestBlock b;
    Unpacker<Port> u{port};
    visitRequest(b, u);
    return b;
}
template <class Port>
void packReply(Port &port, const ReplyBlock &b)
{
    Packer<Port> p{port};
    visitReply(b, p);
}
template <class Port>
ReplyBlock unpackReply(Port &port)
{
    ReplyBlock b;
    Unpacker<Port> u{port};
    visitReply(b, u);
    return b;
}

// Byte vectors in and out, with the same rules as the component's data areas (for tests, tools
// and benchmarks that have no TMB at hand).
std::vector<uint8_t> encodeRequest(const RequestBlock &b);
std::vector<uint8_t> encodeReply(const ReplyBlock &b);
RequestBlock decodeRequest(std::span<const uint8_t> payload);
ReplyBlock decodeReply(std::span<const uint8_t> payload);

} // namespace vq

namespace mbcore {
class DataArea;
}

namespace vq {
// The component's operation names over a bare data area.
struct DataAreaPort {
    mbcore::DataArea &area;
    void MBPutByte(uint8_t v);
    void MBPutWord(uint16_t v);
    void MBPutInteger(int32_t v);
    void MBPutReal(float v);
    uint8_t MBGetByte();
    uint16_t MBGetWord();
    uint32_t MBGetDWord();
    int32_t MBGetInteger();
    float MBGetReal();
};
} // namespace vq
