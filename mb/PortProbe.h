#pragma once

// Serial port discovery for the component's port list.
//
// Candidates are the system's serial devices (the kernel's device tree, as QSerialPortInfo
// finds them, without opening any) plus the device paths named in the environment variable
// VQ3580_EXTRA_PORTS (separated by ':'), so that virtual ports can be listed. A candidate is listed only when a plain non-blocking open succeeds and no live lock
// of another process holds it. The probe never opens a candidate with QSerialPort: its close
// clears the exclusive mode of the whole tty, even one held by another handle.

#include "PortLock.h"

#include <QList>
#include <QString>
#include <QStringList>

// A serial device of the system.
struct MBSystemPort {
    QString location; // "/dev/ttyUSB0"
    // "vendor:product:serial" of a USB device that reports a serial number, else empty: the
    // same adapter plugged into another socket comes back under another name.
    QString identity;
};

// The system's serial devices, from one look at /sys/class/tty (a few dozen small reads; no
// device is opened). sysfs: where the kernel's device tree is mounted.
QList<MBSystemPort> MBSystemPortList(const QString &sysfs = QStringLiteral("/sys"));
QStringList MBSystemPorts(); // their locations
// The paths named in VQ3580_EXTRA_PORTS, in the order given, whether they exist or not.
QStringList MBExtraPorts();
// Identity of a device path for duplicate removal: its resolved path when it exists.
QString MBDeviceKey(const QString &path);

// All candidate device paths (not yet probed), without duplicates: the system's ports first,
// then the extra paths in the order given. Two names of one device (a link and its target)
// count once; the first name seen is kept.
QStringList MBCandidatePorts();
QStringList MBCandidatePorts(const QList<MBSystemPort> &system); // with the system's devices at hand

// True when the device can be opened right now: it is a terminal, a plain non-blocking open
// succeeds, no live lock file names it (MBPortLocked) and no other handle has put it into
// exclusive mode.
bool MBProbePort(const QString &path);

// Natural order: "ttyUSB9" < "ttyUSB10".
bool MBPortNameLess(const QString &a, const QString &b);

// The probed candidates, highest first in natural order (ttyUSB10 before ttyUSB9).
QStringList MBListPorts();
QStringList MBListPorts(const QList<MBSystemPort> &system); // with the system's devices at hand
