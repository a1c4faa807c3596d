#include "OutputSettings.h"

#include "ExchangeBlock.h"

namespace calrecord {

StoredSettings storedSettings(const vq::ReplyBlock &r)
{
    return {r.InputType,       r.OutputType,      float(r.InputLow),     float(r.InputHigh),
            float(r.OutputLow), float(r.OutputHigh), r.ModbusProtocol, r.ModbusParity,
            r.ModbusBaudIndex, r.ModbusAddress};
}

StoredSettings writtenSettings(const vq::RequestBlock &q)
{
    return {q.InputType,       q.OutputType,      float(q.InputLow),     float(q.InputHigh),
            float(q.OutputLow), float(q.OutputHigh), q.ModbusProtocol, q.ModbusParity,
            q.ModbusBaudIndex, q.ModbusAddress};
}

StoredSettings withOutput(StoredSettings s, const OutputScale &scale)
{
    s.outputType = scale.volts ? vq::kSignalVoltage : vq::kSignalCurrent;
    s.outputLow = float(scale.low);
    s.outputHigh = float(scale.high);
    return s;
}

OutputScale outputScaleOf(const StoredSettings &s)
{
    return {s.outputType == vq::kSignalVoltage, double(s.outputLow), double(s.outputHigh)};
}

OutputScale outputScaleOf(const vq::ReplyBlock &r) { return {r.OutputType == vq::kSignalVoltage, r.OutputLow, r.OutputHigh}; }

} // namespace calrecord
