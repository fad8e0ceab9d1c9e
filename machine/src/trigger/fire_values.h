// What a fire hands to the work it starts: the named values template arguments may quote (the
// clock of the slot, what a finished action run was) and the sentence written on the fired task.
// Pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"
#include "trigger/schedule.h"
#include "trigger/trigger.h"

namespace calvorine_machine::trigger {

// A map from value name to text; a name present twice takes the later layer's text.
using FireValues = calvorine_core::json::StringMap;

// The trigger's name and the local date, time, weekday, ISO week and month of `instant` in `zone`;
// the name alone outside the calendar's range.
FireValues clock_values(const std::string& trigger_name, std::int64_t instant, schedule::Zone zone);

// What is known of a finished run of a project action.
struct ActionRunFacts {
  std::string run_id;
  std::string action_id;
  std::string action_name;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  std::optional<std::int32_t> exit_code;
  bool succeeded = false;
  bool timed_out = false;
  bool stopped = false;

  FireValues values() const;
};

// "3 hours after the slot it answers", with the missed fires when the due stands for several.
std::string late_phrase(const schedule::Due& due);
// The comment on a fired task: which trigger started it, why, and whether it fired late.
std::string provenance(const Trigger& trigger, FireCause cause, const std::optional<schedule::Due>& due);

}  // namespace calvorine_machine::trigger
