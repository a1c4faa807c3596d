// The window's group boxes are drawn by a style of their own; they used to be drawn from a style
// sheet on the form. The same window, with that style sheet put back over it, must give the same
// places and the same pixels on every page in both languages: the group boxes themselves, and
// every other control, which the style sheet's style also drew.

#include "MainControls.h"
#include "OldGroupBoxSheet.h"
#include "TestUtil.h"
#include "WindowTestUtil.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

#include <vector>

#include <gtest/gtest.h>

namespace {

// The whole window, one page shown at a time.
std::vector<apptest::Look> pagesOf(TForm_Main &w)
{
    std::vector<apptest::Look> pages;
    for (int i = 0; i < w.PageControl1->count(); ++i) {
        w.PageControl1->setCurrentIndex(i);
        QCoreApplication::processEvents();
        pages.emplace_back(w);
    }
    return pages;
}

} // namespace

TEST(GroupBoxStyle, SamePlacesAndPixelsAsTheOldStyleSheet)
{
    apptest::WindowFixture f;
    TForm_Main &w = f.create({QStringLiteral("VQ3580V_D"), QStringLiteral("/KORVAX")});
    ASSERT_GE(w.PageControl1->count(), 5);
    ASSERT_GE(w.findChildren<QGroupBox *>().size(), 20);
    // The window as it settles: the communication panel's first tick done, every page laid out.
    auto *baud = w.MB1->findChild<QLabel *>(QStringLiteral("BaudLabel"));
    ASSERT_NE(baud, nullptr);
    ASSERT_TRUE(testutil::waitUntil([&] { return !baud->text().isEmpty(); }, 5000));
    (void)pagesOf(w);

    for (TSpeedButton *language : {w.SpeedButton_Angol, w.SpeedButton_Magyar}) {
        SCOPED_TRACE(language->objectName().toStdString());
        language->click();
        w.setStyleSheet(QString());
        QCoreApplication::processEvents();
        const std::vector<apptest::Look> styled = pagesOf(w);
        w.setStyleSheet(QLatin1String(apptest::kOldGroupBoxSheet));
        QCoreApplication::processEvents();
        const std::vector<apptest::Look> sheet = pagesOf(w);

        ASSERT_EQ(styled.size(), sheet.size());
        for (size_t i = 0; i < styled.size(); ++i) {
            const QStringList found = apptest::differences(styled[i], sheet[i]);
            EXPECT_TRUE(found.isEmpty()) << "page " << i << ": " << found.join(QStringLiteral("; ")).toStdString();
            if (qEnvironmentVariableIsSet("GS_DEBUG")) {
                styled[i].image.save(QStringLiteral("/tmp/gs_t_%1_%2_new.png").arg(language->objectName()).arg(i));
                sheet[i].image.save(QStringLiteral("/tmp/gs_t_%1_%2_old.png").arg(language->objectName()).arg(i));
            }
        }
    }
}
