#include "DecisionRule.h"

#include <algorithm>
#include <cmath>

namespace metrology {

using language::Language;
using language::pick;

Verdict decide(DecisionRule rule, double error, double expanded, double tolerance)
{
    if (!std::isfinite(error) || !std::isfinite(expanded) || !std::isfinite(tolerance) || expanded < 0.0 || tolerance < 0.0)
        return Verdict::Fail;
    const double e = std::fabs(error);
    const double slack = 1e-9 * std::max({tolerance, expanded, e});
    const auto within = [e, slack](double limit) { return e <= limit + slack; };
    if (rule == DecisionRule::Simple)
        return within(tolerance) ? Verdict::Pass : Verdict::Fail;
    if (within(tolerance - expanded))
        return Verdict::Pass;
    if (within(tolerance))
        return Verdict::ConditionalPass;
    if (within(tolerance + expanded))
        return Verdict::ConditionalFail;
    return Verdict::Fail;
}

bool passes(Verdict verdict) { return verdict == Verdict::Pass || verdict == Verdict::ConditionalPass; }

QString verdictText(Verdict verdict, Language language)
{
    switch (verdict) {
    case Verdict::Pass:
        return pick(language, QStringLiteral("pass"), QStringLiteral("megfelelt"));
    case Verdict::ConditionalPass:
        return pick(language, QStringLiteral("pass*"), QStringLiteral("megfelelt*"));
    case Verdict::ConditionalFail:
        return pick(language, QStringLiteral("fail*"), QStringLiteral("nem felelt meg*"));
    case Verdict::Fail:
        break;
    }
    return pick(language, QStringLiteral("fail"), QStringLiteral("nem felelt meg"));
}

QString verdictKey(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("pass");
    case Verdict::ConditionalPass:
        return QStringLiteral("conditional-pass");
    case Verdict::ConditionalFail:
        return QStringLiteral("conditional-fail");
    case Verdict::Fail:
        break;
    }
    return QStringLiteral("fail");
}

QString decisionRuleKey(DecisionRule rule)
{
    return rule == DecisionRule::Simple ? QStringLiteral("simple-acceptance") : QStringLiteral("guarded-acceptance");
}

QString decisionRuleName(DecisionRule rule, Language language)
{
    if (rule == DecisionRule::Simple)
        return pick(language, QStringLiteral("Simple acceptance (ILAC-G8:09/2019, 4.2.1)"),
                    QStringLiteral("Egyszerű elfogadás (ILAC-G8:09/2019, 4.2.1)"));
    return pick(language, QStringLiteral("Guarded acceptance, guard band w = U (ILAC-G8:09/2019, 4.2.3)"),
                QStringLiteral("Elfogadás védősávval, w = U (ILAC-G8:09/2019, 4.2.3)"));
}

QString decisionRuleStatement(DecisionRule rule, Language language)
{
    if (rule == DecisionRule::Simple)
        return pick(language,
                    QStringLiteral("Decision rule: simple acceptance (ILAC-G8:09/2019, 4.2.1; guard band w = 0). A result "
                                   "passes when its error lies within the tolerance, its limits included, and fails "
                                   "otherwise. The expanded uncertainty U is stated beside each result but not taken "
                                   "into the decision: a result close to a limit may lie on the other side of it."),
                    QStringLiteral("Döntési szabály: egyszerű elfogadás (ILAC-G8:09/2019, 4.2.1; védősáv w = 0). Az "
                                   "eredmény megfelel, ha hibája a tűrésen belül van, a határokat is beleértve, különben "
                                   "nem felel meg. Az U kiterjesztett bizonytalanságot minden eredmény mellett megadjuk, "
                                   "de a döntésbe nem számít bele: a határhoz közeli eredmény a határ túloldalán is "
                                   "lehet."));
    return pick(language,
                QStringLiteral("Decision rule: guarded acceptance with a guard band w = U (ILAC-G8:09/2019, 4.2.3), U "
                               "being the expanded uncertainty (k = 2, about 95 % coverage). pass: the error lies within "
                               "the tolerance reduced by U. pass*: the error lies within the tolerance, but less than U "
                               "from its limit. fail*: the error lies beyond the tolerance, but by no more than U. fail: "
                               "the error lies beyond the tolerance by more than U. A result marked * is conditional: "
                               "its uncertainty interval reaches across the limit."),
                QStringLiteral("Döntési szabály: elfogadás w = U védősávval (ILAC-G8:09/2019, 4.2.3), ahol U a "
                               "kiterjesztett bizonytalanság (k = 2, kb. 95 % lefedettség). megfelelt: a hiba az U-val "
                               "szűkített tűrésen belül van. megfelelt*: a hiba a tűrésen belül van, de a határától "
                               "U-nál kisebb távolságra. nem felelt meg*: a hiba a tűrésen kívül van, de legfeljebb "
                               "U-val. nem felelt meg: a hiba U-nál többel a tűrésen kívül van. A *-gal jelölt "
                               "eredmény feltételes: bizonytalansági intervalluma átnyúlik a határon."));
}

} // namespace metrology
