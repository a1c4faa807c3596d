#pragma once

// The few control kinds of the main window that Qt has no exact counterpart for: speed buttons
// with group index semantics, radio groups with an item index, and fixed-place labels.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <vector>

class QRadioButton;
class QButtonGroup;
class QTabWidget;

// A speed button. With a group index above 0 it is a toggle: a click puts it down or, when all
// buttons of its group may be up (AllowAllUp), up again. Putting one down releases every other
// button of the same parent widget with the same group index, whether the user or the program
// does it. Buttons in different parents never affect each other. Only a user click emits
// clicked(); putting a button down by code does not.
class TSpeedButton : public QPushButton
{
    Q_OBJECT
    Q_PROPERTY(int GroupIndex READ GroupIndex WRITE setGroupIndex)
    Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE setAllowAllUp)
    Q_PROPERTY(bool Down READ Down WRITE setDown)

public:
    explicit TSpeedButton(const QString &caption, QWidget *parent, int groupIndex = 0, bool allowAllUp = false);

    int GroupIndex() const { return m_groupIndex; }
    void setGroupIndex(int index);
    bool AllowAllUp() const { return m_allowAllUp; }
    void setAllowAllUp(bool allow) { m_allowAllUp = allow; }

    bool Down() const { return isChecked(); }
    void setDown(bool down);

    // Asked when a click is about to put the button down (never when a click releases it, nor
    // when the program puts it down): false keeps it up and every other button as it was, as if
    // the click had not happened. For commands that cannot be undone.
    void setConfirmDown(std::function<bool()> confirm) { m_confirmDown = std::move(confirm); }

protected:
    void nextCheckState() override;

private:
    void userClicked();
    void releaseSiblings();

    int m_groupIndex = 0;
    bool m_allowAllUp = false;
    bool m_wasDown = false;
    std::function<bool()> m_confirmDown;
};

// A radio group: a captioned box with one radio button per item and an item index (-1 = none).
// itemClicked() follows every change of the index, by the user or by the program, as the
// window's click handlers expect; setting the index it already has emits nothing.
class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE setItemIndex)

public:
    explicit TRadioGroup(const QString &caption, const QStringList &items, QWidget *parent, int columns = 1);

    int ItemIndex() const { return m_index; }
    void setItemIndex(int index);
    // The last item that was selected; it survives a replacement of the items (an empty item
    // list in particular), so the selection can be restored when the items come back.
    int KeptIndex() const { return m_kept; }

    QStringList Items() const { return m_items; }
    // Replaces the items; the index becomes -1 (as after clearing a VCL item list).
    void setItems(const QStringList &items);
    int count() const { return int(m_items.size()); }
    QRadioButton *button(int index) const;

signals:
    void itemClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void layoutButtons();
    void buttonToggled(int index, bool checked);

    QStringList m_items;
    std::vector<QRadioButton *> m_buttons;
    int m_index = -1;
    int m_kept = -1;
    int m_columns = 1;
    bool m_updating = false;
};

// Creates a label at a fixed place. A size of 0 lets the label take its text's size.
QLabel *placeLabel(QWidget *parent, const QString &name, const QString &text, int x, int y, int w = 0, int h = 0);

// Fills each label with the colour behind it, so that a new text repaints the label alone and
// not every widget under it. Behind a label on a page of `pages` lies the pane the style draws
// for the pages (lighter than the window in some styles); elsewhere the window's own colour.
// Labels not created yet (null) are left out.
void fillLikeBackdrop(std::initializer_list<QLabel *> labels, const QTabWidget *pages);

// Sets a label's text so that it fits the label's fixed width: a text too long for it is shown
// cut off with "…" at its end, and the whole text becomes the label's tool tip (no tool tip while
// it fits). An unchanged text costs no measuring.
void setTextFitted(QLabel *label, const QString &text);

// The form is laid out in pixels: a font of the given pixel size, bold or not.
QFont fontPx(const QFont &base, int pixels, bool bold = false);

QGroupBox *groupBox(QWidget *parent, const QString &name, const QString &caption, int x, int y, int w, int h);

class TMBarGraph;
TMBarGraph *barGraph(QWidget *parent, const QString &name, int x, int y, int w, int h);
