// Draws the wiring pictures of the Settings page, the calibration check mark, the Back and Next
// pictures of the calibration pages' buttons and the program's icon (AppIcon_<size>.png, for the
// window and the desktop menu).
// The PNG files it writes are committed beside it; run it again only to change the artwork:
//   cmake --build <build> --target draw_pictures && QT_QPA_PLATFORM=offscreen <build>/app/draw_pictures app/resources

#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>

namespace {

constexpr int kWidth = 97;
constexpr int kHeight = 185;
constexpr int kTerminals = 10;
constexpr double kTop = 12.0;      // centre of terminal 1
constexpr double kPitch = 16.0;    // terminal spacing
constexpr double kBodyLeft = 4.0;
constexpr double kBodyRight = 54.0;

double terminalY(int n) { return kTop + (n - 1) * kPitch; }

void drawWire(QPainter &p, int terminal, double downX, QColor colour)
{
    const double y = terminalY(terminal);
    QPainterPath path;
    path.moveTo(kBodyRight - 3, y);
    path.lineTo(downX - 6, y);
    path.quadTo(downX, y, downX, y + 6);
    path.lineTo(downX, kHeight + 2);

    // Insulation with a darker edge and a highlight, so the wire reads as round.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour.darker(160), 7, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(colour, 5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path);
    p.setPen(QPen(colour.lighter(150), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(path.translated(-1, -1));

    // Bare copper where the wire enters the clamp.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 127, 50));
    p.drawRect(QRectF(kBodyRight - 6, y - 1.5, 7, 3));
}

// The instrument's green housing, lit from the middle.
void drawHousing(QPainter &p, const QRectF &body, double cornerRadius, double outlineWidth)
{
    QLinearGradient housing(body.topLeft(), body.topRight());
    housing.setColorAt(0, QColor(60, 140, 80));
    housing.setColorAt(0.5, QColor(95, 180, 115));
    housing.setColorAt(1, QColor(50, 120, 70));
    p.setPen(QPen(QColor(30, 80, 45), outlineWidth));
    p.setBrush(housing);
    p.drawRoundedRect(body, cornerRadius, cornerRadius);
}

// A screw head with its slot; the proportions are those of the terminal block's 5.5-unit screws.
void drawScrew(QPainter &p, QPointF c, double radius)
{
    const double k = radius / 5.5;
    QRadialGradient g(c + QPointF(-1.5, -1.5) * k, 6.5 * k);
    g.setColorAt(0, QColor(245, 245, 245));
    g.setColorAt(1, QColor(150, 150, 155));
    p.setPen(QPen(QColor(90, 90, 95), 1 * k));
    p.setBrush(g);
    p.drawEllipse(c, radius, radius);
    p.setPen(QPen(QColor(60, 60, 65), 1.6 * k, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-3.2, 3.2) * k, c + QPointF(3.2, -3.2) * k);
}

void drawTerminal(QPainter &p, int n, bool used)
{
    const double y = terminalY(n);
    const QRectF cell(kBodyLeft + 1, y - kPitch / 2 + 0.5, kBodyRight - kBodyLeft - 2, kPitch - 1);

    // Highlight of the terminals in use.
    if (used) {
        p.setPen(QPen(QColor(230, 160, 0), 1.5));
        p.setBrush(QColor(255, 236, 150));
        p.drawRoundedRect(cell.adjusted(-1, 0, 1, 0), 2, 2);
    }

    // Number plate.
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(used ? QColor(0, 0, 0) : QColor(70, 70, 70));
    p.drawText(QRectF(kBodyLeft + 1, y - 7, 16, 14), Qt::AlignCenter, QString::number(n));

    drawScrew(p, QPointF(29.5, y), 5.5);

    // Wire entry.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 40, 45));
    p.drawRoundedRect(QRectF(kBodyRight - 12, y - 3.5, 8, 7), 1.5, 1.5);
}

QImage wiringPicture(int negative, int positive)
{
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The terminal block: a green housing as on the instrument's side.
    const QRectF body(kBodyLeft, kTop - kPitch / 2 - 2, kBodyRight - kBodyLeft, kTerminals * kPitch + 4);
    drawHousing(p, body, 3, 1);
    // Number strip.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(235, 240, 235));
    p.drawRect(QRectF(kBodyLeft + 2, body.top() + 2, 15, body.height() - 4));
    // Separators between the terminals.
    p.setPen(QPen(QColor(30, 80, 45, 160), 1));
    for (int n = 1; n < kTerminals; ++n) {
        const double y = terminalY(n) + kPitch / 2;
        p.drawLine(QPointF(kBodyLeft + 17, y), QPointF(kBodyRight - 1, y));
    }

    for (int n = 1; n <= kTerminals; ++n)
        drawTerminal(p, n, n == negative || n == positive);

    // The positive (lower) wire bends down nearer the block, so the two never cross.
    drawWire(p, positive, 70, QColor(215, 30, 30));
    drawWire(p, negative, 86, QColor(30, 80, 215));
    return img;
}

QImage checkMark()
{
    QImage img(41, 41, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(7, 21);
    tick.lineTo(16, 31);
    tick.lineTo(34, 9);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 100, 0), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(40, 190, 40), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return img;
}

// A picture for a button: the caller's arrow above a word, on a transparent canvas.
template <class DrawArrow>
QImage buttonPicture(int width, int height, int wordTop, const QString &word, DrawArrow drawArrow)
{
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawArrow(p);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRectF(0, wordTop, width, height - wordTop), Qt::AlignCenter, word);
    return img;
}

// Back: a black arrow that curves over to the left, as "go back the way you came", with the
// word under it.
QImage backPicture()
{
    return buttonPicture(48, 34, 19, QStringLiteral("Back"), [](QPainter &p) {
        QPainterPath curve;
        curve.moveTo(36, 19);
        curve.cubicTo(38, 6, 26, 2, 14, 8);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::black, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(curve);
        QPainterPath head;
        head.moveTo(7, 11);
        head.lineTo(17, 2.5);
        head.lineTo(18, 14.5);
        head.closeSubpath();
        p.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::black);
        p.drawPath(head);
    });
}

// Next: a blue arrow pointing right above the word.
QImage nextPicture()
{
    return buttonPicture(60, 46, 31, QStringLiteral("Next"), [](QPainter &p) {
        QPainterPath arrow;
        arrow.moveTo(6, 11);
        arrow.lineTo(32, 11);
        arrow.lineTo(32, 3);
        arrow.lineTo(54, 16.5);
        arrow.lineTo(32, 30);
        arrow.lineTo(32, 22);
        arrow.lineTo(6, 22);
        arrow.closeSubpath();
        QLinearGradient fill(0, 3, 0, 30);
        fill.setColorAt(0, QColor(90, 150, 255));
        fill.setColorAt(1, QColor(10, 60, 200));
        p.setPen(QPen(QColor(0, 35, 130), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPath(arrow);
    });
}

// The program's icon: the converter module in the green of the wiring pictures, its screw
// terminals above and below, and on its front a signal passing an isolation barrier. Drawn on a
// 256-unit square and scaled, so the small sizes stay sharp without details of their own.
QImage appIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    // Housing.
    drawHousing(p, QRectF(40, 12, 176, 232), 22, 6);

    // Screw terminals, three above and three below.
    for (double y : {48.0, 208.0}) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 80, 45, 120));
        p.drawRoundedRect(QRectF(58, y - 24, 140, 48), 10, 10);
        for (double x : {88.0, 128.0, 168.0})
            drawScrew(p, QPointF(x, y), 15);
    }

    // Front plate with the signal: a wave in, the barrier, the same wave out.
    const QRectF plate(58, 84, 140, 88);
    p.setPen(QPen(QColor(20, 30, 40), 3));
    p.setBrush(QColor(28, 46, 70));
    p.drawRoundedRect(plate, 10, 10);
    auto wave = [&](double left, double right, QColor colour) {
        QPainterPath path;
        const double mid = plate.center().y() + 6;
        for (int i = 0; i <= 40; ++i) {
            const double x = left + (right - left) * i / 40.0;
            const double y = mid - 22 * std::sin(2 * M_PI * i / 40.0);
            if (i == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(colour, 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    };
    wave(70, 116, QColor(255, 196, 40));
    wave(140, 186, QColor(120, 230, 140));
    p.setPen(QPen(QColor(235, 240, 245), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(124, 104), QPointF(124, 160));
    p.drawLine(QPointF(132, 104), QPointF(132, 160));

    // Status lamp, lit.
    QRadialGradient lamp(QPointF(182, 96), 9);
    lamp.setColorAt(0, QColor(200, 255, 200));
    lamp.setColorAt(1, QColor(0, 170, 0));
    p.setPen(QPen(QColor(0, 70, 0), 2));
    p.setBrush(lamp);
    p.drawEllipse(QPointF(182, 96), 6.5, 6.5);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    out.mkpath(QStringLiteral("."));
    struct Picture { const char *name; int negative, positive; };
    const Picture pictures[] = {
        {"Image_78", 7, 8}, {"Image_79", 7, 9}, {"Image_710", 7, 10}, {"Image_56", 5, 6}, {"Image_34", 3, 4},
    };
    bool ok = true;
    for (const Picture &pic : pictures)
        ok &= wiringPicture(pic.negative, pic.positive).save(out.filePath(QString::fromLatin1(pic.name) + ".png"));
    ok &= checkMark().save(out.filePath(QStringLiteral("Image_CalibrationOK.png")));
    ok &= backPicture().save(out.filePath(QStringLiteral("Image_Back.png")));
    ok &= nextPicture().save(out.filePath(QStringLiteral("Image_Next.png")));
    for (int size : {48, 128, 256})
        ok &= appIcon(size).save(out.filePath(QStringLiteral("AppIcon_%1.png").arg(size)));
    QTextStream(stderr) << (ok ? "pictures written to " : "could not write to ") << out.absolutePath() << '\n';
    return ok ? 0 : 1;
}
