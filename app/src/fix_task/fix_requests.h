// Sending a task's review findings back to the task's own agent: the notes a scope selects, the
// notes whose answers already wait for the reader, and `request_ai_fix`, which records the
// hand-off and resumes the session with its prompt. The note builders are pure, any thread;
// `request_ai_fix` takes the state's registry and ledger locks one short step at a time and none
// across the resume. Blocking; any worker thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "tracker/tracker_offers.h"
#include "domain/event.h"
#include "domain/task.h"
#include "lib/app.h"
#include "session_commands/session_work.h"

namespace calvorine_lib::session_commands {

using calvorine_lib::commands::FeedbackScope;

// The notes that the scope selects, blockers first and questions last (stable within a rank), and
// how many comments were left out. `labels` names slices' tasks ("VOQ-42").
struct ReviewNotes {
  std::vector<Note> notes;
  std::uint64_t left_out = 0;
};
ReviewNotes review_notes(const std::vector<calvorine_core::domain::Event>& events, FeedbackScope scope,
                         const std::map<std::string, std::string>& labels);
// 0 blocker, 1 should fix, 2 nit, 3 no severity, 4 question.
int note_rank(const Note& note);
// Keeps the notes whose findings have no answer yet in their latest hand-off, or whose answer
// the reader reopened; notes without a finding stay.
void drop_awaiting(std::vector<Note>& notes, const std::vector<calvorine_core::domain::Task>& tasks);

// Hands the findings the scope selects (none given: unresolved) to the task's own agent.
Result<calvorine_core::domain::Task> request_ai_fix(App& app, calvorine_lib::commands::AppState& state,
                                                    const std::string& project_id, const std::string& task_id,
                                                    std::optional<FeedbackScope> scope);

}  // namespace calvorine_lib::session_commands
