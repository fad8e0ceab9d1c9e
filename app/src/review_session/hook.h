// A Review session's hook posts: the agent program's own session id at its start, where the reader
// is looking added to every prompt of theirs, this application's tools allowed without asking, and
// every edit, commit or push its agent tries refused before it runs.
// The tool server's request thread of the post; the registry's lock is held only inside its calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/review_binding.h"
#include "mcp/review_context.h"
#include "json/value.h"
#include "mcp/handler.h"
#include "tool_server/review_sessions.h"

namespace calvorine_lib::mcp::review {

using calvorine_machine::mcp::review::ReviewSessions;
using calvorine_machine::mcp::review::session_of;

// "{key}-{number} \"{title}\"" for a task of the project's ledger, else the id itself; an
// unreadable project gives an empty key, an unopenable ledger plain ids.
calvorine_machine::mcp::review::TaskLabeller task_labels(const std::string& project_id);
std::string context_line(const calvorine_machine::mcp::review::ReviewBinding& binding,
                         const calvorine_machine::mcp::review::ReviewContext& context);
// What a Review Session's agent is told when it tries to change the Changes it reads.
inline constexpr std::string_view kWriteRefusal =
    "This is a Review Session: you read these Changes, you do not change them. Edits, new files, commits and pushes "
    "are refused here, in your own worktree as in the coding agent's. Do not try another way; if something needs "
    "changing, file it as a finding for the author.";

// The refusal of a tool call that would write: any edit tool, or a shell command that writes into
// the session's worktrees or runs a writing git command in their repositories; none otherwise.
std::optional<std::string> write_refusal(const ReviewSessions& sessions, const std::string& id, const std::string& tool,
                                         const calvorine_core::json::Value& post);
// The whole reply to a Review scope's post, or none.
std::optional<calvorine_core::json::Value> hook(ReviewSessions& sessions, const calvorine_machine::mcp::TaskScope& scope,
                                                const std::string& event, const std::string& tool,
                                                const calvorine_core::json::Value& post);

}  // namespace calvorine_lib::mcp::review
