// The remaining time of a run on synthetic sequences of steps, on a clock of the test's own: it
// counts down steadily within every step (never up, whatever the step takes), holds still in a
// pause between steps, and once each kind of step has been seen it is the time the rest of the
// run really takes.

#include "RemainingTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using autocal::RemainingTime;
using autocal::StepKind;

namespace {

struct Step {
    StepKind kind;
    qint64 ms;      // what it takes
    qint64 pauseMs; // a wiring pause after it (outside the counted steps)
};

// An input run as the command line runs it: fourteen level steps (one of them slow to settle),
// the store, then twenty-one verification rows of three kinds of length.
std::vector<Step> inputRun(qint64 slowStepMs)
{
    std::vector<Step> s;
    for (int i = 0; i < 14; ++i)
        s.push_back({StepKind::InputLevel, i == 4 ? slowStepMs : 3000 + 37 * (i % 3), i == 5 || i == 11 ? 20000 : 0});
    s.push_back({StepKind::Store, 900, 0});
    for (int i = 0; i < 21; ++i)
        s.push_back({StepKind::InputRow, 2500 + 41 * (i % 4), i == 8 || i == 14 ? 15000 : 0});
    return s;
}

// An output run: the searches take several meter readings, the rows one each.
std::vector<Step> outputRun()
{
    std::vector<Step> s;
    for (int i = 0; i < 2; ++i) {
        s.push_back({StepKind::OutputSearch, 2400 + 300 * i, 0});
        s.push_back({StepKind::OutputSearch, 3100, 0});
        s.push_back({StepKind::OutputCheck, 1800, i == 0 ? 12000 : 0});
    }
    s.push_back({StepKind::Store, 700, 0});
    for (int i = 0; i < 6; ++i)
        s.push_back({StepKind::OutputRow, 600 + 20 * i, i == 2 ? 9000 : 0});
    return s;
}

std::vector<StepKind> kindsOf(const std::vector<Step> &steps)
{
    std::vector<StepKind> k;
    for (const Step &s : steps)
        k.push_back(s.kind);
    return k;
}

// Priors of the right proportions but three times too short (a bench slower than assumed).
void setPriors(RemainingTime &t)
{
    t.setPrior(StepKind::InputLevel, 1000);
    t.setPrior(StepKind::InputRow, 850);
    t.setPrior(StepKind::Store, 300);
    t.setPrior(StepKind::OutputSearch, 900);
    t.setPrior(StepKind::OutputCheck, 600);
    t.setPrior(StepKind::OutputRow, 200);
}

// The true time left at the start of step i (pauses are the technician's and not counted).
qint64 trueRemaining(const std::vector<Step> &steps, std::size_t i)
{
    qint64 t = 0;
    for (std::size_t j = i; j < steps.size(); ++j)
        t += steps[j].ms;
    return t;
}

} // namespace

// Sampled every 100 ms through whole runs (with a step that takes three times as long as its
// kind, and pauses): within a step the estimate never rises, in a pause it holds still, and
// between steps it never rises by more than what the step just measured corrected.
TEST(RemainingTime, CountsDownSteadilyWithinEveryStep)
{
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"input run, a slow step", inputRun(9000)},
        {"input run, a very slow step", inputRun(28000)},
        {"output run", outputRun()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemainingTime t;
        setPriors(t);
        t.plan(kindsOf(c.steps));
        qint64 now = 0;
        EXPECT_FALSE(t.remainingMs(now)) << "nothing measured yet";
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            t.stepStarted(int(i), now);
            std::optional<qint64> previous = t.remainingMs(now);
            EXPECT_EQ(previous.has_value(), i > 0) << i;
            for (qint64 in = 0; in < c.steps[i].ms; in += 100) {
                const std::optional<qint64> r = t.remainingMs(now + in);
                ASSERT_EQ(r.has_value(), previous.has_value());
                if (r) {
                    EXPECT_LE(*r, *previous) << "step " << i << " at " << in << " ms";
                    EXPECT_GE(*r, 0);
                }
                previous = r;
            }
            now += c.steps[i].ms;
            t.stepEnded(now);
            const std::optional<qint64> atEnd = t.remainingMs(now);
            ASSERT_TRUE(atEnd);
            // A pause between steps: the estimate waits with the technician.
            for (qint64 in = 0; in < c.steps[i].pauseMs; in += 500)
                EXPECT_EQ(t.remainingMs(now + in), atEnd) << "pause after step " << i;
            now += c.steps[i].pauseMs;
        }
        EXPECT_EQ(t.remainingMs(now), 0);
    }
}

// Once a step of every kind has been measured, the estimate at a step's start is the time the
// rest of the run takes, within the spread of the steps' own durations; before that, one measured
// step already corrects the priors' scale for the kinds not yet seen.
TEST(RemainingTime, IsTheTimeTheRestTakesOnceEachKindIsMeasured)
{
    const std::vector<Step> steps = inputRun(3000);
    RemainingTime t;
    setPriors(t);
    t.plan(kindsOf(steps));
    qint64 now = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        t.stepStarted(int(i), now);
        if (i > 0) {
            const qint64 truth = trueRemaining(steps, i);
            const qint64 estimate = *t.remainingMs(now);
            // After the first level step the priors are scaled to the bench: within 5 % although
            // the store and the rows have not been seen (their priors were three times short).
            const double allowed = i < 15 ? 0.05 : 0.03;
            EXPECT_LE(std::abs(estimate - truth), allowed * double(truth)) << "step " << i << ": " << estimate << " ms for " << truth;
        }
        now += steps[i].ms;
        t.stepEnded(now);
    }
}

// A step that overruns what its kind is expected to take holds the estimate at the steps after it
// (it does not climb), and the next step takes the slower kind into account.
TEST(RemainingTime, AStepThatOverrunsHoldsTheEstimateAtTheRestOfTheRun)
{
    RemainingTime t;
    t.plan({StepKind::InputLevel, StepKind::InputLevel, StepKind::InputLevel, StepKind::InputLevel});
    t.stepStarted(0, 0);
    t.stepEnded(2000);
    t.stepStarted(1, 2000);
    EXPECT_EQ(t.remainingMs(2000), 3 * 2000);
    EXPECT_EQ(t.remainingMs(3000), 2000 + 3000);
    EXPECT_EQ(t.remainingMs(4000), 2 * 2000);
    EXPECT_EQ(t.remainingMs(9000), 2 * 2000) << "overrun: held at the two steps after it";
    t.stepEnded(10000); // it took 8 s: the kind now averages 5 s
    EXPECT_EQ(t.remainingMs(10000), 2 * 5000);
    t.stepStarted(2, 10000);
    EXPECT_EQ(t.remainingMs(10000), 2 * 5000);
}
