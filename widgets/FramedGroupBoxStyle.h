#pragma once

#include <QProxyStyle>

class QWidget;

// The form's group boxes: a one-pixel frame in the palette's mid colour with square corners,
// 6 px above the frame for the caption, and the caption sitting on the frame line 7 px from
// the left with 2 px of clear space on either side. Child places count from the box's own top
// left, so the contents start right inside the frame.
//
// This used to be a style sheet on the form. A style sheet makes Qt's style-sheet style polish
// and draw every descendant of the form, some 300 widgets, which cost a tenth of the window's
// start-up; this style draws the same pixels for the group boxes alone and passes everything
// else to the platform style untouched.
//
// The style sheet's style also measured the spin boxes differently from the platform style; the
// spin boxes of the same tree keep that size, so that the dialogs' layouts stay as they were.
//
// Only the group boxes inside a widget given to install() (its children, and the dialogs
// parented to it) are drawn this way; any other group box of the program keeps the platform
// look. Checkable group boxes are left to the platform style as well.
class FramedGroupBoxStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Makes the group boxes in root's tree framed. Puts this style in as the application style
    // (over the platform style) the first time; later calls only mark their root.
    static void install(QWidget *root);

    explicit FramedGroupBoxStyle(QStyle *base);

    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
                           const QWidget *widget = nullptr) const override;

    // The frame geometry, in the box's own coordinates.
    static constexpr int kCaptionSpace = 6; // above the frame line
    static constexpr int kFrameWidth = 1;
    static constexpr int kCaptionLeft = 7;  // from the box's left edge to the caption's clear space
    static constexpr int kCaptionPadding = 2;

private:
    static bool framed(const QStyleOption *option, const QWidget *widget);
};
