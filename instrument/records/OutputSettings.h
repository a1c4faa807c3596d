#pragma once

// The settings an instrument keeps, as the output verification needs them: the other output is
// checked with the instrument switched over to it by a settings write, and set back afterwards
// by another. Only the output type and scale may change; every other setting must be written as
// the instrument holds it, which these values let the window check before anything is written.
//
// Plain code: values in the precision the instrument keeps them (single precision reals).

#include "CalibrationRecord.h"

#include <QtGlobal>

namespace vq {
struct ReplyBlock;
struct RequestBlock;
} // namespace vq

namespace calrecord {

struct StoredSettings {
    quint8 inputType = 0;
    quint8 outputType = 0;
    float inputLow = 0.0f;
    float inputHigh = 0.0f;
    float outputLow = 0.0f;
    float outputHigh = 0.0f;
    quint8 modbusProtocol = 0;
    quint8 modbusParity = 0;
    quint8 modbusBaudIndex = 0;
    quint8 modbusAddress = 0;

    // A value that is no number equals nothing: such settings are never written back.
    bool operator==(const StoredSettings &) const = default;
};

// The settings a reply reports the instrument holds.
StoredSettings storedSettings(const vq::ReplyBlock &reply);
// The settings a request writes when it carries the write command.
StoredSettings writtenSettings(const vq::RequestBlock &request);
// The same settings with another output type and scale.
StoredSettings withOutput(StoredSettings settings, const OutputScale &scale);
// The output type and scale of settings, or of a reply.
OutputScale outputScaleOf(const StoredSettings &settings);
OutputScale outputScaleOf(const vq::ReplyBlock &reply);

} // namespace calrecord
