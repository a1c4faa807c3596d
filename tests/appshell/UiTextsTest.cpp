#include "UiTexts.h"

#include <gtest/gtest.h>

namespace {

struct SwitchCase {
    QStringList arguments;
    bool service;
};

class ServiceSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ServiceSwitch, MatchesWholeParametersInUpperCase)
{
    const SwitchCase &c = GetParam();
    EXPECT_EQ(uitexts::isServiceSwitch(c.arguments, QStringLiteral("/KORVAX")), c.service) << c.arguments.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceSwitch,
    ::testing::Values(
        SwitchCase{{"VQ3580V_D", "/korvax"}, true},
        SwitchCase{{"VQ3580V_D", "/KorVax"}, true},
        SwitchCase{{"VQ3580V_D", "/KORVAX"}, true},
        SwitchCase{{"VQ3580V_D", "-x", "/KORVAX", "other"}, true},        // any position, others ignored
        SwitchCase{{"VQ3580V_D", "/KORVAX", "/KORVAX"}, true},
        SwitchCase{{"VQ3580V_D", "x/KORVAX"}, false},                     // merely contains it
        SwitchCase{{"VQ3580V_D", "KORVAX"}, false},                       // without the slash
        SwitchCase{{"VQ3580V_D", "/KORVAXX"}, false},
        SwitchCase{{"VQ3580V_D", " /KORVAX"}, false},
        SwitchCase{{"/KORVAX"}, false},                                   // the program path is not a parameter
        SwitchCase{{"/opt/KORVAX/VQ3580V_D"}, false},
        SwitchCase{{}, false}));

TEST(ServiceSwitch, BuildSwitchIsUpperCaseAndUsedByDefault)
{
    const QString sw = uitexts::serviceSwitchText();
    ASSERT_FALSE(sw.isEmpty());
    EXPECT_EQ(sw, sw.toUpper());
    EXPECT_TRUE(uitexts::isServiceSwitch({QStringLiteral("prog"), sw.toLower()}));
    EXPECT_FALSE(uitexts::isServiceSwitch({QStringLiteral("prog")}));
}

TEST(ServiceSwitch, LowerCaseSwitchTextStillMatches)
{
    EXPECT_TRUE(uitexts::isServiceSwitch({QStringLiteral("prog"), QStringLiteral("/KorVax")}, QStringLiteral("/korvax")));
}

TEST(UiTexts, LanguageNameIsMatchedWithoutCaseAndOddNamesKeepTheTable)
{
    UiTexts t;
    EXPECT_FALSE(t.fillForLanguage(QStringLiteral("deutsch")));
    EXPECT_TRUE(t.TextWindowTitle.isEmpty());            // at start an odd name leaves everything empty
    EXPECT_TRUE(t.TextCurrent.isEmpty());

    EXPECT_TRUE(t.fillForLanguage(QStringLiteral("ENGLISH")));
    EXPECT_EQ(t.TextCurrent, UiTexts::english().TextCurrent);
    EXPECT_FALSE(t.fillForLanguage(QStringLiteral("")));
    EXPECT_EQ(t.TextCurrent, UiTexts::english().TextCurrent);  // kept, not emptied

    EXPECT_TRUE(t.fillForLanguage(QStringLiteral("Magyar")));
    EXPECT_EQ(t.TextHours, UiTexts::hungarian().TextHours);
}

TEST(UiTexts, EveryEntryIsFilledInBothLanguages)
{
    // The table is copied to the controls as a whole; a member forgotten in one language would
    // blank a caption. The table holds nothing but its 49 texts, so it is walked as an array.
    constexpr int kEntries = 49;
    static_assert(sizeof(UiTexts) == kEntries * sizeof(QString));
    for (const UiTexts &t : {UiTexts::english(), UiTexts::hungarian()}) {
        const QString *entries = reinterpret_cast<const QString *>(&t);
        for (int i = 0; i < kEntries; ++i)
            EXPECT_FALSE(entries[i].isEmpty()) << "entry " << i;
    }
}

TEST(UiTexts, CaptionAndInstrumentLineFollowTheTable)
{
    const UiTexts en = UiTexts::english();
    EXPECT_EQ(uitexts::windowCaption(en),
              QStringLiteral("Configuration software for VQ3580 V   V2016-11-11   Zelmor Kft."));
    EXPECT_EQ(uitexts::windowCaption(UiTexts()), QStringLiteral("   V2016-11-11   Zelmor Kft."));
    EXPECT_EQ(uitexts::instrumentLine(en, QStringLiteral("VQ3580 M"), true),
              QStringLiteral("Instrument: VQ3580 M - Zelmor szintű hozzáférés"));
    EXPECT_EQ(uitexts::instrumentLine(UiTexts::hungarian(), QStringLiteral("VQ3580 V"), false),
              QStringLiteral("Készülék: VQ3580 V"));
}

} // namespace
