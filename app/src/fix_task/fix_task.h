// The Fix Task: review findings on Changes made of several tasks' work handed to a task of their
// own, filed under the reviewed task with the findings, the instructions and the Cases they are
// about, and its agent started (or resumed) with the hand-off. `file_fix_task` runs on a ledger
// connection its caller holds under the state's lock; `send_to_fix_task_inner` takes the state's
// locks one short step at a time, and the Fix Task's start lock only around its start. Blocking;
// any worker thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state.h"
#include "tracker/tracker_offers.h"
#include "domain/review.h"
#include "lib/app.h"
#include "session_commands/session_work.h"
#include "store/sqlite.h"

namespace calvorine_lib::fix_task {

using calvorine_core::store::StoreError;
using calvorine_lib::commands::FeedbackScope;
using calvorine_lib::session_commands::Note;
template <class T>
using Result = std::expected<T, StoreError>;

inline constexpr std::string_view kOneTasksChanges =
    "these Changes are one Task's: Send to Agent resumes that Task's own session";
inline constexpr std::string_view kFixTaskWorking =
    "the Fix Task for these Changes is still working \u2014 send the findings once it stops";

struct FixTaskRequest {
  std::string project_key;
  calvorine_core::domain::ChangesSubject subject;
  std::vector<std::string> slice_task_ids;
  std::vector<calvorine_core::domain::CaseTip> tips;
  std::vector<Note> notes;
  std::uint64_t held_back = 0;
  FeedbackScope scope = FeedbackScope::Unresolved;
  bool cloud = false;
  std::int64_t now_ms = 0;
};

// Appends the notes of one slice that carry a handed finding, in order.
void fix_findings(const std::vector<Note>& slice_notes, std::vector<Note>& gathered);
// The reviewed task the Fix Task's session forks from: the task most findings are about, ties to
// the later slice, equal pairs to the later in note order; none without findings.
std::optional<std::string> fork_choice(const std::vector<Note>& notes, const std::vector<std::string>& slice_task_ids);
// "\n\n## Why the work was done this way…" with each task's current Case; empty when none has one.
std::string fix_task_brief(const std::string& project_key, const std::vector<calvorine_core::domain::Task>& related);
// Files the Fix Task (title, description, parent or the initiative it joins, hand-off); its id.
Result<std::string> file_fix_task(calvorine_core::store::sqlite::Connection& ledger, const FixTaskRequest& request);

// Hands the findings the scope selects on the subject's Changes to its Fix Task; the Fix Task.
Result<calvorine_core::domain::Task> send_to_fix_task_inner(App& app, commands::AppState& state,
                                                            const std::string& project_id,
                                                            const calvorine_core::domain::ChangesSubject& subject,
                                                            FeedbackScope scope);
// The command's body on the blocking pool's worker; no scope means "unresolved".
Result<calvorine_core::domain::Task> send_to_fix_task(App& app, std::string project_id,
                                                      calvorine_core::domain::ChangesSubject subject,
                                                      std::optional<FeedbackScope> scope);

}  // namespace calvorine_lib::fix_task
