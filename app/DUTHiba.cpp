#include "DUTHiba.h"

#include "FirmwareCheck.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

TForm_DUTHiba::TForm_DUTHiba(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("Form_DUTHiba"));
    setWindowTitle(firmwarecheck::kDialogDesignCaption);
    setModal(true);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(11);
    setFont(f);
    // 424 x 340 outer size with a standard dialog frame.
    setFixedSize(416, 306);

    Memo_Megnevezes = new QTextEdit(this);
    Memo_Megnevezes->setObjectName(QStringLiteral("Memo_Megnevezes"));
    Memo_Megnevezes->setGeometry(7, 16, 402, 233);
    Memo_Megnevezes->setReadOnly(true);
    Memo_Megnevezes->setFocusPolicy(Qt::NoFocus);
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPixelSize(19);
    Memo_Megnevezes->setFont(memoFont);
    QPalette p = Memo_Megnevezes->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    Memo_Megnevezes->setPalette(p);

    Button_OK = new QPushButton(QStringLiteral("OK"), this);
    Button_OK->setObjectName(QStringLiteral("Button_OK"));
    Button_OK->setGeometry(112, 264, 185, 33);
    Button_OK->setDefault(true);
    connect(Button_OK, &QPushButton::clicked, this, &TForm_DUTHiba::Button_OKClick);
}

void TForm_DUTHiba::ShowMismatch(const QString &caption, const QStringList &lines)
{
    setWindowTitle(caption);
    Memo_Megnevezes->clear();
    for (const QString &line : lines) {
        Memo_Megnevezes->append(line);
        Memo_Megnevezes->setAlignment(Qt::AlignHCenter);
    }
    if (parentWidget()) {
        // Centred on the owner form.
        const QRect owner = parentWidget()->frameGeometry();
        move(owner.center() - QPoint(width() / 2, height() / 2));
    }
    exec();
}

QStringList TForm_DUTHiba::MemoLines() const
{
    QStringList lines;
    const QTextDocument *doc = Memo_Megnevezes->document();
    if (doc->isEmpty())
        return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

void TForm_DUTHiba::FormActivate() { Button_OK->setFocus(); }

void TForm_DUTHiba::Button_OKClick() { accept(); }

bool TForm_DUTHiba::event(QEvent *e)
{
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show)
        FormActivate();
    return QDialog::event(e);
}

void TForm_DUTHiba::keyPressEvent(QKeyEvent *event)
{
    // Escape works the OK button, as the button is the dialog's cancel button too.
    if (event->key() == Qt::Key_Escape) {
        Button_OK->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm_DUTHiba::reject() { Button_OK->click(); }
