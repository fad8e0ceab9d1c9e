// How this machine words its own triggers for the trigger board shared with other machines (what
// fires a trigger, what a fire does, its next fire and its newest fire; pure), and the "Run now"
// requests waiting for it with its answers (on the caller's ledger connection). Caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/trigger_summary.h"
#include "store/error.h"
#include "store/sqlite.h"
#include "trigger/trigger.h"
#include "trigger_board/board.h"

namespace calvorine_machine::trigger::companion {

// The first slot strictly after `after` (or, without it, after the trigger's last update); none for
// a switched-off trigger, one that is not a schedule, or a rule that no longer parses.
std::optional<std::int64_t> next_fire_at(const Trigger& trigger, std::optional<std::int64_t> after);
// "Only by hand", "Every weekday at 09:00 (Europe/Oslo)", "When a run of “Deploy” fails"…
std::string source_words(const Trigger& trigger);
// Only the words of the target's own kind are read: the template's name for a make-task target
// (none once the template is deleted), the standing task's words for a start-task one.
std::string target_words(const TriggerTarget& target, const std::optional<std::string>& template_name,
                         const std::optional<std::string>& task_words);
calvorine_core::domain::TriggerSummary summarize(const Trigger& trigger, std::optional<std::int64_t> after,
                                                 const std::optional<TriggerFire>& newest_fire,
                                                 std::string target_words);

using calvorine_core::trigger_board::TriggerRunRequest;
using Ledger = calvorine_core::store::sqlite::Connection;
template <class T>
using Result = calvorine_core::store::Result<T>;

// Copies of the requests waiting for this ledger's machine at `now`, first asked first.
Result<std::vector<TriggerRunRequest>> waiting(Ledger& ledger, std::int64_t now);
// That request, while it still waits for this machine.
Result<std::optional<TriggerRunRequest>> pending(Ledger& ledger, const std::string& request_id, std::int64_t now);
// Reports the fire's status, task and reason.
Result<void> answer(Ledger& ledger, const TriggerRunRequest& request, const TriggerFire& fire, std::int64_t now);
Result<void> refuse(Ledger& ledger, const TriggerRunRequest& request, const std::string& reason, std::int64_t now);

}  // namespace calvorine_machine::trigger::companion
