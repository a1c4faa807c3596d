#include "SpeedGraph.h"

#include <gtest/gtest.h>

namespace {

using G = MBSpeedGraph;

QRgb px(const G &g, int x, int y) { return g.image().pixel(x, y); }
const QRgb kFace = G::faceColor().rgb();
const QRgb kGray = G::outlineColor().rgb();
const QRgb kBlack = G::lineColor().rgb();
const QRgb kRed = G::zeroColor().rgb();
const QRgb kGreen = G::maxColor().rgb();

// Row of the single non-face pixel drawn in column x, or -1 (several or none).
int dotRow(const G &g, int x)
{
    int row = -1;
    for (int y = 1; y < G::H - 1; ++y)
        if (px(g, x, y) != kFace) {
            if (row != -1)
                return -1;
            row = y;
        }
    return row;
}

bool columnEmpty(const G &g, int x)
{
    for (int y = 1; y < G::H - 1; ++y)
        if (px(g, x, y) != kFace)
            return false;
    return true;
}

} // namespace

TEST(SpeedGraph, ClearedImageIsFaceInsideGrayOutline)
{
    G g;
    ASSERT_EQ(g.image().size(), QSize(86, 19));
    for (int y = 0; y < G::H; ++y)
        for (int x = 0; x < G::W; ++x) {
            const bool border = x == 0 || y == 0 || x == G::W - 1 || y == G::H - 1;
            ASSERT_EQ(px(g, x, y), border ? kGray : kFace) << x << "," << y;
        }
    for (int32_t e : g.history())
        EXPECT_EQ(e, -1);

    QImage other(10, 4, QImage::Format_RGB32);
    other.fill(Qt::blue);
    G::clearImage(other);
    EXPECT_EQ(other.pixel(0, 0), kGray);
    EXPECT_EQ(other.pixel(9, 3), kGray);
    EXPECT_EQ(other.pixel(5, 2), kFace);
}

TEST(SpeedGraph, NewestSampleAtTheRightWithRedZeroAndGreenMaximum)
{
    G g;
    g.push(0, 0);
    EXPECT_EQ(px(g, 84, 17), kRed);
    EXPECT_EQ(dotRow(g, 84), 17);
    for (int x = 1; x < 84; ++x)
        EXPECT_TRUE(columnEmpty(g, x)) << x; // no sample, nothing drawn

    g.push(25, 25);
    EXPECT_EQ(g.history()[83], 25);
    EXPECT_EQ(g.history()[82], 0);
    // The zero sample moved one column left and kept its red dot; the maximum is green on top.
    EXPECT_EQ(px(g, 83, 17), kRed);
    EXPECT_EQ(px(g, 84, 1), kGreen);
    // The line rises from just above the red dot to just below the green one, without gaps.
    EXPECT_EQ(px(g, 83, 16), kBlack);
    EXPECT_EQ(px(g, 84, 2), kBlack);
    for (int y = 2; y <= 16; ++y)
        EXPECT_TRUE(px(g, 83, y) == kBlack || px(g, 84, y) == kBlack) << "gap at row " << y;

    // Back down to zero: starts just below the green dot, which stays green.
    g.push(0, 25);
    EXPECT_EQ(px(g, 83, 1), kGreen);
    EXPECT_EQ(px(g, 84, 17), kRed);
    EXPECT_EQ(px(g, 83, 2), kBlack);
    for (int y = 2; y <= 16; ++y)
        EXPECT_TRUE(px(g, 83, y) == kBlack || px(g, 84, y) == kBlack) << "gap at row " << y;
}

TEST(SpeedGraph, ZeroMaximumPutsEverySampleRedOnTheBottomRow)
{
    G g;
    for (uint32_t s = 0; s < 84; ++s)
        g.push(s * 7, 0);
    for (int x = 1; x <= 84; ++x) {
        EXPECT_EQ(px(g, x, 17), kRed) << x;
        EXPECT_EQ(dotRow(g, x), 17) << x;
    }
}

TEST(SpeedGraph, HeightRoundsHalvesToEven)
{
    // y = 17 - Round(16 * speed / max)
    struct Case {
        uint32_t speed, max;
        int row;
    };
    const Case cases[] = {
        {1, 32, 17},  // 0.5 -> 0
        {3, 32, 15},  // 1.5 -> 2
        {5, 32, 15},  // 2.5 -> 2
        {7, 32, 13},  // 3.5 -> 4
        {1, 2, 9},    // 8
        {10, 10, 1},  // top
        {99, 10, 1},  // above the scale stays on the top row
    };
    for (const Case &c : cases) {
        G g;
        g.push(c.speed, c.max);
        EXPECT_EQ(dotRow(g, 84), c.row) << c.speed << "/" << c.max;
        const QRgb expected = c.row == 17 ? kRed : c.row == 1 ? kGreen : kBlack;
        EXPECT_EQ(px(g, 84, c.row), expected) << c.speed << "/" << c.max;
    }
}

TEST(SpeedGraph, FlatRunDrawsNoLineAndOldestSampleDrops)
{
    G g;
    for (int i = 0; i < 84; ++i)
        g.push(5, 10);
    for (int x = 1; x <= 84; ++x)
        EXPECT_EQ(dotRow(g, x), 9) << x;

    g.push(10, 10); // 85th sample: the first falls off, the newest is at the maximum
    EXPECT_EQ(g.history()[0], 5);
    EXPECT_EQ(g.history()[83], 10);
    EXPECT_EQ(px(g, 84, 1), kGreen);
    EXPECT_EQ(px(g, 83, 9), kBlack);

    g.clearHistory();
    for (int x = 1; x <= 84; ++x)
        EXPECT_TRUE(columnEmpty(g, x));
}
