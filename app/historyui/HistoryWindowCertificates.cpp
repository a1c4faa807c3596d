// The History window's certificates: Approve on a certificate's draft, and the open actions
// below the table (HistoryWindow.h).

#include "HistoryWindow.h"

#include "CertificatePdf.h"
#include "Issuer.h"
#include "OpenActionsPanel.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

void HistoryWindow::addCertificateControls(QVBoxLayout *layout, QHBoxLayout *buttons)
{
    m_approve = new QPushButton(this);
    m_approve->setObjectName(QStringLiteral("ApproveCertificate"));
    m_approve->setEnabled(false);
    // Beside "Open record": both act on the selected row.
    buttons->insertWidget(buttons->indexOf(m_open) + 1, m_approve);
    m_actions = new OpenActionsPanel(m_client, m_language, this);
    layout->insertWidget(layout->indexOf(m_table) + 1, m_actions);

    askApprover = [this](const QString &number) {
        bool ok = false;
        const QString name = QInputDialog::getText(this, m_texts.approveTitle, m_texts.approvePrompt.arg(number), QLineEdit::Normal,
                                                   QString(), &ok);
        return ok ? name.trimmed() : QString();
    };
    m_actions->message = [this](QMessageBox::Icon icon, const QString &text) {
        if (message)
            message(icon, text);
    };
    connect(m_approve, &QPushButton::clicked, this, &HistoryWindow::approveSelected);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_approve->setEnabled(!selectedCertificate().isEmpty()); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_approve->setEnabled(!selectedCertificate().isEmpty()); });
    connect(m_actions, &OpenActionsPanel::rowsRecorded, this, [this] {
        emit rowsRecorded();
        refresh();
    });
}

void HistoryWindow::applyCertificateTexts()
{
    if (!m_approve)
        return;
    m_approve->setText(m_texts.approve);
    m_actions->setLanguage(m_language);
}

void HistoryWindow::refreshCertificates()
{
    if (!m_actions)
        return;
    m_actions->refresh();
    m_approve->setEnabled(!selectedCertificate().isEmpty());
}

QString HistoryWindow::selectedCertificate() const
{
    const QModelIndexList selected = m_table->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return {};
    const QString uuid = m_model->data(selected.first(), history::HistoryTableModel::UuidRole).toString();
    const std::optional<history::StoredEntry> stored = m_client->store().isOpen() ? m_client->store().entryByUuid(uuid) : std::nullopt;
    if (!stored)
        return {};
    const history::Entry &e = stored->entry;
    if (e.kind == history::Kind::CertificateDraft)
        return e.certificate.number;
    return history::isCalibration(e.kind) ? e.calibration.certificate : QString();
}

bool HistoryWindow::approveSelected()
{
    const QString number = selectedCertificate();
    if (number.isEmpty()) {
        message(QMessageBox::Information, m_texts.approveNothing);
        return false;
    }
    const QString by = askApprover ? askApprover(number) : QString();
    if (by.isEmpty())
        return false;
    // The PDF drawn here, as the window draws its records.
    certify::Issuer issuer(*m_client, {}, m_language);
    const certify::ApprovalResult r = issuer.approve(number, by, certificatepdf::pdfWriter());
    if (r.stored)
        emit rowsRecorded();
    refresh();
    message(r.status == certify::Status::Done ? QMessageBox::Information : QMessageBox::Warning, r.message);
    return r.done();
}
