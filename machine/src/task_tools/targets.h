// Which task a tool call means, whether the session may read or change it (asking the person for one change outside its work), references and numbers in replies.
// Any tool-server request thread; stateless, each call reads the ledger afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "domain/task_refs.h"
#include "task_tools/dispatch.h"

namespace calvorine_machine::mcp::tools {

// Board-wide: Planning, Full, Chat, Global, Steward. Unattached: Chat, Global, CircuitDesign,
// Steward, Shape, Review. Task-bound: every kind that is not board-wide.
bool board_wide(SessionKind kind);
bool unattached(SessionKind kind);
inline bool task_bound(SessionKind kind) { return !board_wide(kind); }

// `task_id` when it is a string that is not blank, trimmed; none otherwise.
std::optional<std::string> given_task_id(const json::Value& arguments);

std::int64_t now_millis();

std::expected<std::string, StoreError> target_task(const TaskScope& scope, const json::Value& arguments);
// For tools that only ever act on the session's own task: a `task_id` naming another is refused.
std::expected<void, StoreError> own_task_only(const TaskScope& scope, const json::Value& arguments);
std::expected<std::string, StoreError> readable_task(Connection& conn, const TaskScope& scope,
                                                     const json::Value& arguments);
std::expected<void, StoreError> check_target_exists(ToolHost& host, const TaskScope& scope, const std::string& id);
std::expected<std::string, StoreError> target_task_checked(ToolHost& host, const TaskScope& scope,
                                                           const json::Value& arguments);
std::optional<std::string> foreign_target(const TaskScope& scope, const json::Value& arguments);
std::expected<std::string, StoreError> write_target_checked(ToolHost& host, const TaskScope& scope,
                                                            const json::Value& arguments, const std::string& tool,
                                                            const std::string& intent);
std::expected<void, StoreError> cross_task(ToolHost& host, const TaskScope& scope, const std::string& tool,
                                           const std::string& intent, const std::string& target,
                                           const std::string& refusal);
std::expected<bool, StoreError> related_to_own(Connection& conn, const TaskScope& scope, const std::string& target);
std::expected<void, StoreError> reparent_destination(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                     const std::string& tool, const std::string& destination);

// What a `task_id` written as a number or a reference names.
struct NoReference {};
using Referenced = std::variant<NoReference, std::string, calvorine_core::domain::ProjectTaskRef>;
std::expected<Referenced, StoreError> referenced_task(ToolHost& host, const TaskScope& scope,
                                                      const json::Value& arguments);
std::expected<Referenced, StoreError> bare_number_here(ToolHost& host, const std::string& project_id,
                                                       const std::string& text, std::int64_t number);
// An optional "#" and ASCII digits fitting a signed 64-bit integer, after trimming.
std::optional<std::int64_t> parse_bare_number(std::string_view text);

// ---- Task numbers in replies --------------------------------------------------------------------

bool project_is_cloud(ToolHost& host, const TaskScope& scope);
std::expected<std::string, StoreError> create_task_scoped(ToolHost& host, Connection& conn, const TaskScope& scope,
                                                          const calvorine_core::domain::Actor& actor,
                                                          const std::string& title,
                                                          const std::optional<std::string>& parent_id,
                                                          const std::optional<std::string>& base_branch,
                                                          std::int64_t now);
bool number_is_provisional(ToolHost& host, const TaskScope& scope, Connection& conn,
                           const calvorine_core::domain::Task& task);
void mark_provisional_numbers(ToolHost& host, const TaskScope& scope, Connection& conn,
                              std::vector<calvorine_core::domain::Task>& tasks);
std::string receipt_number(ToolHost& host, const TaskScope& scope, Connection& conn,
                           const calvorine_core::domain::Task& task);
std::string provisional_number_note(std::int64_t number);

}  // namespace calvorine_machine::mcp::tools
