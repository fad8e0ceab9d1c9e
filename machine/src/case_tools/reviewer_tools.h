// The reviewer's side of findings: the findings filed on the Changes under review, the latest Fix
// Report, and a check recorded beside one answer of it; the review-eval session's findings read.
// Free functions; the tool server's request thread, any thread; each call opens its own connections.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_tools/evidence.h"
#include "domain/handoff.h"
#include "domain/review.h"
#include "domain/task.h"
#include "json/value.h"
#include "mcp/reviewer_changes.h"

namespace calvorine_machine::mcp::review {

using case_::Refusable;

// The task that holds the newest hand-off on the Changes, with that hand-off; refused when none.
Refusable<std::pair<calvorine_core::domain::Task, calvorine_core::domain::Handoff>> fix_report(
    ToolHost& host, const std::string& project_id, const ReviewerChanges& changes);
Refusable<std::string> get_fix_report(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes);
// Checks everything before it writes: a refused check records nothing.
Refusable<std::string> check_answer(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes,
                                    const calvorine_core::json::Value& arguments);
// The findings report of the Changes' tasks as indented JSON.
Refusable<std::string> get_findings(ToolHost& host, const TaskScope& scope, const ReviewerChanges& changes,
                                    const calvorine_core::json::Value& arguments);
// The task a reviewer's filing on these Changes lands on. An initiative's Changes need a Slice;
// a named Slice must be one of the Changes'. A task's Changes keep their own task unless
// `prefer_slice` (a finding on a Case claim belongs on the task whose Case it is).
Refusable<std::string> filing_task(const ReviewerChanges& changes, const std::optional<std::string>& slice_task,
                                   bool prefer_slice);

}  // namespace calvorine_machine::mcp::review

namespace calvorine_machine::mcp::review_eval {

// The findings report of the one task the session evaluates (the scope's task) as indented JSON.
case_::Refusable<std::string> get_findings(ToolHost& host, const TaskScope& scope,
                                           const calvorine_core::json::Value& arguments);

}  // namespace calvorine_machine::mcp::review_eval
