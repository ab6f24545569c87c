/*
 * Picks a job by number, button or launch data and returns a copy of it; where several jobs match,
 * the first in the list wins.
 */
#include "job_choice.h"

namespace companion {

std::optional<Job> jobNumbered(const Settings& settings, std::int32_t number) {
    for (const Job& job : settings.jobs)
        if (job.number == number) return job;
    return std::nullopt;
}

std::optional<Job> jobForButton(const Settings& settings, std::uint32_t button) {
    // Negative states are ruled out before the cast, which would turn -1 into button 4294967295.
    for (const Job& job : settings.jobs)
        if (job.buttonState >= 0 && static_cast<std::uint32_t>(job.buttonState) == button) return job;
    if (auto firstScan = jobNumbered(settings, -1)) return firstScan;
    if (!settings.jobs.empty()) return settings.jobs.front();
    return std::nullopt;
}

std::optional<Job> jobForLaunch(const Settings& settings, long long launchType, long long data) {
    // Button data of zero or less yields no job, without jobForButton's fallbacks.
    if (launchType == 2 && data > 0) return jobForButton(settings, static_cast<std::uint32_t>(data));
    if (launchType == 1) return jobNumbered(settings, static_cast<std::int32_t>(data));
    return std::nullopt;
}

}  // namespace companion
