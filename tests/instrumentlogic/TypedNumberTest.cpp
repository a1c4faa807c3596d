#include "SettingsRules.h"
#include "TypedNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using typednumber::read;

constexpr std::initializer_list<QStringView> kPointOrComma = {u".", u","};

// The one rule, read with a point or a comma as separator (as the record dialog and the INI file
// read): every form a person types, and what is not a number.
TEST(TypedNumber, OneRuleForEveryTypedNumber)
{
    struct Case {
        const char *text;
        std::optional<double> value;
        const char *plain = "";
        bool exponent = false;
    };
    const Case cases[] = {
        {"12.5", 12.5, "12.5"},
        {"12,5", 12.5, "12.5"},
        {"  -4  ", -4.0, "-4"},
        {"\t+3\n", 3.0, "3"},
        {"+4.00", 4.0, "4.00"},
        {"-0.0010", -0.001, "-0.0010"},
        {".5", 0.5, ".5"},
        {"-,5", -0.5, "-.5"},
        {"5.", 5.0, "5."},
        {"007", 7.0, "007"},
        {"-0", 0.0, "-0"},
        {"1E3", 1000.0, "1E3", true},
        {"2,5e-1", 0.25, "2.5e-1", true},
        {"1e+2", 100.0, "1e+2", true},
        {"1e-320", 1e-320, "1e-320", true},   // tiny, but a double holds it
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1.5.", std::nullopt},
        {"1,2,3", std::nullopt},
        {"1.000,5", std::nullopt},            // thousands separators are no part of a number
        {"1 000", std::nullopt},
        {"- 4", std::nullopt},
        {"--4", std::nullopt},
        {"4mA", std::nullopt},
        {"0x10", std::nullopt},
        {"1e999", std::nullopt},              // beyond a double either way
        {"1e-400", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"\u0661\u0662", std::nullopt},       // digits of another script
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const std::optional<typednumber::Number> n = read(text, kPointOrComma);
        ASSERT_EQ(n.has_value(), c.value.has_value()) << '"' << c.text << '"';
        if (!n)
            continue;
        EXPECT_EQ(n->value, *c.value) << c.text;
        EXPECT_EQ(n->plain, QString::fromLatin1(c.plain)) << c.text;
        EXPECT_EQ(n->exponent, c.exponent) << c.text;
        EXPECT_TRUE(std::isfinite(n->value));
    }
}

// Each place chooses only its separators, and keeps what its users type: the settings editors
// the locale's separator (a typed "," or "." is already that one), the records a point or a
// comma whatever the locale, the settings files a point.
TEST(TypedNumber, EachPlaceReadsItsOwnSeparators)
{
    struct Case {
        const char *text;
        std::optional<double> editComma, editPoint, editMomayyez, pointOrComma, pointOnly;
    };
    const std::optional<double> no;
    const Case cases[] = {
        {"2,5", 2.5, no, no, 2.5, no},
        {"2.5", no, 2.5, no, 2.5, 2.5},
        {"2\u066B5", no, no, 2.5, no, no},
        {"-25", -25.0, -25.0, -25.0, -25.0, -25.0},
        {"1,5e2", 150.0, no, no, 150.0, no},
    };
    const QString momayyez = QStringLiteral("\u066B");   // the Arabic decimal separator
    for (const Case &c : cases) {
        const QString t = QString::fromUtf8(c.text);
        EXPECT_EQ(settingsrules::parseEditNumber(t, QStringLiteral(",")), c.editComma) << c.text;
        EXPECT_EQ(settingsrules::parseEditNumber(t, QStringLiteral(".")), c.editPoint) << c.text;
        EXPECT_EQ(settingsrules::parseEditNumber(t, momayyez), c.editMomayyez) << c.text;
        EXPECT_EQ(typednumber::value(t, kPointOrComma), c.pointOrComma) << c.text;
        EXPECT_EQ(typednumber::value(t, {u"."}), c.pointOnly) << c.text;
    }
    // A separator of more than one character, and none at all.
    EXPECT_EQ(typednumber::value(u"3::25", {u"::"}), 3.25);
    EXPECT_EQ(typednumber::value(u"3:25", {u"::"}), std::nullopt);
    EXPECT_EQ(typednumber::value(u"3.25", {}), std::nullopt);
    EXPECT_EQ(typednumber::value(u"325", {}), 325.0);
}

} // namespace
