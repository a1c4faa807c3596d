#pragma once

// The lock files QSerialPort leaves while a program holds a port: found without opening the
// port, so that its holder is never disturbed. The panel's port probe and the command-line
// tool's explanation of a port that does not open both read them.

#include <QString>
#include <QStringList>

// True when a live lock file (of any process, this one included) holds the device under
// this name or under its canonical path.
bool MBPortLocked(const QString &path);

// UUCP-style lock file name QSerialPort uses for a device path: "/dev/pts/3" -> "LCK..pts_3",
// "/tmp/vq/port" -> "LCK.._tmp_vq_port" (the name is per path, not per device).
QString MBLockFileName(const QString &path);

// Directories where QSerialPort may put its lock files; MBPortLocked looks in all of them.
QStringList MBLockDirectories();

// The device a port name means: QSerialPort takes a bare name ("ttyS0") as /dev/ttyS0; paths
// (absolute, or relative with ./ or ../) stay as they are.
QString MBPortSystemLocation(const QString &name);

// A device's identity, for telling two names of one device apart: its resolved path when it
// exists, else the cleaned path.
QString MBPortDeviceKey(const QString &path);
