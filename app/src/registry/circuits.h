// Stored circuits in the registry table `circuits`, including the built-in rows written at each first
// opening. Free functions over the caller's registry connection; no state, any thread owning the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "circuit/circuit.h"
#include "json/codec.h"
#include "registry/registry.h"

namespace calvorine_lib::store::circuits {

using calvorine_core::circuit::Circuit;

// A circuit as the store hands it out. JSON: the circuit's own fields inline, then `builtin`.
struct StoredCircuit {
  Circuit circuit;
  bool builtin = false;
  bool operator==(const StoredCircuit&) const = default;
};
CALVORINE_JSON_CODEC(StoredCircuit)

// The program's built-in circuits, in their fixed order.
std::vector<Circuit> builtin_circuits();

// Writes the built-in circuits (builtin_circuits()) as built-in rows; the registry's opening calls it.
Result<void> seed_builtins(sqlite::Connection& db, std::int64_t now);
// The same for a given list of circuits.
Result<void> seed(sqlite::Connection& db, const std::vector<Circuit>& builtins, std::int64_t now);

Result<bool> is_builtin(sqlite::Connection& db, const std::string& id);
// Absent when no row has the id; an unreadable body is the serialization error.
Result<std::optional<StoredCircuit>> get(sqlite::Connection& db, const std::string& id);
// The circuits a project sees: "builtin:default", the other built-ins, then by name ignoring ASCII case.
Result<std::vector<StoredCircuit>> list(sqlite::Connection& db, const std::string& project_id);
// Refuses built-in rows; the row's times come from `now` and its first write.
Result<void> save(sqlite::Connection& db, const Circuit& circuit, std::int64_t now);
Result<void> remove(sqlite::Connection& db, const std::string& id);  // "delete" is a keyword here

// The `definition` text: {"edges","maxStepRuns","steps"[,"tree"]}, compact, keys sorted.
Result<std::string> definition_json(const Circuit& circuit);

// A row of the eight columns (id, project_id, name, description, definition, builtin, created_at,
// updated_at): the database error when a column does not read; otherwise the circuit or the reason
// its body does not read.
using RowResult = std::variant<StoredCircuit, calvorine_core::json::Error>;
Result<RowResult> row_to_stored(const sqlite::Statement& row);

}  // namespace calvorine_lib::store::circuits
