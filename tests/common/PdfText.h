#pragma once

// The text of a PDF as pdftotext (Debian package poppler-utils, installed by scripts/deps.sh)
// extracts it, with the page layout kept.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

namespace testutil {

inline QString pdfFileText(const QString &path)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    EXPECT_FALSE(tool.isEmpty()) << "pdftotext (poppler-utils, scripts/deps.sh) is needed";
    QProcess p;
    p.start(tool, {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The same for PDF bytes, written for the moment into folder.
inline QString pdfText(const QByteArray &pdf, const QString &folder)
{
    const QString file = folder + QStringLiteral("/text-of.pdf");
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(pdf);
    f.close();
    const QString text = pdfFileText(file);
    QFile::remove(file);
    return text;
}

} // namespace testutil
