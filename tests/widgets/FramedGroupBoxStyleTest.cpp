// The framed group box style reaches the group boxes of the trees it was installed on, the
// dialogs parented to them included, and no other: a group box elsewhere in the program keeps
// the platform style's look and margins.

#include "FramedGroupBoxStyle.h"

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

constexpr QMargins kFramed(1, 7, 1, 1);

QGroupBox *boxIn(QWidget *parent)
{
    auto *box = new QGroupBox(QStringLiteral("Bemenet"), parent);
    box->setGeometry(10, 10, 120, 60);
    return box;
}

} // namespace

TEST(FramedGroupBoxStyle, ReachesTheTreeItWasInstalledOnAndNothingElse)
{
    QWidget form;
    QWidget other;
    FramedGroupBoxStyle::install(&form);
    FramedGroupBoxStyle::install(&form); // a second window or call puts no second style in
    ASSERT_NE(qobject_cast<FramedGroupBoxStyle *>(QApplication::style()), nullptr);

    QGroupBox *inForm = boxIn(&form);
    QDialog dialog(&form);
    QGroupBox *inDialog = boxIn(&dialog);
    // Made in a page that joins the form only later, as a tab's page is.
    auto *page = new QWidget;
    QGroupBox *inLatePage = boxIn(page);
    page->setParent(&form);
    QGroupBox *elsewhere = boxIn(&other);
    form.show();
    dialog.show();
    other.show();
    QCoreApplication::processEvents();

    for (QGroupBox *box : {inForm, inDialog, inLatePage}) {
        EXPECT_EQ(box->contentsMargins(), kFramed) << box->parentWidget()->metaObject()->className();
        // The frame line in the palette's mid colour, 6 px down, under the caption's clear space
        // only; square corners.
        const QImage image = box->grab().toImage();
        const QRgb mid = QGuiApplication::palette().color(QPalette::Mid).rgb();
        EXPECT_EQ(image.pixel(0, 6), mid);
        EXPECT_EQ(image.pixel(119, 59), mid);
        EXPECT_EQ(image.pixel(6, 6), mid);
        EXPECT_NE(image.pixel(7, 6), mid);
        const int captionEnd = 7 + 2 + box->fontMetrics().size(Qt::TextShowMnemonic, box->title() + QLatin1Char(' ')).width() + 2;
        EXPECT_NE(image.pixel(captionEnd - 1, 6), mid);
        EXPECT_EQ(image.pixel(captionEnd, 6), mid);
    }
    EXPECT_NE(elsewhere->contentsMargins(), kFramed);
}

TEST(FramedGroupBoxStyle, ALaidOutBoxIsAsLargeAsItsCaptionAndFrameNeed)
{
    QWidget form;
    FramedGroupBoxStyle::install(&form);
    auto *box = new QGroupBox(QStringLiteral("Kimenet"), &form);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QStringLiteral("x")));
    const QFontMetrics fm = box->fontMetrics();
    const QSize minimum = box->minimumSizeHint();
    EXPECT_GE(minimum.width(), fm.horizontalAdvance(box->title()) + fm.horizontalAdvance(QLatin1Char(' ')) + 2);
    EXPECT_GE(minimum.height(), fm.height() + 8);
    EXPECT_EQ(box->contentsMargins(), kFramed);
}
