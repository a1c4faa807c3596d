#include "SpeedGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

MBSpeedGraph::MBSpeedGraph()
    : image_(W, H, QImage::Format_RGB32)
{
    clearHistory();
}

void MBSpeedGraph::clearHistory()
{
    history_.fill(-1);
    clearImage(image_);
}

void MBSpeedGraph::clearImage(QImage &image)
{
    if (image.isNull())
        return;
    image.fill(faceColor());
    const QRgb gray = outlineColor().rgb();
    const int w = image.width();
    const int h = image.height();
    for (int x = 0; x < w; ++x) {
        image.setPixel(x, 0, gray);
        image.setPixel(x, h - 1, gray);
    }
    for (int y = 0; y < h; ++y) {
        image.setPixel(0, y, gray);
        image.setPixel(w - 1, y, gray);
    }
}

void MBSpeedGraph::push(uint32_t speed, uint32_t speedMax)
{
    std::copy(history_.begin() + 1, history_.end(), history_.begin());
    history_[N - 1] = int32_t(std::min<uint32_t>(speed, 0x7FFFFFFF));
    draw(speedMax);
}

// Bresenham from (x0, y0) towards (x1, y1), leaving out the end point as a GDI LineTo does;
// the caller paints the end point itself.
void MBSpeedGraph::line(int x0, int y0, int x1, int y1, QRgb colour)
{
    const int dx = std::abs(x1 - x0);
    const int dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    while (x0 != x1 || y0 != y1) {
        if (image_.valid(x0, y0))
            image_.setPixel(x0, y0, colour);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

void MBSpeedGraph::draw(uint32_t speedMax)
{
    clearImage(image_);
    const QRgb black = lineColor().rgb();
    bool havePrevious = false;
    int previousY = B;
    for (int i = 0; i < N; ++i) {
        const int32_t entry = history_[std::size_t(i)];
        if (entry < 0)
            continue;
        const double r = speedMax > 0 ? double(entry) / double(speedMax) : 0.0;
        // nearbyint rounds in the default mode: to nearest, an exact half to even.
        int y = B - int(std::nearbyint(double(B - 1) * r));
        y = std::clamp(y, 1, B);

        const int p = havePrevious ? previousY : y;
        // Starting one row inside keeps the previous red or green dot in its colour.
        int penY = p;
        if (p == B)
            penY = B - 1;
        else if (p == 1)
            penY = 2;
        if (y != p)
            line(i, penY, i + 1, y, black);

        QRgb dot = black;
        if (y == B)
            dot = zeroColor().rgb();
        else if (y == 1 && speedMax > 0)
            dot = maxColor().rgb();
        image_.setPixel(i + 1, y, dot);

        previousY = y;
        havePrevious = true;
    }
}
