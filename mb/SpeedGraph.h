#pragma once

// The panel's speed graph: one column per second of open time, newest at the right, scaled to
// the largest speed since the last reset; zero-speed columns are red dots on the bottom row,
// columns at the maximum green dots on the top row.

#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>

class MBSpeedGraph
{
public:
    static constexpr int W = 86;
    static constexpr int H = 19;
    static constexpr int N = W - 2; // plotted samples
    static constexpr int B = H - 2; // bottom row; the top row is 1

    // The panel's colours, shared with the rest of the component so that the graph's face
    // matches the lamps and the status line.
    static QColor faceColor() { return QColor(240, 240, 240); }    // button face
    static QColor outlineColor() { return QColor(128, 128, 128); } // gray
    static QColor lineColor() { return QColor(0, 0, 0); }          // black
    static QColor zeroColor() { return QColor(255, 0, 0); }        // red: no frames that second
    static QColor maxColor() { return QColor(0, 128, 0); }         // green: at the maximum

    MBSpeedGraph();

    // Every history entry := -1 (no sample) and the image cleared.
    void clearHistory();
    // Appends a sample (dropping the oldest) and redraws the image.
    // speedMax is the full scale; 0 puts every sample on the bottom row.
    void push(uint32_t speed, uint32_t speedMax);

    const QImage &image() const { return image_; }
    const std::array<int32_t, N> &history() const { return history_; }

    // Fills an image with the button face colour inside a gray outline over its whole size.
    static void clearImage(QImage &image);

private:
    void draw(uint32_t speedMax);
    void line(int x0, int y0, int x1, int y1, QRgb colour);

    std::array<int32_t, N> history_;
    QImage image_;
};
