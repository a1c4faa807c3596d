// Decision rules (ILAC-G8): the verdict of an error with its U against a tolerance, under simple
// and guarded acceptance, on and around every limit.

#include "DecisionRule.h"

#include <gtest/gtest.h>

#include <limits>

using namespace metrology;
using language::Language;

TEST(DecisionRule, VerdictsOnAndAroundEveryLimit)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Verdict P = Verdict::Pass, CP = Verdict::ConditionalPass, CF = Verdict::ConditionalFail, F = Verdict::Fail;
    const struct {
        double error, expanded, tolerance;
        Verdict simple, guarded;
    } cases[] = {
        {0.0, 0.01, 0.1, P, P},
        {0.05, 0.01, 0.1, P, P},
        {0.09, 0.01, 0.1, P, P},          // exactly T - U: the interval reaches the limit, no further
        {-0.09, 0.01, 0.1, P, P},
        {0.0901, 0.01, 0.1, P, CP},       // just inside the guard band
        {0.1, 0.01, 0.1, P, CP},          // exactly on the limit: within the tolerance
        {-0.1, 0.01, 0.1, P, CP},
        {0.1001, 0.01, 0.1, F, CF},       // just beyond it
        {0.11, 0.01, 0.1, F, CF},         // exactly T + U: not yet wholly beyond
        {-0.11, 0.01, 0.1, F, CF},
        {0.1101, 0.01, 0.1, F, F},
        {-0.5, 0.01, 0.1, F, F},
        {0.2, 0.1, 0.3, P, P},            // T - U = 0.19999999999999998 in binary: still the limit
        {0.4, 0.1, 0.3, F, CF},
        {0.0012, 0.0003, 0.0015, P, P},   // figures as a certificate states them
        {0.0013, 0.0003, 0.0015, P, CP},
        {0.0018, 0.0003, 0.0015, F, CF},
        {0.0019, 0.0003, 0.0015, F, F},
        // U as large as the tolerance: only an error of nothing passes outright.
        {0.0, 0.1, 0.1, P, P},
        {0.001, 0.1, 0.1, P, CP},
        // U beyond the tolerance (a ratio below 1:1): nothing passes outright.
        {0.0, 0.2, 0.1, P, CP},
        {0.05, 0.2, 0.1, P, CP},
        {0.3, 0.2, 0.1, F, CF},
        {0.31, 0.2, 0.1, F, F},
        // No uncertainty at all: guarded acceptance is simple acceptance.
        {0.1, 0.0, 0.1, P, P},
        {0.1001, 0.0, 0.1, F, F},
        // Figures that are no numbers fail.
        {nan, 0.01, 0.1, F, F},
        {0.0, nan, 0.1, F, F},
        {0.0, 0.01, nan, F, F},
        {0.0, -0.01, 0.1, F, F},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(decide(DecisionRule::Simple, c.error, c.expanded, c.tolerance), c.simple)
            << "simple: error " << c.error << ", U " << c.expanded << ", T " << c.tolerance;
        EXPECT_EQ(decide(DecisionRule::Guarded, c.error, c.expanded, c.tolerance), c.guarded)
            << "guarded: error " << c.error << ", U " << c.expanded << ", T " << c.tolerance;
    }
}

TEST(DecisionRule, PrintedFormsInBothLanguages)
{
    const struct {
        Verdict verdict;
        const char *english, *magyar, *key;
        bool passes;
    } cases[] = {
        {Verdict::Pass, "pass", "megfelelt", "pass", true},
        {Verdict::ConditionalPass, "pass*", "megfelelt*", "conditional-pass", true},
        {Verdict::ConditionalFail, "fail*", "nem felelt meg*", "conditional-fail", false},
        {Verdict::Fail, "fail", "nem felelt meg", "fail", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(verdictText(c.verdict, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(verdictText(c.verdict, Language::Magyar), QString::fromUtf8(c.magyar));
        EXPECT_EQ(verdictKey(c.verdict), QString::fromUtf8(c.key));
        EXPECT_EQ(passes(c.verdict), c.passes);
    }
}

TEST(DecisionRule, TheRuleIsNamedAndStatedForTheCertificate)
{
    EXPECT_EQ(decisionRuleKey(DecisionRule::Simple), QStringLiteral("simple-acceptance"));
    EXPECT_EQ(decisionRuleKey(DecisionRule::Guarded), QStringLiteral("guarded-acceptance"));
    EXPECT_EQ(decisionRuleName(DecisionRule::Simple, Language::English), QStringLiteral("Simple acceptance (ILAC-G8:09/2019, 4.2.1)"));
    EXPECT_EQ(decisionRuleName(DecisionRule::Guarded, Language::English),
              QStringLiteral("Guarded acceptance, guard band w = U (ILAC-G8:09/2019, 4.2.3)"));
    for (const Language l : {Language::English, Language::Magyar}) {
        EXPECT_TRUE(decisionRuleName(DecisionRule::Guarded, l).contains(QStringLiteral("w = U")));
        const QString simple = decisionRuleStatement(DecisionRule::Simple, l);
        const QString guarded = decisionRuleStatement(DecisionRule::Guarded, l);
        EXPECT_TRUE(simple.contains(QStringLiteral("4.2.1")));
        EXPECT_TRUE(guarded.contains(QStringLiteral("4.2.3")));
        // The guarded statement explains every verdict it can give, as printed.
        for (const Verdict v : {Verdict::Pass, Verdict::ConditionalPass, Verdict::ConditionalFail, Verdict::Fail})
            EXPECT_TRUE(guarded.contains(verdictText(v, l) + QLatin1Char(':'))) << verdictText(v, l).toStdString();
    }
    EXPECT_NE(decisionRuleStatement(DecisionRule::Guarded, Language::English),
              decisionRuleStatement(DecisionRule::Guarded, Language::Magyar));
}
