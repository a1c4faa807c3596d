#pragma once

// Opens a port on a TMB's own panel, as a user does: lists the device (adding it to
// VQ3580_EXTRA_PORTS, so that devices the system does not report as serial ports, such as
// pseudo-terminals, are listed too), selects it and presses Open. For programs and tests that
// drive the component without a person at the panel.

#include <QString>

class TMB;

// False with *error filled when the panel does not list the device or the port does not open.
bool MBOpenPortOnPanel(TMB *tmb, const QString &path, QString *error = nullptr);
