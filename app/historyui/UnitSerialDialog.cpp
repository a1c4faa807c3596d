#include "UnitSerialDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

UnitSerialDialog::UnitSerialDialog(const HistoryTexts &t, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UnitSerialDialog"));
    setWindowTitle(t.serialTitle);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(t.serialPrompt, this));
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("UnitSerial"));
    // Longer than any label's number; a scanner that runs on without Enter is cut off here.
    m_edit->setMaxLength(64);
    m_edit->setMinimumWidth(280);
    layout->addWidget(m_edit);
    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(t.serialOk, QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("UnitSerialOk"));
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    buttons->addButton(t.serialCancel, QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_edit, &QLineEdit::textChanged, this, [this] { m_ok->setEnabled(!serial().isEmpty()); });
    m_edit->setFocus();
}

QString UnitSerialDialog::serial() const { return m_edit->text().trimmed(); }

QString UnitSerialDialog::ask(const HistoryTexts &texts, QWidget *parent)
{
    UnitSerialDialog d(texts, parent);
    return d.exec() == QDialog::Accepted ? d.serial() : QString();
}
