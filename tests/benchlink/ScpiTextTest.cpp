// What instruments answer: identities, error queue entries and readings.

#include "ScpiText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace bench;

TEST(ScpiText, IdentityHasFourFields)
{
    auto id = scpi::parseIdentity(QStringLiteral(" VQ-SIM, Simulated Meter SM-6500 ,447800,1.0\r"));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, (BenchIdentity{"VQ-SIM", "Simulated Meter SM-6500", "447800", "1.0"}));
    EXPECT_EQ(id->text(), QStringLiteral("VQ-SIM Simulated Meter SM-6500, serial number 447800, firmware 1.0"));
    // Commas beyond the third belong to the firmware.
    id = scpi::parseIdentity(QStringLiteral("Maker,Model,0,A.01,B.02"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->firmware, QStringLiteral("A.01,B.02"));

    for (const char *bad : {"", "Maker,Model,123", ",Model,1,2", "Maker,,1,2", "garbage"}) {
        QString error;
        EXPECT_FALSE(scpi::parseIdentity(QString::fromUtf8(bad), &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

TEST(ScpiText, ErrorQueueAnswers)
{
    struct Case {
        const char *answer;
        bool error;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {"0,\"No error\"", false, 0, "No error"},
        {"+0,\"No Error\"\r", false, 0, "No Error"},
        {"+0", false, 0, ""},
        {"-222,\"Data out of range\"", true, -222, "Data out of range"},
        {"-113, Undefined header", true, -113, "Undefined header"},
        {"501,\"Output overload; level beyond compliance\"", true, 501, "Output overload; level beyond compliance"},
        {"NO ERROR", false, 0, "NO ERROR"},
        {"overload", true, 0, "overload"},
        {"", true, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const auto e = scpi::parseErrorAnswer(QString::fromUtf8(c.answer));
        EXPECT_EQ(e.error, c.error);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message.toStdString(), c.message);
    }
}

TEST(ScpiText, Readings)
{
    struct Case {
        const char *answer;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"+1.00000100E+01", 10.000010},
        {"-2.20000000E-06\r", -2.2e-6},
        {"12", 12.0},
        {".5", 0.5},
        // A unit is never dropped: a plain number has none (readings: parseReading).
        {"4.000123 VDC", std::nullopt},
        {"0.0200001 A", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.0,2.0", std::nullopt},
        {"NAN", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const auto v = scpi::parseNumber(QString::fromUtf8(c.answer));
        ASSERT_EQ(v.has_value(), c.value.has_value());
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.value);
        }
    }
    EXPECT_TRUE(scpi::isOverload(*scpi::parseNumber(QStringLiteral("+9.90000000E+37"))));
    EXPECT_TRUE(scpi::isOverload(-9.9e37));
    EXPECT_FALSE(scpi::isOverload(1000.0));
}
