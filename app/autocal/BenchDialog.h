#pragma once

// The bench dialog: for the calibrator and the meter, the instrument profile (the shipped and
// user profiles of the right kind, or a profile file's path typed in), the address, and the date
// the instrument's own calibration is due; "Test connection" connects to both and shows each
// identity (maker, model, serial number, firmware) or what went wrong. Save writes the INI
// file's [Bench] section.

#include "AutoCalTexts.h"
#include "BenchProbe.h"
#include "BenchSettings.h"

#include <QDialog>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace autocal {

class BenchDialog : public QDialog
{
    Q_OBJECT
public:
    BenchDialog(const QString &iniPath, language::Language language, QWidget *parent = nullptr);

    // The settings as the dialog's fields give them now.
    BenchSettings settings() const;
    void setSettings(const BenchSettings &settings);
    void applyLanguage(language::Language language);

    // Runs "Test connection".
    void testConnection();
    BenchProbe &probe() { return m_probe; }

    // Profiles of a kind found in the profile folders, by name (the first found of a name wins).
    static QStringList profileNames(bool calibrator);

    // The fields of one instrument.
    struct Fields {
        QGroupBox *group = nullptr;
        QLabel *profileLabel = nullptr, *addressLabel = nullptr, *dueLabel = nullptr;
        QComboBox *profile = nullptr;
        QLineEdit *address = nullptr;
        QDateEdit *due = nullptr;
        QLabel *identityLabels[4] = {};
        QLabel *identity[4] = {}; // maker, model, serial number, firmware
        QLabel *status = nullptr;  // testing, connected, or the fault
    };
    const Fields &calibratorFields() const { return m_fields[0]; }
    const Fields &meterFields() const { return m_fields[1]; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *saveButton() const { return m_save; }

    void accept() override;

private:
    Fields createFields(bool calibrator);
    void showOutcome(Fields &f, const BenchProbe::Outcome &o);
    void showOutcomes();
    BenchInstrumentSettings fieldSettings(const Fields &f) const;
    void setFields(Fields &f, const BenchInstrumentSettings &s);

    QString m_iniPath;
    language::Language m_language;
    AutoCalTexts m_texts;
    Fields m_fields[2];
    QPushButton *m_test = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
    BenchProbe m_probe;
    bool m_tested = false;
};

} // namespace autocal
