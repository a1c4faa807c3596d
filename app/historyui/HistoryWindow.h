#pragma once

// The History window: the history's calibrations and settings writes (the newest version of
// each row), filtered by unit, date range, technician and verdict, sorted by a click on a
// column's header; a record's PDF opened with the desktop's viewer; the rows shown exported as
// CSV through the checked file routine. The database filters and sorts, and the table reads a
// page at a time, so a large history opens as quickly as a small one.
//
// Certificates (HistoryWindowCertificates.cpp): Approve on a certificate's draft (or a
// calibration it states) asks who approves and issues it, the PDF drawn in this process; the
// open actions of the unit shown (or of all units) below the table, each closed with a name and
// a note.

#include "HistoryClient.h"
#include "HistoryTableModel.h"
#include "HistoryTexts.h"
#include "Language.h"

#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include <functional>

class OpenActionsPanel;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableView;
class QVBoxLayout;

class HistoryWindow : public QWidget
{
    Q_OBJECT
public:
    HistoryWindow(history::HistoryClient *client, language::Language language, QWidget *parent);
    ~HistoryWindow() override;

    void setLanguage(language::Language language);
    // Reads the history again (units and technicians for the filters, the rows' count).
    void refresh();

    history::HistoryTableModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QComboBox *unitFilter() const { return m_unit; }
    QComboBox *technicianFilter() const { return m_technician; }
    QComboBox *verdictFilter() const { return m_verdict; }
    QCheckBox *sinceEnabled() const { return m_sinceOn; }
    QCheckBox *untilEnabled() const { return m_untilOn; }
    QDateEdit *sinceDate() const { return m_since; }
    QDateEdit *untilDate() const { return m_until; }
    QPushButton *openButton() const { return m_open; }
    QPushButton *exportButton() const { return m_export; }
    QPushButton *verifyDocumentButton() const { return m_verifyDocument; }
    QLabel *countLabel() const { return m_count; }
    // The history's head as read at the last refresh, selectable, for an auditor to keep.
    QLabel *headLabel() const { return m_head; }

    // The filter the controls describe: dates are local days, both ends included.
    history::Filter filter() const;

    // Opens the PDF of the selected row's record; false (and a message) when there is none.
    bool openSelectedRecord();
    // Writes the rows shown as CSV; false (and a message) when the file was not written. Rows
    // that cannot be read are left out and named in a message.
    bool exportTo(const QString &path);

    // --- certificates ---------------------------------------------------------------------------
    QPushButton *approveButton() const { return m_approve; }
    OpenActionsPanel *actionsPanel() const { return m_actions; }
    // The certificate the selected row names (its draft, or a calibration it states); "" for none.
    QString selectedCertificate() const;
    // Approves the selected row's certificate after asking who approves; false (and a message)
    // when it was not issued.
    bool approveSelected();

    // --- interaction, replaceable (tests answer without dialogs or a desktop) -------------------
    std::function<bool(const QUrl &url)> openUrl;
    std::function<QString()> askExportPath;
    std::function<void(QMessageBox::Icon icon, const QString &text)> message;
    // Who approves the certificate (its number); "" when cancelled.
    std::function<QString(const QString &number)> askApprover;

signals:
    // "Verify document..." was pressed: the history's addition asks for the file and checks it.
    void verifyDocumentRequested();
    // Rows went into the history from this window (an approval, an action closed).
    void rowsRecorded();

private:
    void addCertificateControls(QVBoxLayout *layout, QHBoxLayout *buttons);
    void applyCertificateTexts();
    void refreshCertificates();

    void applyTexts();
    void applyFilter();
    void updateCount();
    void fillChoices(QComboBox *box, const QStringList &values);

    history::HistoryClient *m_client;
    language::Language m_language;
    HistoryTexts m_texts;
    history::HistoryTableModel *m_model = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_unitLabel = nullptr, *m_technicianLabel = nullptr, *m_verdictLabel = nullptr;
    QComboBox *m_unit = nullptr, *m_technician = nullptr, *m_verdict = nullptr;
    QCheckBox *m_sinceOn = nullptr, *m_untilOn = nullptr;
    QDateEdit *m_since = nullptr, *m_until = nullptr;
    QPushButton *m_open = nullptr, *m_export = nullptr, *m_refresh = nullptr, *m_close = nullptr;
    QPushButton *m_verifyDocument = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_head = nullptr;
    QPushButton *m_approve = nullptr;
    OpenActionsPanel *m_actions = nullptr;
};
