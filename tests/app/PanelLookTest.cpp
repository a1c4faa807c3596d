// The communication panel in the main window looks as the window's own group boxes do: the
// caption on the frame's top line, that line above the panel's first row of fields.

#include "GroupBoxLook.h"
#include "WindowTestUtil.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(PanelLook, CaptionOnTheFrameLineLikeTheWindowsGroupBoxes)
{
    apptest::WindowFixture f;
    TForm_Main &w = f.create();
    auto *firstRowField = w.MB1->findChild<QLabel *>(QStringLiteral("TxLamp"));
    ASSERT_NE(firstRowField, nullptr);
    const int firstRow = firstRowField->geometry().top();
    const testutil::GroupBoxLook panel = testutil::lookOf(*w.MB1, firstRow);
    ASSERT_GE(panel.lineY, 0);
    EXPECT_LT(panel.lineY, firstRow);
    ASSERT_GE(panel.captionTop, 0);
    EXPECT_LT(panel.captionTop, panel.lineY);
    EXPECT_GT(panel.captionBottom, panel.lineY);
    EXPECT_LT(panel.captionBottom, firstRow);
    EXPECT_EQ(panel.lineInsideCaption, 0);
    EXPECT_TRUE(panel.sidesDrawn);

    // The window's own group boxes put their top line on the same row.
    const testutil::GroupBoxLook system = testutil::lookOf(*w.GroupBox_System, firstRow);
    EXPECT_EQ(system.lineY, panel.lineY);
}
