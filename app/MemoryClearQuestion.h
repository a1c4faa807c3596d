#pragma once

// The question asked before the Test page's "FRAM törlése -> Reset" command goes to the
// instrument: clearing its memory erases its calibration and its settings at once, and one
// stray click must not do that.

#include "Language.h"

#include <QString>

class QWidget;

// A yes/no question with its own button captions (the toolkit's standard buttons would speak
// English in a Hungarian window).
struct YesNoQuestion {
    QString title;
    QString text;
    QString yes;
    QString no;
};

namespace memoryclear {

// The question in the window's language.
YesNoQuestion question(language::Language language);

// Asks modally over parent. True only when the user chooses Yes; No is the default button, and
// Esc or closing the box means No.
bool askModal(QWidget *parent, const YesNoQuestion &question);

} // namespace memoryclear
