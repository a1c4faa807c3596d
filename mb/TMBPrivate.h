#pragma once

// Internals shared by the component's source files: the panel's child controls and its
// colours. Not part of the public interface.

#include "MB.h"
#include "MBEngine.h"
#include "SpeedGraph.h"

#include <QColor>
#include <QGlyphRun>
#include <QLabel>
#include <QPixmap>
#include <QRawFont>
#include <QStaticText>

#include <array>

class QComboBox;
class QFrame;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tmb {

// Activity and slave-error colour of the panel.
inline QColor orange() { return QColor(249, 124, 0); }
inline QColor green() { return MBSpeedGraph::maxColor(); } // the open port's lamp
inline QColor red() { return QColor(255, 0, 0); }
QColor btnFace();

} // namespace tmb

// A one-line plain-text label for the fields that change with every frame (the lamps and the
// frame counters). A label lays its text out at every paint, and the shaping that involves costs
// more than all the rest of a frame's display. This one lays out plain printable ASCII (digits,
// blanks, unit letters) straight from the font's glyph table, which needs no shaping, and keeps
// other text's layout until it changes. Its size is fixed, so a new text does not ask the panel
// for a new layout either.
class MBFastLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    // Draws the text where the label would (no margin or indent, centred on the line).
    void drawText(QPainter &painter);

private:
    void layOut();

    QRawFont rawFont_;
    int ascent_ = 0;
    int lineHeight_ = 0;
    bool fontValid_ = false;
    QString laidOut_;       // the text the layout below holds
    bool layoutValid_ = false;
    bool useGlyphs_ = false;
    QGlyphRun glyphs_;      // plain ASCII: glyphs placed on the baseline
    QStaticText fallback_;  // anything else
    qreal width_ = 0;
};

// The TX and RX lamps: a label whose background colour is painted directly. They change colour
// twice per frame, and a palette change on every flash costs far more (palette resolution,
// change events, style polish) than the one repaint it ends in. Each of the two looks a lamp
// takes is drawn once and then copied.
class MBLamp : public MBFastLabel
{
    Q_OBJECT
    Q_PROPERTY(QColor background READ background)

public:
    using MBFastLabel::MBFastLabel;
    QColor background() const { return colour_; }
    // now: paint at once instead of at the next turn of the event loop; for a change that is
    // all its wake-up has to show, this spares the turn.
    void setBackground(const QColor &c, bool now = false)
    {
        if (c == colour_)
            return;
        colour_ = c;
        if (now)
            repaint();
        else
            update();
    }

protected:
    void paintEvent(QPaintEvent *e) override;
    void changeEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void dropLooks();

    struct Look {
        QColor colour;
        QString text;
        QPixmap pixmap;
    };
    QColor colour_;
    std::array<Look, 2> looks_;
    std::size_t lastLook_ = 0;
};

struct TMB::Panel {
    MBLamp *txLamp = nullptr;
    QLabel *sentId = nullptr;
    QLabel *txCount = nullptr;
    QLabel *txCounter = nullptr;
    MBLamp *rxLamp = nullptr;
    QLabel *receivedId = nullptr;
    QLabel *rxCount = nullptr;
    QLabel *rxCounter = nullptr;
    QLabel *speedField = nullptr;
    QLabel *tryDisplay = nullptr;
    QListWidget *portList = nullptr;
    QFrame *openPanel = nullptr;
    QLabel *portName = nullptr;
    QLabel *repeatText = nullptr;
    QLabel *speedGraph = nullptr;
    QFrame *statusLamp = nullptr;
    QToolButton *openButton = nullptr;
    QPushButton *refreshButton = nullptr;
    QPushButton *clearButton = nullptr;
    QLabel *statusLine = nullptr;
    QLabel *baudLabel = nullptr;
    QComboBox *baudList = nullptr;
    QLabel *historyLine = nullptr;

    MBSpeedGraph graph;
    bool tryEnabled = false;
    int shownSentId = -1; // -1: the field shows its initial text
    int shownTxCount = 0;
    int shownRxCount = 0;
    quint32 shownTxFrames = 0; // the counters read "0 F" after construction
    quint32 shownRxFrames = 0;
    const char *shownUnit = " F";
    int shownTry = -1; // the try display starts empty
    int shownTryMax = -1;
};
