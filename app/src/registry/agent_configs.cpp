/*
 * Keeps named agent configurations in SQLite, told apart by name and harness together. Names are
 * trimmed on saving and matched without regard to ASCII case, while the harness must match
 * exactly. Rows are read through read_row, which also checks files in the configuration's home for
 * the time of last use, so get and list touch the file system as well as the database. The choice
 * a project has made is stored by name in project_settings; rename and remove leave it alone, and
 * rename_choices updates it in a separate call.
 */
#include "registry/agent_configs.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "json/record.h"
#include "data_dir/data_paths.h"
#include "util/text.h"

namespace calvorine_core::json {
// lastUsedAt is worked out on each read and upsert does not store it, so a value arriving in JSON
// has no lasting effect. env has no default, unlike home.
template <>
constexpr auto record<calvorine_lib::store::agent_configs::AgentConfig> = [] {
  using A = calvorine_lib::store::agent_configs::AgentConfig;
  return record_def("AgentConfig", field("name", &A::name), field("harness", &A::harness),
                    field("home", &A::home).or_default(), field("env", &A::env),
                    field("lastUsedAt", &A::last_used_at).or_default());
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::store::agent_configs {

CALVORINE_JSON_RECORD_IMPL(AgentConfig)

namespace json = calvorine_core::json;
namespace util = calvorine_core::util;

namespace {

constexpr const char* kNeedsName = "an agent config needs a name";

using calvorine_machine::store::paths::expand_tilde;

// A row of name, harness, home, env; an unreadable env is an empty list.
Result<AgentConfig> read_row(const sqlite::Statement& row) {
  AgentConfig c;
  c.name = CV_TRY(row.column_text(0));
  c.harness = CV_TRY(row.column_text(1));
  c.home = CV_TRY(row.column_optional_text(2));
  // last_used_at and homes pass over a configuration only when home is absent, so an empty text
  // must become absent here.
  if (c.home && c.home->empty()) c.home.reset();
  const std::string env = CV_TRY(row.column_text(3));
  if (auto parsed = json::from_text<std::vector<EnvVar>>(env)) c.env = std::move(*parsed);
  // Must follow the lines that settle home, because the files are looked for there.
  c.last_used_at = last_used_at(c);
  return c;
}

// Matching no row is not an error here; rename finds that out from db.changes().
Result<void> update_name(sqlite::Connection& db, const std::string& harness, const std::string& old_name,
                         const std::string& new_name, std::int64_t now) {
  auto st = CV_TRY(db.prepare(
      "UPDATE agent_configs SET name = ?1, updated_at = ?2 WHERE name = ?3 COLLATE NOCASE AND harness = ?4"));
  CV_TRY_VOID(st.bind_all(new_name, now, old_name, harness));
  CV_TRY(st.step());
  return {};
}

}  // namespace

Result<std::optional<AgentConfig>> get(sqlite::Connection& db, std::string_view name, const std::string& harness) {
  const std::string trimmed = util::trim(name);
  if (trimmed.empty()) return std::optional<AgentConfig>{};
  auto st = CV_TRY(db.prepare(
      "SELECT name, harness, home, env FROM agent_configs WHERE name = ?1 COLLATE NOCASE AND harness = ?2"));
  CV_TRY_VOID(st.bind(1, trimmed));
  CV_TRY_VOID(st.bind(2, harness));
  if (!CV_TRY(st.step())) return std::optional<AgentConfig>{};
  return std::optional<AgentConfig>(CV_TRY(read_row(st)));
}

Result<std::vector<AgentConfig>> list(sqlite::Connection& db) {
  auto st = CV_TRY(db.prepare("SELECT name, harness, home, env FROM agent_configs ORDER BY harness, name COLLATE NOCASE"));
  std::vector<AgentConfig> out;
  while (CV_TRY(st.step())) out.push_back(CV_TRY(read_row(st)));
  return out;
}

Result<void> upsert(sqlite::Connection& db, const AgentConfig& config, std::int64_t now) {
  const std::string name = util::trim(config.name);
  if (name.empty()) return std::unexpected(StoreError::other(kNeedsName));
  // A home of blanks alone is stored as NULL, the same as none given.
  std::optional<std::string> home;
  if (config.home) {
    std::string h = util::trim(*config.home);
    if (!h.empty()) home = std::move(h);
  }
  const std::string env = json::to_text(config.env);
  // On a conflict the row keeps its name as first spelled and its created_at. For a new row ?5
  // fills both times.
  auto st = CV_TRY(db.prepare(
      "INSERT INTO agent_configs (name, harness, home, env, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
      "ON CONFLICT(name, harness) DO UPDATE SET home = ?3, env = ?4, updated_at = ?5"));
  CV_TRY_VOID(st.bind_all(name, config.harness, home, env, now));
  CV_TRY(st.step());
  return {};
}

Result<void> rename(sqlite::Connection& db, const std::string& harness, const std::string& old_name,
                    std::string_view new_name, std::int64_t now) {
  const std::string name = util::trim(new_name);
  if (name.empty()) return std::unexpected(StoreError::other(kNeedsName));
  // A change of case only: nothing can collide with the configuration itself.
  if (util::ascii_equal_ignore_case(name, old_name)) return update_name(db, harness, old_name, name, now);
  // get ignores case, so renaming "Work" to "work" would find the configuration itself and be
  // refused. That is why the case-only change is handled before this check.
  if (CV_TRY(get(db, name, harness))) {
    return std::unexpected(StoreError::other("there is already an agent config called \"" + name + "\""));
  }
  CV_TRY_VOID(update_name(db, harness, old_name, name, now));
  // changes() counts the rows of the latest write on the connection, so it has to be read before
  // any other statement writes. Zero means that old_name matched nothing.
  if (db.changes() == 0) {
    return std::unexpected(StoreError::other("there is no agent config called \"" + old_name + "\""));
  }
  return {};
}

Result<void> remove(sqlite::Connection& db, const std::string& harness, std::string_view name) {
  auto st = CV_TRY(db.prepare("DELETE FROM agent_configs WHERE name = ?1 COLLATE NOCASE AND harness = ?2"));
  CV_TRY_VOID(st.bind_all(util::trim(name), harness));
  CV_TRY(st.step());
  return {};
}

// Moves projects from one configuration name to another; without `to` their choice is set to NULL.
// A project that has no harness set counts as using 'claude', so it is included when `harness` is
// "claude".
Result<void> rename_choices(sqlite::Connection& db, const std::string& harness, std::string_view name,
                            const std::optional<std::string>& to) {
  auto st = CV_TRY(db.prepare(
      "UPDATE project_settings SET agent_config = ?1 WHERE agent_config = ?2 COLLATE NOCASE "
      "AND COALESCE(NULLIF(agent_harness, ''), 'claude') = ?3"));
  CV_TRY_VOID(st.bind_all(to, util::trim(name), harness));
  CV_TRY(st.step());
  return {};
}

// Takes the newest modification time among the files that exist; if none can be read the result is
// empty, not zero.
std::optional<std::int64_t> last_used_at(const AgentConfig& config) {
  if (!config.home) return std::nullopt;
  const std::string home = expand_tilde(*config.home);
  std::optional<std::int64_t> newest;
  for (const char* file : {".claude.json", "config.toml", "auth.json"}) {
    struct stat info {};
    if (::stat((home + "/" + file).c_str(), &info) != 0) continue;
    // Converts to milliseconds: 1700000000 s and 250000000 ns give 1700000000250. The cast comes
    // before the multiplication so that a 32-bit time_t cannot overflow.
    const std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    if (!newest || ms > *newest) newest = ms;
  }
  return newest;
}

// Keeps the order of `configs` and does not remove duplicates, so two configurations sharing a
// home yield it twice.
std::vector<std::string> homes(const std::vector<AgentConfig>& configs, std::string_view harness) {
  std::vector<std::string> out;
  for (const AgentConfig& c : configs) {
    if (c.harness != harness || !c.home) continue;
    out.push_back(expand_tilde(*c.home));
  }
  return out;
}

}  // namespace calvorine_lib::store::agent_configs
