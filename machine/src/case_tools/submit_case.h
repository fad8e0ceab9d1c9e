// The `submit_case` tool (one new revision of the task's Case, what it leaves out carried over) and
// the Case gate the task tools ask before an agent's task moves to in_review.
// Free functions; the tool server's request thread, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "case_tools/evidence.h"
#include "domain/case_records.h"
#include "domain/task.h"

namespace calvorine_machine::mcp::case_ {

Refusable<std::vector<calvorine_core::domain::RejectedAlternative>> parse_rejected(const calvorine_core::json::Value& value);
// The note on a revision that rewrote `need` or `approach` after findings were handed back; empty otherwise.
std::string rewrote_after_handoff(const calvorine_core::domain::Task& task, const calvorine_core::json::Value& arguments);

Refusable<std::string> submit_case(ToolHost& host, const TaskScope& scope, const calvorine_core::json::Value& arguments);

// Whether the task's stream holds a change of state to in_review.
Refusable<bool> reviewed_without_case(ToolHost& host, const TaskScope& scope);
// What the task's Case lacks for the tips it would go to review with: no Case at all (`stale` none),
// or a Case filed before the latest commits (`stale` its number). `tips` are the current tips.
struct CaseShortfall {
  std::optional<std::uint32_t> stale;
  std::vector<CaseTip> tips;
};
// None when the Case speaks for the current tips, when there are no tips, and, without a Case, when
// the task was in review before (`reviewed_before`, asked only then) or has not moved since its
// latest hand-off of findings. Errors of `reviewed_before` are passed on.
Refusable<std::optional<CaseShortfall>> case_shortfall(const calvorine_core::domain::Task& task,
                                                       const std::vector<WorkspaceRepo>& repos,
                                                       const std::function<Refusable<bool>()>& reviewed_before);
// The current tips as words: "{repo} {short commit}", joined with ", ".
std::string tips_at(const std::vector<CaseTip>& tips);

// None when the task may go to review; the refusal text when it may not. `update_status('in_review')`
// calls it once it found work in the task's worktree; a refusal or an error leaves the state as it was.
Refusable<std::optional<std::string>> gate(ToolHost& host, const TaskScope& scope, const calvorine_core::domain::Task& task);

}  // namespace calvorine_machine::mcp::case_
