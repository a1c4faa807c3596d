#include "CsvWriter.h"

#include <gtest/gtest.h>

namespace {

// A field is quoted when it holds a comma, a quote or a line break; typed text that a spreadsheet
// would run as a formula gets an apostrophe first (and is then quoted by the same rule).
TEST(CsvWriter, FieldsAreQuotedAndTypedTextIsGuarded)
{
    struct Case {
        const char *text;
        const char *plain;
        const char *typed;
    };
    const Case cases[] = {
        {"", "", ""},
        {"VQ3580 V", "VQ3580 V", "VQ3580 V"},
        {"-25 mA ... +25 mA", "-25 mA ... +25 mA", "'-25 mA ... +25 mA"},
        {"a,b", "\"a,b\"", "\"a,b\""},
        {"Meter \"DMM-7\"", "\"Meter \"\"DMM-7\"\"\"", "\"Meter \"\"DMM-7\"\"\""},
        {"line 1\nline 2", "\"line 1\nline 2\"", "\"line 1\nline 2\""},
        {"cr\rhere", "\"cr\rhere\"", "\"cr\rhere\""},
        {"=HYPERLINK(\"x\")", "\"=HYPERLINK(\"\"x\"\")\"", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "+1", "'+1"},
        {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "\tx", "'\tx"},
        {"\rx", "\"\rx\"", "\"'\rx\""},
        {"a=b", "a=b", "a=b"},
        {"Kovács Péter", "Kovács Péter", "Kovács Péter"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(csv::field(text), QByteArray(c.plain)) << c.text;
        EXPECT_EQ(csv::field(text, csv::Text::Typed), QByteArray(c.typed)) << c.text;
    }
}

TEST(CsvWriter, LinesEndAsTheFileSays)
{
    for (const auto &[end, eol] : {std::pair{csv::LineEnd::Lf, QByteArray("\n")}, std::pair{csv::LineEnd::CrLf, QByteArray("\r\n")}}) {
        csv::Writer w(end);
        w.line({"name", "value"});
        w.add("a").add({QStringLiteral("=1"), csv::Text::Typed}).add(QString()).endLine();
        w.endLine();   // an empty line between blocks
        w.line({QStringLiteral("x,y")});
        EXPECT_EQ(w.take(), "name,value" + eol + "a,'=1," + eol + eol + "\"x,y\"" + eol);
        EXPECT_TRUE(w.text().isEmpty());
    }
}

} // namespace
