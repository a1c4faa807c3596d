#pragma once

// A calibration certificate on paper: A4, drawn with Qt's own PDF writer in the family of the
// calibration records (Liberation Sans, grey-headed tables, the laboratory at the head), laid
// out by DocumentComposer so that tables keep their header on every page they span and no
// heading is left at a page's foot.
//
// Every page carries the certificate number with "page x of y" at its head and, until the
// certificate is approved, "DRAFT: not approved" under it. The last line is "End of
// certificate". Every figure is printed as the model states it (its text and unit); the
// renderer formats no number of its own, only page numbers.

#include "Certificate.h"
#include "CertificateFiles.h"
#include "SafeFile.h"

#include <QByteArray>

namespace certificatepdf {

// The PDF file's bytes, in the certificate's language.
QByteArray renderPdf(const certificate::Certificate &certificate);

// Writes the PDF to path: a draft replaces the draft before it, an approved certificate is
// created new and never replaces a file.
safefile::Status writePdf(const certificate::Certificate &certificate, const QString &path);

// The PDF writer certificate::writeCertificateFiles() takes, for programs that link Qt Gui.
certificate::PdfWriter pdfWriter();

} // namespace certificatepdf
