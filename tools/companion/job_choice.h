// Which job of the settings runs for a launch or an event.
#pragma once

#include <optional>

#include "settings_store.h"

namespace companion {

// The job numbered so; nothing when the list has none.
std::optional<Job> jobNumbered(const Settings& settings, std::int32_t number);

// For a scanner button: the job tied to that button, else the first-scan job
// (number -1), else the first job.
std::optional<Job> jobForButton(const Settings& settings, std::uint32_t button);

// For the launch status answer: type 2 a button, type 1 a job number, type 0
// nothing to run.
std::optional<Job> jobForLaunch(const Settings& settings, long long launchType, long long data);

}  // namespace companion
