// The window's group boxes are drawn by a style of their own; they used to be drawn from a style
// sheet on the form. The same window, with that style sheet put back over it, must give the same
// places and the same pixels on every page in both languages: the group boxes themselves, and
// every other control, which the style sheet's style also drew.

#include "WindowTestUtil.h"

#include <QGroupBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

const char kOldSheet[] =
    "QGroupBox { border: 1px solid palette(mid); border-radius: 0px; margin-top: 6px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
    " left: 7px; padding: 0px 2px; }";

struct Look
{
    std::vector<QImage> pages;               // the whole window, one page shown at a time
    std::vector<QRect> places;               // every control's geometry
    std::vector<QMargins> groupBoxMargins;   // the group boxes' contents margins
    std::vector<QSize> groupBoxMinimumSizes;
};

Look lookOf(TForm_Main &w, TSpeedButton *language)
{
    Look look;
    language->click();
    QCoreApplication::processEvents();
    for (int i = 0; i < w.PageControl1->count(); ++i) {
        w.PageControl1->setCurrentIndex(i);
        QCoreApplication::processEvents();
        look.pages.push_back(w.grab().toImage());
    }
    for (QWidget *c : w.findChildren<QWidget *>())
        look.places.push_back(c->geometry());
    for (QGroupBox *g : w.findChildren<QGroupBox *>()) {
        look.groupBoxMargins.push_back(g->contentsMargins());
        look.groupBoxMinimumSizes.push_back(g->minimumSizeHint());
    }
    return look;
}

} // namespace

TEST(GroupBoxStyle, SamePlacesAndPixelsAsTheOldStyleSheet)
{
    apptest::WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_GE(w.PageControl1->count(), 5);
    ASSERT_GE(w.findChildren<QGroupBox *>().size(), 20);

    for (TSpeedButton *language : {w.SpeedButton_Angol, w.SpeedButton_Magyar}) {
        SCOPED_TRACE(language->objectName().toStdString());
        w.setStyleSheet(QString());
        QCoreApplication::processEvents();
        const Look styled = lookOf(w, language);
        w.setStyleSheet(QLatin1String(kOldSheet));
        QCoreApplication::processEvents();
        const Look sheet = lookOf(w, language);

        EXPECT_EQ(styled.places, sheet.places);
        EXPECT_EQ(styled.groupBoxMargins, sheet.groupBoxMargins);
        EXPECT_EQ(styled.groupBoxMinimumSizes, sheet.groupBoxMinimumSizes);
        ASSERT_EQ(styled.pages.size(), sheet.pages.size());
        for (size_t i = 0; i < styled.pages.size(); ++i)
            EXPECT_TRUE(styled.pages[i] == sheet.pages[i]) << "page " << i;
    }
}
