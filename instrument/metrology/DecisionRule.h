#pragma once

// Decision rules for statements of conformity (ILAC-G8:09/2019) and the verdicts they give.
//
// ISO/IEC 17025:2017 7.8.6 asks a certificate that states conformity to name the decision rule it
// applied and the specification; decisionRuleName() and decisionRuleStatement() are those words.
//
// - Simple acceptance (ILAC-G8 4.2.1, guard band w = 0): pass when |error| <= tolerance, ends
//   included (as the records have always judged), fail beyond.
// - Guarded acceptance with w = U, stated as four outcomes (ILAC-G8 4.2.3):
//     pass   |error| <= T - U           the whole interval error ± U lies within the tolerance
//     pass*  T - U < |error| <= T       within the tolerance, but less than U from its limit
//     fail*  T < |error| <= T + U       beyond the tolerance, but by no more than U
//     fail   |error| > T + U            the whole interval lies beyond it
//   Where U reaches the tolerance (a test uncertainty ratio of 1:1 or less) nothing passes
//   outright; the best a row can get is pass*.
// The figures decided on are those the certificate states (the error rounded to U's last digit,
// U to two significant digits); the ends are compared with a relative slack of 1e-9, so that a
// stated error exactly on a stated limit lands where the table above puts it, whatever the last
// bit of T - U says.

#include "Language.h"

#include <QString>

namespace metrology {

enum class DecisionRule { Simple, Guarded };

enum class Verdict { Pass, ConditionalPass, ConditionalFail, Fail };

// The verdict for an error with its expanded uncertainty U against a tolerance of ±tolerance
// (all in one unit). A value that is no number fails.
Verdict decide(DecisionRule rule, double error, double expanded, double tolerance);

bool passes(Verdict verdict); // Pass and ConditionalPass

// "pass", "pass*", "fail*", "fail"; in Hungarian "megfelelt", "megfelelt*", "nem felelt meg*",
// "nem felelt meg".
QString verdictText(Verdict verdict, language::Language language);
// For files for programs: "pass", "conditional-pass", "conditional-fail", "fail".
QString verdictKey(Verdict verdict);

// "simple-acceptance", "guarded-acceptance".
QString decisionRuleKey(DecisionRule rule);
// "Simple acceptance (ILAC-G8:09/2019, 4.2.1)" and its Hungarian.
QString decisionRuleName(DecisionRule rule, language::Language language);
// The statement a certificate prints under its results: what the rule is and what each verdict
// it gives means.
QString decisionRuleStatement(DecisionRule rule, language::Language language);

} // namespace metrology
