#pragma once

// What the certificate tests share: a bench with its history (SQLite file or a database on the
// PostgreSQL server the history's tests start), its own signing key and folder, an issuer on it;
// and the certificate a run fills, from the certificate tests' realistic fixture, moved to the
// hour before now (an approval cannot come before the calibration ended).

#include "CertificateFixture.h"
#include "CertificatePdf.h"
#include "HistoryClient.h"
#include "HistoryFixture.h"
#include "Issuer.h"
#include "PdfText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace certifytest {

inline const QString kLaboratory = QStringLiteral("Kalibráló Labor Kft.");
inline const QString kTechnician = QStringLiteral("Kovács Péter");
inline const QString kApprover = QStringLiteral("Nagy Éva");

// One bench: its history client (opened on the location), signing key and name.
struct Bench {
    history::HistoryClient client;
    std::unique_ptr<certify::Issuer> issuer;

    Bench(const history::Location &location, const QString &folder, const QString &name, const QString &prefix = QStringLiteral("KL"))
    {
        history::Settings settings;
        settings.location = location;
        settings.bench = name;
        settings.queuePath = QDir(folder).filePath(name + QStringLiteral("-queue.sqlite"));
        history::ClientOptions options;
        options.retryIntervalMs = 600000;
        options.open.keyFile = QDir(folder).filePath(name + QStringLiteral(".key"));
        options.open.syncToDisk = false;
        const history::Problem p = client.open(settings, options);
        EXPECT_TRUE(p.isNone()) << p.text().toStdString();
        certify::NumberSettings numbers;
        numbers.laboratory = kLaboratory;
        numbers.prefix = prefix;
        issuer = std::make_unique<certify::Issuer>(client, numbers);
    }

    history::Store &store() { return client.store(); }
};

// The realistic certificate of a unit, as its run left it: a draft without a number, performed by
// kTechnician, the calibration ended an hour ago. As found it has points beyond their tolerance.
inline certificate::Certificate runCertificate(const QString &serial, language::Language language = language::Language::English)
{
    certificate::Certificate c = certtest::realisticCertificate(language).cert;
    c.number.clear();
    c.item.serial = serial;
    c.written = {};
    c.chainHead.reset();
    const QDateTime end = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600, c.finished.timeZone());
    const qint64 shift = c.finished.secsTo(end);
    for (QDateTime *t : {&c.started, &c.finished, &c.inputStoredAt, &c.outputStoredAt})
        *t = t->addSecs(shift);
    c.received = c.started.date().addDays(-4);
    return c;
}

// The same unit found within its tolerance: its "as found" is its "as left".
inline certificate::Certificate passingCertificate(const QString &serial)
{
    certificate::Certificate c = runCertificate(serial);
    c.asFound = c.asLeft;
    return c;
}

inline QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The PDF's pages as pdftotext reads them.
inline QStringList pdfPages(const QString &path)
{
    QStringList pages = testutil::pdfFileText(path).split(QLatin1Char('\f'));
    while (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace certifytest
