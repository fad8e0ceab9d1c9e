// What the Steward's judgement requests carry about an initiative and its members: the check-in
// view, its member views and the member briefs of the clash question. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace calvorine_lib::circuit::steward_vaz {

// A member as the clash question shows it.
struct MemberBrief {
  std::string label;  // project key, a hyphen and the number, as in VOQ-12
  std::string title;
  std::string description;
  bool operator==(const MemberBrief&) const = default;
};

// The agent's latest progress report on a member.
struct MemberProgress {
  std::optional<std::string> stage;
  std::optional<std::uint8_t> percent;
  std::int64_t minutes_ago = 0;  // never negative
  bool operator==(const MemberProgress&) const = default;
};

// One member task as the check-in shows it.
struct MemberView {
  std::string title;
  std::string state;                    // the task state's JSON name, e.g. "in_progress"
  std::vector<std::string> waiting_on;  // task_label of each task it still waits on
  std::optional<MemberProgress> progress;
  std::string standing;  // "landed", "working", "ready", "waiting", "stuck", "waiting on a person"
  std::int64_t number = 0;
  std::int64_t minutes_since_it_moved = 0;  // never negative
  bool operator==(const MemberView&) const = default;
};

// The initiative as the check-in question shows it.
struct CheckInView {
  std::optional<std::int64_t> minutes_since_last_wake;  // none when the Steward was never woken
  std::string name;
  std::string goal;  // empty when none
  std::vector<MemberView> members;
  std::string driver_summary;
  bool operator==(const CheckInView&) const = default;
};

// How the check-in question names a task: "VOQ-" and its number, whatever the project's key,
// so that the judgement service sees one stable form.
std::string task_label(std::int64_t number);

}  // namespace calvorine_lib::circuit::steward_vaz
