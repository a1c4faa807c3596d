#pragma once

// A bench instrument profile as shipped (benchlink/profiles, named by the test target's
// VQ_PROFILE_DIR), with the test's own time-out and settling time.

#include "InstrumentProfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

namespace testutil {

inline bench::InstrumentProfile profile(const char *file, int timeoutMs, int settleMs)
{
    QFile f(QStringLiteral(VQ_PROFILE_DIR "/") + QString::fromLatin1(file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QRegularExpression(QStringLiteral("timeout-ms = \\d+")), QStringLiteral("timeout-ms = %1").arg(timeoutMs));
    text.replace(QRegularExpression(QStringLiteral("settle-ms = \\d+")), QStringLiteral("settle-ms = %1").arg(settleMs));
    QString error;
    auto p = bench::InstrumentProfile::parse(text, QString::fromLatin1(file), &error);
    EXPECT_TRUE(p) << error.toStdString();
    return p.value_or(bench::InstrumentProfile{});
}

} // namespace testutil
