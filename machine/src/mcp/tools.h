// The agent tool catalogue: every tool's definition, narrowed to what one session kind is offered and
// adjusted for it, plus the gate that says which tools a kind may call. Everything here is a pure
// function rebuilt at each call; any request thread, no lock.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "harness/harness.h"
#include "json/value.h"
#include "mcp/handler.h"

namespace calvorine_machine::mcp::tools {

// The gate: whether sessions of `kind` are offered, and may call, the tool `name` (compared byte for
// byte). The listing and the tool server's dispatcher both ask it, so the two cannot drift.
bool allows(SessionKind kind, std::string_view name);

// The definitions of one kind's list, in catalogue order (a JSON array).
calvorine_core::json::Value list(SessionKind kind);
// `list(kind)` without `submit_plan` when the agent program takes its plan another way.
calvorine_core::json::Value list_for(SessionKind kind, const harness::Harness& program);
// Rewrites the example task ids of the texts for the calling project's key (nothing for "VOQ").
void localize_examples(calvorine_core::json::Value& value, std::string_view key);
// The recursive rewrite `localize_examples` applies; string values only, never object keys.
void walk_examples(calvorine_core::json::Value& value, std::string_view key);

// The steps of `list`, exposed for the tool server and tests.
void adjust_task_id_arg(SessionKind kind, calvorine_core::json::Value& definition);
void dedupe_by_name(calvorine_core::json::Array& definitions, std::set<std::string> seen);
calvorine_core::json::Array select_for_kind(const calvorine_core::json::Array& definitions, SessionKind kind);
// Every definition, all 98 before deduplication, in catalogue order.
calvorine_core::json::Array catalogue();

}  // namespace calvorine_machine::mcp::tools
