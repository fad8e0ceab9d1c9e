// A project's shared configuration on its ledger's project stream: the folded configuration, shared
// settings, repository bindings and the default circuit. Free functions over a ledger connection the caller lends; one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/project_config.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_core::store::events {

// Folds the project stream (trigger-board kinds left out by the query) in clock order. Rows whose
// actor or payload does not read are skipped with a warning line; database errors fail the call.
Result<domain::ProjectConfig> project_config(sqlite::Connection& conn);

// Appends project_setting_changed with key and value as given; no value unsets the setting.
Result<void> set_project_setting(sqlite::Connection& conn, std::string_view key,
                                 const std::optional<std::string>& value, std::int64_t time);
// Appends repo_binding_set with the name trimmed (refused when blank), the remote trimmed and
// without user information, query or fragment, and the default branch trimmed; blank gives none.
Result<void> set_repo_binding(sqlite::Connection& conn, std::string_view name, const std::optional<std::string>& remote,
                              const std::optional<std::string>& default_branch, std::int64_t time);
// Appends default_circuit_changed as given; no circuit id clears the default. The circuit is not checked.
Result<void> set_default_circuit(sqlite::Connection& conn, const std::optional<std::string>& circuit_id,
                                 const std::optional<std::string>& name, std::int64_t time);
Result<std::optional<domain::DefaultCircuitRef>> default_circuit(sqlite::Connection& conn);

// A remote as a binding stores it: trimmed; for a "scheme://" address also without user
// information, query and fragment, so that no token in it reaches the other machines. Empty
// when the remote is blank.
std::string remote_for_binding(std::string_view remote);

}  // namespace calvorine_core::store::events
