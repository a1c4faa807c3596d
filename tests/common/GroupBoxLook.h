#pragma once

// Where a group box draws its frame's top line and its caption: the box is rendered on its own
// (without its children) and the picture is searched for a horizontal line and for the text
// above the first row of fields (which starts at firstRowTop).

#include <QGroupBox>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace testutil {

struct GroupBoxLook {
    int lineY = -1;      // row of the frame's top line (-1: none found)
    int captionTop = -1; // rows and columns holding the caption's pixels (-1: none found)
    int captionBottom = -1;
    int captionLeft = -1;
    int captionRight = -1;
    int lineInsideCaption = 0; // frame pixels on lineY between the caption's first and last column
    bool sidesDrawn = false;   // both side lines run from the top line down to the bottom
};

inline GroupBoxLook lookOf(QGroupBox &box, int firstRowTop)
{
    QImage img(box.size(), QImage::Format_RGB32);
    const QColor background = box.palette().color(QPalette::Window);
    img.fill(background);
    {
        QPainter p(&img);
        box.render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
    const QRgb bg = background.rgb();
    const int w = img.width();
    const int h = img.height();
    auto marked = [&](int x, int y) { return img.pixel(x, y) != bg; };
    GroupBoxLook look;
    // The top line: the first row marked over the rightmost pixels, where no caption reaches.
    const int right = w - 10;
    for (int y = 0; y < h / 2 && look.lineY < 0; ++y) {
        bool line = true;
        for (int x = right; x < w - 2; ++x)
            line = line && marked(x, y);
        if (line)
            look.lineY = y;
    }
    // The caption: marked pixels above the first field row, away from the frame's own lines.
    for (int y = 0; y < firstRowTop; ++y)
        for (int x = 2; x < right; ++x) {
            if (y == look.lineY || !marked(x, y))
                continue;
            if (look.captionTop < 0)
                look.captionTop = y;
            look.captionBottom = y;
            look.captionLeft = look.captionLeft < 0 ? x : std::min(look.captionLeft, x);
            look.captionRight = std::max(look.captionRight, x);
        }
    if (look.lineY >= 0 && look.captionLeft >= 0) {
        const QRgb lineColour = img.pixel(w - 4, look.lineY);
        for (int x = look.captionLeft; x <= look.captionRight; ++x)
            look.lineInsideCaption += img.pixel(x, look.lineY) == lineColour;
    }
    if (look.lineY >= 0) {
        look.sidesDrawn = true;
        for (int y = look.lineY; y < h - 1; ++y)
            look.sidesDrawn = look.sidesDrawn && marked(0, y) && marked(w - 1, y);
    }
    return look;
}

} // namespace testutil
