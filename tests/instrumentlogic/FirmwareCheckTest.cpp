#include "FirmwareCheck.h"

#include <gtest/gtest.h>

using namespace firmwarecheck;

namespace {

TEST(FirmwareCheck, WindowEdges)
{
    EXPECT_TRUE(isCompatibleFirmware(20131128));
    EXPECT_TRUE(isCompatibleFirmware(20161111));
    EXPECT_TRUE(isCompatibleFirmware(firmwareVersion(2015, 6, 30)));
    EXPECT_FALSE(isCompatibleFirmware(20131127));
    EXPECT_FALSE(isCompatibleFirmware(20161112));
    EXPECT_FALSE(isCompatibleFirmware(0));                          // a reply too short to carry it
    EXPECT_FALSE(isCompatibleFirmware(0xFFFFFFFFu));
    EXPECT_EQ(firmwareVersion(65535, 255, 255), 655350000u + 25500u + 255u);
}

TEST(FirmwareCheck, FormatVersion)
{
    EXPECT_EQ(formatVersion(20131128), QStringLiteral("V2013-11-28"));
    EXPECT_EQ(formatVersion(0), QStringLiteral("V0000-00-00"));
    EXPECT_EQ(formatVersion(firmwareVersion(2016, 1, 2)), QStringLiteral("V2016-01-02"));
}

TEST(FirmwareCheck, MemoLinesByLanguage)
{
    const QStringList en = mismatchMemoLines(QStringLiteral("english"), firmwareVersion(2012, 5, 2));
    ASSERT_EQ(en.size(), 8);
    EXPECT_EQ(en[0], QStringLiteral("The firmware of instrument is V2012-05-02"));
    EXPECT_TRUE(en[1].isEmpty());
    EXPECT_EQ(en[4], QStringLiteral("V2013-11-28 ... V2016-11-11 only."));
    EXPECT_TRUE(en[5].isEmpty());
    EXPECT_EQ(en[7], QStringLiteral("istead of this software."));

    const QStringList hu = mismatchMemoLines(QStringLiteral("magyar"), 20170101);
    ASSERT_EQ(hu.size(), 8);
    EXPECT_EQ(hu[0], QStringLiteral("A készülékben lévő förmver verziószáma: V2017-01-01"));
    EXPECT_EQ(hu[3], QStringLiteral("V2013-11-28 ... V2016-11-11"));

    EXPECT_TRUE(mismatchMemoLines(QStringLiteral("deutsch"), 0).isEmpty());
    EXPECT_TRUE(mismatchMemoLines(QString(), 0).isEmpty());
}

} // namespace
