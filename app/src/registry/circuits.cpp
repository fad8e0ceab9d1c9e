/*
 * Keeps circuits as rows whose steps, edges, tree and run limit share one JSON column, while
 * identity, scope and times have columns of their own. definition_json packs that body and
 * row_to_stored puts it back together for both get and list. Built-in rows are written through
 * seed, which overwrites by id; save and remove first ask is_builtin and refuse such rows. A
 * project id passes through registry::shared_scope_key before it is stored or compared, so save
 * and list must keep using the same key.
 */
#include "registry/circuits.h"

#include "json/record.h"
#include "registry/projects.h"
#include "util/log.h"

#include "circuit/builtin.h"

namespace calvorine_lib::store::circuits {

namespace body {

// The circuit body kept in the `definition` column; id, names, project and times live in columns.
struct Definition {
  std::vector<calvorine_core::circuit::Edge> edges;
  std::uint32_t max_step_runs = 100;
  std::vector<calvorine_core::circuit::Step> steps;
  std::optional<calvorine_core::circuit::tree::TreeNode> tree;
};
CALVORINE_JSON_RECORD_CODEC(Definition)

}  // namespace body
}  // namespace calvorine_lib::store::circuits

namespace calvorine_core::json {
// A text without "maxStepRuns" takes its 100 from here and not from the member initialiser, so the
// two must stay equal. Missing "edges" and "steps" read as empty, and an absent tree is left out
// of the text.
template <>
constexpr auto record<calvorine_lib::store::circuits::body::Definition> = record_def(
    "Definition", field("edges", &calvorine_lib::store::circuits::body::Definition::edges).or_default(),
    field("maxStepRuns", &calvorine_lib::store::circuits::body::Definition::max_step_runs)
        .or_default(+[] { return std::uint32_t{100}; }),
    field("steps", &calvorine_lib::store::circuits::body::Definition::steps).or_default(),
    field("tree", &calvorine_lib::store::circuits::body::Definition::tree).omit_none().or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::store::circuits {

namespace json = calvorine_core::json;

namespace body {
CALVORINE_JSON_RECORD_IMPL(Definition)
}  // namespace body

using body::Definition;

namespace {

// row_to_stored reads these by index, so the order here and the indices there must change
// together.
constexpr const char* kColumns = "id, project_id, name, description, definition, builtin, created_at, updated_at";

// The row's optional project column: the scope key of the circuit's project, or NULL.
Result<std::optional<std::string>> scope_of(sqlite::Connection& db, const std::optional<std::string>& project_id) {
  // No project stays NULL, which list shows to every project.
  if (!project_id) return std::optional<std::string>{};
  auto key = registry::shared_scope_key(db, *project_id);
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

}  // namespace

void write_json(std::string& out, const StoredCircuit& v) {
  // The circuit's own object, reopened before its closing brace for the flag.
  const std::size_t start = out.size();
  write_json(out, v.circuit);
  // Drops the closing brace so that the flag joins the same object. If only "{" is left, the
  // circuit wrote no fields and a comma would make the JSON invalid.
  out.pop_back();
  if (out.size() > start + 1) out += ',';
  out += "\"builtin\":";
  json::write_json(out, v.builtin);
  out += '}';
}

json::Value to_value(const StoredCircuit& v) {
  json::Value value = to_value(v.circuit);
  value.set("builtin", json::Value(v.builtin));
  return value;
}

json::Result<void> read_json(json::Source& src, StoredCircuit& v) {
  // The value is taken whole because it is read twice: once as the circuit, whose fields lie
  // inline, and once for the flag. A missing flag means false, but one of the wrong type is an
  // error.
  const json::Value held = CV_TRY(src.take_value());
  v.circuit = CV_TRY(json::from_value<Circuit>(held));
  v.builtin = false;
  if (const json::Value* flag = held.find("builtin"); flag != nullptr) v.builtin = CV_TRY(json::from_value<bool>(*flag));
  return {};
}

std::vector<Circuit> builtin_circuits() { return calvorine_core::circuit::builtin::all(); }

Result<std::string> definition_json(const Circuit& circuit) {
  Definition body{circuit.edges, circuit.max_step_runs, circuit.steps, circuit.tree};
  return json::to_text(body);
}

// Failures come in two layers: a column that does not read ends the call with a database error,
// while a bad body is returned inside a successful result. That lets list skip one damaged circuit
// and get report it.
Result<RowResult> row_to_stored(const sqlite::Statement& row) {
  StoredCircuit stored;
  stored.circuit.id = CV_TRY(row.column_text(0));
  stored.circuit.project_id = CV_TRY(row.column_optional_text(1));
  stored.circuit.name = CV_TRY(row.column_text(2));
  stored.circuit.description = CV_TRY(row.column_text(3));
  const std::string definition = CV_TRY(row.column_text(4));
  stored.builtin = CV_TRY(row.column_i64(5)) != 0;
  stored.circuit.created_at = CV_TRY(row.column_i64(6));
  stored.circuit.updated_at = CV_TRY(row.column_i64(7));
  auto body = json::from_text<Definition>(definition);
  if (!body) return RowResult(std::move(body).error());
  stored.circuit.steps = std::move(body->steps);
  stored.circuit.edges = std::move(body->edges);
  stored.circuit.tree = std::move(body->tree);
  stored.circuit.max_step_runs = body->max_step_runs;
  return RowResult(std::move(stored));
}

Result<void> seed(sqlite::Connection& db, const std::vector<Circuit>& builtins, std::int64_t now) {
  for (const Circuit& circuit : builtins) {
    const std::string body = CV_TRY(definition_json(circuit));
    // An id that already exists is refreshed in place and becomes built-in, but keeps its first
    // created_at, which the update leaves out. ?5 fills both times of a new row.
    auto stmt = CV_TRY(db.prepare(
        "INSERT INTO circuits (id, project_id, name, description, definition, builtin, created_at, updated_at) "
        "VALUES (?1, NULL, ?2, ?3, ?4, 1, ?5, ?5) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
        "definition = excluded.definition, builtin = 1, updated_at = excluded.updated_at"));
    CV_TRY_VOID(stmt.bind_all(circuit.id, circuit.name, circuit.description, body, now));
    CV_TRY(stmt.step());
  }
  return {};
}

Result<void> seed_builtins(sqlite::Connection& db, std::int64_t now) { return seed(db, builtin_circuits(), now); }

Result<bool> is_builtin(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare("SELECT builtin FROM circuits WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  // An unknown id counts as not built-in, so save can go on to insert it.
  if (!CV_TRY(stmt.step())) return false;
  return CV_TRY(stmt.column_i64(0)) != 0;
}

Result<std::optional<StoredCircuit>> get(sqlite::Connection& db, const std::string& id) {
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns + " FROM circuits WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  if (!CV_TRY(stmt.step())) return std::optional<StoredCircuit>{};
  RowResult row = CV_TRY(row_to_stored(stmt));
  // Here a bad body is an error, since the caller asked for this one circuit and an empty result
  // would mean that it does not exist.
  if (auto* bad = std::get_if<json::Error>(&row)) return std::unexpected(StoreError(std::move(*bad)));
  return std::optional<StoredCircuit>(std::move(std::get<StoredCircuit>(row)));
}

Result<std::vector<StoredCircuit>> list(sqlite::Connection& db, const std::string& project_id) {
  const std::string key = CV_TRY(registry::shared_scope_key(db, project_id));
  // A comparison yields 1 or 0 in SQLite, so DESC puts the row whose id equals ?2 first; builtin
  // DESC then puts the remaining built-ins before the others.
  auto stmt = CV_TRY(db.prepare(std::string("SELECT ") + kColumns +
                                " FROM circuits WHERE project_id IS NULL OR project_id = ?1 "
                                "ORDER BY (id = ?2) DESC, builtin DESC, name COLLATE NOCASE ASC"));
  CV_TRY_VOID(stmt.bind(1, key));
  CV_TRY_VOID(stmt.bind(2, std::string_view("builtin:default")));
  std::vector<StoredCircuit> out;
  while (CV_TRY(stmt.step())) {
    RowResult row = CV_TRY(row_to_stored(stmt));
    // One unreadable body costs only its own row, whereas a failing column or step still ends the
    // whole listing.
    if (auto* bad = std::get_if<json::Error>(&row)) {
      calvorine_core::util::log_line("skipping unreadable circuit: " + bad->display());
      continue;
    }
    out.push_back(std::move(std::get<StoredCircuit>(row)));
  }
  return out;
}

Result<void> save(sqlite::Connection& db, const Circuit& circuit, std::int64_t now) {
  // This check must come before the upsert, whose conflict branch would overwrite a built-in row
  // with the same id.
  if (CV_TRY(is_builtin(db, circuit.id))) {
    return std::unexpected(StoreError::other("\"" + circuit.name +
                                             "\" is a built-in circuit and can't be changed — save it as a copy instead"));
  }
  const std::optional<std::string> scope = CV_TRY(scope_of(db, circuit.project_id));
  const std::string body = CV_TRY(definition_json(circuit));
  // On an existing id the circuit may move to another scope, while created_at and builtin keep
  // their stored values. circuit.created_at and circuit.updated_at are not used; both times of a
  // new row are `now`.
  auto stmt = CV_TRY(db.prepare(
      "INSERT INTO circuits (id, project_id, name, description, definition, builtin, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?6) "
      "ON CONFLICT(id) DO UPDATE SET project_id = excluded.project_id, name = excluded.name, "
      "description = excluded.description, definition = excluded.definition, updated_at = excluded.updated_at"));
  CV_TRY_VOID(stmt.bind_all(circuit.id, scope, circuit.name, circuit.description, body, now));
  CV_TRY(stmt.step());
  return {};
}

Result<void> remove(sqlite::Connection& db, const std::string& id) {
  // An id without a row passes this check and the DELETE then matches nothing, so removing twice
  // succeeds.
  if (CV_TRY(is_builtin(db, id))) return std::unexpected(StoreError::other("built-in circuits can't be deleted"));
  auto stmt = CV_TRY(db.prepare("DELETE FROM circuits WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, id));
  CV_TRY(stmt.step());
  return {};
}

}  // namespace calvorine_lib::store::circuits
