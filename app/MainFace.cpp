// The main window as its additions see it (WindowFace): what they may look at and the few things
// they may do, each done as the window's own controls do it.

#include "Main.h"

#include "CalibrationPages.h"
#include "InputCalibrationWizard.h"
#include "MB.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"

#include <algorithm>
#include <utility>

#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QSlider>
#include <QTabWidget>

namespace {

void selectItem(TRadioGroup *group, const std::optional<int> &item)
{
    if (item && *item >= 0 && *item < group->count())
        group->setItemIndex(*item);
}

void selectItem(QComboBox *box, const std::optional<int> &item)
{
    if (item && *item >= 0 && *item < box->count())
        box->setCurrentIndex(*item);
}

void setText(QLineEdit *edit, const std::optional<QString> &text)
{
    if (text)
        edit->setText(*text);
}

// A radio group back to its item, or to none with the item it remembers.
void restoreItem(TRadioGroup *group, int item, int kept)
{
    if (item >= 0) {
        group->setItemIndex(item);
        return;
    }
    if (kept >= 0)
        group->setItemIndex(kept);
    group->setItemIndex(-1);
}

} // namespace

bool TForm_Main::portOpen() const { return MB1->MBPortOpen(); }

// --- places ----------------------------------------------------------------------------------

void TForm_Main::addMenuBar(QMenuBar *menuBar)
{
    // Everything on the form moves down by the menu's height and the window grows by as much,
    // so each control keeps its place in the area under the menu.
    const int h = menuBar->sizeHint().height();
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child != menuBar && !child->isWindow())
            child->move(child->pos() + QPoint(0, h));
    }
    menuBar->setGeometry(0, 0, width(), h);
    const QPoint centre = geometry().center();
    resize(width(), height() + h);
    move(pos() + QPoint(0, centre.y() - geometry().center().y()));
}

void TForm_Main::addBanner(QWidget *widget)
{
    widget->setParent(this);
    m_banners.append(widget);
    // Shown or hidden by the addition: the form makes or gives back the room.
    widget->installEventFilter(this);
    layoutBanners();
}

void TForm_Main::layoutBanners()
{
    // The band starts under the menu bar (when there is one).
    int top = 0;
    for (QMenuBar *bar : findChildren<QMenuBar *>(QString(), Qt::FindDirectChildrenOnly))
        top = std::max(top, bar->geometry().bottom() + 1);
    int height = 0;
    for (const QPointer<QWidget> &b : m_banners) {
        if (!b || b->isHidden())
            continue;
        const int h = b->hasHeightForWidth() ? b->heightForWidth(width()) : b->sizeHint().height();
        b->setGeometry(0, top + height, width(), std::max(h, b->minimumHeight()));
        b->raise();
        height += b->height();
    }
    const int shift = height - m_bannerHeight;
    if (shift == 0)
        return;
    m_bannerHeight = height;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || qobject_cast<QMenuBar *>(child) || m_banners.contains(child))
            continue;
        child->move(child->pos() + QPoint(0, shift));
    }
    resize(width(), this->height() + shift);
}

void TForm_Main::placeOnCalibrationPage(Page page, CalibrationArea area, QWidget *widget)
{
    if (page == Page::InputCalibration)
        TabSheet_InputCalibration->placeAddition(area, widget);
    else if (page == Page::OutputCalibration)
        TabSheet_OutputCalibration->placeAddition(area, widget);
}

// --- pages -----------------------------------------------------------------------------------

QWidget *TForm_Main::pageWidget(Page page) const
{
    switch (page) {
    case Page::Settings:
        return TabSheet_Uzemmod;
    case Page::InputCalibration:
        return TabSheet_InputCalibration;
    case Page::OutputCalibration:
        return TabSheet_OutputCalibration;
    case Page::OutputCheck:
        return TabSheet_KimenetEllenorzes;
    case Page::Test:
        return TabSheet_Test;
    }
    return TabSheet_Uzemmod;
}

WindowFace::Page TForm_Main::currentPage() const
{
    const QWidget *current = PageControl1->currentWidget();
    for (Page page : {Page::InputCalibration, Page::OutputCalibration, Page::OutputCheck, Page::Test})
        if (current == pageWidget(page))
            return page;
    return Page::Settings;
}

void TForm_Main::showPage(Page page)
{
    if (QWidget *w = pageWidget(page); PageControl1->currentWidget() != w)
        PageControl1->setCurrentWidget(w);
}

// --- wizards and forcings ----------------------------------------------------------------------

bool TForm_Main::inputStoreOffered() const
{
    return TabSheet_InputCalibration->SpeedButton_ADCalBeiras->isVisibleTo(TabSheet_InputCalibration);
}

void TForm_Main::restorePwmForce(qint32 pwmForce)
{
    if (OutputCalibration->pwmForce() == pwmForce)
        return;
    if (pwmForce == 0)
        OutputCalibration->releaseForce();
    else
        OutputCalibration->forceSetting();
}

WindowFace::TestForcings TForm_Main::testForcings() const
{
    return {RadioGroup_GainForce->ItemIndex(), RadioGroup_GainForceCH->ItemIndex(), RadioGroup_DividerForce->ItemIndex(),
            RadioGroup_MereshatarForce->ItemIndex()};
}

void TForm_Main::setTestForcings(const TestForcings &f)
{
    // The range first: its click rule sets the divider, which is then set as given.
    RadioGroup_MereshatarForce->setItemIndex(f.range);
    RadioGroup_DividerForce->setItemIndex(f.divider);
    RadioGroup_GainForceCH->setItemIndex(f.channel);
    RadioGroup_GainForce->setItemIndex(f.gain);
}

void TForm_Main::forceRange(int range)
{
    RadioGroup_GainForce->setItemIndex(0);
    RadioGroup_GainForceCH->setItemIndex(0);
    // The range's own divider comes with it (the Test page's rule).
    RadioGroup_MereshatarForce->setItemIndex(range + 1);
}

int TForm_Main::outputCheckPosition() const { return TrackBar_OutCheck->value(); }

void TForm_Main::setOutputCheckPosition(int position) { TrackBar_OutCheck->setValue(position); }

void TForm_Main::driveOutputCheck(int percent)
{
    if (percent == 0)
        Button_OutCheckMinClick();
    else if (percent == 50)
        Button_OutCheckMeanClick();
    else
        Button_OutCheckMaxClick();
}

// --- settings editors --------------------------------------------------------------------------

void TForm_Main::editSettings(const SettingsEdits &e)
{
    selectItem(RadioGroup_BemenetTipusa, e.inputType);
    selectItem(RadioGroup_KimenetTipusa, e.outputType);
    setText(Edit_InputLow, e.inputLow);
    setText(Edit_InputHigh, e.inputHigh);
    setText(Edit_OutputLow, e.outputLow);
    setText(Edit_OutputHigh, e.outputHigh);
    selectItem(RadioGroup_MODBUSProtocol, e.modbusProtocol);
    selectItem(RadioGroup_MODBUSParity, e.modbusParity);
    selectItem(ComboBox_MODBUSBaudRate, e.modbusBaudIndex);
    selectItem(ComboBox_MODBUSAddress, e.modbusAddress);
}

WindowFace::SettingsEditors TForm_Main::settingsEditors() const
{
    SettingsEditors e;
    e.inputType = RadioGroup_BemenetTipusa->ItemIndex();
    e.inputTypeKept = RadioGroup_BemenetTipusa->KeptIndex();
    e.outputType = RadioGroup_KimenetTipusa->ItemIndex();
    e.outputTypeKept = RadioGroup_KimenetTipusa->KeptIndex();
    e.modbusProtocol = RadioGroup_MODBUSProtocol->ItemIndex();
    e.modbusProtocolKept = RadioGroup_MODBUSProtocol->KeptIndex();
    e.modbusParity = RadioGroup_MODBUSParity->ItemIndex();
    e.modbusParityKept = RadioGroup_MODBUSParity->KeptIndex();
    e.inputLow = Edit_InputLow->text();
    e.inputHigh = Edit_InputHigh->text();
    e.outputLow = Edit_OutputLow->text();
    e.outputHigh = Edit_OutputHigh->text();
    e.modbusBaudIndex = ComboBox_MODBUSBaudRate->currentIndex();
    e.modbusAddress = ComboBox_MODBUSAddress->currentIndex();
    e.readPending = SpeedButton_ReadSettings->Down();
    return e;
}

void TForm_Main::restoreSettingsEditors(const SettingsEditors &e)
{
    restoreItem(RadioGroup_BemenetTipusa, e.inputType, e.inputTypeKept);
    restoreItem(RadioGroup_KimenetTipusa, e.outputType, e.outputTypeKept);
    restoreItem(RadioGroup_MODBUSProtocol, e.modbusProtocol, e.modbusProtocolKept);
    restoreItem(RadioGroup_MODBUSParity, e.modbusParity, e.modbusParityKept);
    Edit_InputLow->setText(e.inputLow);
    Edit_InputHigh->setText(e.inputHigh);
    Edit_OutputLow->setText(e.outputLow);
    Edit_OutputHigh->setText(e.outputHigh);
    ComboBox_MODBUSBaudRate->setCurrentIndex(e.modbusBaudIndex);
    ComboBox_MODBUSAddress->setCurrentIndex(e.modbusAddress);
    SpeedButton_ReadSettings->setDown(e.readPending);
}

bool TForm_Main::readSettingsPending() const { return SpeedButton_ReadSettings->Down(); }

void TForm_Main::setReadSettingsPending(bool pending) { SpeedButton_ReadSettings->setDown(pending); }

bool TForm_Main::writeSettingsPending() const { return SpeedButton_WriteSettings->Down(); }

void TForm_Main::setWriteSettingsPending(bool pending)
{
    // Pressed as the button is: the unit is named first.
    if (pending && !SpeedButton_WriteSettings->Down() && !ensureUnitSerial())
        return;
    SpeedButton_WriteSettings->setDown(pending);
}

// --- the unit at the end of the cable ------------------------------------------------------------

void TForm_Main::setUnitSerial(const QString &serial)
{
    const QString trimmed = serial.trimmed();
    if (trimmed == m_unitSerial)
        return;
    m_unitSerial = trimmed;
    emit unitSerialChanged(m_unitSerial);
}

bool TForm_Main::ensureUnitSerial()
{
    if (!m_unitSerial.isEmpty() || !m_unitSerialPrompt)
        return true;
    // The prompt is modal: the exchange cycle goes on behind it, and a port closed meanwhile
    // leaves no unit to give the command to.
    const bool wasOpen = MB1->MBPortOpen();
    const QString serial = m_unitSerialPrompt().trimmed();
    if (serial.isEmpty() || (wasOpen && !MB1->MBPortOpen()))
        return false;
    setUnitSerial(serial);
    return true;
}

void TForm_Main::addStatusLine(QWidget *widget)
{
    // Under everything the form holds: the window grows by the line's height.
    const int h = widget->sizeHint().expandedTo(widget->minimumSize()).height();
    widget->setParent(this);
    widget->setGeometry(0, height(), width(), h);
    resize(width(), height() + h);
    widget->show();
}

// --- an unattended calibration -----------------------------------------------------------------

void TForm_Main::setPwmSetting(qint32 setting)
{
    OutputCalibration->setPwmSetting(setting);
    TabSheet_OutputCalibration->ApplyPwmSetting();
}

void TForm_Main::setInputCalibrationValues(const calibration::InputCalibrationValues &values)
{
    InputCalibration->setValues(values);
}

void TForm_Main::setOutputCalibrationValues(const calibration::OutputCalibrationValues &values)
{
    OutputCalibration->setValues(values);
}

bool TForm_Main::calibrationStorePending(Page page) const
{
    if (page == Page::InputCalibration)
        return TabSheet_InputCalibration->SpeedButton_ADCalBeiras->Down();
    if (page == Page::OutputCalibration)
        return TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT->Down();
    return false;
}

void TForm_Main::setCalibrationStorePending(Page page, bool pending)
{
    if (page == Page::InputCalibration)
        TabSheet_InputCalibration->SpeedButton_ADCalBeiras->setDown(pending);
    else if (page == Page::OutputCalibration)
        TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT->setDown(pending);
}

void TForm_Main::setUserInputLocked(bool locked)
{
    if (locked == m_userInputLocked)
        return;
    m_userInputLocked = locked;
    if (locked) {
        // The form's own areas and the additions' menu bar; windows of their own (dialogs) stay.
        m_lockedControls.clear();
        for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            // A banner is a warning, not a control: it stays as it is.
            if (child->isWindow() || !child->isEnabled() || m_banners.contains(child))
                continue;
            child->setEnabled(false);
            m_lockedControls.append(child);
        }
        return;
    }
    for (const QPointer<QWidget> &child : std::exchange(m_lockedControls, {}))
        if (child)
            child->setEnabled(true);
}
