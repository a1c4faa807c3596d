#include "MBarGraph.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// Nearest integer, an exact half going to the even neighbour (the FPU's default mode).
int roundEven(double x)
{
    if (!(std::fabs(x) < 1e9))
        return 0;
    return static_cast<int>(std::nearbyint(x));
}

QColor opaque(const QColor &colour)
{
    return QColor(colour.rgb());
}

// A copy of the font with every attribute marked as set, so that later font changes of the
// widget do not reach the label behind the label's back: the label takes the widget's font when
// its caption changes, and is sized for exactly that font.
QFont pinnedFont(const QFont &font)
{
    QFont pinned(font);
    pinned.setFamilies(font.families().isEmpty() ? QStringList{font.family()} : font.families());
    pinned.setFamily(font.family());
    if (font.pixelSize() > 0)
        pinned.setPixelSize(font.pixelSize());
    else
        pinned.setPointSizeF(font.pointSizeF());
    pinned.setStyleHint(font.styleHint(), font.styleStrategy());
    pinned.setWeight(font.weight());
    pinned.setStyle(font.style());
    pinned.setUnderline(font.underline());
    pinned.setOverline(font.overline());
    pinned.setStrikeOut(font.strikeOut());
    pinned.setFixedPitch(font.fixedPitch());
    pinned.setKerning(font.kerning());
    pinned.setCapitalization(font.capitalization());
    pinned.setLetterSpacing(font.letterSpacingType(), font.letterSpacing());
    pinned.setWordSpacing(font.wordSpacing());
    pinned.setStretch(font.stretch());
    pinned.setHintingPreference(font.hintingPreference());
    return pinned;
}

constexpr double kDecimalScale[5] = {1.0, 10.0, 100.0, 1000.0, 10000.0};

} // namespace

// ---------------------------------------------------------------------------------------------

TMBGShape::TMBGShape(QWidget *parent)
    : QWidget(parent)
{
    // Every pixel is painted, so nothing underneath needs drawing first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMBGShape::setBrushColor(const QColor &colour)
{
    if (colour == m_brush)
        return;
    m_brush = colour;
    update();
}

void TMBGShape::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (width() > 2 && height() > 2)
        painter.fillRect(rect().adjusted(1, 1, -1, -1), m_brush);
}

// ---------------------------------------------------------------------------------------------

TMBarGraph::TMBarGraph(QWidget *parent)
    : QFrame(parent)
    , m_minusColorAt0(Qt::white)
    , m_minusColorAt1(Qt::blue)
    , m_plusColorAt0(Qt::white)
    , m_plusColorAt1(Qt::red)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    // Creation order is the stacking order: the zero mark over the bars, the text over all.
    m_minusBar = new TMBGShape(this);
    m_minusBar->setObjectName(QStringLiteral("MinusBar"));
    m_minusBar->hide();

    m_plusBar = new TMBGShape(this);
    m_plusBar->setObjectName(QStringLiteral("PlusBar"));
    m_plusBar->hide();

    m_zeroMark = new TMBGShape(this);
    m_zeroMark->setObjectName(QStringLiteral("ZeroMark"));

    // Until the first update places them, the bars lie as zero-length bars at the start edge, so
    // a text placed beside a bar that was never drawn still lands inside the widget.
    m_minusBar->setGeometry(1, 1, 0, 15);
    m_plusBar->setGeometry(1, 1, 0, 15);
    m_zeroMark->setGeometry(1, 1, 1, 15);

    m_textLabel = new QLabel(this);
    m_textLabel->setObjectName(QStringLiteral("TextLabel"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_textLabel->setMargin(0);
    m_textLabel->setIndent(0);
    m_textLabel->setAutoFillBackground(false);
    m_textLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette labelPalette = m_textLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::black);
    m_textLabel->setPalette(labelPalette);
    m_textLabel->setText(QStringLiteral("0%"));
    const QFontMetrics fm(m_textLabel->font());
    m_textLabel->setGeometry(0, 0, fm.horizontalAdvance(m_textLabel->text()), fm.height());

    resize(105, 17);
    setMinimumSize(30, 5);
    // The first resize event (at the first show) runs the full update that places everything.
}

TMBarGraph::~TMBarGraph() = default;

// ---------------------------------------------------------------------------------------------
// Properties

void TMBarGraph::setMBGOrientation(TMBGOrientation orientation)
{
    m_orientation = orientation;
    applyConstraints();
    UpdateGraph(true);
}

void TMBarGraph::applyConstraints()
{
    if (m_orientation == orientationVertical)
        setMinimumSize(6, 30);
    else
        setMinimumSize(30, 6);
}

void TMBarGraph::setMBGValue(double value)
{
    m_value = value;
    if (value < -1.0 || std::isnan(value))
        m_barValue = -1.0;
    else if (value > 1.0)
        m_barValue = 1.0;
    else
        m_barValue = value;
    UpdateGraph(false);
}

void TMBarGraph::setMBGMinusColorAt0(const QColor &colour)
{
    m_minusColorAt0 = opaque(colour);
    UpdateGraph(true);
}

void TMBarGraph::setMBGMinusColorAt1(const QColor &colour)
{
    m_minusColorAt1 = opaque(colour);
    UpdateGraph(true);
}

void TMBarGraph::setMBGPlusColorAt0(const QColor &colour)
{
    m_plusColorAt0 = opaque(colour);
    UpdateGraph(true);
}

void TMBarGraph::setMBGPlusColorAt1(const QColor &colour)
{
    m_plusColorAt1 = opaque(colour);
    UpdateGraph(true);
}

void TMBarGraph::setMBGMode(TMBGMode mode)
{
    m_mode = mode;
    UpdateGraph(true);
}

void TMBarGraph::setMBGShowText(bool show)
{
    m_showText = show;
    m_textLabel->setVisible(show);
    UpdateGraph(true);
}

void TMBarGraph::setMBGInverseText(bool inverse)
{
    m_inverseText = inverse;
    UpdateGraph(true);
}

void TMBarGraph::setMBGTextPosition(TMBGTextPosition position)
{
    m_textPosition = position;
    UpdateGraph(true);
}

void TMBarGraph::setMBGTextLeft(int left)
{
    m_textLeft = left;
    UpdateGraph(true);
}

void TMBarGraph::setMBGTextTop(int top)
{
    m_textTop = top;
    UpdateGraph(true);
}

void TMBarGraph::setMBGDecimals(int decimals)
{
    m_decimals = std::clamp(decimals, 0, 4);
    UpdateGraph(true);
}

void TMBarGraph::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    UpdateGraph(true);
}

// ---------------------------------------------------------------------------------------------
// Colours

QColor TMBarGraph::BlendColor(const QColor &colour0, const QColor &colour1, double t)
{
    if (!(t > 0.0))
        t = 0.0;
    else if (t > 1.0)
        t = 1.0;
    const auto channel = [t](int c0, int c1) { return std::clamp(c0 + roundEven((c1 - c0) * t), 0, 255); };
    return QColor(channel(colour0.red(), colour1.red()), channel(colour0.green(), colour1.green()),
                  channel(colour0.blue(), colour1.blue()));
}

QColor TMBarGraph::InverseColor(const QColor &colour)
{
    return QColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue());
}

QColor TMBarGraph::fromTColor(quint32 tcolor)
{
    return QColor(int(tcolor & 0xFFu), int((tcolor >> 8) & 0xFFu), int((tcolor >> 16) & 0xFFu));
}

quint32 TMBarGraph::toTColor(const QColor &colour)
{
    return quint32(colour.red()) | (quint32(colour.green()) << 8) | (quint32(colour.blue()) << 16);
}

// ---------------------------------------------------------------------------------------------
// Update

void TMBarGraph::placeShape(TMBGShape *shape, int left, int top, int width, int height)
{
    const QRect r(left, top, std::max(width, 0), std::max(height, 0));
    if (shape->geometry() != r)
        shape->setGeometry(r);
}

void TMBarGraph::UpdateGraph(bool force)
{
    const int W = width();
    const int H = height();
    const double v = m_barValue;
    // A resize of a hidden widget delivers no resize event until it is shown; the size check
    // keeps a value written in between from placing bars for the old size.
    const bool repaint = force || v != m_lastPainted || m_layoutDirty || W != m_placedWidth || H != m_placedHeight;

    if (repaint) {
        if (m_mode == modeSigned) {
            m_zeroMark->show();
            if (m_orientation == orientationHorizontal) {
                const int Z = roundEven((W - 1) / 2.0);
                const int P = Z + 3;
                const int E = W - 1;
                m_startEdge = 1;
                m_zeroPos = Z;
                m_barStart = P;
                m_endEdge = E;
                if (v < 0) {
                    const int left = Z + roundEven((Z - 1) * v);
                    placeShape(m_minusBar, left, 1, Z - left, H - 2);
                    m_minusBar->setBrushColor(BlendColor(m_minusColorAt0, m_minusColorAt1, -v));
                    m_minusBar->show();
                    m_plusBar->hide();
                } else if (v > 0) {
                    placeShape(m_plusBar, P, 1, roundEven((E - P) * v), H - 2);
                    m_plusBar->setBrushColor(BlendColor(m_plusColorAt0, m_plusColorAt1, v));
                    m_plusBar->show();
                    m_minusBar->hide();
                } else {
                    m_minusBar->hide();
                    m_plusBar->hide();
                }
                placeShape(m_zeroMark, Z + 1, 1, P - Z - 2, H - 2);
            } else {
                const int Z = roundEven((H - 1) / 2.0);
                const int N = Z + 3;
                const int E = H - 1;
                m_startEdge = 1;
                m_zeroPos = Z;
                m_barStart = N;
                m_endEdge = E;
                if (v < 0) {
                    // The negative side hangs down from N.
                    placeShape(m_minusBar, 1, N, W - 2, roundEven((N - E) * v));
                    m_minusBar->setBrushColor(BlendColor(m_minusColorAt0, m_minusColorAt1, -v));
                    m_minusBar->show();
                    m_plusBar->hide();
                } else if (v > 0) {
                    placeShape(m_plusBar, 1, 1 + roundEven((1 - v) * (Z - 1)), W - 2, roundEven((Z - 1) * v));
                    m_plusBar->setBrushColor(BlendColor(m_plusColorAt0, m_plusColorAt1, v));
                    m_plusBar->show();
                    m_minusBar->hide();
                } else {
                    m_minusBar->hide();
                    m_plusBar->hide();
                }
                placeShape(m_zeroMark, 1, Z + 1, W - 2, N - Z - 2);
            }
        } else {
            m_zeroMark->hide();
            const int S = 1;
            m_startEdge = S;
            m_zeroPos = S;
            m_barStart = S;
            if (m_orientation == orientationHorizontal) {
                const int E = W - 1;
                m_endEdge = E;
                if (v < 0) {
                    m_minusBar->hide();
                    m_plusBar->hide();
                } else {
                    placeShape(m_plusBar, S, 1, roundEven((E - S) * v), H - 2);
                    m_plusBar->setBrushColor(BlendColor(m_plusColorAt0, m_plusColorAt1, v));
                    m_plusBar->show();
                    m_minusBar->hide();
                }
            } else {
                const int E = H - 1;
                m_endEdge = E;
                if (v <= 0) {
                    m_minusBar->hide();
                    m_plusBar->hide();
                } else {
                    placeShape(m_plusBar, 1, S + roundEven((1 - v) * (E - S)), W - 2, roundEven((E - S) * v));
                    m_plusBar->setBrushColor(BlendColor(m_plusColorAt0, m_plusColorAt1, v));
                    m_plusBar->show();
                    m_minusBar->hide();
                }
            }
        }
    }

    if (m_mode == modeUnsigned && m_orientation == orientationHorizontal && m_showText)
        updateText();

    m_layoutDirty = false;
    m_lastPainted = v;
    m_placedWidth = W;
    m_placedHeight = H;
}

QString TMBarGraph::formatText(double percent) const
{
    // A value that is not a number gets the "no value" form of a reading, "--.-", with as many
    // dashes after the point as there are decimals: never "nan%" or "inf%".
    if (!std::isfinite(percent))
        return QStringLiteral("--") + (m_decimals > 0 ? QStringLiteral(".") + QString(m_decimals, QLatin1Char('-')) : QString())
               + QLatin1Char('%');
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    QString text = locale.toString(percent, 'f', m_decimals);
    // A small negative value that rounds to nothing reads as plain zero, not "-0".
    if (percent < 0) {
        const QString magnitude = locale.toString(-percent, 'f', m_decimals);
        if (magnitude == locale.toString(0.0, 'f', m_decimals))
            text = magnitude;
    }
    text += QLatin1Char('%');
    return text;
}

void TMBarGraph::updateText()
{
    const double percent = m_value * 100.0;

    // The shown figure is the percentage rounded to m_decimals places. Away from a rounding tie
    // the nearest integer of percent * 10^decimals decides it (the product's own error is far
    // below the margin kept here), so an unchanged integer means an unchanged caption.
    const double scaled = percent * kDecimalScale[m_decimals];
    double key = 0.0;
    bool keyUsable = false;
    if (std::fabs(scaled) < 1e9) {
        key = std::nearbyint(scaled);
        keyUsable = std::fabs(scaled - key) < 0.5 - 1e-6;
        if (key == 0.0)
            key = 0.0; // -0 and +0 both read "0"
    }
    if (keyUsable && m_textKeyValid && key == m_textKey && m_decimals == m_textKeyDecimals)
        return;

    const QString text = formatText(percent);
    m_textKeyValid = keyUsable;
    m_textKey = key;
    m_textKeyDecimals = m_decimals;
    if (text == m_textLabel->text())
        return;

    m_textLabel->setFont(pinnedFont(font()));
    m_textLabel->setText(text);
    const QFontMetrics fm(m_textLabel->font());
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();

    const QRect bar = m_plusBar->geometry();
    const int barEnd = bar.x() + bar.width();
    int left = 0;
    switch (m_textPosition) {
    case tpInside:
        left = barEnd - 2 - w;
        break;
    case tpOutside:
        left = barEnd + 2;
        break;
    case tpAuto:
        // Between w + 4 and w + 8 pixels the text stays on its side, so a bar hovering around
        // the text's width does not make the text jump in and out.
        if (bar.width() < w + 4)
            m_textOutside = true;
        else if (bar.width() > w + 8)
            m_textOutside = false;
        left = m_textOutside ? barEnd + 2 : barEnd - 2 - w;
        break;
    case tpFix:
        left = m_textLeft;
        break;
    case tpCentre:
        left = roundEven((m_endEdge - m_startEdge) / 2.0) + bar.x() - roundEven(w / 2.0);
        break;
    }
    const int top = m_textPosition == tpFix ? m_textTop : roundEven((bar.height() - h) / 2.0) + bar.y();
    m_textLabel->setGeometry(left, top, w, h);

    const QColor textColour = m_inverseText ? InverseColor(m_plusBar->brushColor()) : QColor(Qt::black);
    if (m_textLabel->palette().color(QPalette::WindowText) != textColour) {
        QPalette palette = m_textLabel->palette();
        palette.setColor(QPalette::WindowText, textColour);
        m_textLabel->setPalette(palette);
    }
}
