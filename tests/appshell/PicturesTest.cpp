#include "StatusTexts.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

namespace {

// Centre row of a terminal in the drawings.
int terminalRow(int n) { return 12 + (n - 1) * 16; }

bool isRed(QColor c) { return c.alpha() > 200 && c.red() > 150 && c.blue() < 100; }
bool isBlue(QColor c) { return c.alpha() > 200 && c.blue() > 150 && c.red() < 100; }

TEST(Pictures, WiringPicturesShowTheirTerminalsWired)
{
    struct Case { QString name; int negative, positive; };
    const Case cases[] = {
        {statustexts::kImage78, 7, 8}, {statustexts::kImage79, 7, 9}, {statustexts::kImage710, 7, 10},
        {statustexts::kImage56, 5, 6}, {statustexts::kImage34, 3, 4},
    };
    for (const Case &c : cases) {
        const QImage img(statustexts::picturePath(c.name));
        ASSERT_FALSE(img.isNull()) << c.name.toStdString();
        EXPECT_EQ(img.width(), 97);
        EXPECT_GE(img.height(), 160);
        EXPECT_LE(img.height(), 185);
        // Beside the block, the blue wire leaves the negative terminal and the red one the positive.
        for (int n = 1; n <= 10; ++n) {
            const QColor beside = img.pixelColor(60, terminalRow(n));
            EXPECT_EQ(isBlue(beside), n == c.negative) << c.name.toStdString() << " terminal " << n;
            EXPECT_EQ(isRed(beside), n == c.positive) << c.name.toStdString() << " terminal " << n;
        }
    }
}

TEST(Pictures, CalibrationCheckMark)
{
    const QImage img(statustexts::picturePath(statustexts::kImageCalibrationOk));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(41, 41));
}

} // namespace
