// TMBarGraph on the offscreen platform: the widget lives in a host widget like on the main
// window's form, so resizes and moves reach it synchronously.

#include "MBarGraph.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QVariant>

#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

// Readable failure messages; looked up by argument-dependent lookup, so in the Qt types' namespace.
static std::ostream &operator<<(std::ostream &os, const QRect &r)
{
    return os << "QRect(" << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

static std::ostream &operator<<(std::ostream &os, const QColor &c)
{
    return os << "rgb(" << c.red() << ',' << c.green() << ',' << c.blue() << ')';
}

static std::ostream &operator<<(std::ostream &os, const QSize &s)
{
    return os << "QSize(" << s.width() << 'x' << s.height() << ')';
}

namespace {

// Counts the events that mean something was moved or drawn again.
class ActivityCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::FontChange:
        case QEvent::PaletteChange:
            ++count;
            break;
        default:
            break;
        }
        return false;
    }
};

// Runs the event loop until a few quiet rounds in a row (or five seconds) have passed, so that
// the repaints of earlier steps are out of the way.
void settle(const ActivityCounter &counter)
{
    int quiet = 0;
    for (int round = 0; round < 250 && quiet < 5; ++round) {
        const int before = counter.count;
        testutil::spin(20);
        quiet = counter.count == before ? quiet + 1 : 0;
    }
}

class BarGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        host = std::make_unique<QWidget>();
        host->resize(400, 300);
        graph = new TMBarGraph(host.get());
        graph->move(10, 10);
    }
    void TearDown() override
    {
        host.reset();
        QLocale::setDefault(savedLocale);
    }

    // Properties are set before the first show, as the form does; the show runs the first update.
    void showHost()
    {
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    TMBGShape *minusBar() const { return graph->findChild<TMBGShape *>("MinusBar"); }
    TMBGShape *plusBar() const { return graph->findChild<TMBGShape *>("PlusBar"); }
    TMBGShape *zeroMark() const { return graph->findChild<TMBGShape *>("ZeroMark"); }
    QLabel *textLabel() const { return graph->findChild<QLabel *>("TextLabel"); }

    QColor pixel(int x, int y) const { return graph->grab().toImage().pixelColor(x, y); }

    QLocale savedLocale;
    std::unique_ptr<QWidget> host;
    QPointer<TMBarGraph> graph;
};

TEST_F(BarGraphTest, ConstructionState)
{
    EXPECT_EQ(graph->MBGOrientation(), orientationHorizontal);
    EXPECT_EQ(graph->MBGValue(), 0.5);
    EXPECT_EQ(graph->MBGMinusColorAt0(), QColor(Qt::white));
    EXPECT_EQ(graph->MBGMinusColorAt1(), QColor(Qt::blue));
    EXPECT_EQ(graph->MBGPlusColorAt0(), QColor(Qt::white));
    EXPECT_EQ(graph->MBGPlusColorAt1(), QColor(Qt::red));
    EXPECT_EQ(graph->MBGMode(), modeUnsigned);
    EXPECT_TRUE(graph->MBGShowText());
    EXPECT_FALSE(graph->MBGInverseText());
    EXPECT_EQ(graph->MBGTextPosition(), tpAuto);
    EXPECT_EQ(graph->MBGTextLeft(), 0);
    EXPECT_EQ(graph->MBGTextTop(), 0);
    EXPECT_EQ(graph->MBGDecimals(), 0);

    EXPECT_EQ(graph->size(), QSize(105, 17));
    EXPECT_EQ(graph->minimumSize(), QSize(30, 5));
    EXPECT_EQ(graph->frameStyle(), QFrame::Panel | QFrame::Sunken);
    EXPECT_EQ(graph->lineWidth(), 1);

    // Creation order is the stacking order.
    const QObjectList kids = graph->children();
    QStringList names;
    for (QObject *kid : kids)
        if (kid->isWidgetType())
            names << kid->objectName();
    EXPECT_EQ(names, (QStringList{"MinusBar", "PlusBar", "ZeroMark", "TextLabel"}));
    EXPECT_TRUE(minusBar()->isHidden());
    EXPECT_TRUE(plusBar()->isHidden());
    EXPECT_FALSE(zeroMark()->isHidden());
    EXPECT_FALSE(textLabel()->isHidden());
    EXPECT_EQ(textLabel()->text(), "0%");

    graph->setMBGOrientation(orientationVertical);
    EXPECT_EQ(graph->minimumSize(), QSize(6, 30));
    graph->setMBGOrientation(orientationHorizontal);
    EXPECT_EQ(graph->minimumSize(), QSize(30, 6));
}

TEST_F(BarGraphTest, PropertiesThroughMetaObject)
{
    EXPECT_TRUE(graph->setProperty("MBGMode", QVariant::fromValue(modeSigned)));
    EXPECT_EQ(graph->MBGMode(), modeSigned);
    EXPECT_TRUE(graph->setProperty("MBGTextPosition", QVariant::fromValue(tpCentre)));
    EXPECT_EQ(graph->property("MBGTextPosition").value<TMBGTextPosition>(), tpCentre);
    EXPECT_TRUE(graph->setProperty("MBGPlusColorAt1", QColor(Qt::green)));
    EXPECT_EQ(graph->MBGPlusColorAt1(), QColor(Qt::green));
    EXPECT_TRUE(graph->setProperty("MBGValue", -0.25));
    EXPECT_EQ(graph->property("MBGValue").toDouble(), -0.25);

    // Stored as written, limited only to 0..4.
    graph->setMBGDecimals(9);
    EXPECT_EQ(graph->MBGDecimals(), 4);
    graph->setMBGDecimals(-3);
    EXPECT_EQ(graph->MBGDecimals(), 0);
    graph->setMBGDecimals(2);
    EXPECT_EQ(graph->MBGDecimals(), 2);
}

struct GeometryCase {
    const char *name;
    TMBGMode mode;
    TMBGOrientation orientation;
    QSize size;
    double value;
    QRect minus; // null rect: hidden
    QRect plus;
    QRect zero;
};

TEST_F(BarGraphTest, BarGeometry)
{
    const QRect hidden;
    const GeometryCase cases[] = {
        // Signed horizontal, 105 wide: Z = 52, P = 55, E = 104, zero mark the column x = 53.
        {"sh +1", modeSigned, orientationHorizontal, {105, 17}, 1.0, hidden, {55, 1, 49, 15}, {53, 1, 1, 15}},
        {"sh -1", modeSigned, orientationHorizontal, {105, 17}, -1.0, {1, 1, 51, 15}, hidden, {53, 1, 1, 15}},
        {"sh +0.5 (24.5 -> 24)", modeSigned, orientationHorizontal, {105, 17}, 0.5, hidden, {55, 1, 24, 15}, {53, 1, 1, 15}},
        {"sh -0.5 (-25.5 -> -26)", modeSigned, orientationHorizontal, {105, 17}, -0.5, {26, 1, 26, 15}, hidden, {53, 1, 1, 15}},
        {"sh 0", modeSigned, orientationHorizontal, {105, 17}, 0.0, hidden, hidden, {53, 1, 1, 15}},
        {"sh above range", modeSigned, orientationHorizontal, {105, 17}, 7.0, hidden, {55, 1, 49, 15}, {53, 1, 1, 15}},
        {"sh NaN", modeSigned, orientationHorizontal, {105, 17}, std::numeric_limits<double>::quiet_NaN(),
         {1, 1, 51, 15}, hidden, {53, 1, 1, 15}},
        // 249 / 2 = 124.5 goes to the even 124.
        {"sh 250 wide", modeSigned, orientationHorizontal, {250, 17}, 1.0, hidden, {127, 1, 122, 15}, {125, 1, 1, 15}},
        {"sh 252 wide", modeSigned, orientationHorizontal, {252, 20}, -1.0, {1, 1, 125, 18}, hidden, {127, 1, 1, 18}},
        // Unsigned horizontal: S = 1, E = W - 1.
        {"uh 0.5 (51.5 -> 52)", modeUnsigned, orientationHorizontal, {105, 17}, 0.5, hidden, {1, 1, 52, 15}, hidden},
        {"uh 0", modeUnsigned, orientationHorizontal, {105, 17}, 0.0, hidden, {1, 1, 0, 15}, hidden},
        {"uh -0.2", modeUnsigned, orientationHorizontal, {105, 17}, -0.2, hidden, hidden, hidden},
        {"uh 3", modeUnsigned, orientationHorizontal, {105, 17}, 3.0, hidden, {1, 1, 103, 15}, hidden},
        // Signed vertical, 105 high: Z = 52, N = 55, E = 104.
        {"sv -1", modeSigned, orientationVertical, {17, 105}, -1.0, {1, 55, 15, 49}, hidden, {1, 53, 15, 1}},
        {"sv +1", modeSigned, orientationVertical, {17, 105}, 1.0, hidden, {1, 1, 15, 51}, {1, 53, 15, 1}},
        {"sv +0.5", modeSigned, orientationVertical, {17, 105}, 0.5, hidden, {1, 27, 15, 26}, {1, 53, 15, 1}},
        {"sv -0.5", modeSigned, orientationVertical, {17, 105}, -0.5, {1, 55, 15, 24}, hidden, {1, 53, 15, 1}},
        {"sv 0", modeSigned, orientationVertical, {17, 105}, 0.0, hidden, hidden, {1, 53, 15, 1}},
        // Unsigned vertical grows up from the bottom edge.
        {"uv 0.5", modeUnsigned, orientationVertical, {17, 105}, 0.5, hidden, {1, 53, 15, 52}, hidden},
        {"uv 1", modeUnsigned, orientationVertical, {20, 105}, 1.0, hidden, {1, 1, 18, 103}, hidden},
        {"uv 0", modeUnsigned, orientationVertical, {17, 105}, 0.0, hidden, hidden, hidden},
        {"uv -1", modeUnsigned, orientationVertical, {17, 105}, -1.0, hidden, hidden, hidden},
    };
    showHost();
    for (const GeometryCase &c : cases) {
        SCOPED_TRACE(c.name);
        graph->setMBGMode(c.mode);
        graph->setMBGOrientation(c.orientation);
        graph->resize(c.size);
        graph->setMBGValue(c.value);
        const auto check = [](const char *what, QWidget *w, const QRect &expected) {
            SCOPED_TRACE(what);
            EXPECT_EQ(w->isHidden(), expected.isNull());
            if (!expected.isNull()) {
                EXPECT_EQ(w->geometry(), expected);
            }
        };
        check("MinusBar", minusBar(), c.minus);
        check("PlusBar", plusBar(), c.plus);
        check("ZeroMark", zeroMark(), c.zero);
        // Back to a neutral value so that the next case starts from a moved bar.
        graph->setMBGValue(0.123);
    }
}

TEST_F(BarGraphTest, ColourBlending)
{
    struct {
        QColor c0, c1;
        double t;
        QColor expected;
    } const cases[] = {
        // 255 + Round(-127.5) = 255 - 128.
        {Qt::white, Qt::red, 0.5, QColor(255, 127, 127)},
        {Qt::white, Qt::blue, 0.5, QColor(127, 127, 255)},
        {QColor(0, 0, 0), QColor(3, 5, 1), 0.5, QColor(2, 2, 0)}, // 1.5 -> 2, 2.5 -> 2, 0.5 -> 0
        {Qt::white, Qt::red, -2.0, QColor(Qt::white)},
        {Qt::white, Qt::red, 9.0, QColor(Qt::red)},
        {QColor(10, 20, 30), QColor(110, 20, 0), 0.25, QColor(35, 20, 22)}, // -7.5 -> -8
    };
    for (const auto &c : cases)
        EXPECT_EQ(TMBarGraph::BlendColor(c.c0, c.c1, c.t), c.expected) << c.c0 << " -> " << c.c1 << " at " << c.t;
    EXPECT_EQ(TMBarGraph::InverseColor(QColor(255, 127, 0)), QColor(0, 128, 255));

    // Form colours: red in the low byte.
    EXPECT_EQ(TMBarGraph::fromTColor(12615935), QColor(255, 128, 192));
    EXPECT_EQ(TMBarGraph::fromTColor(0xFFFF00), QColor(0, 255, 255)); // aqua
    EXPECT_EQ(TMBarGraph::fromTColor(0xFF00000Fu), QColor(15, 0, 0)); // system colour codes not resolved
    EXPECT_EQ(TMBarGraph::toTColor(QColor(255, 128, 192)), 12615935u);

    // On screen: the bar's inside shows the blend, its outline is black.
    showHost();
    graph->setMBGValue(0.5);
    EXPECT_EQ(plusBar()->brushColor(), QColor(255, 127, 127));
    EXPECT_EQ(pixel(10, 8), QColor(255, 127, 127));
    EXPECT_EQ(pixel(1, 8), QColor(Qt::black));
    EXPECT_EQ(pixel(10, 1), QColor(Qt::black));

    // A colour write repaints the bar at once.
    graph->setMBGPlusColorAt1(Qt::blue);
    EXPECT_EQ(plusBar()->brushColor(), QColor(127, 127, 255));
    EXPECT_EQ(pixel(10, 8), QColor(127, 127, 255));

    graph->setMBGMode(modeSigned);
    graph->setMBGValue(-1.0);
    graph->setMBGMinusColorAt1(QColor(0, 255, 0));
    EXPECT_EQ(pixel(20, 8), QColor(0, 255, 0));
    EXPECT_EQ(pixel(53, 8), QColor(Qt::black)); // zero mark
}

TEST_F(BarGraphTest, PercentText)
{
    struct {
        int decimals;
        double value;
        const char *text;
    } const cases[] = {
        {0, -0.2, "-20%"},    {0, 3.0, "300%"},     {0, 1.5, "150%"},       {0, 0.004, "0%"},
        {0, -0.004, "0%"},    {0, 0.3333, "33%"},   {1, 0.123456, "12.3%"}, {2, 0.123456, "12.35%"},
        {3, -0.5, "-50.000%"}, {4, 0.5, "50.0000%"}, {9, 1.0, "100.0000%"}, {1, -0.0001, "0.0%"},
        {0, 12345.67, "1234567%"}, // no digit grouping
    };
    showHost();
    for (const auto &c : cases) {
        graph->setMBGDecimals(c.decimals);
        graph->setMBGValue(c.value);
        EXPECT_EQ(textLabel()->text(), c.text) << c.value << " at " << c.decimals << " decimals";
    }

    // Not a number: no bar, and a text that says so instead of a stale figure, in the same
    // "no value" form as every other reading ("--.-"), never "nan%" or "inf%".
    graph->setMBGValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(plusBar()->isHidden());
    EXPECT_EQ(textLabel()->text(), "--%"); // at 0 decimals
    for (const auto &[decimals, value, text] : {std::tuple{1, std::numeric_limits<double>::quiet_NaN(), "--.-%"},
                                               std::tuple{0, std::numeric_limits<double>::infinity(), "--%"},
                                               std::tuple{2, -std::numeric_limits<double>::infinity(), "--.--%"}}) {
        graph->setMBGDecimals(decimals);
        graph->setMBGValue(value);
        EXPECT_EQ(textLabel()->text(), text) << value << " at " << decimals << " decimals";
    }

    // A decimals write takes effect at once, also where the figure itself does not move.
    graph->setMBGDecimals(0);
    graph->setMBGValue(0.0);
    EXPECT_EQ(textLabel()->text(), "0%");
    graph->setMBGDecimals(2);
    EXPECT_EQ(textLabel()->text(), "0.00%");

    // The locale's decimal separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    graph->setMBGDecimals(1);
    graph->setMBGValue(0.5);
    EXPECT_EQ(textLabel()->text(), "50,0%");
}

// Writes that leave the rounded percentage alone skip the formatter; walking through rounding
// ties and tiny steps must still always show what the locale makes of the current value.
TEST_F(BarGraphTest, TextFollowsEveryValue)
{
    const auto expected = [](double value, int decimals) {
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        QString text = locale.toString(value * 100.0, 'f', decimals);
        // A negative value that rounds to zero reads as plain zero.
        if (text.startsWith('-') && text.mid(1) == locale.toString(0.0, 'f', decimals))
            text = text.mid(1);
        return text + '%';
    };
    // Percentages with an exact binary half in the last shown place (12.5, 6.25, 3.125, 1.5625,
    // 0.78125 %) and ones a hair either side of a decimal half, each approached from both sides.
    QList<double> centres{0.125, 0.0625, 0.03125, 0.015625, 0.0078125, -0.125, -0.0078125};
    for (int decimals = 0; decimals <= 4; ++decimals)
        centres << 0.3745 / std::pow(10.0, decimals) << -0.0049 / std::pow(10.0, decimals);
    showHost();
    for (int decimals = 0; decimals <= 4; ++decimals) {
        graph->setMBGDecimals(decimals);
        for (const double centre : centres) {
            for (const double delta : {-1e-7, -1e-12, 0.0, 1e-12, 1e-7, 0.0, -1e-12}) {
                const double value = centre + delta;
                graph->setMBGValue(value);
                ASSERT_EQ(textLabel()->text(), expected(value, decimals)) << value << " at " << decimals;
            }
        }
    }
}

TEST_F(BarGraphTest, TextPlacement)
{
    struct {
        TMBGTextPosition position;
        double value;
    } const cases[] = {{tpInside, 0.8}, {tpOutside, 0.3}, {tpFix, 0.6}, {tpCentre, 0.35}, {tpCentre, 0.9},
                       {tpAuto, 0.95}, {tpAuto, 0.1}};
    graph->resize(200, 21);
    graph->setMBGTextLeft(7);
    graph->setMBGTextTop(3);
    showHost();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " value " << c.value);
        graph->setMBGTextPosition(c.position);
        graph->setMBGValue(c.value);
        const QRect bar = plusBar()->geometry();
        const QRect text = textLabel()->geometry();
        const QFontMetrics fm(textLabel()->font());
        const int w = fm.horizontalAdvance(textLabel()->text());
        ASSERT_EQ(text.size(), QSize(w, fm.height()));
        const int barEnd = bar.x() + bar.width();
        int left = 0;
        switch (c.position) {
        case tpInside: left = barEnd - 2 - w; break;
        case tpOutside: left = barEnd + 2; break;
        case tpFix: left = 7; break;
        case tpCentre: left = int(std::nearbyint(198 / 2.0)) + 1 - int(std::nearbyint(w / 2.0)); break;
        case tpAuto: left = c.value > 0.5 ? barEnd - 2 - w : barEnd + 2; break;
        }
        EXPECT_EQ(text.x(), left);
        EXPECT_EQ(text.y(), c.position == tpFix ? 3 : int(std::nearbyint((19 - fm.height()) / 2.0)) + 1);
    }
}

TEST_F(BarGraphTest, AutoPositionHysteresis)
{
    // Two decimals: every step of 0.01 % changes the text, while the bar grows by a pixel only
    // every few steps, so the bar walks through the band w + 4 .. w + 8 one pixel at a time.
    graph->setMBGDecimals(2);
    showHost();
    bool outsideInBand = false;
    bool insideInBand = false;
    bool outside = true;
    const auto step = [&](int i) {
        graph->setMBGValue(i / 10000.0);
        const int barWidth = plusBar()->width();
        const QRect text = textLabel()->geometry();
        const int barEnd = plusBar()->x() + barWidth;
        const bool nowOutside = text.x() == barEnd + 2;
        ASSERT_TRUE(nowOutside || text.x() == barEnd - 2 - text.width()) << i;
        if (barWidth < text.width() + 4)
            ASSERT_TRUE(nowOutside) << i;
        else if (barWidth > text.width() + 8)
            ASSERT_FALSE(nowOutside) << i;
        else {
            ASSERT_EQ(nowOutside, outside) << i << ": the text changed sides inside the band";
            (nowOutside ? outsideInBand : insideInBand) = true;
        }
        outside = nowOutside;
    };
    for (int i = 0; i <= 6000; ++i)
        step(i);
    EXPECT_FALSE(outside);
    for (int i = 6000; i >= 0; --i)
        step(i);
    EXPECT_TRUE(outside);
    EXPECT_TRUE(outsideInBand);
    EXPECT_TRUE(insideInBand);
}

TEST_F(BarGraphTest, ResizeMovesBarsButNotText)
{
    graph->setMBGTextPosition(tpOutside);
    showHost();
    graph->setMBGValue(0.4);
    const QRect textBefore = textLabel()->geometry();
    ASSERT_EQ(plusBar()->geometry(), QRect(1, 1, 41, 15));

    graph->resize(205, 25);
    EXPECT_EQ(plusBar()->geometry(), QRect(1, 1, 81, 23));
    EXPECT_EQ(textLabel()->geometry(), textBefore);

    // Same text: still in place.
    graph->setMBGValue(0.4001);
    EXPECT_EQ(textLabel()->geometry(), textBefore);
    // New text: placed beside the bar of the new size.
    graph->setMBGValue(0.41);
    EXPECT_EQ(textLabel()->x(), plusBar()->x() + plusBar()->width() + 2);
}

TEST_F(BarGraphTest, ResizeWhileHiddenTakesEffectAtNextValue)
{
    showHost();
    graph->setMBGValue(0.5);
    graph->hide();
    graph->resize(205, 17);
    graph->setMBGValue(0.5);
    EXPECT_EQ(plusBar()->width(), 102);
    graph->show();
    EXPECT_EQ(plusBar()->width(), 102);
}

TEST_F(BarGraphTest, UnchangedValueChangesNothing)
{
    graph->setMBGMode(modeSigned);
    showHost();
    graph->setMBGValue(0.3);
    ActivityCounter counter;
    graph->installEventFilter(&counter);
    for (QObject *kid : graph->children())
        kid->installEventFilter(&counter);
    settle(counter);
    counter.count = 0;

    graph->setMBGValue(0.3);
    testutil::spin(100);
    EXPECT_EQ(counter.count, 0);

    // The same in unsigned mode, where the text is looked at on every write.
    graph->setMBGMode(modeUnsigned);
    graph->setMBGValue(0.3);
    settle(counter);
    counter.count = 0;
    graph->setMBGValue(0.3);
    graph->setMBGValue(0.3);
    testutil::spin(100);
    EXPECT_EQ(counter.count, 0);

    // Whereas a recoloured bar is drawn again.
    graph->setMBGPlusColorAt1(Qt::green);
    EXPECT_TRUE(testutil::waitUntil([&] { return counter.count > 0; }, 5000));
}

TEST_F(BarGraphTest, TextLabelInModesWithoutText)
{
    struct {
        TMBGMode mode;
        TMBGOrientation orientation;
    } const cases[] = {{modeSigned, orientationHorizontal}, {modeSigned, orientationVertical},
                       {modeUnsigned, orientationVertical}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " orientation " << c.orientation);
        host = std::make_unique<QWidget>();
        graph = new TMBarGraph(host.get());
        // Any update in the default unsigned horizontal state on the way would write the text.
        if (c.mode == modeSigned)
            graph->setMBGMode(c.mode);
        else
            graph->setMBGOrientation(c.orientation);
        graph->setMBGOrientation(c.orientation);
        graph->setMBGMode(c.mode);
        showHost();
        graph->setMBGValue(0.77);
        EXPECT_EQ(textLabel()->text(), "0%");
        EXPECT_TRUE(textLabel()->isVisible());
        graph->setMBGShowText(false);
        EXPECT_FALSE(textLabel()->isVisible());
        graph->setMBGShowText(true);
        EXPECT_TRUE(textLabel()->isVisible());
        EXPECT_EQ(textLabel()->text(), "0%");
    }

    // Hidden text is not kept up to date, and catches up once shown again.
    graph->setMBGMode(modeUnsigned);
    graph->setMBGOrientation(orientationHorizontal);
    graph->setMBGShowText(false);
    graph->setMBGValue(0.25);
    EXPECT_EQ(textLabel()->text(), "77%");
    graph->setMBGShowText(true);
    EXPECT_EQ(textLabel()->text(), "25%");
}

TEST_F(BarGraphTest, TextColourAndFont)
{
    graph->setMBGInverseText(true);
    graph->setMBGTextPosition(tpInside);
    showHost();
    graph->setMBGValue(0.8);
    // White -> red at 0.8: (255, 51, 51); inverted (0, 204, 204).
    EXPECT_EQ(textLabel()->palette().color(QPalette::WindowText), QColor(0, 204, 204));
    graph->setMBGInverseText(false);
    EXPECT_EQ(textLabel()->palette().color(QPalette::WindowText), QColor(0, 204, 204)); // same text: untouched
    graph->setMBGValue(0.81);
    EXPECT_EQ(textLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));

    // The widget's font reaches the text with the next new text, sized for it.
    const QFont before = textLabel()->font();
    QFont big = graph->font();
    big.setPixelSize(30);
    graph->setFont(big);
    EXPECT_EQ(textLabel()->font(), before);
    graph->setMBGValue(0.82);
    EXPECT_EQ(textLabel()->font().pixelSize(), 30);
    EXPECT_EQ(textLabel()->height(), QFontMetrics(textLabel()->font()).height());
}

} // namespace
