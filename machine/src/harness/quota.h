// Readings of an agent program's usage limits, how to ask a program for one, which of two readings
// is kept, and how windows are named. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_machine::harness::quota {

// One limit: its key as the program names it, the label people see, the share used (0..100) and
// when it resets (ms since the epoch).
struct QuotaWindow {
  std::string id;
  std::string label;
  double used_percent = 0.0;
  std::optional<std::int64_t> resets_at;
  bool operator==(const QuotaWindow&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(QuotaWindow)

enum class QuotaSource : std::uint8_t { Stream, AtRest, Probe };
CALVORINE_JSON_ENUM(QuotaSource, "stream", "atRest", "probe")

// One reading of a program's limits; `observed_at` in ms since the epoch.
struct Quota {
  std::vector<QuotaWindow> windows;
  std::int64_t observed_at = 0;
  QuotaSource source = QuotaSource::Stream;
  std::optional<std::string> plan;
  std::optional<std::string> note;
  bool operator==(const Quota&) const = default;

  // The later reading of the two (the first on equal times); a present one beats an absent one.
  static std::optional<Quota> prefer(std::optional<Quota> first, std::optional<Quota> second);
};
CALVORINE_JSON_RECORD_CODEC(Quota)

// How a program is asked for its quota on request.
struct QuotaProbe {
  using LinePredicate = std::function<bool(const calvorine_core::json::Value&)>;
  std::vector<std::string> args;  // after the program's path
  std::optional<std::string> stdin_text;
  std::string_view cost;
  // The answer is complete: the program's input is then closed so it ends. None: closed at once.
  LinePredicate done;
  // The line shows that this version of the program cannot report its quota.
  LinePredicate refused;
  std::string_view refusal;
};

// "5-hour limit", "Weekly limit", "3-day limit", "Primary", … from the key and the window length.
std::string window_label(std::string_view id, std::optional<std::int64_t> minutes);

// The share clamped into 0..100.
double clamp_percent(double used);

}  // namespace calvorine_machine::harness::quota
