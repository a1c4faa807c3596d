/*
 * Plots the input and output series of a trend::Source over a shared time axis, each against a
 * value axis of its own. The window stores no history: refresh() asks the source for the chosen
 * span up to the present, once a second while the window is visible and at once when the span
 * changes or the data is cleared. Titles follow a separate path, updateAxisTitles(), which
 * rebuilds them only when the unit differs from the one last shown. The source is used from the
 * constructor on and is not owned, so it must be valid before and outlive the window.
 */
#include "TrendWindow.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kRefreshMs = 1000;
constexpr int kDefaultSpanMinutes = 5;

// Lowest and highest value of the points, widened so that a flat line sits mid-axis.
std::pair<double, double> valueRange(const QList<QPointF> &points)
{
    // Without points the axis still needs a range of some width.
    if (points.isEmpty())
        return {0.0, 1.0};
    double lo = points.front().y();
    double hi = lo;
    for (const QPointF &p : points) {
        lo = std::min(lo, p.y());
        hi = std::max(hi, p.y());
    }
    // Values from 10 to 30 get a margin of 1 and the range 9 to 31. A flat line at 100 gets 5,
    // giving 95 to 105; a flat line at 0 falls back on 0.5, since 5% of it would leave no range at
    // all.
    const double margin = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.05, 0.5);
    return {lo - margin, hi + margin};
}

} // namespace

TrendWindow::TrendWindow(trend::Source *source, QWidget *parent)
    : QWidget(parent, Qt::Window), m_source(source)
{
    setObjectName(QStringLiteral("TrendWindow"));
    resize(760, 420);

    m_chart = new QChart;
    m_chart->setAnimationOptions(QChart::NoAnimation);
    m_chart->legend()->setAlignment(Qt::AlignTop);
    m_input = new QLineSeries;
    m_output = new QLineSeries;
    m_input->setColor(QColor(0, 90, 200));
    m_output->setColor(QColor(249, 124, 0));
    // The chart takes ownership of the series and, further down, of the axes. Both have to be in
    // the chart before attachAxis() can tie them together.
    m_chart->addSeries(m_input);
    m_chart->addSeries(m_output);

    m_timeAxis = new QDateTimeAxis;
    m_timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    m_timeAxis->setTickCount(7);
    m_inputAxis = new QValueAxis;
    m_outputAxis = new QValueAxis;
    m_inputAxis->setLinePenColor(m_input->color());
    m_inputAxis->setLabelsColor(m_input->color());
    m_outputAxis->setLinePenColor(m_output->color());
    m_outputAxis->setLabelsColor(m_output->color());
    m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    m_chart->addAxis(m_inputAxis, Qt::AlignLeft);
    m_chart->addAxis(m_outputAxis, Qt::AlignRight);
    m_input->attachAxis(m_timeAxis);
    m_input->attachAxis(m_inputAxis);
    m_output->attachAxis(m_timeAxis);
    m_output->attachAxis(m_outputAxis);

    // The view takes ownership of the chart.
    m_view = new QChartView(m_chart, this);
    m_view->setObjectName(QStringLiteral("TrendChartView"));
    m_view->setRenderHint(QPainter::Antialiasing);

    m_spanLabel = new QLabel(this);
    m_span = new QComboBox(this);
    m_span->setObjectName(QStringLiteral("TrendSpan"));
    // The entries carry their minutes as data and get their text from applyTexts(), so the
    // selection does not depend on the language.
    for (int minutes : spans())
        m_span->addItem(QString(), minutes);
    m_clear = new QPushButton(this);
    m_clear->setObjectName(QStringLiteral("TrendClear"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_spanLabel);
    bar->addWidget(m_span);
    bar->addStretch(1);
    bar->addWidget(m_clear);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(m_view, 1);

    m_timer = new QTimer(this);
    m_timer->setInterval(kRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &TrendWindow::refresh);
    // Connected only after the list is filled; adding the first entry selects it and would
    // otherwise call refresh() during construction.
    connect(m_span, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_source->clear();
        refresh();
    });

    // Moves the selection from the first entry to 5 minutes, which already runs refresh(): the
    // chart, axes, series and source all have to be ready by now.
    setSpanMinutes(kDefaultSpanMinutes);
    applyTexts({});
}

QList<int> TrendWindow::spans() { return {1, 2, 5, 10, 30, 60}; }

void TrendWindow::setSpanMinutes(int minutes)
{
    // findData() gives -1 for a span that is not in the list, such as 7, and the selection then
    // stays as it was.
    const int i = m_span->findData(minutes);
    if (i >= 0)
        m_span->setCurrentIndex(i);
}

int TrendWindow::spanMinutes() const { return m_span->currentData().toInt(); }

void TrendWindow::applyTexts(const trend::Texts &texts)
{
    m_texts = texts;
    setWindowTitle(texts.title + QStringLiteral(" - VQ3580"));
    m_spanLabel->setText(texts.span);
    // With no text for the minutes, as in the constructor's call, an entry shows the bare number.
    for (int i = 0; i < m_span->count(); ++i)
        m_span->setItemText(i, texts.minutes.isEmpty() ? QString::number(m_span->itemData(i).toInt())
                                                       : texts.minutes.arg(m_span->itemData(i).toInt()));
    m_clear->setText(texts.clear);
    m_timeAxis->setTitleText(texts.time);
    // The marker has to be something that is not a real unit. An empty string would not do: it is
    // the unit of a missing output, and that title would then not be rebuilt.
    m_shownInputUnit = m_shownOutputUnit = QStringLiteral("?"); // titles are rebuilt below
    updateAxisTitles();
}

void TrendWindow::setCalibrated(bool input, bool output)
{
    // Repeated calls with the same state cost nothing, so this can be called with every new value.
    if (input == m_inputCalibrated && output == m_outputCalibrated)
        return;
    m_inputCalibrated = input;
    m_outputCalibrated = output;
    m_shownInputUnit = m_shownOutputUnit = QStringLiteral("?");
    updateAxisTitles();
}

void TrendWindow::updateAxisTitles()
{
    auto title = [](const QString &name, const QString &unit) {
        return unit.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, unit);
    };
    auto seriesName = [this](const QString &axisTitle, bool calibrated) {
        return calibrated ? axisTitle : QStringLiteral("%1, %2").arg(axisTitle, m_texts.uncalibrated);
    };
    const QString inputUnit = m_source->unit(trend::Source::Input);
    const QString outputUnit = m_source->unit(trend::Source::Output);
    // For the name "Input" and the unit "mV" the axis reads "Input (mV)" and the series the same,
    // or "Input (mV), uncalibrated". A change of text or calibration alone is not seen here; the
    // callers reset the shown unit to force it.
    if (m_shownInputUnit != inputUnit) {
        m_shownInputUnit = inputUnit;
        m_inputAxis->setTitleText(title(m_texts.input, m_shownInputUnit));
        m_input->setName(seriesName(m_inputAxis->titleText(), m_inputCalibrated));
    }
    if (m_shownOutputUnit != outputUnit) {
        m_shownOutputUnit = outputUnit;
        m_outputAxis->setTitleText(title(m_texts.output, m_shownOutputUnit));
        m_output->setName(seriesName(m_outputAxis->titleText(), m_outputCalibrated));
    }
}

void TrendWindow::refresh()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 from = now - qint64(spanMinutes()) * 60'000;
    // A lowest and a highest point every two pixel columns: an hour costs what a minute costs,
    // and a peak still shows (the chart's cost grows with its points, mostly in working out the
    // line's outline).
    const int buckets = std::max(100, int(m_chart->plotArea().width()) / 2);
    // Both series use the same limits and bucket count, so they line up in time. A plot area 700
    // pixels wide gives 350 buckets, about 700 points per series; one narrower than 200 pixels, as
    // before the first layout, still gets 100.
    const QList<QPointF> in = m_source->points(trend::Source::Input, from, now, buckets);
    const QList<QPointF> out = m_source->points(trend::Source::Output, from, now, buckets);
    m_input->replace(in);
    m_output->replace(out);
    // A "VQ3580 M" has no analog output: no line and no axis for it.
    const bool hasOutput = !m_source->unit(trend::Source::Output).isEmpty();
    m_output->setVisible(hasOutput);
    m_outputAxis->setVisible(hasOutput);

    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(from), QDateTime::fromMSecsSinceEpoch(now));
    // The range comes from the points just fetched, so the axis closes in again once a peak has
    // left the span.
    const auto [inLo, inHi] = valueRange(in);
    m_inputAxis->setRange(inLo, inHi);
    // Widens the range to round tick values, so it has to follow setRange().
    m_inputAxis->applyNiceNumbers();
    const auto [outLo, outHi] = valueRange(out);
    m_outputAxis->setRange(outLo, outHi);
    m_outputAxis->applyNiceNumbers();
    // The unit can change while the window is open, so each refresh checks the titles.
    updateAxisTitles();
}

void TrendWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The timer first fires a full interval after start(); without this call the window would show
    // old or no data for a second.
    refresh();
    m_timer->start();
}

void TrendWindow::hideEvent(QHideEvent *e)
{
    // A hidden window does no drawing work. Nothing is lost to it, as the next showEvent() fetches
    // the whole span from the source again.
    m_timer->stop();
    QWidget::hideEvent(e);
}
