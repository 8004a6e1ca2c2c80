#pragma once
// The photo-index sweep at start-up: a detached task that waits a little, then sweeps every
// promoted root into the photo index, one after the other. Failures are log lines, never reported
// to the starter.

#include <chrono>

#include "core/app.h"

namespace quillmar::processing {

inline constexpr std::chrono::seconds kLaunchSweepDelay{3};

// Starts the task on the application's runtime and returns at once.
void launch_sweep(const AppHandle& app);
// The task's body, run after the delay (tests call it directly).
void run_launch_sweep(const AppHandle& app);

}  // namespace quillmar::processing
