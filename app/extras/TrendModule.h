#pragma once

// The trend window lives in a module of its own, loaded the first time View > Trend is opened:
// it draws with Qt Charts, which brings the OpenGL libraries along, and a program that started
// without them starts faster. The module knows nothing of the window or of our libraries: it
// draws from a Source and takes its texts as they are handed to it.

#include <QList>
#include <QPointF>
#include <QString>
#include <QtPlugin>

class QWidget;

namespace trend {

struct Texts {
    QString title;          // window title, " - VQ3580" is added
    QString input, output;  // axis titles, the unit is added in brackets
    QString time;
    QString span;           // "Last:"
    QString minutes;        // "%1 min"
    QString clear;
    QString uncalibrated;   // added to a series name while its values are uncalibrated
};

// What the trend draws.
class Source
{
public:
    enum Series { Input, Output };
    virtual ~Source() = default;
    // Points (x = ms since the epoch, y = value) of [from, to], reduced to about 2 x buckets.
    virtual QList<QPointF> points(Series series, qint64 from, qint64 to, int buckets) const = 0;
    // The series' unit; empty when it has no values (no analog output).
    virtual QString unit(Series series) const = 0;
    virtual void clear() = 0;
};

// The trend window as its host drives it.
class View
{
public:
    virtual ~View() = default;
    virtual QWidget *widget() = 0;
    virtual void applyTexts(const Texts &texts) = 0;
    // Whether the newest values are calibrated; the series names say so when they are not.
    virtual void setCalibrated(bool input, bool output) = 0;
};

// The module's entry.
class Module
{
public:
    virtual ~Module() = default;
    // A new trend window, a window of its own that closes with parent; source outlives it.
    virtual View *createView(Source *source, QWidget *parent) = 0;
};

} // namespace trend

#define VQ3580_TREND_MODULE_IID "vq3580.trend.Module/1"
Q_DECLARE_INTERFACE(trend::Module, VQ3580_TREND_MODULE_IID)
