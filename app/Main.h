#pragma once

// TForm_Main: the tool's main window. It owns the communication component MB1, keeps the
// exchange with the instrument running while MB1's port is open, shows what the instrument
// reports, edits and writes its settings, and in the service access mode offers the
// calibration, output check and test pages.
//
// The controls are public members named as in the form design (and carry the same object
// names), as a VCL form publishes its fields; the handlers are public so that tests can run
// them as the toolkit would. The window's additions see it only through its face (WindowFace).

#include "ExchangeBlock.h"
#include "IniLocation.h"
#include "MemoryClearQuestion.h"
#include "UiTexts.h"
#include "WindowFace.h"

#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTabWidget;
class QTimer;
class TMB;
class TMBarGraph;
class TRadioGroup;
class TSpeedButton;
class TForm_DUTHiba;
class StaleValues;
class TInputCalibrationPage;
class TOutputCalibrationPage;
namespace calibration {
class InputCalibrationWizard;
class OutputCalibrationWizard;
} // namespace calibration
enum TMBStatus : uint8_t;

class TForm_Main : public WindowFace
{
    Q_OBJECT

public:
    // iniPath: the INI file to read and write; empty means the program's own (beside the
    // executable, or the user's configuration folder when that folder cannot be written; see
    // inifile::windowIniLocation, the rule every program shares).
    explicit TForm_Main(const QString &iniPath = QString(), QWidget *parent = nullptr);
    explicit TForm_Main(const inifile::Location &ini, QWidget *parent = nullptr);
    ~TForm_Main() override;

    // The version-mismatch dialog the window shows (created by the program entry after the
    // window; the window creates its own when none is given).
    void setDUTHibaDialog(TForm_DUTHiba *dialog);
    TForm_DUTHiba *DUTHibaDialog() const { return m_dutHiba; }

    // --- hooks for tests ---------------------------------------------------------------------
    // Today's date as the requests carry it; an invalid date means the real local date.
    static void setTodayForTesting(const QDate &date);
    static QDate today();
    // The command line examined by CheckServiceSwitch; empty means the process's own.
    void setArgumentsForTesting(const QStringList &arguments) { m_arguments = arguments; }
    // What "tell the application to terminate" does; by default a queued QCoreApplication::quit.
    void setTerminateFunction(std::function<void()> f) { m_terminate = std::move(f); }
    bool TerminationRequested() const { return m_terminationRequested; }
    // Asks the user a yes/no question before a command that cannot be undone; true means go
    // ahead. By default a modal question box over the window with No as its default.
    using AskFunction = std::function<bool(const YesNoQuestion &question)>;
    void setAskFunction(AskFunction f) { m_ask = std::move(f); }

    // --- the face the additions see (WindowFace) -----------------------------------------------
    language::Language language() const override;
    bool serviceMode() const override { return ServiceMode; }
    QString iniPath() const override { return m_ini.writePath; }
    bool portOpen() const override;
    const vq::ReplyBlock &lastReply() const override { return Reply; }
    QString variantName() const override { return VariantName; }
    int boardId() const override { return BoardId; }
    vq::RequestBlock request() const override { return BuildRequest(); }
    void addMenuBar(QMenuBar *menuBar) override;
    void addBanner(QWidget *widget) override;
    void placeOnCalibrationPage(Page page, CalibrationArea area, QWidget *widget) override;
    Page currentPage() const override;
    void showPage(Page page) override;
    const calibration::InputCalibrationWizard &inputCalibration() const override { return *InputCalibration; }
    const calibration::OutputCalibrationWizard &outputCalibration() const override { return *OutputCalibration; }
    bool inputStoreOffered() const override;
    void restorePwmForce(qint32 pwmForce) override;
    TestForcings testForcings() const override;
    void setTestForcings(const TestForcings &forcings) override;
    void forceRange(int range) override;
    int outputCheckPosition() const override;
    void setOutputCheckPosition(int position) override;
    void driveOutputCheck(int percent) override;
    void editSettings(const SettingsEdits &edits) override;
    SettingsEditors settingsEditors() const override;
    void restoreSettingsEditors(const SettingsEditors &editors) override;
    bool readSettingsPending() const override;
    void setReadSettingsPending(bool pending) override;
    bool writeSettingsPending() const override;
    void setWriteSettingsPending(bool pending) override;
    QString unitSerial() const override { return m_unitSerial; }
    void setUnitSerial(const QString &serial) override;
    void setUnitSerialPrompt(UnitSerialPrompt prompt) override { m_unitSerialPrompt = std::move(prompt); }
    bool ensureUnitSerial() override;
    void addStatusLine(QWidget *widget) override;
    void setPwmSetting(qint32 setting) override;
    void setInputCalibrationValues(const calibration::InputCalibrationValues &values) override;
    void setOutputCalibrationValues(const calibration::OutputCalibrationValues &values) override;
    bool calibrationStorePending(Page page) const override;
    void setCalibrationStorePending(Page page, bool pending) override;
    void setUserInputLocked(bool locked) override;
    bool userInputLocked() const override { return m_userInputLocked; }

    // --- life cycle --------------------------------------------------------------------------
    void FormCreate();
    void FormActivate();
    void FormClose();
    void ReadIniFile();
    void WriteIniFile();
    void ShowWindowCaption();

    // --- language and access mode ------------------------------------------------------------
    void SpeedButton_AngolClick(TSpeedButton *button);
    void ApplyLanguage(const QString &name);
    void CheckServiceSwitch();
    void ApplyAccessMode();

    // --- exchange cycle ----------------------------------------------------------------------
    void MB1MBPortOpenedOrClosed(bool MBbPortOpen);
    void MB1MBMasterEndOfEvent(TMBStatus MBStatus, const QString &MBStatusString);
    void SendExchangeRequest();
    // The request as SendExchangeRequest packs it at this moment (without side effects).
    vq::RequestBlock BuildRequest() const;
    void ReadSettingsFromEdits(vq::RequestBlock &request) const;
    quint8 CommandBits() const;
    void DecodeExchangeReply();
    // Applies one reply, field by field in block order (the body of DecodeExchangeReply).
    void ApplyReply(const vq::ReplyBlock &reply);
    void HandleAcknowledge(quint8 acknowledge);

    // --- status display ----------------------------------------------------------------------
    void ShowInputValue();
    void ShowInputRange();
    void ShowOutputValue();
    void ApplyInstrumentType();
    bool CheckFirmware(quint32 firmwareVersion);

    // --- settings ----------------------------------------------------------------------------
    void RadioGroup_BemenetTipusaClick();
    void RadioGroup_KimenetTipusaClick();
    void Edit_InputLowExit(QLineEdit *edit);
    void Edit_OutputLowExit(QLineEdit *edit);
    void Button_GyariAlapSkalaClick();
    void ReadSettingsBack();

    // --- service pages -----------------------------------------------------------------------
    void PageControl1Change();
    void TrackBar_OutCheckChange();
    void Button_OutCheckMinClick();
    void Button_OutCheckMeanClick();
    void Button_OutCheckMaxClick();
    void RadioGroup_MereshatarForceClick();
    // Per-channel statistics of the Test page, fed with each averaged ADC reading.
    void UpdateMinMax(int channel, qint32 value);
    void Button_MinMaxTorles0Click();
    void Button_MinMaxTorles1Click();
    // Asked before "FRAM törlése -> Reset" goes down: true only when the user says yes.
    bool ConfirmMemoryClear();

    // --- state -------------------------------------------------------------------------------
    bool ServiceMode = false;
    QString SelectedLanguage;
    UiTexts Texts;                        // the UI text table of the current language
    int InstrumentType = -1;
    int AppliedInstrumentType = -1;
    QString VariantName;
    quint8 BoardId = 255;
    // The calibration wizards' state (InCalStep and the fourteen captures; PwmSetting, PwmForce
    // and the four output calibration values), kept by their step machines.
    calibration::InputCalibrationWizard *InputCalibration = nullptr;
    calibration::OutputCalibrationWizard *OutputCalibration = nullptr;
    qint32 Ch0Min = 0, Ch0Max = 0, Ch0Last = 0;
    qint32 Ch1Min = 0, Ch1Max = 0, Ch1Last = 0;
    vq::ReplyBlock Reply;                 // the last decoded reply values
    quint32 FirmwareVersion = 0;
    int DecodeFailures = 0;               // decodings ended early by an error (diagnostics)
    int ShortReplies = 0;                 // replies shorter than the block, not decoded (diagnostics)
    StaleValues *StaleDisplays = nullptr; // shows the reply displays as old while the link is lost

    // --- controls ----------------------------------------------------------------------------
    TMB *MB1 = nullptr;
    QLabel *Label_KeszulekAltipus = nullptr;
    TSpeedButton *SpeedButton_Angol = nullptr;
    TSpeedButton *SpeedButton_Magyar = nullptr;
    QTimer *Timer_InCal = nullptr;

    QGroupBox *GroupBox_System = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label_ErrorNumber = nullptr;
    QLabel *Label_EEPROMHiba = nullptr;
    QLabel *Label_ADError = nullptr;
    QLabel *Label_ADNincsKalibralva = nullptr;
    QLabel *Label_KimenetNincsKalibralva = nullptr;
    QLabel *Label_ADOverflow = nullptr;
    QLabel *Label_OutputRangeError = nullptr;
    QLabel *Label7 = nullptr;
    QLabel *Label_FormverVerzio = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label_KalibralasDatuma = nullptr;
    QGroupBox *GroupBox9 = nullptr;
    QLabel *Label_MertHomersekletMax = nullptr;
    QLabel *Label_MertHomerseklet = nullptr;
    QLabel *Label_MertHomersekletMin = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label_Uzemorak = nullptr;
    TSpeedButton *SpeedButton_Reset = nullptr;

    QGroupBox *GroupBox_ADCs = nullptr;
    QLabel *Label30 = nullptr, *Label1 = nullptr, *Label24 = nullptr;
    QLabel *Label33 = nullptr, *Label10 = nullptr, *Label40 = nullptr;
    QLabel *Label_ADErtek = nullptr, *Label_ADErtekAtlagolt = nullptr;
    QLabel *Label_ADErtek2 = nullptr, *Label_ADErtekAtlagolt2 = nullptr;
    TMBarGraph *MBarGraph_AD = nullptr, *MBarGraph_ADSzurt = nullptr;
    TMBarGraph *MBarGraph_AD2 = nullptr, *MBarGraph_AD2Szurt = nullptr;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet_Uzemmod = nullptr;
    TInputCalibrationPage *TabSheet_InputCalibration = nullptr;   // with its controls
    TOutputCalibrationPage *TabSheet_OutputCalibration = nullptr; // with its controls
    QWidget *TabSheet_KimenetEllenorzes = nullptr;
    QWidget *TabSheet_Test = nullptr;

    // Settings page, upper half: what the instrument measures and outputs.
    TMBarGraph *MBarGraph_SkalaSzazalek = nullptr;
    QGroupBox *GroupBox_AnalogInput = nullptr;
    QGroupBox *GroupBox11 = nullptr;
    QLabel *Label_InputCommon = nullptr, *Label_InputSignalPlus = nullptr;
    QGroupBox *GroupBox_Input = nullptr;
    QLabel *Label_Input = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label_BemenoErtek = nullptr;
    QLabel *Image_78 = nullptr, *Image_79 = nullptr, *Image_710 = nullptr;
    QGroupBox *GroupBox_AnalogOutput = nullptr;
    QGroupBox *GroupBox10 = nullptr;
    QLabel *Label_OutputSignalMinus = nullptr, *Label_OutputSignalPlus = nullptr;
    QGroupBox *GroupBox_Output = nullptr;
    QLabel *Label_Output = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    QLabel *Label_OutputValue = nullptr;
    QLabel *Image_34 = nullptr, *Image_56 = nullptr;

    // Settings page, lower half: the settings editors.
    QGroupBox *GroupBox_Settings = nullptr;
    QGroupBox *GroupBox_AnalogInputSettings = nullptr;
    TRadioGroup *RadioGroup_BemenetTipusa = nullptr;
    QLabel *Label4 = nullptr, *Label11 = nullptr;
    QLineEdit *Edit_InputLow = nullptr, *Edit_InputHigh = nullptr;
    QLabel *Label_InputLowMertekegyseg = nullptr, *Label_InputHighMertekegyseg = nullptr;
    QGroupBox *GroupBox_AnalogOutputSettings = nullptr;
    TRadioGroup *RadioGroup_KimenetTipusa = nullptr;
    QLabel *Label15 = nullptr, *Label32 = nullptr;
    QLineEdit *Edit_OutputLow = nullptr, *Edit_OutputHigh = nullptr;
    QLabel *Label_OutputLowMertekegyseg = nullptr, *Label_OutputHighMertekegyseg = nullptr;
    QGroupBox *GroupBox_MODBUSOutputSettings = nullptr;
    TRadioGroup *RadioGroup_MODBUSProtocol = nullptr;
    TRadioGroup *RadioGroup_MODBUSParity = nullptr;
    QLabel *Label35 = nullptr, *Label36 = nullptr;
    QComboBox *ComboBox_MODBUSBaudRate = nullptr;
    QComboBox *ComboBox_MODBUSAddress = nullptr;
    TSpeedButton *SpeedButton_ReadSettings = nullptr;
    QPushButton *Button_GyariAlapSkala = nullptr;
    TSpeedButton *SpeedButton_WriteSettings = nullptr;

    // Output Check page.
    QLabel *Label_PWMErtek = nullptr;
    TMBarGraph *MBarGraph_PWM = nullptr;
    QLabel *Label_OutputCheckPercent = nullptr;
    QSlider *TrackBar_OutCheck = nullptr;
    QPushButton *Button_OutCheckMin = nullptr, *Button_OutCheckMean = nullptr, *Button_OutCheckMax = nullptr;

    // Test page.
    TRadioGroup *RadioGroup_GainForce = nullptr;
    TRadioGroup *RadioGroup_GainForceCH = nullptr;
    TRadioGroup *RadioGroup_DividerForce = nullptr;
    TRadioGroup *RadioGroup_MereshatarForce = nullptr;
    QLabel *Label_Min0 = nullptr, *Label_Max0 = nullptr, *Label_Delta0 = nullptr;
    QLabel *Label_Min1 = nullptr, *Label_Max1 = nullptr, *Label_Delta1 = nullptr;
    TMBarGraph *MBarGraph_Delta0 = nullptr, *MBarGraph_Delta1 = nullptr;
    QPushButton *Button_MinMaxTorles0 = nullptr, *Button_MinMaxTorles1 = nullptr;
    QGroupBox *GroupBox8 = nullptr;
    QLabel *Label_CalibrationStep = nullptr;
    QLabel *Label_ErositesCH0 = nullptr, *Label_ErositesCH1 = nullptr;
    QLabel *Label_uDivider = nullptr, *Label_NYAKCime = nullptr, *Label_uADSamples = nullptr;
    QLabel *Label_RAM1AdatForras = nullptr, *Label_RAM2AdatForras = nullptr;
    QLabel *Label_iTypeOfInstrument = nullptr;
    TSpeedButton *SpeedButton_HomersekletMinMaxTorlese = nullptr;
    TSpeedButton *SpeedButton_FRAMTorlesReset = nullptr;
    QLabel *Label_BemenoErtek2 = nullptr, *Label_OutputValue2 = nullptr;
    TMBarGraph *MBarGraph_PWM2 = nullptr;
    QLabel *Label_PWMErtek2 = nullptr;

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void CreateControls();
    void CreateSystemGroup();
    void CreateAdcGroup();
    void CreateSettingsPage();
    void CreateSettingsEditors(QWidget *page);
    void CreateInputCalibrationPage();
    void CreateOutputCalibrationPage();
    void CreateOutputCheckPage();
    void CreateTestPage();
    void SetInitialState();
    void ApplyTextsToControls();
    void ShowInstrumentAreas(bool visible);
    void RequestTermination();
    QString decimalPoint() const;
    QWidget *pageWidget(Page page) const;

    // The additions' banners (addBanner) and the height they take above the form now.
    void layoutBanners();
    QList<QPointer<QWidget>> m_banners;
    int m_bannerHeight = 0;
    // The form's controls that were enabled when user input was locked (given back on unlock).
    QList<QPointer<QWidget>> m_lockedControls;
    bool m_userInputLocked = false;
    // The service mode the additions were last told of.
    bool m_announcedServiceMode = false;

    inifile::Location m_ini;
    QStringList m_arguments;
    std::function<void()> m_terminate;
    AskFunction m_ask;
    bool m_terminationRequested = false;
    bool m_pageChangeByProgram = false;
    TForm_DUTHiba *m_dutHiba = nullptr;
    bool m_ownsDutHiba = false;
    // The connected unit's serial as the technician gave it, and the addition's prompt for it.
    QString m_unitSerial;
    UnitSerialPrompt m_unitSerialPrompt;
};
