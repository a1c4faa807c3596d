#pragma once

// TForm_DUTHiba: the dialog that explains a firmware version this tool cannot handle.

#include <QDialog>
#include <QStringList>

class QPushButton;
class QTextEdit;

class TForm_DUTHiba : public QDialog
{
    Q_OBJECT

public:
    explicit TForm_DUTHiba(QWidget *parent = nullptr);

    // Sets the caption and the message lines and shows the dialog modally until it is closed.
    void ShowMismatch(const QString &caption, const QStringList &lines);
    // The message lines as shown (one per memo line).
    QStringList MemoLines() const;

    void FormActivate();
    void Button_OKClick();

    QTextEdit *Memo_Megnevezes = nullptr;
    QPushButton *Button_OK = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *e) override;
    void reject() override;
};
