#pragma once

// Internals shared by the component's source files: the panel's child controls and a few
// constants of the component. Not part of the public interface.

#include "MB.h"
#include "SpeedGraph.h"

#include <QColor>
#include <QLabel>

class QComboBox;
class QFrame;
class QListWidget;
class QPushButton;
class QToolButton;

namespace tmb {

// Version date shown in the caption and answered by the identify command.
constexpr quint16 kVersionYear = 2016;
constexpr quint8 kVersionMonth = 10;
constexpr quint8 kVersionDay = 11;

// Activity and slave-error colour of the panel.
inline QColor orange() { return QColor(249, 124, 0); }
inline QColor green() { return MBSpeedGraph::maxColor(); } // the open port's lamp
inline QColor red() { return QColor(255, 0, 0); }
QColor btnFace();

// Bits per second of each TMBBaud value, in enum order.
extern const quint32 kBaudRates[21];
// Largest number of bytes allowed to wait in the write queue; beyond it a write is a failure,
// so a line that does not drain cannot make the queue grow without bound.
constexpr qint64 kWriteQueueLimit = 64 * 1024;

} // namespace tmb

// The TX and RX lamps: a label whose background colour is painted directly. They change colour
// twice per frame, and a palette change on every flash costs far more (palette resolution,
// change events, style polish) than the one repaint it ends in.
class MBLamp : public QLabel
{
    Q_OBJECT
    Q_PROPERTY(QColor background READ background)

public:
    using QLabel::QLabel;
    QColor background() const { return colour_; }
    void setBackground(const QColor &c)
    {
        if (c == colour_)
            return;
        colour_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QColor colour_;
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
