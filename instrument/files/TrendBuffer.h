#pragma once

// The last minutes of input and output values for the trend, fed with every decoded reply.
// Storing a sample is cheap (the cycle pays for it at every reply); the chart asks for the
// points of a time window reduced to a few per pixel column, so that drawing an hour costs
// no more than drawing a minute.

#include <QList>
#include <QPointF>
#include <QString>

#include <deque>
#include <optional>

class TrendBuffer
{
public:
    // Samples older than keepMs before the newest are dropped.
    explicit TrendBuffer(qint64 keepMs = 60 * 60 * 1000);

    // A value that is not there (a range without a unit, no analog output) is left out of its
    // series. A unit that changes (the input or output type was changed) starts the trend
    // afresh: values of another quantity do not belong on the same axis.
    void append(qint64 ms, std::optional<double> input, const QString &inputUnit, std::optional<double> output,
                const QString &outputUnit);
    void clear();

    int size() const { return int(m_samples.size()); }
    QString inputUnit() const { return m_inputUnit; }
    QString outputUnit() const { return m_outputUnit; }
    qint64 keepMs() const { return m_keepMs; }
    std::optional<qint64> newest() const;

    enum Series { Input, Output };
    // Points (x = ms, y = value) of [from, to] in time order. With more samples than 2 x buckets
    // the window is cut into that many equal slices and each keeps its lowest and highest value
    // in the order they came, so peaks survive the reduction.
    QList<QPointF> points(Series series, qint64 from, qint64 to, int buckets) const;

private:
    struct Sample {
        qint64 ms;
        double input;
        double output;
        bool hasInput;
        bool hasOutput;
    };
    std::deque<Sample> m_samples;
    qint64 m_keepMs;
    QString m_inputUnit;
    QString m_outputUnit;
};
