// The Steward's tools on single members and on its criteria: `fix_checks`, `send_back`,
// `run_criteria`, `claim_goal` and `record_verdict`, the words of their messages, and the threads
// that resume a member or run the criteria once the call's ledger connection is closed. Any
// tool-server request thread; each call opens its own ledger connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "circuit/circuit.h"
#include "domain/initiative_fold.h"
#include "domain/task.h"
#include "json/value.h"
#include "store/sqlite.h"
#include "tool_server/tool_state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::mcp::steward_checks {

using calvorine_core::domain::Initiative;
using calvorine_core::domain::Task;
using calvorine_machine::mcp::McpState;
using calvorine_machine::mcp::StoreError;
using calvorine_machine::mcp::TaskScope;
using Answer = std::expected<std::string, StoreError>;

inline constexpr std::uint32_t kRoundLimit = 3;

// None when `name` is none of the five (the caller tries its other tools); else the answer or the
// refusal the Steward reads. `app` (may be null) resumes members and runs criteria.
std::optional<Answer> call(App* app, McpState& state, const TaskScope& scope, std::string_view name,
                           const calvorine_core::json::Value& arguments);
bool handles(std::string_view name);

// What resumes a member on its thread once the call's connection is closed: the member's review
// withdrawn first when asked, its run begun on the circuit, then the driver's next step. Installing
// one replaces that work (tests); an empty one restores it. Answers the one replaced.
using Resumer = std::function<void(App&, const std::string& project_id, const std::string& initiative_id,
                                   const std::string& task_id, const calvorine_core::circuit::Circuit& circuit,
                                   bool withdraw)>;
Resumer set_resumer(Resumer resumer);

// The task with that id, else by the number after its last "-" (a leading "#" dropped).
std::expected<Task, StoreError> named_task(calvorine_core::store::sqlite::Connection& conn, std::string_view text);
// The criterion with that 1-based number: its index from 0 and a copy.
std::expected<std::pair<std::size_t, calvorine_core::domain::SuccessCriterion>, StoreError> criterion_at(
    const Initiative& initiative, std::optional<std::int64_t> number);

// The task's runs started on a check-fixing circuit, and on a send-back circuit; 0 when its events
// cannot be read.
std::uint32_t check_fixes(calvorine_core::store::sqlite::Connection& conn, const std::string& task_id);
std::uint32_t send_backs(calvorine_core::store::sqlite::Connection& conn, const std::string& task_id);

// Timed out, no exit code, or a non-zero one.
bool check_failed(const calvorine_core::domain::CheckRecord& check);
// One failed check in words, ending in a fenced block of its last 30 output lines.
std::string check_failure(const calvorine_core::domain::CheckRecord& check);
std::string fix_prompt(std::string_view project_key, const Task& task, const Initiative& initiative,
                       std::string_view notes);

// Where a member sent back with notes stands.
enum class SendBackCase { BeforeReview, Stopped, HandedOver };
std::string send_back_prompt(std::string_view project_key, const Task& task, const Initiative& initiative,
                             std::string_view notes, SendBackCase situation);

}  // namespace calvorine_lib::mcp::steward_checks
