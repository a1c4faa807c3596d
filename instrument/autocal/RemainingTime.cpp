#include "RemainingTime.h"

#include <algorithm>
#include <numeric>

namespace autocal {

namespace {

std::size_t slot(StepKind kind) { return std::size_t(kind); }

} // namespace

void RemainingTime::setPrior(StepKind kind, qint64 ms) { prior_[slot(kind)] = std::max<qint64>(1, ms); }

void RemainingTime::plan(std::vector<StepKind> steps)
{
    steps_ = std::move(steps);
    measuredMs_.fill(0);
    measuredCount_.fill(0);
    current_ = -1;
    last_ = -1;
    startedAt_ = 0;
    restMs_ = 0;
    currentMs_ = 0;
}

qint64 RemainingTime::expectedMs(StepKind kind) const
{
    const std::size_t k = slot(kind);
    if (measuredCount_[k] > 0)
        return measuredMs_[k] / measuredCount_[k];
    // Not measured yet: its prior, corrected by how the measured steps compared with theirs.
    double measured = 0.0, expected = 0.0;
    for (std::size_t i = 0; i < measuredCount_.size(); ++i) {
        measured += double(measuredMs_[i]);
        expected += double(prior_[i]) * measuredCount_[i];
    }
    const double correction = expected > 0.0 ? std::max(measured, 1.0) / expected : 1.0;
    return qint64(double(prior_[k]) * correction + 0.5);
}

qint64 RemainingTime::restAfter(int index) const
{
    qint64 rest = 0;
    for (std::size_t i = std::size_t(std::max(index + 1, 0)); i < steps_.size(); ++i)
        rest += expectedMs(steps_[i]);
    return rest;
}

void RemainingTime::stepStarted(int index, qint64 nowMs)
{
    if (index < 0 || index >= int(steps_.size()))
        return;
    if (current_ >= 0)
        stepEnded(nowMs);
    current_ = index;
    last_ = index;
    startedAt_ = nowMs;
    restMs_ = restAfter(index);
    currentMs_ = expectedMs(steps_[std::size_t(index)]);
}

void RemainingTime::stepEnded(qint64 nowMs)
{
    if (current_ < 0)
        return;
    const std::size_t k = slot(steps_[std::size_t(current_)]);
    measuredMs_[k] += std::max<qint64>(0, nowMs - startedAt_);
    ++measuredCount_[k];
    restMs_ = restAfter(current_);
    current_ = -1;
}

std::optional<qint64> RemainingTime::remainingMs(qint64 nowMs) const
{
    const int measured = std::accumulate(measuredCount_.begin(), measuredCount_.end(), 0);
    if (measured == 0 || last_ < 0)
        return std::nullopt;
    if (current_ < 0)
        return restMs_;
    return restMs_ + std::max<qint64>(0, currentMs_ - (nowMs - startedAt_));
}

} // namespace autocal
