#pragma once

// TMBarGraph: the sunken level bar used for every level display of the tool. A value between
// -1 and +1 (a fraction of full scale) is shown as a coloured bar, signed around a zero mark or
// unsigned from the start edge, horizontally or vertically, with an optional percentage text.

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;
class TMBGTextLabel;

enum TMBGOrientation { orientationHorizontal, orientationVertical };
enum TMBGMode { modeSigned, modeUnsigned };
enum TMBGTextPosition { tpInside, tpOutside, tpAuto, tpFix, tpCentre };

// A filled rectangle with a one-pixel black outline; the bars and the zero mark.
class TMBGShape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
public:
    explicit TMBGShape(QWidget *parent = nullptr);
    QColor brushColor() const { return m_brush; }
    void setBrushColor(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_brush = Qt::white;
};

class TMBarGraph : public QFrame
{
    Q_OBJECT
    Q_PROPERTY(TMBGOrientation MBGOrientation READ MBGOrientation WRITE setMBGOrientation)
    Q_PROPERTY(double MBGValue READ MBGValue WRITE setMBGValue)
    Q_PROPERTY(QColor MBGMinusColorAt0 READ MBGMinusColorAt0 WRITE setMBGMinusColorAt0)
    Q_PROPERTY(QColor MBGMinusColorAt1 READ MBGMinusColorAt1 WRITE setMBGMinusColorAt1)
    Q_PROPERTY(QColor MBGPlusColorAt0 READ MBGPlusColorAt0 WRITE setMBGPlusColorAt0)
    Q_PROPERTY(QColor MBGPlusColorAt1 READ MBGPlusColorAt1 WRITE setMBGPlusColorAt1)
    Q_PROPERTY(TMBGMode MBGMode READ MBGMode WRITE setMBGMode)
    Q_PROPERTY(bool MBGShowText READ MBGShowText WRITE setMBGShowText)
    Q_PROPERTY(bool MBGInverseText READ MBGInverseText WRITE setMBGInverseText)
    Q_PROPERTY(TMBGTextPosition MBGTextPosition READ MBGTextPosition WRITE setMBGTextPosition)
    Q_PROPERTY(int MBGTextLeft READ MBGTextLeft WRITE setMBGTextLeft)
    Q_PROPERTY(int MBGTextTop READ MBGTextTop WRITE setMBGTextTop)
    Q_PROPERTY(int MBGDecimals READ MBGDecimals WRITE setMBGDecimals)

public:
    explicit TMBarGraph(QWidget *parent = nullptr);
    ~TMBarGraph() override;

    TMBGOrientation MBGOrientation() const { return m_orientation; }
    void setMBGOrientation(TMBGOrientation orientation);

    double MBGValue() const { return m_value; }
    void setMBGValue(double value);

    QColor MBGMinusColorAt0() const { return m_minusColorAt0; }
    void setMBGMinusColorAt0(const QColor &colour);
    QColor MBGMinusColorAt1() const { return m_minusColorAt1; }
    void setMBGMinusColorAt1(const QColor &colour);
    QColor MBGPlusColorAt0() const { return m_plusColorAt0; }
    void setMBGPlusColorAt0(const QColor &colour);
    QColor MBGPlusColorAt1() const { return m_plusColorAt1; }
    void setMBGPlusColorAt1(const QColor &colour);

    TMBGMode MBGMode() const { return m_mode; }
    void setMBGMode(TMBGMode mode);

    bool MBGShowText() const { return m_showText; }
    void setMBGShowText(bool show);
    bool MBGInverseText() const { return m_inverseText; }
    void setMBGInverseText(bool inverse);
    TMBGTextPosition MBGTextPosition() const { return m_textPosition; }
    void setMBGTextPosition(TMBGTextPosition position);
    int MBGTextLeft() const { return m_textLeft; }
    void setMBGTextLeft(int left);
    int MBGTextTop() const { return m_textTop; }
    void setMBGTextTop(int top);

    // 0 to 4 decimals of the percentage text; more are stored as 4.
    int MBGDecimals() const { return m_decimals; }
    void setMBGDecimals(int decimals);

    // Recomputes bars and text. Without force, the bars are placed again only when the bar value
    // moved since the last call (or the layout is dirty), the text only when its wording changes.
    void UpdateGraph(bool force);

    // Channel-wise interpolation c0 -> c1, t limited to 0..1, halves rounded to even.
    static QColor BlendColor(const QColor &colour0, const QColor &colour1, double t);
    // Each of red, green and blue replaced by 255 minus itself.
    static QColor InverseColor(const QColor &colour);

    // Colour values as the form designer stores them: red in the low byte, then green, then
    // blue; the high byte (system colour codes) is ignored.
    static QColor fromTColor(quint32 tcolor);
    static quint32 toTColor(const QColor &colour);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyConstraints();
    void placeShape(TMBGShape *shape, int left, int top, int width, int height);
    void updateText();
    QString formatText(double percent) const;

    TMBGShape *m_minusBar = nullptr;
    TMBGShape *m_plusBar = nullptr;
    TMBGShape *m_zeroMark = nullptr;
    TMBGTextLabel *m_textLabel = nullptr;
    QFont m_pinnedFrom; // the widget font the text label's font was last taken from
    bool m_pinned = false;

    TMBGOrientation m_orientation = orientationHorizontal;
    double m_value = 0.5;
    QColor m_minusColorAt0;
    QColor m_minusColorAt1;
    QColor m_plusColorAt0;
    QColor m_plusColorAt1;
    TMBGMode m_mode = modeUnsigned;
    bool m_showText = true;
    bool m_inverseText = false;
    TMBGTextPosition m_textPosition = tpAuto;
    int m_textLeft = 0;
    int m_textTop = 0;
    int m_decimals = 0;

    double m_barValue = 0.5;
    double m_lastPainted = 0.0;
    bool m_layoutDirty = true;
    bool m_textOutside = true;

    // Geometry of the last update, in pixels inside the widget.
    int m_startEdge = 1;
    int m_zeroPos = 0;
    int m_barStart = 0;
    int m_endEdge = 0;
    int m_placedWidth = -1;
    int m_placedHeight = -1;

    // The caption is a function of the percentage rounded to the shown decimals, so while that
    // rounded figure (m_textKey, at m_textKeyDecimals) stays put the formatter need not run.
    bool m_textKeyValid = false;
    double m_textKey = 0.0;
    int m_textKeyDecimals = 0;
};
