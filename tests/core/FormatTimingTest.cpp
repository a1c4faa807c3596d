#include "NumberFormat.h"
#include "Timing.h"

#include <gtest/gtest.h>

using namespace mbcore;

TEST(Timing, SendingTime)
{
    EXPECT_EQ(calculatedTimeOfSending(100, 115200), 19);
    EXPECT_EQ(calculatedTimeOfSending(0, 9600), 11);
    EXPECT_EQ(calculatedTimeOfSending(102, 115200), 20); // the instrument's request block
    EXPECT_EQ(calculatedTimeOfSending(8187, 75), 0xFFFF); // saturates instead of wrapping
    EXPECT_EQ(calculatedTimeOfSending(0, 0), 0xFFFF);

    // Halves go to the even neighbour.
    EXPECT_EQ(divRoundHalfEven(5, 2), 2u);
    EXPECT_EQ(divRoundHalfEven(7, 2), 4u);
    EXPECT_EQ(divRoundHalfEven(7, 3), 2u);
    EXPECT_EQ(divRoundHalfEven(8, 3), 3u);
    // (n + 5) * 20000 / baud = 12.5 exactly at n = 0, baud = 8000: 12, then + 1.
    EXPECT_EQ(calculatedTimeOfSending(0, 8000), 13);
    // 13.5 at n = 4, baud = 13333.3.. is not exact; 27 * 20000 / 40000 = 13.5 is.
    EXPECT_EQ(calculatedTimeOfSending(22, 40000), 15);
}

TEST(NumberFormat, Patterns)
{
    struct Case {
        double value;
        const char *pattern;
        const char *separator;
        const char *text;
    };
    const Case cases[] = {
        {1234, "# ### ##0", ".", "1 234"},
        {115200, "# ### ##0", ".", "115 200"},
        {0, "# ### ##0", ".", "0"},
        {7, "# ### ##0", ".", "7"},
        {1234567, "# ### ##0", ".", "1 234 567"},
        {1234567890, "# ### ### ##0", ".", "1 234 567 890"},
        {1234, "0 000 000", ".", "0 001 234"},
        {0, "0 000 000", ".", "0 000 000"},
        {5, "00 000", ".", "00 005"},
        {12345, "00 000", ".", "12 345"},
        {123456, "00 000", ".", "123 456"}, // digits beyond the pattern are not lost
        {12345, "## ##0", ".", "12 345"},
        {45, "## ##0", ".", "45"},
        {123.4, "##0.00", ".", "123.40"},
        {0.5, "##0.00", ".", "0.50"},
        {3.14159, "##0.00", ",", "3,14"},
        {1.5, "0.0", ".", "1.5"},
        {1.5, "0.0", ",", "1,5"},
        {0.04, "0.0", ".", "0.0"},
        {2.5, "0", ".", "2"},  // half to even
        {3.5, "0", ".", "4"},
        {17, "000", ".", "017"},
        {5, "0000", ".", "0005"},
        // Negative values get a leading minus sign.
        {-1234, "# ### ##0", ".", "-1 234"},
        {-5, "00 000", ".", "-00 005"},
        {-2.25, "##0.00", ".", "-2.25"},
        {-0.04, "0.0", ".", "0.0"}, // rounds to zero: no minus
        {-1.5, "0.0", ",", "-1,5"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatPattern(c.value, c.pattern, c.separator), c.text)
            << c.value << " with \"" << c.pattern << "\"";
}
