#pragma once

// The trend: input and output values of the last minutes against time, each on its own axis
// with its unit, drawn from the samples the decoded replies leave in the window's store. The
// chart is redrawn once a second while the window is shown and not at all while it is hidden, so
// the exchange cycle pays only for storing a sample. Built into the trend module (TrendModule.h).

#include "TrendModule.h"

#include <QWidget>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLineSeries;
class QPushButton;
class QLabel;
class QTimer;
class QValueAxis;

class TrendWindow : public QWidget, public trend::View
{
    Q_OBJECT
public:
    // parent: the main window (the trend closes with it); the source outlives this window.
    TrendWindow(trend::Source *source, QWidget *parent);

    QWidget *widget() override { return this; }
    void applyTexts(const trend::Texts &texts) override;
    // Minutes shown, one of spans().
    void setSpanMinutes(int minutes);
    int spanMinutes() const;
    static QList<int> spans();

    // Whether the newest values are calibrated; the series names say so when they are not.
    void setCalibrated(bool input, bool output) override;

    // Redraws from the buffer now (the timer does this while the window is shown).
    void refresh();

    QChart *chart() const { return m_chart; }
    QLineSeries *inputSeries() const { return m_input; }
    QLineSeries *outputSeries() const { return m_output; }
    QValueAxis *inputAxis() const { return m_inputAxis; }
    QValueAxis *outputAxis() const { return m_outputAxis; }
    QDateTimeAxis *timeAxis() const { return m_timeAxis; }

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void updateAxisTitles();

    trend::Source *m_source;
    trend::Texts m_texts;
    QChart *m_chart = nullptr;
    QChartView *m_view = nullptr;
    QLineSeries *m_input = nullptr;
    QLineSeries *m_output = nullptr;
    QValueAxis *m_inputAxis = nullptr;
    QValueAxis *m_outputAxis = nullptr;
    QDateTimeAxis *m_timeAxis = nullptr;
    QLabel *m_spanLabel = nullptr;
    QComboBox *m_span = nullptr;
    QPushButton *m_clear = nullptr;
    QTimer *m_timer = nullptr;
    QString m_shownInputUnit;
    QString m_shownOutputUnit;
    bool m_inputCalibrated = true;
    bool m_outputCalibrated = true;
};
