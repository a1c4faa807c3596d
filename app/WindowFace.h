#pragma once

// What the main window offers its additions (the menu bar with settings files, trend and
// recorder; the calibration records): its events as signals, emitted once the window has done
// its own part, and small methods for what an addition may look at or do. An addition sees
// nothing else of the window: no control by name, no order of handlers to rely on, no pixel of a
// layout it does not own.
//
// The main window (TForm_Main) is this face. It is a widget so that the additions' menus,
// dialogs and windows have their parent.

#include "ExchangeBlock.h"
#include "Language.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QMenuBar;
namespace calibration {
class InputCalibrationWizard;
class OutputCalibrationWizard;
struct InputCalibrationValues;
struct OutputCalibrationValues;
} // namespace calibration

class WindowFace : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    // The pages of the window's page control.
    enum class Page { Settings, InputCalibration, OutputCalibration, OutputCheck, Test };

    // --- what the window is --------------------------------------------------------------------
    // The language of the window's texts. A language name the window does not know (an odd INI
    // value at start) leaves its English button down, as the form was designed: English then.
    virtual language::Language language() const = 0;
    virtual bool serviceMode() const = 0;
    // The INI file the window writes; additions keep their own sections in it.
    virtual QString iniPath() const = 0;
    virtual bool portOpen() const = 0;
    // The last decoded reply, as every display shows it.
    virtual const vq::ReplyBlock &lastReply() const = 0;
    // The variant ("VQ3580 V") and board identity the window shows for the instrument.
    virtual QString variantName() const = 0;
    virtual int boardId() const = 0;
    // The request the window would send now.
    virtual vq::RequestBlock request() const = 0;

    // --- places for an addition's widgets ---------------------------------------------------
    // A menu bar above the form: the form's controls move down by its height and the window grows
    // by as much, so every control keeps its place in the area below the menu.
    virtual void addMenuBar(QMenuBar *menuBar) = 0;
    // A band between the menu bar and the form for an addition's banner (a warning that must not
    // be missed). The widget becomes the window's child and is laid out over the window's width:
    // while it is shown, the form's controls move down by its height and the window grows by as
    // much; when it is hidden they move back. Every control keeps its place relative to the form,
    // and locking user input leaves the banner as it is.
    virtual void addBanner(QWidget *widget) = 0;
    // The two calibration pages keep the room under their log for an addition's widget:
    // BesideNext left of the Next button, UnderLog the log's whole width where Next stands (for a
    // widget shown while the wizard hides Next). The widget becomes a child of the page.
    // Heading: the room right of the calibration check mark, beside the page's heading.
    enum class CalibrationArea { BesideNext, UnderLog, Heading };
    virtual void placeOnCalibrationPage(Page page, CalibrationArea area, QWidget *widget) = 0;

    // --- pages -------------------------------------------------------------------------------
    virtual Page currentPage() const = 0;
    // Shows a page as a click on its tab does: the page's entry rule runs.
    virtual void showPage(Page page) = 0;

    // --- the calibration wizards ---------------------------------------------------------------
    // Their step machines: steps, values and the stored() signals.
    virtual const calibration::InputCalibrationWizard &inputCalibration() const = 0;
    virtual const calibration::OutputCalibrationWizard &outputCalibration() const = 0;
    // The input page offers its store command (the save step shown, its button visible).
    virtual bool inputStoreOffered() const = 0;
    // The forced PWM back to a value pwmForce() gave earlier: released (0), or the output
    // wizard's setting forced again.
    virtual void restorePwmForce(qint32 pwmForce) = 0;

    // --- the Test page's forcings ----------------------------------------------------------------
    // The four selections as item indexes: gain ("Force Off", "Au = 1", ...), channel ("CH0",
    // "CH1"), divider ("Force Off", "Minimum Division", ...), range ("Force Off", "150 mV", ...).
    struct TestForcings {
        int gain = 0;
        int channel = 0;
        int divider = 0;
        int range = 0;

        bool operator==(const TestForcings &) const = default;
    };
    virtual TestForcings testForcings() const = 0;
    // Sets all four: the range first, whose rule selects its divider, then the divider as given.
    virtual void setTestForcings(const TestForcings &forcings) = 0;
    // Forces one measuring range (0..6) with the divider it is measured with, no gain, channel
    // CH0: the instrument measures as in use, on that range.
    virtual void forceRange(int range) = 0;

    // --- the Output Check page -------------------------------------------------------------------
    // The track bar's position, 0..20 (5 % steps).
    virtual int outputCheckPosition() const = 0;
    virtual void setOutputCheckPosition(int position) = 0;
    // One of the page's points (0, 50 or 100 %), as its button sets it.
    virtual void driveOutputCheck(int percent) = 0;

    // --- the Settings page's editors and commands -----------------------------------------------
    // What to put into the editors; what is not set stays as it is. Items are those of the
    // controls (type: 0 current, 1 voltage; the MODBUS lists' indexes); an item the control does
    // not have leaves it as it is. The unit labels follow the types.
    struct SettingsEdits {
        std::optional<int> inputType, outputType;
        std::optional<QString> inputLow, inputHigh, outputLow, outputHigh;
        std::optional<int> modbusProtocol, modbusParity, modbusBaudIndex, modbusAddress;
    };
    virtual void editSettings(const SettingsEdits &edits) = 0;
    // The editors exactly as they are (unsaved text, a selection cleared by new item texts, the
    // read command), to be put back by restoreSettingsEditors.
    struct SettingsEditors {
        int inputType = -1, inputTypeKept = -1;
        int outputType = -1, outputTypeKept = -1;
        int modbusProtocol = -1, modbusProtocolKept = -1;
        int modbusParity = -1, modbusParityKept = -1;
        QString inputLow, inputHigh, outputLow, outputHigh;
        int modbusBaudIndex = -1, modbusAddress = -1;
        bool readPending = false;
    };
    virtual SettingsEditors settingsEditors() const = 0;
    virtual void restoreSettingsEditors(const SettingsEditors &editors) = 0;
    // The read and write commands (their buttons down): a pending read fills the editors from the
    // next reply; a pending write sends the editors' settings until the instrument acknowledges.
    virtual bool readSettingsPending() const = 0;
    virtual void setReadSettingsPending(bool pending) = 0;
    virtual bool writeSettingsPending() const = 0;
    virtual void setWriteSettingsPending(bool pending) = 0;

    // --- the unit at the end of the cable ---------------------------------------------------------
    // The replies carry no serial number (the board number is always 255): the technician types
    // or scans it. The window keeps it for the connected unit until the port closes or an exchange
    // goes unanswered (a replug may be another unit), and before it sends a calibration store or
    // a settings write it asks for it through the prompt an addition installs. Empty: not known.
    virtual QString unitSerial() const = 0;
    // Sets it (blanks around it trimmed) and announces a change with unitSerialChanged().
    virtual void setUnitSerial(const QString &serial) = 0;
    // Returns the serial typed, or an empty string when the technician cancels.
    using UnitSerialPrompt = std::function<QString()>;
    virtual void setUnitSerialPrompt(UnitSerialPrompt prompt) = 0;
    // Before a command that a history would record: true when the serial is known, when no prompt
    // is installed, or when the prompt gave one; false when the technician cancelled it.
    virtual bool ensureUnitSerial() = 0;
    // A line under the form for an addition's widget (its height is the widget's size hint, or its
    // minimum when that is more): the window grows by as much, and every control keeps its place.
    virtual void addStatusLine(QWidget *widget) = 0;

    // --- an unattended calibration (the bench drives what the technician's hands do) -----------
    // The Output Calibration page's PWM setting, as its buttons set it (clamped to 0..65535): the
    // forced PWM follows it (at least 1).
    virtual void setPwmSetting(qint32 setting) = 0;
    // The values every request carries, put into the wizards as found elsewhere (the wizard counts
    // such input captures as not measured by itself; the pages' logs are left as they are).
    virtual void setInputCalibrationValues(const calibration::InputCalibrationValues &values) = 0;
    virtual void setOutputCalibrationValues(const calibration::OutputCalibrationValues &values) = 0;
    // The store command of the Input Calibration page or the write command of the Output
    // Calibration page: its button down (sent until acknowledged; the wizard's stored() follows
    // the acknowledge) or up (withdrawn). Whoever presses it has judged the values already.
    virtual bool calibrationStorePending(Page page) const = 0;
    virtual void setCalibrationStorePending(Page page, bool pending) = 0;
    // Everything a user could click on the form (pages, link panel, buttons, menus) disabled, or
    // given back as it was; the additions' own windows stay usable.
    virtual void setUserInputLocked(bool locked) = 0;
    virtual bool userInputLocked() const = 0;

signals:
    // The window's texts are in this language now.
    void languageChanged(language::Language language);
    // The service access mode was found on (or off) the command line.
    void accessModeChanged(bool service);
    // Another page is shown (its entry rule has run).
    void pageChanged(WindowFace::Page page);
    // The port was opened (the first request is under way) or closed.
    void portOpenedOrClosed(bool open);
    // A good reply has been decoded and shown.
    void ReplyDecoded(const vq::ReplyBlock &reply);
    // The input calibration wizard has taken a tick of its timer: its step may have moved.
    void inputCalibrationTicked();

    // --- the unit at the end of the cable ---------------------------------------------------------
    void unitSerialChanged(const QString &serial);
    // An exchange ended without an answer after every try, the port still open.
    void linkLost();
    // The instrument's firmware is outside the versions the window knows: the refusal (these
    // lines, in the window's language) is about to be shown, and the program ends after it.
    void firmwareRefused(quint32 firmwareVersion, const QStringList &lines);
    // The window is closing (before its port closes and its INI file is written).
    void closing();
};
