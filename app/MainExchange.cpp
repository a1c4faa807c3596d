// The exchange with the instrument as the main window runs it: the cycle driven by MB1's two
// events, packing the request from the controls, decoding the reply into the displays, the
// command acknowledgement, the firmware check and the settings editors.

#include "Main.h"

#include "CalibrationPages.h"
#include "DUTHiba.h"
#include "FirmwareCheck.h"
#include "InputCalibrationWizard.h"
#include "MB.h"
#include "MBarGraph.h"
#include "MainControls.h"
#include "OutputCalibrationWizard.h"
#include "SettingsRules.h"
#include "StatusTexts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>

#include <algorithm>
#include <cmath>

namespace {

void setTextIfChanged(QLabel *label, const QString &text)
{
    // Most fields repeat from reply to reply; an unchanged text costs no relayout.
    if (label->text() != text)
        label->setText(text);
}

// Selects an item that exists; a value outside the list leaves the control as it was.
void selectItem(TRadioGroup *group, int item)
{
    if (item >= 0 && item < group->count())
        group->setItemIndex(item);
}

void selectItem(QComboBox *box, int item)
{
    if (item >= 0 && item < box->count())
        box->setCurrentIndex(item);
}

int requestItem(const TRadioGroup *group, int fallback)
{
    if (group->ItemIndex() >= 0)
        return group->ItemIndex();
    return group->KeptIndex() >= 0 ? group->KeptIndex() : fallback;
}

} // namespace

// --- the cycle ------------------------------------------------------------------------------

void TForm_Main::MB1MBPortOpenedOrClosed(bool MBbPortOpen)
{
    if (MBbPortOpen) {
        AppliedInstrumentType = -1;
        SendExchangeRequest();
    } else {
        // Whatever is plugged in next may be another unit.
        setUnitSerial(QString());
    }
    emit portOpenedOrClosed(MBbPortOpen);
}

void TForm_Main::MB1MBMasterEndOfEvent(TMBStatus MBStatus, const QString &MBStatusString)
{
    Q_UNUSED(MBStatusString);
    if (MBStatus == stOK)
        DecodeExchangeReply();
    ShowInstrumentAreas(MBStatus == stOK || ServiceMode);
    // No answer after every try: the unit may have been unplugged and another one plugged in.
    if (MBStatus == stTimeOut && MB1->MBPortOpen()) {
        setUnitSerial(QString());
        emit linkLost();
    }
    if (MB1->MBPortOpen())
        SendExchangeRequest();
}

// --- request --------------------------------------------------------------------------------

quint8 TForm_Main::CommandBits() const
{
    quint8 bits = 0;
    if (TabSheet_InputCalibration->SpeedButton_ADCalBeiras->Down())
        bits |= vq::command::StoreInputCalibration;
    if (TabSheet_OutputCalibration->SpeedButton_WriteOutputCalibrationToDT->Down())
        bits |= vq::command::StoreOutputCalibration;
    if (SpeedButton_WriteSettings->Down())
        bits |= vq::command::WriteSettings;
    if (SpeedButton_Reset->Down())
        bits |= vq::command::Restart;
    if (SpeedButton_FRAMTorlesReset->Down())
        bits |= vq::command::ClearMemoryRestart;
    if (SpeedButton_HomersekletMinMaxTorlese->Down())
        bits |= vq::command::ClearTemperatureExtremes;
    return bits;
}

void TForm_Main::ReadSettingsFromEdits(vq::RequestBlock &request) const
{
    const settingsrules::SettingsValues v = settingsrules::readSettingsFromEdits(
        Edit_InputLow->text(), Edit_InputHigh->text(), Edit_OutputLow->text(), Edit_OutputHigh->text(),
        requestItem(RadioGroup_BemenetTipusa, settingsrules::kItemCurrent), decimalPoint());
    request.InputLow = v.inputLow;
    request.InputHigh = v.inputHigh;
    request.OutputLow = v.outputLow;
    request.OutputHigh = v.outputHigh;
    request.ReservedReal = v.reservedReal;
}

vq::RequestBlock TForm_Main::BuildRequest() const
{
    const calibration::InputCalibrationValues &in = InputCalibration->values();
    const calibration::OutputCalibrationValues &out = OutputCalibration->values();
    vq::RequestBlock q;
    q.PwmForce = quint16(std::clamp(OutputCalibration->pwmForce(), 0, 65535));
    q.Commands = CommandBits();
    q.InCalLow1 = in.low[0];
    q.InCalHigh1 = in.high[0];
    q.InCalLow2 = in.low[1];
    q.InCalHigh2 = in.high[1];
    q.OutCal4mA = out.outCal4mA;
    q.OutCal20mA = out.outCal20mA;
    q.OutCal2V = out.outCal2V;
    q.OutCal10V = out.outCal10V;
    const QDate date = today();
    q.DateYear = quint16(date.year());
    q.DateMonth = quint8(date.month());
    q.DateDay = quint8(date.day());
    q.DirectControl = PageControl1->currentWidget() == TabSheet_KimenetEllenorzes ? vq::kDirectControlOutputCheck : 0;
    // A percentage of the output range: a track bar that reached past 20 must not wrap the byte.
    q.OutputCheckPercent = quint8(std::clamp(TrackBar_OutCheck->value() * 5, 0, 100));
    q.GainForce = vq::force::gainCode(RadioGroup_GainForce->ItemIndex(), RadioGroup_GainForceCH->ItemIndex());
    q.DividerForce = vq::force::dividerCode(RadioGroup_DividerForce->ItemIndex());
    q.InCalLow3 = in.low[2];
    q.InCalHigh3 = in.high[2];
    q.InCalLow4 = in.low[3];
    q.InCalHigh4 = in.high[3];
    q.InCalLow5 = in.low[4];
    q.InCalHigh5 = in.high[4];
    q.InCalLow6 = in.low[5];
    q.InCalHigh6 = in.high[5];
    q.InCalLow7 = in.low[6];
    q.InCalHigh7 = in.high[6];
    q.InputType = quint8(requestItem(RadioGroup_BemenetTipusa, settingsrules::kItemCurrent) + vq::kSignalCurrent);
    q.OutputType = quint8(requestItem(RadioGroup_KimenetTipusa, settingsrules::kItemCurrent) + vq::kSignalCurrent);
    ReadSettingsFromEdits(q);
    // An input scale the instrument cannot measure is never written: it would hold its output
    // at an end with an output range error for as long as it kept that scale.
    if (!settingsrules::inputSpanMeasurable(q.InputLow, q.InputHigh, q.InputType == vq::kSignalVoltage))
        q.Commands &= quint8(~vq::command::WriteSettings);
    q.RangeForce = vq::force::rangeCode(RadioGroup_MereshatarForce->ItemIndex());
    q.ModbusProtocol = quint8(requestItem(RadioGroup_MODBUSProtocol, settingsrules::kFactoryModbusProtocol));
    q.ModbusParity = quint8(requestItem(RadioGroup_MODBUSParity, settingsrules::kFactoryModbusParity));
    q.ModbusBaudIndex = quint8(std::max(ComboBox_MODBUSBaudRate->currentIndex(), 0));
    q.ModbusAddress = quint8(std::max(ComboBox_MODBUSAddress->currentIndex(), 0));
    return q;
}

void TForm_Main::SendExchangeRequest()
{
    const vq::RequestBlock q = BuildRequest();
    // A write the request does not carry (the scale has no measurable span) is not left pending:
    // the button comes back up at once, and the editors keep what was typed.
    if (SpeedButton_WriteSettings->Down() && !(q.Commands & vq::command::WriteSettings))
        SpeedButton_WriteSettings->setDown(false);
    MB1->setMBMasterCommandToSlave(vq::kExchangeCommand);
    MB1->MBClearTXBuffer();
    vq::packRequest(*MB1, q);
    Label_CalibrationStep->setText(QString::number(q.DirectControl));
    MB1->MBSendAfterDelay(vq::kExchangeGapMs);
}

// --- reply ----------------------------------------------------------------------------------

void TForm_Main::DecodeExchangeReply()
{
    // A fault while one reply is shown ends that reply's decoding without a word; what was
    // applied up to that field stays and the cycle goes on.
    // A reply shorter than the block would decode with zeros in its missing tail: a firmware
    // of 0, a capture of 0 counts. It is a good frame but no reply; the last values stay.
    if (MB1->MBReceivedDataNumber() < vq::kReplySize) {
        ++ShortReplies;
        return;
    }
    try {
        MB1->setMBMBRXDataBufferIndex(1);
        const vq::ReplyBlock reply = vq::unpackReply(*MB1);
        ApplyReply(reply);
        emit ReplyDecoded(reply);
    } catch (...) {
        ++DecodeFailures;
    }
}

void TForm_Main::ApplyReply(const vq::ReplyBlock &r)
{
    // The reply is complete in the RX area: it becomes the last decoded values at once, so the
    // routines below see this reply's types and scale values, not those of the previous one.
    Reply = r;
    setTextIfChanged(Label_FormverVerzio, statustexts::firmwareLabelText(r.FirmwareYear, r.FirmwareMonth, r.FirmwareDay));
    FirmwareVersion = r.firmwareVersion();
    CheckFirmware(FirmwareVersion);

    setTextIfChanged(Label_ADErtek, statustexts::adcText(r.CurrentAdcRaw));
    MBarGraph_AD->setMBGValue(statustexts::adcFraction(r.CurrentAdcRaw));
    setTextIfChanged(Label_ADErtek2, statustexts::adcText(r.VoltageAdcRaw));
    MBarGraph_AD2->setMBGValue(statustexts::adcFraction(r.VoltageAdcRaw));
    setTextIfChanged(Label_ADErtekAtlagolt, statustexts::adcText(r.CurrentAdcAverage));
    MBarGraph_ADSzurt->setMBGValue(statustexts::adcFraction(r.CurrentAdcAverage));
    UpdateMinMax(0, r.CurrentAdcAverage);
    setTextIfChanged(Label_ADErtekAtlagolt2, statustexts::adcText(r.VoltageAdcAverage));
    MBarGraph_AD2Szurt->setMBGValue(statustexts::adcFraction(r.VoltageAdcAverage));
    UpdateMinMax(1, r.VoltageAdcAverage);

    setTextIfChanged(Label_RAM1AdatForras, statustexts::dataSourceText(r.Ram1Source));
    setTextIfChanged(Label_RAM2AdatForras, statustexts::dataSourceText(r.Ram2Source));
    HandleAcknowledge(r.Acknowledge);
    setTextIfChanged(Label_ErositesCH0, statustexts::gainText(r.GainCh0));
    setTextIfChanged(Label_ErositesCH1, statustexts::gainText(r.GainCh1));

    Label_EEPROMHiba->setVisible(r.Status & vq::status::FramError);
    Label_ADNincsKalibralva->setVisible(r.Status & vq::status::InputNotCalibrated);
    Label_KimenetNincsKalibralva->setVisible(r.Status & vq::status::OutputNotCalibrated);
    Label_ADError->setVisible(r.Status & vq::status::AdcError);
    Label_ADOverflow->setVisible(r.Status & vq::status::InputRangeError);
    Label_OutputRangeError->setVisible(r.Status & vq::status::OutputRangeError);
    TabSheet_InputCalibration->ShowCalibrated(!(r.Status & vq::status::InputNotCalibrated));
    TabSheet_OutputCalibration->ShowCalibrated(!(r.Status & vq::status::OutputNotCalibrated));

    ShowInputValue();
    ShowInputRange();
    ShowOutputValue();

    // From 10,000 hours on the English text is wider than the room left of the Restart button.
    setTextFitted(Label_Uzemorak, statustexts::workingTimeText(r.WorkingMinutes, Texts.TextHours, Texts.TextMinutes));
    setTextIfChanged(Label_KalibralasDatuma,
                     statustexts::calibrationDateText(r.CalibrationYear, r.CalibrationMonth, r.CalibrationDay));
    const QString dp = decimalPoint();
    setTextIfChanged(Label_MertHomerseklet, statustexts::temperatureText(r.Temperature, dp));
    setTextIfChanged(Label_MertHomersekletMin, statustexts::temperatureExtremeText(r.TemperatureMin, dp));
    setTextIfChanged(Label_MertHomersekletMax, statustexts::temperatureExtremeText(r.TemperatureMax, dp));
    setTextIfChanged(Label_uADSamples, QString::number(r.uADSamples));
    setTextIfChanged(Label_ErrorNumber, QString::number(r.ErrorCode));
    const double pwmFraction = statustexts::pwmFraction(r.PwmValue);
    const QString pwmText = statustexts::pwmText(r.PwmValue);
    MBarGraph_PWM2->setMBGValue(pwmFraction);
    MBarGraph_PWM->setMBGValue(pwmFraction);
    setTextIfChanged(Label_PWMErtek2, pwmText);
    setTextIfChanged(Label_PWMErtek, pwmText);
    setTextIfChanged(Label_uDivider, QString::number(r.uDivider));
    MBarGraph_SkalaSzazalek->setMBGValue(statustexts::scaleBarValue(r.ScaleFraction));
    setTextIfChanged(Label_iTypeOfInstrument, QString::number(r.uTypeOfInstrument));
    ApplyInstrumentType();

    setTextIfChanged(Label_NYAKCime, QString::number(BoardId));
    if (SpeedButton_ReadSettings->Down())
        ReadSettingsBack();
}

void TForm_Main::HandleAcknowledge(quint8 acknowledge)
{
    if (acknowledge & vq::command::StoreInputCalibration)
        TabSheet_InputCalibration->StoreAcknowledged();
    if (acknowledge & vq::command::StoreOutputCalibration)
        TabSheet_OutputCalibration->StoreAcknowledged();
    if (acknowledge & vq::command::WriteSettings) {
        SpeedButton_WriteSettings->setDown(false);
        // The settings this reply carries are the ones just written: read them back.
        SpeedButton_ReadSettings->setDown(true);
    }
    if (acknowledge & vq::command::Restart)
        SpeedButton_Reset->setDown(false);
    if (acknowledge & vq::command::ClearMemoryRestart)
        SpeedButton_FRAMTorlesReset->setDown(false);
    if (acknowledge & vq::command::ClearTemperatureExtremes)
        SpeedButton_HomersekletMinMaxTorlese->setDown(false);
}

// --- status display -------------------------------------------------------------------------

void TForm_Main::ShowInputValue()
{
    const QString text = statustexts::inputValueText(Reply.Status, Reply.InputValue, Reply.RangeIndex, decimalPoint());
    setTextIfChanged(Label_BemenoErtek, text);
    setTextIfChanged(Label_BemenoErtek2, text);
}

void TForm_Main::ShowInputRange()
{
    if (const std::optional<statustexts::RangeInfo> range = statustexts::rangeInfo(Reply.RangeIndex)) {
        setTextIfChanged(Label_Input, range->inputText);
        setTextIfChanged(Label_InputSignalPlus, range->signalPlusText);
        for (QLabel *img : {Image_78, Image_79, Image_710})
            img->setVisible(img->objectName() == range->picture);
    } else {
        // A range the table does not know: no range text, the pictures stay as they were.
        setTextIfChanged(Label_Input, QString());
        setTextIfChanged(Label_InputSignalPlus, QString());
    }

    const statustexts::OutputInfo out = statustexts::outputInfo(Reply.OutputType);
    setTextIfChanged(Label_Output, out.outputText);
    if (out.known) {
        setTextIfChanged(Label_OutputSignalPlus, out.signalPlusText);
        setTextIfChanged(Label_OutputSignalMinus, out.signalMinusText);
        Image_56->setVisible(Image_56->objectName() == out.picture);
        Image_34->setVisible(Image_34->objectName() == out.picture);
    }
}

void TForm_Main::ShowOutputValue()
{
    setTextIfChanged(Label_OutputValue,
                     statustexts::outputValueText(Reply.Status, Reply.OutputLow, Reply.OutputHigh,
                                                  Reply.OutputFraction, Reply.OutputType, decimalPoint()));
}

void TForm_Main::ApplyInstrumentType()
{
    InstrumentType = Reply.uTypeOfInstrument;
    if (InstrumentType == AppliedInstrumentType)
        return;
    GroupBox_AnalogOutputSettings->setVisible(InstrumentType == vq::kVariantAnalog);
    GroupBox_AnalogOutput->setVisible(InstrumentType == vq::kVariantAnalog);
    GroupBox_MODBUSOutputSettings->setVisible(InstrumentType == vq::kVariantModbus);
    VariantName = statustexts::variantNameFor(InstrumentType, VariantName);
    ApplyAccessMode();
    AppliedInstrumentType = InstrumentType;
}

bool TForm_Main::CheckFirmware(quint32 firmwareVersion)
{
    if (firmwarecheck::isCompatibleFirmware(firmwareVersion))
        return true;
    if (!m_dutHiba) {
        m_dutHiba = new TForm_DUTHiba(this);
        m_ownsDutHiba = false; // a child of the window, freed with it
    }
    // While the dialog is open no request is packed: the handler that decodes is waiting here.
    // The version found is shown from the reply's own fields: month or day above 99 would wrap
    // in the combined number.
    const QStringList lines =
        firmwarecheck::mismatchMemoLines(SelectedLanguage, Reply.FirmwareYear, Reply.FirmwareMonth, Reply.FirmwareDay);
    // Told before the dialog holds everything up: the program ends once it is closed.
    emit firmwareRefused(firmwareVersion, lines);
    m_dutHiba->ShowMismatch(Texts.TextIncompatible, lines);
    RequestTermination();
    return false;
}

// --- settings -------------------------------------------------------------------------------

void TForm_Main::RadioGroup_BemenetTipusaClick()
{
    const int item = RadioGroup_BemenetTipusa->ItemIndex();
    if (item != settingsrules::kItemCurrent && item != settingsrules::kItemVoltage)
        return;
    const QString unit = settingsrules::unitForTypeItem(item);
    Label_InputLowMertekegyseg->setText(unit);
    Label_InputHighMertekegyseg->setText(unit);
}

void TForm_Main::RadioGroup_KimenetTipusaClick()
{
    const int item = RadioGroup_KimenetTipusa->ItemIndex();
    if (item != settingsrules::kItemCurrent && item != settingsrules::kItemVoltage)
        return;
    const QString unit = settingsrules::unitForTypeItem(item);
    Label_OutputLowMertekegyseg->setText(unit);
    Label_OutputHighMertekegyseg->setText(unit);
}

void TForm_Main::Edit_InputLowExit(QLineEdit *edit)
{
    edit->setText(settingsrules::inputEditExitText(edit->text(), decimalPoint()));
}

void TForm_Main::Edit_OutputLowExit(QLineEdit *edit)
{
    edit->setText(settingsrules::outputEditExitText(edit->text(), decimalPoint()));
}

void TForm_Main::Button_GyariAlapSkalaClick()
{
    RadioGroup_BemenetTipusa->setItemIndex(settingsrules::kFactoryTypeItem);
    RadioGroup_KimenetTipusa->setItemIndex(settingsrules::kFactoryTypeItem);
    if (const auto texts = settingsrules::factoryEditTexts(InstrumentType, decimalPoint())) {
        Edit_InputLow->setText(texts->inputLow);
        Edit_InputHigh->setText(texts->inputHigh);
        Edit_OutputLow->setText(texts->outputLow);
        Edit_OutputHigh->setText(texts->outputHigh);
    }
    RadioGroup_MODBUSProtocol->setItemIndex(settingsrules::kFactoryModbusProtocol);
    RadioGroup_MODBUSParity->setItemIndex(settingsrules::kFactoryModbusParity);
    ComboBox_MODBUSBaudRate->setCurrentIndex(settingsrules::kFactoryModbusBaudIndex);
    ComboBox_MODBUSAddress->setCurrentIndex(settingsrules::kFactoryModbusAddress);
}

void TForm_Main::ReadSettingsBack()
{
    // A setting outside a control's list leaves that control as it was, so the requests go on
    // carrying a valid value for it.
    selectItem(RadioGroup_BemenetTipusa, int(Reply.InputType) - vq::kSignalCurrent);
    selectItem(RadioGroup_KimenetTipusa, int(Reply.OutputType) - vq::kSignalCurrent);
    const QString dp = decimalPoint();
    Edit_InputLow->setText(settingsrules::readBackInputText(Reply.InputLow, dp));
    Edit_InputHigh->setText(settingsrules::readBackInputText(Reply.InputHigh, dp));
    Edit_OutputLow->setText(settingsrules::readBackOutputText(Reply.OutputLow, dp));
    Edit_OutputHigh->setText(settingsrules::readBackOutputText(Reply.OutputHigh, dp));
    selectItem(RadioGroup_MODBUSProtocol, Reply.ModbusProtocol);
    selectItem(RadioGroup_MODBUSParity, Reply.ModbusParity);
    selectItem(ComboBox_MODBUSBaudRate, Reply.ModbusBaudIndex);
    selectItem(ComboBox_MODBUSAddress, Reply.ModbusAddress);
    SpeedButton_ReadSettings->setDown(false);
}
