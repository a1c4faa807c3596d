#pragma once

// The open actions in the History window: what a certificate's "as found" out of tolerance left
// to be done (the customer is to be notified), one row each (the certificate's number, the unit,
// since when, what), until someone closes it with their name and a note of what was done. The
// history's own rows (certify::Issuer); this box only shows them and forwards the Close.

#include "HistoryClient.h"
#include "HistoryTexts.h"
#include "Issuer.h"
#include "Language.h"

#include <QGroupBox>
#include <QMessageBox>

#include <functional>
#include <optional>

class QPushButton;
class QTableWidget;

class OpenActionsPanel : public QGroupBox
{
    Q_OBJECT
public:
    OpenActionsPanel(history::HistoryClient *client, language::Language language, QWidget *parent);

    void setLanguage(language::Language language);
    // Reads the open actions again: of one unit, or of all ("").
    void refresh(const QString &serial = {});

    QTableWidget *table() const { return m_table; }
    QPushButton *closeButton() const { return m_close; }
    const QList<certify::OpenAction> &actions() const { return m_actions; }

    // Closes the selected action after asking who and what was done; false (and a message) when
    // it was not closed.
    bool closeSelected();

    // --- interaction, replaceable (tests answer without dialogs) --------------------------------
    struct Closing {
        QString by;
        QString note;
    };
    // Who closes the action (its id) and what was done; none when cancelled.
    std::function<std::optional<Closing>(const QString &id)> askClosing;
    std::function<void(QMessageBox::Icon icon, const QString &text)> message;

signals:
    // Rows went into the history (an action closed).
    void rowsRecorded();

private:
    void applyTexts();
    void fill();

    history::HistoryClient *m_client;
    language::Language m_language;
    HistoryTexts m_texts;
    QString m_serial;
    QList<certify::OpenAction> m_actions;
    QString m_problem;
    QTableWidget *m_table = nullptr;
    QPushButton *m_close = nullptr;
};
