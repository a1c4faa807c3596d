#pragma once

// The panel's speed graph: one column per second of open time, newest at the right, scaled to
// the largest speed since the last reset; zero-speed columns are red dots on the bottom row,
// columns at the maximum green dots on the top row.

#include <QImage>

#include <array>
#include <cstdint>

class MBSpeedGraph
{
public:
    static constexpr int W = 86;
    static constexpr int H = 19;
    static constexpr int N = W - 2; // plotted samples

    MBSpeedGraph();

    // Every history entry := -1 (no sample) and the image cleared.
    void clearHistory();
    // Appends a sample (dropping the oldest) and redraws the image.
    void push(uint32_t speed, uint32_t speedMax);

    const QImage &image() const { return image_; }
    const std::array<int32_t, N> &history() const { return history_; }

    // Fills an image with the button face colour inside a gray outline over its whole size.
    static void clearImage(QImage &image);

private:
    void draw(uint32_t speedMax);

    std::array<int32_t, N> history_;
    QImage image_;
};
