// The seven initiative tools every agent session of a project may be offered: `list_initiatives`,
// `get_initiative` (the briefing), `get_initiative_log` (the Log), `upsert_initiative`,
// `set_initiative_state`, `comment_on_initiative` and `wake_steward`, with the argument readers and
// the words for criteria, verdicts and proposed changes they share. Any tool-server request
// thread; each call opens its own ledger connection.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/initiative_fold.h"
#include "domain/initiative_values.h"
#include "json/value.h"
#include "store/sqlite.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::initiatives {

using calvorine_core::domain::Initiative;
using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;
using Answer = std::expected<std::string, StoreError>;

// None when `name` is none of the seven (the caller tries its other tools); else the answer or the
// refusal the agent reads. `app` (may be null) drives the initiative and wakes its Steward.
std::optional<Answer> call(App* app, McpState& state, const TaskScope& scope, std::string_view name,
                           const calvorine_core::json::Value& arguments);
bool handles(std::string_view name);

// The initiative whose id is the trimmed text, else the first whose name matches it trimmed and
// lower-cased; otherwise refused naming the project's initiatives.
std::expected<Initiative, StoreError> named(calvorine_core::store::sqlite::Connection& conn, std::string_view text);
// Absent or null: none; a string: trimmed; anything else: "{} must be a string".
std::expected<std::optional<std::string>, StoreError> optional_text(const calvorine_core::json::Value& arguments,
                                                                    std::string_view key);
// One criterion object ({kind, text, timeout_secs}, with the stored keys as aliases).
std::expected<calvorine_core::domain::SuccessCriterion, StoreError> parse_criterion(
    const calvorine_core::json::Value& value);

// The scope's project key; "TASK" when the project cannot be read.
std::string project_key(McpState& state, const TaskScope& scope);

// The words the answers are written in.
std::string landing_line(const Initiative& initiative);
std::string criterion_line(const calvorine_core::domain::SuccessCriterion& criterion);
std::string verdict_line(const std::optional<calvorine_core::domain::CriterionVerdict>& verdict);
std::string change_line(calvorine_core::store::sqlite::Connection& conn, std::string_view project_key,
                        const calvorine_core::domain::ProposedChange& change);
// Each line of the trimmed text behind "  > "; nothing for a blank text.
std::string quote(std::string_view text);

// `get_initiative`'s answer; a failed read of the members fails it.
std::expected<std::string, StoreError> briefing(calvorine_core::store::sqlite::Connection& conn,
                                                std::string_view project_key, const Initiative& initiative);
// `get_initiative_log`'s answer: the history, oldest first, cut to the `limit` most recent entries.
std::string render_log(calvorine_core::store::sqlite::Connection& conn, std::string_view project_key,
                       const Initiative& initiative, const std::vector<calvorine_core::domain::Event>& history,
                       std::optional<std::uint64_t> limit);

}  // namespace calvorine_lib::mcp::initiatives
