/*
 * Checks the interface text table in its two languages, the recognition of a command line switch,
 * and the building of the window caption and instrument line. One parameterised test runs over a
 * list of argument lists, and plain tests beside it cover the default switch and case folding. The
 * table check walks a list of member pointers, tied to the table's size at compile time, so a
 * newly listed text is tested without further code. Each test builds its own objects, so their
 * order does not matter.
 */
#include "UiTexts.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// The arguments are a whole command line with the program path at index 0; service is the answer
// expected for it.
struct SwitchCase {
    QStringList arguments;
    bool service;
};

class ServiceSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ServiceSwitch, MatchesWholeParametersInUpperCase)
{
    const SwitchCase &c = GetParam();
    // The switch is passed explicitly, so these cases hold whatever text the build uses by
    // default. The joined arguments identify the failing case.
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
    // An empty text must stop the test here, because it would equal its own upper case and pass
    // the next check. The lower-case argument then shows that the one-argument call uses this same
    // text and ignores case.
    const QString sw = uitexts::serviceSwitchText();
    ASSERT_FALSE(sw.isEmpty());
    EXPECT_EQ(sw, sw.toUpper());
    EXPECT_TRUE(uitexts::isServiceSwitch({QStringLiteral("prog"), sw.toLower()}));
    EXPECT_FALSE(uitexts::isServiceSwitch({QStringLiteral("prog")}));
}

TEST(ServiceSwitch, LowerCaseSwitchTextStillMatches)
{
    // Both sides need folding: upper-casing only the argument would compare /KORVAX with /korvax
    // and fail.
    EXPECT_TRUE(uitexts::isServiceSwitch({QStringLiteral("prog"), QStringLiteral("/KorVax")}, QStringLiteral("/korvax")));
}

TEST(UiTexts, LanguageNameIsMatchedWithoutCaseAndOddNamesKeepTheTable)
{
    // One table goes through all the steps, since each result depends on what the previous call
    // left in it.
    UiTexts t;
    EXPECT_FALSE(t.fillForLanguage(QStringLiteral("deutsch")));
    EXPECT_TRUE(t.TextWindowTitle.isEmpty());            // at start an odd name leaves everything empty
    EXPECT_TRUE(t.TextCurrent.isEmpty());

    EXPECT_TRUE(t.fillForLanguage(QStringLiteral("ENGLISH")));
    EXPECT_EQ(t.TextCurrent, UiTexts::english().TextCurrent);
    EXPECT_FALSE(t.fillForLanguage(QStringLiteral("")));
    EXPECT_EQ(t.TextCurrent, UiTexts::english().TextCurrent);  // kept, not emptied

    EXPECT_TRUE(t.fillForLanguage(QStringLiteral("Magyar")));
    EXPECT_EQ(t.TextHours, UiTexts::magyar().TextHours);
}

// Every entry of the table, by name. The table is nothing but its texts, so a member added to
// UiTexts and not listed here makes the size check below fail.
struct Entry {
    const char *name;
    // A pointer to member lets one loop read the same text from any UiTexts object.
    QString UiTexts::*text;
};
// The name and the pointer come from the same token, so a failure message cannot name the wrong
// member.
#define VQ_ENTRY(member) Entry{#member, &UiTexts::member}
constexpr Entry kEntries[] = {
    VQ_ENTRY(GroupBox1), VQ_ENTRY(Label_EEPROMHiba), VQ_ENTRY(Label_ADError), VQ_ENTRY(Label_ADNincsKalibralva),
    VQ_ENTRY(Label_KimenetNincsKalibralva), VQ_ENTRY(Label_ADOverflow), VQ_ENTRY(Label_OutputRangeError),
    VQ_ENTRY(Label30), VQ_ENTRY(Label1), VQ_ENTRY(Label24), VQ_ENTRY(Label33), VQ_ENTRY(Label7), VQ_ENTRY(Label9),
    VQ_ENTRY(GroupBox9), VQ_ENTRY(Label5), VQ_ENTRY(SpeedButton_Reset), VQ_ENTRY(TextInstrument),
    VQ_ENTRY(TabSheet_Uzemmod), VQ_ENTRY(GroupBox11), VQ_ENTRY(GroupBox10), VQ_ENTRY(GroupBox_Input),
    VQ_ENTRY(GroupBox_Output), VQ_ENTRY(GroupBox2), VQ_ENTRY(GroupBox3), VQ_ENTRY(GroupBox_AnalogInputSettings),
    VQ_ENTRY(GroupBox_AnalogOutputSettings), VQ_ENTRY(RadioGroup_BemenetTipusa), VQ_ENTRY(RadioGroup_KimenetTipusa),
    VQ_ENTRY(Label4), VQ_ENTRY(Label11), VQ_ENTRY(SpeedButton_ReadSettings), VQ_ENTRY(Button_GyariAlapSkala),
    VQ_ENTRY(SpeedButton_WriteSettings), VQ_ENTRY(TextHours), VQ_ENTRY(TextMinutes), VQ_ENTRY(TextCurrent),
    VQ_ENTRY(TextVoltage), VQ_ENTRY(TextWindowTitle), VQ_ENTRY(TextIncompatible), VQ_ENTRY(GroupBox_AnalogInput),
    VQ_ENTRY(GroupBox_AnalogOutput), VQ_ENTRY(RadioGroup_MODBUSProtocol), VQ_ENTRY(RadioGroup_MODBUSParity),
    VQ_ENTRY(Label35), VQ_ENTRY(Label36), VQ_ENTRY(TextParityNone), VQ_ENTRY(TextParityEven), VQ_ENTRY(TextParityOdd),
    VQ_ENTRY(GroupBox_MODBUSOutputSettings),
};
#undef VQ_ENTRY
// This works because the members are all QStrings: one more member makes the table one QString
// larger than the list accounts for. A member listed twice could hide a missing one, which the
// pairwise comparison in the next test rules out.
static_assert(sizeof(UiTexts) == std::size(kEntries) * sizeof(QString), "a UiTexts member is missing from kEntries");

TEST(UiTexts, EveryEntryIsFilledInBothLanguages)
{
    // The table is copied to the controls as a whole; a member forgotten in one language would
    // blank a caption.
    for (std::size_t i = 0; i < std::size(kEntries); ++i)
        for (std::size_t j = i + 1; j < std::size(kEntries); ++j)
            ASSERT_NE(kEntries[i].text, kEntries[j].text) << kEntries[i].name << " is listed twice";
    const UiTexts english = UiTexts::english();
    const UiTexts hungarian = UiTexts::magyar();
    for (const Entry &e : kEntries) {
        SCOPED_TRACE(e.name);
        EXPECT_FALSE((english.*e.text).isEmpty());
        EXPECT_FALSE((hungarian.*e.text).isEmpty());
    }
    // No entry reads the same in both languages: a text copied into the wrong column would.
    QStringList same;
    // Names are collected first, so a single failure reports every matching entry.
    for (const Entry &e : kEntries)
        if (english.*e.text == hungarian.*e.text)
            same << QString::fromLatin1(e.name);
    EXPECT_EQ(same, QStringList{}) << same.join(QLatin1Char(' ')).toStdString();
}

TEST(UiTexts, CaptionAndInstrumentLineFollowTheTable)
{
    const UiTexts en = UiTexts::english();
    EXPECT_EQ(uitexts::windowCaption(en),
              QStringLiteral("Configuration software for VQ3580 V   V2016-11-11   Zelmor Kft."));
    // An empty table still gives the fixed part, including its three leading spaces.
    EXPECT_EQ(uitexts::windowCaption(UiTexts()), QStringLiteral("   V2016-11-11   Zelmor Kft."));
    EXPECT_EQ(uitexts::instrumentLine(en, QStringLiteral("VQ3580 M"), true),
              QStringLiteral("Instrument: VQ3580 M - Zelmor szintű hozzáférés"));
    EXPECT_EQ(uitexts::instrumentLine(UiTexts::magyar(), QStringLiteral("VQ3580 V"), false),
              QStringLiteral("Készülék: VQ3580 V"));
}

} // namespace
