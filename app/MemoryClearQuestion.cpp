/*
 * Builds the yes/no question for the memory clear in the window's language and shows it in a modal
 * warning box. The wording comes from question(), while askModal() shows whatever question it is
 * given and reduces the outcome to a bool. Nothing here sends the command itself: the caller acts
 * on the result.
 */
#include "MemoryClearQuestion.h"

#include <QMessageBox>
#include <QPushButton>

namespace memoryclear {

YesNoQuestion question(language::Language language)
{
    // The braces fill YesNoQuestion by position: title, text, yes, no. Swapping the last two would
    // put the captions on the wrong buttons, since askModal() ties the result to the yes field.
    return language::pick(language,
                          YesNoQuestion{
                              QStringLiteral("Clear the instrument's memory"),
                              QStringLiteral("Clear the instrument's memory (FRAM) and restart it?\n\n"
                                             "This erases the instrument's calibration and its settings at once. "
                                             "It cannot be undone."),
                              QStringLiteral("Yes"),
                              QStringLiteral("No"),
                          },
                          YesNoQuestion{
                              QStringLiteral("A készülék memóriájának törlése"),
                              QStringLiteral("Törli a készülék memóriáját (FRAM), és újraindítja?\n\n"
                                             "Ez egyszerre törli a készülék kalibrációját és beállításait. "
                                             "A törlés nem vonható vissza."),
                              QStringLiteral("Igen"),
                              QStringLiteral("Nem"),
                          });
}

bool askModal(QWidget *parent, const YesNoQuestion &question)
{
    QMessageBox box(QMessageBox::Warning, question.title, question.text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("MemoryClearQuestion"));
    QPushButton *yes = box.addButton(question.yes, QMessageBox::YesRole);
    QPushButton *no = box.addButton(question.no, QMessageBox::NoRole);
    yes->setObjectName(QStringLiteral("YesButton"));
    no->setObjectName(QStringLiteral("NoButton"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Esc and closing the box report the escape button, so they compare unequal to yes and give
    // false.
    return box.clickedButton() == yes;
}

} // namespace memoryclear
