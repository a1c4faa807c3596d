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

TEST(Pictures, BackAndNextButtons)
{
    // Back: a black arrow and its word; Next: a blue arrow above its word. Both fit their buttons
    // (57x41 and 73x55) with room for the frame.
    const QImage back(statustexts::picturePath(QStringLiteral("Image_Back")));
    const QImage next(statustexts::picturePath(QStringLiteral("Image_Next")));
    ASSERT_FALSE(back.isNull());
    ASSERT_FALSE(next.isNull());
    EXPECT_LE(back.width(), 57 - 6);
    EXPECT_LE(back.height(), 41 - 4);
    EXPECT_LE(next.width(), 73 - 6);
    EXPECT_LE(next.height(), 55 - 4);
    const auto count = [](const QImage &img, auto pred, int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < img.width(); ++x)
                n += pred(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    const auto black = [](QColor c) { return c.alpha() > 200 && c.red() < 60 && c.green() < 60 && c.blue() < 60; };
    EXPECT_GT(count(back, black, 0, back.height() / 2), 40);
    EXPECT_EQ(count(back, isBlue, 0, back.height()), 0);
    // The blue arrow takes the upper part, the word the lower.
    EXPECT_GT(count(next, isBlue, 0, next.height() * 2 / 3), 200);
    EXPECT_EQ(count(next, isBlue, next.height() * 2 / 3, next.height()), 0);
    EXPECT_GT(count(next, black, next.height() * 2 / 3, next.height()), 20);
}

} // namespace
