#pragma once

// Serial port discovery for the component's port list.
//
// Candidates are the system's serial devices (QSerialPortInfo) plus the device paths named in
// the environment variable VQ3580_EXTRA_PORTS (separated by ':'), so that virtual ports can be
// listed. A candidate is listed only when a plain non-blocking open succeeds and no live lock
// of another process holds it. The probe never opens a candidate with QSerialPort: its close
// clears the exclusive mode of the whole tty, even one held by another handle.

#include "PortLock.h"

#include <QString>
#include <QStringList>

// The system's serial devices (QSerialPortInfo: sysfs and udev, no device is opened).
QStringList MBSystemPorts();
// The paths named in VQ3580_EXTRA_PORTS, in the order given, whether they exist or not.
QStringList MBExtraPorts();
// Identity of a device path for duplicate removal: its resolved path when it exists.
QString MBDeviceKey(const QString &path);

// All candidate device paths (not yet probed), without duplicates: the system's ports first,
// then the extra paths in the order given. Two names of one device (a link and its target)
// count once; the first name seen is kept.
QStringList MBCandidatePorts();

// True when the device can be opened right now: it is a terminal, a plain non-blocking open
// succeeds, no live lock file names it (MBPortLocked) and no other handle has put it into
// exclusive mode.
bool MBProbePort(const QString &path);

// Natural order: "ttyUSB9" < "ttyUSB10".
bool MBPortNameLess(const QString &a, const QString &b);

// The probed candidates, highest first in natural order (ttyUSB10 before ttyUSB9).
QStringList MBListPorts();
