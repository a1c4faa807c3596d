#pragma once

// Internals shared by the engine's source files: which framing each mode uses, and the limit
// of the write queue. Not part of the interface.

#include "MBTypes.h"

namespace mbengine {

// The two framings and the modes that use them; the byte and string modes have none.
constexpr bool nibbleFraming(TMBMode m) { return m == modeMaster || m == modeSlave || m == modeDiagnostic; }
constexpr bool asciiFraming(TMBMode m) { return m == modeASCIIMaster || m == modeASCIISlave; }

// Largest number of bytes allowed to wait in the write queue; beyond it a write is a failure,
// so a line that does not drain cannot make the queue grow without bound.
constexpr qint64 kWriteQueueLimit = 64 * 1024;

} // namespace mbengine
