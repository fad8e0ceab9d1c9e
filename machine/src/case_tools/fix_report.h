// The author's side of handed-back findings: which still owe an answer, the owed-answers gate, the
// newest hand-off on some Changes, the Fix Report, a finding's status on its host, and `answer_finding`.
// Free functions; the tool server's request thread, any thread; the caller lends the ledger connection.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_tools/evidence.h"
#include "domain/handoff.h"
#include "domain/review.h"
#include "domain/task.h"
#include "store/sqlite.h"

namespace calvorine_machine::mcp::fix_report {

using calvorine_core::domain::ChangesSubject;
using calvorine_core::domain::HandedFinding;
using calvorine_core::domain::Handoff;
using calvorine_core::domain::ReviewCommentStatus;
using calvorine_core::domain::Task;
using calvorine_core::store::StoreError;
using calvorine_core::store::sqlite::Connection;
using case_::Refusable;

// Handed findings still owing an answer, oldest hand-off first; pointers into `task`. A finding whose
// review comment is addressed or dismissed on its host is not owed. Never fails.
std::vector<const HandedFinding*> owed(Connection& conn, const Task& task);
// "`{id}` ("{body, words joined, cut at 60 characters}")", joined with ", ".
std::string owed_list(const std::vector<const HandedFinding*>& findings);
// The refusal while findings are owed; none otherwise.
std::optional<std::string> gate(Connection& conn, const Task& task);
// The branch has not moved since the task's last hand-off (false without one, or when it cannot tell).
bool unchanged_since_handoff(const Task& task, const std::vector<case_::WorkspaceRepo>& repos);
// The newest hand-off on `subject` among the subject's task and its sub-tasks (or the initiative's
// members), with the task that holds it.
Refusable<std::optional<std::pair<Task, Handoff>>> latest_handoff_for(Connection& conn, const ChangesSubject& subject);
// The Fix Report in Markdown.
std::string render(const Task& task, const Handoff& handoff, const std::optional<std::string>& branch);

// The status of `comment_id` on the task, else the initiative, with id `host_id`; none when neither holds it.
Refusable<std::optional<ReviewCommentStatus>> host_status(Connection& conn, const std::string& host_id,
                                                          const std::string& comment_id);
Refusable<void> set_host_status(ToolHost& host, const TaskScope& scope, Connection& conn, const std::string& host_id,
                                const std::string& comment_id, ReviewCommentStatus status);

// The `answer_finding` tool.
Refusable<std::string> answer_finding(ToolHost& host, const TaskScope& scope,
                                      const calvorine_core::json::Value& arguments);

}  // namespace calvorine_machine::mcp::fix_report
