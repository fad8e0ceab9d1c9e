// The hand-over section of a new agent session's first prompt: the tail of the task's most
// recent earlier transcript that says anything, for a session that cannot continue that
// conversation. Reads the ledger (one short hold of the state's lock) and then transcripts on
// disk without a lock; never fails towards its caller. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "domain/task.h"
#include "harness/harness.h"

namespace calvorine_lib::handover {

using commands::AppState;

struct HandoverMessage {
  std::string role;
  std::string text;
  bool operator==(const HandoverMessage&) const = default;
};

// What the section is written from.
struct PriorWork {
  std::string previous_harness;
  std::string current_harness;
  std::vector<HandoverMessage> messages;  // oldest first
  std::optional<std::string> transcript_path;
  bool transcript_gzipped = false;
  std::size_t total_messages = 0;
  std::size_t earlier_sessions = 0;
  bool harness_differs = false;
};

// None without messages.
std::optional<std::string> prompt_section(const PriorWork& prior);
// None when no earlier session of the task has a readable message.
std::optional<std::string> prompt_section_for_task(AppState& state, const std::string& project_id,
                                                   const calvorine_core::domain::Task& task,
                                                   const calvorine_machine::harness::Harness& current);

}  // namespace calvorine_lib::handover
