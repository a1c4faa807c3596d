#include "NameCheck.h"

#include <QList>
#include <QStringView>

namespace history {

namespace {

bool refused(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate
           || category == QChar::Other_NotAssigned || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

std::optional<NameProblem> check(const QString &text, int maxLength, bool emptyAllowed)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return emptyAllowed ? std::nullopt : std::optional(NameProblem{NameFault::Empty});
    if (t.size() > maxLength)
        return NameProblem{NameFault::TooLong, 0, maxLength};
    for (const uint c : QStringView(t).toUcs4())
        if (refused(c))
            return NameProblem{NameFault::Control, char32_t(c)};
    return std::nullopt;
}

QString codePoint(char32_t c) { return QStringLiteral("U+%1").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'))); }

} // namespace

QString NameProblem::text(const QString &what) const
{
    switch (fault) {
    case NameFault::Empty: return QStringLiteral("needs %1").arg(what);
    case NameFault::TooLong: return QStringLiteral("%1 has at most %2 characters").arg(what).arg(limit);
    case NameFault::Control:
        return QStringLiteral("%1 holds no control characters and none that change the direction of the text (%2 found)")
            .arg(what, codePoint(character));
    }
    return {};
}

std::optional<NameProblem> serialProblem(const QString &serial) { return check(serial, kMaxSerialLength, false); }

std::optional<NameProblem> technicianProblem(const QString &name) { return check(name, kMaxTechnicianLength, true); }

QString visibleText(const QString &text)
{
    QString out;
    for (const uint c : QStringView(text).toUcs4()) {
        if (refused(c))
            out += QLatin1Char('<') + codePoint(c) + QLatin1Char('>');
        else
            out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
    }
    return out;
}

} // namespace history
