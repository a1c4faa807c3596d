#pragma once

// The simulated instrument's memory in a file, so that it survives a restart of the simulator.
// JSON, written atomically (a crash never leaves half a file behind).

#include "SimInstrumentModel.h"

#include <QString>

namespace sim {

// A missing file is an instrument whose memory was never written: *out is left empty and the
// result is true. An unreadable or malformed file, or one that is not a regular file (a FIFO is
// refused, not waited on), is false with *error filled. Saving goes through safefile::writeFile:
// a failed save (full disk, vanished folder) is false and leaves the old file as it was.
bool loadStoredMemory(const QString &path, StoredMemory *out, QString *error = nullptr);
bool saveStoredMemory(const QString &path, const StoredMemory &memory, QString *error = nullptr);

} // namespace sim
