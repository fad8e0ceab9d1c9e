// The reviewers' filing tools: `add_review_comment` records one rated finding, `submit_verdict`
// the verdict; both file where `filing` says (a Review session's Changes, an evaluator's step, or
// the caller's own task). Any tool-server request thread; each call opens its own ledger connections.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "domain/actor.h"
#include "domain/review.h"
#include "json/value.h"
#include "mcp/tool_host.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::tools {

using calvorine_machine::mcp::ToolHost;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;

// Who signs a reviewer's record, the task it lands on, and the reviewer's tag when it runs as a step.
struct Filing {
  calvorine_core::domain::Actor actor;
  std::string task_id;
  std::optional<calvorine_core::domain::ReviewerTag> reviewer;
};

// A Review session's entry is read from the tool-server state `host` is (none elsewhere: ended).
// `slice_task` and `names_claim` matter only to a Review session; an evaluator of a review run
// whose step run is gone is refused, one of the task's own run files on its task untagged.
std::expected<Filing, StoreError> filing(ToolHost& host, const TaskScope& scope,
                                         const std::optional<std::string>& slice_task, bool names_claim);

std::expected<std::string, StoreError> add_review_comment(ToolHost& host, const TaskScope& scope,
                                                          const calvorine_core::json::Value& arguments);
// An evaluator's verdict also finishes its step through the application; `app` is none before
// start-up attached it.
std::expected<std::string, StoreError> submit_verdict(App* app, ToolHost& host, const TaskScope& scope,
                                                      const calvorine_core::json::Value& arguments);

}  // namespace calvorine_lib::mcp::tools
