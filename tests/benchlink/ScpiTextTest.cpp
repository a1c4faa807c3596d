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

// Readings and read-back levels with their units: the multiplier scales, the unit must be the
// quantity asked for, and nothing is ever dropped.
TEST(ScpiText, ReadingsWithUnitSuffixes)
{
    struct Case {
        const char *answer;
        Quantity quantity;
        std::optional<double> value;
        const char *says = ""; // in the refusal
    };
    const Case cases[] = {
        {"+4.00012000E-03", Quantity::Current, 4.00012e-3},
        {"4.000 mA", Quantity::Current, 4.0e-3},
        {"4.000 MA", Quantity::Current, 4.0e-3}, // case-insensitive: milli + A, not mega
        {"4.000mA", Quantity::Current, 4.0e-3},
        {"20.0001 mADC", Quantity::Current, 20.0001e-3},
        {"0.0200001 A", Quantity::Current, 0.0200001},
        {"12.5 uA", Quantity::Current, 12.5e-6},
        {"12.5 \u00b5A", Quantity::Current, 12.5e-6},
        {"3 nA", Quantity::Current, 3e-9},
        {"2 MAA", Quantity::Current, 2e6}, // mega is MA before the unit
        {"2.0000 mV", Quantity::Voltage, 2.0e-3},
        {"2.0000 MV", Quantity::Voltage, 2.0e-3},
        {"5 kV", Quantity::Voltage, 5000.0},
        {"5 KV", Quantity::Voltage, 5000.0},
        {"10.0001 VDC", Quantity::Voltage, 10.0001},
        {"1.5 GV", Quantity::Voltage, 1.5e9},
        {"7 pV", Quantity::Voltage, 7e-12},
        {"+1.00000100E+01 V", Quantity::Voltage, 10.0000100},
        {"4.000 mA", Quantity::Voltage, std::nullopt, "is not a voltage (its unit 'mA'"},
        {"2.0 V", Quantity::Current, std::nullopt, "is not a current (its unit 'V'"},
        {"5 k", Quantity::Voltage, std::nullopt, "is not a voltage"},
        {"5 M", Quantity::Current, std::nullopt, "is not a current"},
        {"1.0 VAC", Quantity::Voltage, std::nullopt, "is not a voltage"},
        {"1.0 W", Quantity::Voltage, std::nullopt, "'1.0 W' is not a voltage"},
        {"1.0 XV", Quantity::Voltage, std::nullopt, "is not a voltage"},
        {"abc", Quantity::Voltage, std::nullopt, "'abc' is not a number"},
        {"1.0,2.0", Quantity::Voltage, std::nullopt, "is not a voltage"},
        {"\x1b[2J1.0 V", Quantity::Voltage, std::nullopt, "'\\x1b[2J1.0 V' is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        QString error;
        const auto v = scpi::parseReading(QString::fromUtf8(c.answer), c.quantity, &error);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << error.toStdString();
        if (v) {
            EXPECT_NEAR(*v, *c.value, std::fabs(*c.value) * 1e-12);
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
        }
    }
}

// A sensor's ambient readings: its own units or none; any other unit, an overload or a figure no
// room has is refused with the answer quoted, never converted.
TEST(ScpiText, AmbientReadings)
{
    struct Case {
        const char *answer;
        bool temperature;
        std::optional<double> value;
        const char *says = "";
    };
    const Case cases[] = {
        {"23.1", true, 23.1},
        {"23.1 C", true, 23.1},
        {"23.1C", true, 23.1},
        {"+2.31000000E+01 CEL", true, 23.1},
        {"-5 cel", true, -5.0},
        {"80", true, 80.0},
        {"45", false, 45.0},
        {"45 %", false, 45.0},
        {"45%", false, 45.0},
        {"45.0 PCT", false, 45.0},
        {"0", false, 0.0},
        {"100 pct", false, 100.0},
        {"73.6 F", true, std::nullopt, "'73.6 F' is not a temperature (its unit 'F' is not C or CEL)"},
        {"296.25 K", true, std::nullopt, "is not a temperature (its unit 'K'"},
        {"23.1 \u00b0C", true, std::nullopt, "is not a temperature"},
        {"23.1 mC", true, std::nullopt, "is not a temperature"},
        {"45 %RH", false, std::nullopt, "is not a relative humidity (its unit '%RH' is not % or PCT)"},
        {"45 C", false, std::nullopt, "is not a relative humidity"},
        {"23.1 %", true, std::nullopt, "is not a temperature"},
        {"+9.90000000E+37", true, std::nullopt, "is an overload"},
        {"9.91E37 PCT", false, std::nullopt, "is an overload"},
        {"80.01", true, std::nullopt, "is no temperature a room has (-40 ... 80 \u00b0C)"},
        {"-41", true, std::nullopt, "is no temperature a room has"},
        {"100.5", false, std::nullopt, "is no relative humidity a room has (0 ... 100 %RH)"},
        {"-1", false, std::nullopt, "is no relative humidity a room has"},
        {"warm", true, std::nullopt, "'warm' is not a number"},
        {"", false, std::nullopt, "is not a number"},
        {"23.1,45", true, std::nullopt, "is not a temperature"},
        {"\x1b[2J23", true, std::nullopt, "'\\x1b[2J23' is not a number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        QString error;
        const QString answer = QString::fromUtf8(c.answer);
        const auto v = c.temperature ? scpi::parseTemperature(answer, &error) : scpi::parseHumidity(answer, &error);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << error.toStdString();
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.value);
        } else {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
        }
    }
}

TEST(ScpiText, ErrorCodesOfAnyLength)
{
    struct Case {
        const char *answer;
        bool error;
        qint64 code;
    };
    const Case cases[] = {
        {"-1234567890,\"Vendor error\"", true, -1234567890},
        {"98765432101,\"Vendor error mentioning no error\"", true, 98765432101},
        {"00000000000000,\"No error\"", false, 0},
        // Beyond 64 bits: still an error, never "no error" because of the words.
        {"123456789012345678901234567890,\"no error here\"", true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        const auto e = scpi::parseErrorAnswer(QString::fromUtf8(c.answer));
        EXPECT_EQ(e.error, c.error);
        EXPECT_EQ(e.code, c.code);
    }
}

// What an instrument says reaches a terminal only with its control characters written out.
TEST(ScpiText, InstrumentWordsArePrintable)
{
    EXPECT_EQ(scpi::printable(QStringLiteral("OK,\x1b[31mRED\r\x07")), QStringLiteral("OK,\\x1b[31mRED\\x0d\\x07"));
    EXPECT_EQ(scpi::printable(QString(QChar(0x9b)) + QStringLiteral("2J\x7f")), QStringLiteral("\\x9b2J\\x7f"));
    EXPECT_EQ(scpi::printable(QStringLiteral("Gr\u00fc\u00dfe, 6\u00bd digits")), QStringLiteral("Gr\u00fc\u00dfe, 6\u00bd digits"));
    EXPECT_EQ(scpi::printable(QString(500, QLatin1Char('x'))).size(), 203);
    const auto id = scpi::parseIdentity(QStringLiteral("Evil\x1b]0;owned\x07,Model,1,2"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->maker, QStringLiteral("Evil\\x1b]0;owned\\x07"));
    QString error;
    EXPECT_FALSE(scpi::parseIdentity(QStringLiteral("\x1b[2Jgarbage"), &error));
    EXPECT_FALSE(error.contains(QChar(0x1b))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("\\x1b[2Jgarbage"))) << error.toStdString();
}
