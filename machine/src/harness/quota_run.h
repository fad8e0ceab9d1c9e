// Getting a quota reading without running anything (from the program's files) or by running the
// program on request under a watchdog. Blocking; any thread (callers use the blocking pool).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "harness/harness.h"
#include "harness/run_config.h"
#include "store/error.h"

namespace calvorine_machine::harness {

// The driver's reading at rest, unless the program is missing or the run names a home of its own.
std::optional<quota::Quota> free_quota(const Harness& harness, const RunConfig& run, std::int64_t now_ms);

// Runs the driver's probe and answers the last reading it printed, marked as a probe's.
calvorine_core::store::Result<quota::Quota> probe_quota(const Harness& harness, const RunConfig& run,
                                                        std::int64_t now_ms);

// The watchdog's limit of a probe, counted from when its input was written.
inline constexpr std::chrono::milliseconds kProbeLimit{90'000};

// probe_quota with the program, the probe and the watchdog's limit given.
calvorine_core::store::Result<quota::Quota> probe_with(const Harness& harness, const std::filesystem::path& program,
                                                       const quota::QuotaProbe& probe, const RunConfig& run,
                                                       std::int64_t now_ms, std::chrono::milliseconds limit);

}  // namespace calvorine_machine::harness
