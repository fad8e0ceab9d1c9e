/*
 * Maps quota readings to and from JSON, picks between two readings, and turns a limit's key and
 * length into a label. The functions keep no state, so their results depend on their arguments
 * alone.
 */
#include "harness/quota.h"

#include <algorithm>

#include "json/record.h"

namespace calvorine_core::json {
// The specialisations sit in the json namespace and come before the codec macros below, which need
// them declared first. The quoted strings are the JSON keys, so renaming a member leaves the
// format unchanged.
template <>
constexpr auto record<calvorine_machine::harness::quota::QuotaWindow> =
    record_def("QuotaWindow", field("id", &calvorine_machine::harness::quota::QuotaWindow::id),
               field("label", &calvorine_machine::harness::quota::QuotaWindow::label),
               field("usedPercent", &calvorine_machine::harness::quota::QuotaWindow::used_percent),
               field("resetsAt", &calvorine_machine::harness::quota::QuotaWindow::resets_at));
template <>
constexpr auto record<calvorine_machine::harness::quota::Quota> =
    record_def("Quota", field("windows", &calvorine_machine::harness::quota::Quota::windows),
               field("observedAt", &calvorine_machine::harness::quota::Quota::observed_at),
               field("source", &calvorine_machine::harness::quota::Quota::source),
               field("plan", &calvorine_machine::harness::quota::Quota::plan),
               field("note", &calvorine_machine::harness::quota::Quota::note));
}  // namespace calvorine_core::json

namespace calvorine_machine::harness::quota {

CALVORINE_JSON_RECORD_IMPL(QuotaWindow)
CALVORINE_JSON_RECORD_IMPL(Quota)

std::optional<Quota> Quota::prefer(std::optional<Quota> first, std::optional<Quota> second) {
  if (!first) return second;
  if (!second) return first;
  // Equal times keep the first, so the argument order matters: 2000 against 2000 gives first, 2000
  // against 2001 gives second.
  return first->observed_at >= second->observed_at ? std::move(first) : std::move(second);
}

std::string window_label(std::string_view id, std::optional<std::int64_t> minutes) {
  // These two keys are decided by name, whatever length is given.
  if (id == "five_hour") return "5-hour limit";
  if (id == "seven_day") return "Weekly limit";
  if (minutes && *minutes > 0) {
    const std::int64_t m = *minutes;
    // The largest unit is tried first, because a whole number of weeks also divides into days and
    // hours: 20160 gives "2-week limit", 4320 "3-day limit", 300 "5-hour limit" and 90 "90-minute
    // limit".
    if (m % 10080 == 0) return m == 10080 ? "Weekly limit" : std::to_string(m / 10080) + "-week limit";
    if (m % 1440 == 0) return m == 1440 ? "Daily limit" : std::to_string(m / 1440) + "-day limit";
    if (m % 60 != 0) return std::to_string(m) + "-minute limit";
    return m == 60 ? "Hourly limit" : std::to_string(m / 60) + "-hour limit";
  }
  // Without a usable length the key itself becomes the label. This return also keeps out[0] below
  // from reading an empty string.
  if (id.empty()) return "Limit";
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', ' ');
  // Window keys are the programs' ASCII identifiers; only an ASCII first letter changes case.
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

double clamp_percent(double used) { return std::clamp(used, 0.0, 100.0); }

}  // namespace calvorine_machine::harness::quota
