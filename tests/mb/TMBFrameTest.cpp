// The component draws its own frame and caption, wherever it is placed: the first row of fields
// (TX lamp, sent ID, counts at y = 13) lies below the frame's top line, and the caption sits on
// that line above the row.

#include "MBTestUtil.h"

#include "GroupBoxLook.h"

#include <QVBoxLayout>
#include <QWidget>

using namespace mbtest;

TEST(TMBFrame, CaptionOnTheFrameLineAboveTheFirstRowInEveryHost)
{
    struct Host {
        const char *what;
        const char *styleSheet; // the host's, window-wide
        bool inLayout;
    };
    const Host hosts[] = {
        {"alone", nullptr, false},
        {"in a layout, as in a demonstration window", nullptr, true},
        {"under a window-wide group box style", "QGroupBox { border: 3px solid red; margin-top: 20px; }"
                                                "QGroupBox::title { subcontrol-origin: margin;"
                                                " subcontrol-position: top right; }",
         false},
    };
    for (const Host &h : hosts)
        for (TMBMode mode : {modeMaster, modeASCIIMaster, modeString}) {
            QWidget host;
            if (h.styleSheet)
                host.setStyleSheet(QString::fromLatin1(h.styleSheet));
            auto *mb = new TMB;
            mb->setMBMode(mode);
            if (h.inLayout)
                (new QVBoxLayout(&host))->addWidget(mb);
            else
                mb->setParent(&host);
            host.show();
            const int firstRow = child<QLabel>(*mb, "TxLamp")->geometry().top();
            ASSERT_EQ(firstRow, 13);
            const testutil::GroupBoxLook look = testutil::lookOf(*mb, firstRow);
            const std::string what = std::string(h.what) + ", " + mb->title().toStdString();
            ASSERT_GE(look.lineY, 0) << what;
            EXPECT_LT(look.lineY, firstRow) << what;
            ASSERT_GE(look.captionTop, 0) << what;
            EXPECT_LT(look.captionTop, look.lineY) << what;
            EXPECT_GT(look.captionBottom, look.lineY) << what;
            EXPECT_LT(look.captionBottom, firstRow) << what;
            EXPECT_LT(look.captionLeft, 20) << what;
            EXPECT_EQ(look.lineInsideCaption, 0) << what;
            EXPECT_TRUE(look.sidesDrawn) << what;
        }
}
