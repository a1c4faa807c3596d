/*
 * Checks which firmware versions are accepted, how a version is written out, and the memo lines
 * shown on a mismatch. A version is handled either as one number, year * 10000 + month * 100 +
 * day, or as three separate fields. The two forms agree for real dates and part ways once a field
 * exceeds two digits.
 */
#include "FirmwareCheck.h"

#include <gtest/gtest.h>

#include <array>

using namespace firmwarecheck;

namespace {

TEST(FirmwareCheck, WindowEdges)
{
    // Both ends of the window are accepted; one day outside either end is refused.
    EXPECT_TRUE(isCompatibleFirmware(20131128));
    EXPECT_TRUE(isCompatibleFirmware(20161111));
    EXPECT_TRUE(isCompatibleFirmware(firmwareVersion(2015, 6, 30)));
    EXPECT_FALSE(isCompatibleFirmware(20131127));
    EXPECT_FALSE(isCompatibleFirmware(20161112));
    EXPECT_FALSE(isCompatibleFirmware(0));                          // a reply too short to carry it
    EXPECT_FALSE(isCompatibleFirmware(0xFFFFFFFFu));
    // The largest fields give 655375755, which still fits in 32 bits.
    EXPECT_EQ(firmwareVersion(65535, 255, 255), 655350000u + 25500u + 255u);
}

TEST(FirmwareCheck, FormatVersion)
{
    EXPECT_EQ(formatVersion(20131128), QStringLiteral("V2013-11-28"));
    EXPECT_EQ(formatVersion(0), QStringLiteral("V0000-00-00"));
    EXPECT_EQ(formatVersion(firmwareVersion(2016, 1, 2)), QStringLiteral("V2016-01-02"));

    // From the reply's fields, each number as it is: fields no date has are not wrapped into
    // the digits of their neighbours (the combined number reads "V65537-57-55").
    EXPECT_EQ(formatVersion(2016, 11, 11), QStringLiteral("V2016-11-11"));
    EXPECT_EQ(formatVersion(2016, 1, 2), QStringLiteral("V2016-01-02"));
    // Padding sets a least width and cuts nothing off, so larger fields come out in full.
    EXPECT_EQ(formatVersion(65535, 255, 255), QStringLiteral("V65535-255-255"));
    EXPECT_EQ(formatVersion(2014, 0, 255), QStringLiteral("V2014-00-255"));
    EXPECT_EQ(formatVersion(0, 0, 0), QStringLiteral("V0000-00-00"));
}

// Every line of the dialog's memo in both languages, compared whole.
TEST(FirmwareCheck, MemoLinesByLanguage)
{
    struct Case {
        const char *language;
        quint32 found;
        std::array<const char *, 8> lines;
    };
    const Case cases[] = {
        {"english",
         firmwareVersion(2012, 5, 2),
         {"The firmware of instrument is V2012-05-02", "", "This configuration software", "can handle firmware versions",
          "V2013-11-28 ... V2016-11-11 only.", "", "Use the appropriate software version", "istead of this software."}},
        {"magyar",
         20170101,
         {"A készülékben lévő förmver verziószáma: V2017-01-01", "", "Ez a beállító program a",
          "V2013-11-28 ... V2016-11-11", "förmverű készülékek beállítására alkalmas.", "",
          "E program helyett használja a", "megfelelő verziószámú programot!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        QStringList expected;
        // The Hungarian lines hold accented letters in UTF-8; read as Latin-1, each would turn
        // into two characters.
        for (const char *line : c.lines)
            expected << QString::fromUtf8(line);
        EXPECT_EQ(mismatchMemoLines(QString::fromLatin1(c.language), c.found), expected);
    }

    // The dialog shows the version found from the reply's fields.
    const QStringList odd = mismatchMemoLines(QStringLiteral("english"), 65535, 255, 255);
    ASSERT_EQ(odd.size(), 8);
    EXPECT_EQ(odd[0], QStringLiteral("The firmware of instrument is V65535-255-255"));
    // The version appears in the first line alone, so the other seven must be equal whatever was
    // found.
    EXPECT_EQ(odd.mid(1), mismatchMemoLines(QStringLiteral("english"), 0).mid(1));
    EXPECT_EQ(mismatchMemoLines(QStringLiteral("magyar"), 2012, 5, 2), mismatchMemoLines(QStringLiteral("magyar"), 20120502));

    // A language without a text gives an empty list, not the lines of another language.
    EXPECT_TRUE(mismatchMemoLines(QStringLiteral("deutsch"), 0).isEmpty());
    EXPECT_TRUE(mismatchMemoLines(QString(), 0).isEmpty());
}

} // namespace
