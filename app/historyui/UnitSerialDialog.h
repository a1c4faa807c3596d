#pragma once

// The small prompt for the connected unit's serial number: typed, or scanned (a barcode scanner
// types like a keyboard and ends with Enter, which accepts). Blanks around it are dropped; an
// empty field, or one with a control or direction-changing character (history::serialProblem),
// accepts nothing, and the latter says why.

#include "HistoryTexts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class UnitSerialDialog : public QDialog
{
    Q_OBJECT
public:
    UnitSerialDialog(const HistoryTexts &texts, QWidget *parent);

    QLineEdit *edit() const { return m_edit; }
    QPushButton *okButton() const { return m_ok; }
    QString serial() const;

    // Asks modally; the serial, or an empty string when cancelled.
    static QString ask(const HistoryTexts &texts, QWidget *parent);

private:
    QLineEdit *m_edit = nullptr;
    QPushButton *m_ok = nullptr;
    QLabel *m_why = nullptr;
};
