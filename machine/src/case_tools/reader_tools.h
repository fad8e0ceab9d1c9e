// A Review session's reader tools over what it is bound to: the context it reads, the diffs of the
// Scopes, a Slice's task with its Case, verdicts and found Evidence on a Case, Tours, Verifies of a
// Probe and the Overlay it draws, with the Case rendering they share. Free functions; the tool
// server's request thread, any thread; each call opens its own ledger connection, holds no lock.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "case_tools/evidence.h"
#include "domain/task.h"
#include "json/value.h"
#include "mcp/review_binding.h"
#include "mcp/review_context.h"

namespace calvorine_machine::mcp::review {

using case_::Refusable;

// How long `get_review_context` waits for the background impact pass.
inline constexpr std::chrono::milliseconds kImpactWait{90'000};
// Most bytes of a scope diff before the cut note.
inline constexpr std::size_t kDiffCap = 60'000;

// The bound repositories as the Case checks read a workspace: name, worktree, tip.
std::vector<case_::WorkspaceRepo> workspace_repos(const ReviewBinding& binding);

// The task whose Case the call addresses (`task_id`, or the Changes' own task), which must be part
// of the Changes.
Refusable<calvorine_core::domain::Task> case_task(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                                  const calvorine_core::json::Value& arguments);
// `case_revision` of the task, or its current Case.
Refusable<calvorine_core::domain::CaseRevision> revision(const calvorine_core::domain::Task& task,
                                                         const calvorine_core::json::Value& arguments);
// The Case as Markdown, Evidence numbered from 0 with how each row was last checked.
std::string render_case(const calvorine_core::domain::CaseRevision& revision);

Refusable<std::string> get_review_context(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                          const ReviewContext& context, std::chrono::milliseconds wait = kImpactWait);
Refusable<std::string> get_scope_diff(const ReviewBinding& binding, const ReviewContext& context,
                                      const calvorine_core::json::Value& arguments);
// At most `kDiffCap` bytes, cut at a character boundary, with the note that says so.
std::string cap_diff(std::string answer);
Refusable<std::string> get_slice(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                 const calvorine_core::json::Value& arguments);
Refusable<std::string> check_evidence(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                      const calvorine_core::json::Value& arguments);
Refusable<std::string> add_evidence(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                    const calvorine_core::json::Value& arguments);
Refusable<std::string> record_tour(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                   const calvorine_core::json::Value& arguments);
// `probes`: the session's copy, most recently opened last.
Refusable<std::string> verify_probe(ToolHost& host, const TaskScope& scope, const ReviewBinding& binding,
                                    const std::vector<ContextProbe>& probes, const calvorine_core::json::Value& arguments);
// Every anchor checked against the worktrees at their tips; stamped with the time it was read.
Refusable<SessionOverlay> parse_overlay(const ReviewBinding& binding, const calvorine_core::json::Value& arguments);
// What the agent is told once the overlay is stored.
std::string overlay_answer(const SessionOverlay& overlay);

}  // namespace calvorine_machine::mcp::review
