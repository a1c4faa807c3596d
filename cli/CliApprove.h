#pragma once

// `vq3580-cli approve NUMBER --by NAME`: a calibration certificate issued by a second person
// (certify::Issuer::approve). The draft is found through the calibration history (its row names
// its JSON and the JSON's SHA-256); the approved files are written beside it, the PDF drawn by
// vq3580-certificate (installed beside vq3580-cli: this program does not link Qt Gui).
//
// Exit codes: 0 issued (its approval row in the history, or waiting in a queue file); 2 bad usage,
// or the approved files cannot be written (nothing is approved); 10 the draft no longer matches
// the history (changed or missing since its row, or the row does not verify); 11 the history
// cannot be used; 13 issued, but its approval row is not recorded (neither in the history nor in
// a queue file); 16 refused (the approver performed the calibration, the certificate is not
// complete, it is approved already, its number is unknown or void, an issued file's name is
// taken).

#include "CertificateFiles.h"

#include <QStringList>

namespace cli {

// arguments after the command's name; help: --help was given before the command.
int approveCommand(const QStringList &arguments, bool help);

extern const char *const kApproveHelp;

// The PDF of a certificate, drawn from its JSON by vq3580-certificate beside this program: for the
// commands that write certificates (approve, and a calibration's draft).
certificate::PdfWriter certificatePdfProgram();

} // namespace cli
