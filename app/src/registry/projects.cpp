/*
 * Reads and writes project rows and their repository rows in SQLite, and turns them into Project
 * records. Small local helpers run a statement handed to them as text, and the public functions
 * supply the SQL and decide what a missing row means. Calls that change a project mostly finish by
 * reading it back through get_project, so the caller gets the stored state. Keys pass through
 * normalize_key before they are stored or looked up, which makes plain equality enough to compare
 * them. Errors travel as Result values: CV_TRY unwraps a success or returns the error at once, so
 * the order of steps decides what a failure leaves behind.
 */
#include "registry/projects.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "json/record.h"
#include "registry/registry.h"
#include "store/events.h"
#include "store/paths.h"
#include "util/text.h"
#include "util/uuid.h"


namespace calvorine_lib::store::registry {


namespace json = calvorine_core::json;
using calvorine_core::util::trim;

namespace {


// The statement must take the project id as ?1 and give the path as its first column; the order of
// the result is whatever the statement's ORDER BY says. An unknown project gives an empty list,
// not an error.
Result<std::vector<std::string>> paths_where(sqlite::Connection& db, const std::string& project_id,
                                             const char* sql) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  std::vector<std::string> out;
  while (CV_TRY(stmt.step())) out.push_back(CV_TRY(stmt.column_text(0)));
  return out;
}

// One optional text column of the (project, path) repository row; absent when there is no row.
Result<std::optional<std::string>> repo_column(sqlite::Connection& db, const std::string& project_id,
                                               const std::string& path, const char* sql) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  CV_TRY_VOID(stmt.bind(2, path));
  // A missing row and a null column both come back as an absent value, so callers cannot tell an
  // unbound path from an unset setting.
  if (!CV_TRY(stmt.step())) return std::optional<std::string>{};
  return CV_TRY(stmt.column_optional_text(0));
}

// A pair with no row reads as false. Any non-zero number counts as true, which matches the `!= 0`
// tests in read_only_repos and push_guarded_repos.
Result<bool> repo_flag(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                       const char* sql) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  CV_TRY_VOID(stmt.bind(2, path));
  if (!CV_TRY(stmt.step())) return false;
  return CV_TRY(stmt.column_i64(0)) != 0;
}

// The statement must use ?1 for the project, ?2 for the path and ?3 for the value. Unlike
// update_project, this does not look at the number of changed rows, so a pair with no row is still
// a success.
Result<void> set_repo_column(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                             const char* sql, const std::optional<std::string>& value) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind_all(project_id, path, value));
  CV_TRY(stmt.step());
  return {};
}

// Runs an UPDATE of the project row; the project-not-found error when it changed nothing.
Result<void> update_project(sqlite::Connection& db, const std::string& project_id, const char* sql,
                            const std::optional<std::string>& text, std::optional<std::int64_t> number) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  // Callers pass exactly one of text and number, because both go to ?2. The project id is ?1 in
  // either case.
  if (text) CV_TRY_VOID(stmt.bind(2, *text));
  if (number) CV_TRY_VOID(stmt.bind(2, *number));
  CV_TRY(stmt.step());
  // SQLite counts the rows an UPDATE matched, even when the new value equals the old one. Zero
  // therefore means that no such project exists, and archiving a project that is already archived
  // still succeeds.
  if (db.changes() == 0) return std::unexpected(StoreError::project_not_found(project_id));
  return {};
}

}  // namespace

Result<std::vector<std::string>> repo_paths_for(sqlite::Connection& db, const std::string& project_id) {
  return paths_where(db, project_id, "SELECT path FROM project_repos WHERE project_id = ?1 ORDER BY position");
}

// The LEFT JOIN keeps a project that has no local settings row; its branch template is then null
// and stays unset in the record. The repository paths come from a second query, in position order.
Result<Project> get_project(sqlite::Connection& db, const std::string& project_id) {
  auto stmt = CV_TRY(db.prepare(
      "SELECT p.id, p.name, p.key, p.archived, p.cloud_project_id, l.branch_template FROM projects p "
      "LEFT JOIN local_project_settings l ON l.project_id = p.id WHERE p.id = ?1"));
  CV_TRY_VOID(stmt.bind(1, project_id));
  if (!CV_TRY(stmt.step())) return std::unexpected(StoreError::project_not_found(project_id));
  Project project;
  project.id = CV_TRY(stmt.column_text(0));
  project.name = CV_TRY(stmt.column_text(1));
  project.key = CV_TRY(stmt.column_text(2));
  project.archived = CV_TRY(stmt.column_i64(3)) != 0;
  const auto cloud = CV_TRY(stmt.column_optional_text(4));
  // An empty cloud id counts as not linked, the same as null. The server URL is not consulted
  // here, whereas get_cloud_binding needs both values.
  project.is_cloud = cloud && !cloud->empty();
  auto branch_template = CV_TRY(stmt.column_optional_text(5));
  if (branch_template && !branch_template->empty()) project.branch_template = std::move(branch_template);
  project.repo_paths = CV_TRY(repo_paths_for(db, project.id));
  return project;
}

// Collects the ids first and closes that statement before loading each project, so no cursor stays
// open across the nested queries. The order of the ids carries over to the result, and one failed
// load fails the whole call.
Result<std::vector<Project>> list_projects(sqlite::Connection& db) {
  std::vector<std::string> ids;
  {
    auto stmt = CV_TRY(db.prepare("SELECT p.id FROM projects p ORDER BY p.name COLLATE NOCASE"));
    while (CV_TRY(stmt.step())) ids.push_back(CV_TRY(stmt.column_text(0)));
  }
  std::vector<Project> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(CV_TRY(get_project(db, id)));
  return out;
}

Result<bool> project_exists(sqlite::Connection& db, const std::string& project_id) {
  auto stmt = CV_TRY(db.prepare("SELECT 1 FROM projects WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, project_id));
  return CV_TRY(stmt.step());
}

// Trims, checks, then upper-cases by plain ASCII arithmetic, so the locale plays no part. For
// example, " abc " becomes "ABC", while "a" is too short and "ab1" contains a non-letter.
Result<std::string> normalize_key(const std::string& key) {
  std::string trimmed = trim(key);
  const bool letters = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  // The length test is also what rejects an empty key, since all_of is true for an empty range.
  // The error carries the key as given, not the trimmed one.
  if (trimmed.size() < 2 || trimmed.size() > 10 || !letters) {
    return std::unexpected(StoreError::invalid_project_key(key));
  }
  for (char& c : trimmed) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return trimmed;
}

// An invalid key is an error here, while a valid key that nobody holds is an empty optional. The
// exact match relies on create_project and set_project_key storing the normalized form.
Result<std::optional<std::string>> project_id_with_key(sqlite::Connection& db, const std::string& key) {
  const std::string normalized = CV_TRY(normalize_key(key));
  auto stmt = CV_TRY(db.prepare("SELECT id FROM projects WHERE key = ?1"));
  CV_TRY_VOID(stmt.bind(1, normalized));
  if (!CV_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(CV_TRY(stmt.column_text(0)));
}

Result<Project> create_project(sqlite::Connection& db, const std::string& name, const std::string& key,
                               const std::vector<std::string>& repo_paths, std::int64_t created_at) {
  Project project;
  // The key is checked before the transaction begins, so an invalid one fails without touching the
  // database or the disk.
  project.key = CV_TRY(normalize_key(key));
  project.id = calvorine_core::util::new_uuid_v4();
  project.name = name;
  // Inside a caller's transaction the caller's commit or rollback decides.
  std::optional<sqlite::ImmediateTransaction> tx;
  // SQLite does not nest transactions, so one is begun only when the caller has none open. An
  // empty tx later means that the commit is not this function's to make.
  if (!db.in_transaction()) tx.emplace(CV_TRY(sqlite::ImmediateTransaction::begin(db)));
  {
    auto stmt = CV_TRY(
        db.prepare("INSERT INTO projects (id, name, key, created_at, archived) VALUES (?1, ?2, ?3, ?4, 0)"));
    CV_TRY_VOID(stmt.bind_all(project.id, project.name, project.key, created_at));
    CV_TRY(stmt.step());
  }
  // The index becomes the position, so repo_paths_for returns the paths in the order given here:
  // the first gets 0, the second 1.
  for (std::size_t i = 0; i < repo_paths.size(); ++i) {
    auto stmt = CV_TRY(db.prepare("INSERT INTO project_repos (project_id, path, position) VALUES (?1, ?2, ?3)"));
    CV_TRY_VOID(stmt.bind_all(project.id, repo_paths[i], static_cast<std::int64_t>(i)));
    CV_TRY(stmt.step());
  }
  // The project's ledger is made with its rows, and only here: every later open refuses a missing
  // one rather than make it again empty. Without it the rows go back (with the caller's own).
  const calvorine_core::store::paths::DataDir dir(CV_TRY(data_dir()));
  // The ledger is opened before the commit, so a failure here is met while the new rows can still
  // be undone.
  auto made = calvorine_core::store::events::open_in(dir, project.id);
  // A failed commit is folded into `made`, so that it takes the same cleanup path below as a
  // failed ledger.
  if (made && tx) {
    if (auto committed = tx->commit(); !committed) made = std::unexpected(StoreError(std::move(committed).error()));
  }
  if (!made) {
    std::error_code ec;
    // The id was generated in this call, so the directory belongs to this attempt alone. The
    // error_code overload keeps a failed removal from throwing, and the caller receives the
    // original error instead.
    std::filesystem::remove_all(dir.project_dir(project.id), ec);
    return std::unexpected(std::move(made).error());
  }
  project.repo_paths = repo_paths;
  return project;
}

// Begins its own transaction unconditionally, so it must be called with none open on this
// connection. Repository rows go before the project row they refer to, and both deletions commit
// together. An id with no rows is not an error.
Result<void> forget_new_project(sqlite::Connection& db, const std::string& project_id) {
  auto tx = CV_TRY(sqlite::ImmediateTransaction::begin(db));
  for (const char* sql : {"DELETE FROM project_repos WHERE project_id = ?1", "DELETE FROM projects WHERE id = ?1"}) {
    auto stmt = CV_TRY(db.prepare(sql));
    CV_TRY_VOID(stmt.bind_all(project_id));
    CV_TRY(stmt.step());
  }
  CV_TRY_VOID(tx.commit());
  return {};
}

Result<Project> rename_project(sqlite::Connection& db, const std::string& project_id, const std::string& name) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return std::unexpected(StoreError::other("name cannot be empty"));
  CV_TRY_VOID(update_project(db, project_id, "UPDATE projects SET name = ?2 WHERE id = ?1", trimmed, std::nullopt));
  return get_project(db, project_id);
}

Result<Project> set_project_key(sqlite::Connection& db, const std::string& project_id, const std::string& key) {
  const std::string normalized = CV_TRY(normalize_key(key));
  // The key may be free, held by another project, or held by this one. Only a free key leads to a
  // write; a key this project already holds just returns the project.
  const auto holder = CV_TRY(project_id_with_key(db, normalized));
  if (holder && *holder != project_id) {
    return std::unexpected(StoreError::other("another project on this machine already uses the key " + normalized));
  }
  if (holder) return get_project(db, project_id);
  CV_TRY_VOID(update_project(db, project_id, "UPDATE projects SET key = ?2 WHERE id = ?1", normalized, std::nullopt));
  return get_project(db, project_id);
}

Result<void> archive_project(sqlite::Connection& db, const std::string& project_id) {
  return update_project(db, project_id, "UPDATE projects SET archived = ?2 WHERE id = ?1", std::nullopt, 1);
}

Result<void> unarchive_project(sqlite::Connection& db, const std::string& project_id) {
  return update_project(db, project_id, "UPDATE projects SET archived = ?2 WHERE id = ?1", std::nullopt, 0);
}

Result<Project> add_project_repos(sqlite::Connection& db, const std::string& project_id,
                                  const std::vector<std::string>& paths) {
  const std::vector<std::string> current = CV_TRY(repo_paths_for(db, project_id));
  // Without this check an unknown id would reach the inserts, since repo_paths_for returns an
  // empty list for it rather than an error.
  if (!CV_TRY(project_exists(db, project_id))) return std::unexpected(StoreError::project_not_found(project_id));
  auto position = static_cast<std::int64_t>(current.size());
  for (const auto& path : paths) {
    // Paths the project had when the call began are skipped, so their rows keep their settings and
    // position.
    if (std::find(current.begin(), current.end(), path) != current.end()) continue;
    auto stmt = CV_TRY(db.prepare("INSERT INTO project_repos (project_id, path, position) VALUES (?1, ?2, ?3)"));
    CV_TRY_VOID(stmt.bind_all(project_id, path, position));
    CV_TRY(stmt.step());
    ++position;
  }
  return get_project(db, project_id);
}

// Deleting the row also drops the settings stored in it, such as the environment and flags. A path
// that is not bound deletes nothing, and the project is returned as it stands.
Result<Project> remove_project_repo(sqlite::Connection& db, const std::string& project_id, const std::string& path) {
  if (!CV_TRY(project_exists(db, project_id))) return std::unexpected(StoreError::project_not_found(project_id));
  auto stmt = CV_TRY(db.prepare("DELETE FROM project_repos WHERE project_id = ?1 AND path = ?2"));
  CV_TRY_VOID(stmt.bind(1, project_id));
  CV_TRY_VOID(stmt.bind(2, path));
  CV_TRY(stmt.step());
  return get_project(db, project_id);
}

// The column holds the variables as JSON text. Only a parse failure is turned into an empty list;
// database errors still reach the caller through CV_TRY.
Result<std::vector<EnvVar>> get_repo_env(sqlite::Connection& db, const std::string& project_id,
                                         const std::string& path) {
  const auto text =
      CV_TRY(repo_column(db, project_id, path, "SELECT env FROM project_repos WHERE project_id = ?1 AND path = ?2"));
  if (!text) return std::vector<EnvVar>{};
  auto env = json::from_text<std::vector<EnvVar>>(*text);
  if (!env) return std::vector<EnvVar>{};
  return std::move(*env);
}

Result<void> set_repo_env(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                          const std::vector<EnvVar>& env) {
  std::optional<std::string> text;
  // An empty list is stored as an absent value rather than as an empty JSON array; get_repo_env
  // reads both as empty.
  if (!env.empty()) text = json::to_text(env);
  return set_repo_column(db, project_id, path,
                         "UPDATE project_repos SET env = ?3 WHERE project_id = ?1 AND path = ?2", text);
}

// Merges the repositories in position order: a name keeps the place where it was first seen, but
// the last value wins. If three repositories declare X as 1, 2 and 1, the result holds X=1 and
// lists X once as a conflict, although the first and last values agree.
Result<ProjectEnv> project_env(sqlite::Connection& db, const std::string& project_id) {
  const Project project = CV_TRY(get_project(db, project_id));
  ProjectEnv out;
  for (const auto& path : project.repo_paths) {
    for (auto& [name, value] : repo_env_pairs(CV_TRY(get_repo_env(db, project_id, path)))) {
      auto held = std::find_if(out.vars.begin(), out.vars.end(), [&](const auto& v) { return v.first == name; });
      if (held == out.vars.end()) {
        out.vars.emplace_back(std::move(name), std::move(value));
        continue;
      }
      // The comparison is with the value held so far, so it must come before the overwrite below.
      // The second search keeps a name from being listed twice.
      if (held->second != value &&
          std::find(out.conflicts.begin(), out.conflicts.end(), name) == out.conflicts.end()) {
        out.conflicts.push_back(name);
      }
      held->second = std::move(value);
    }
  }
  return out;
}

Result<RepoProvisioning> get_repo_provisioning(sqlite::Connection& db, const std::string& project_id,
                                               const std::string& path) {
  const auto text = CV_TRY(
      repo_column(db, project_id, path, "SELECT provisioning FROM project_repos WHERE project_id = ?1 AND path = ?2"));
  if (!text) return RepoProvisioning{};
  auto provisioning = json::from_text<RepoProvisioning>(*text);
  if (!provisioning) return RepoProvisioning{};
  return std::move(*provisioning);
}

// Provisioning with nothing set is stored as an absent value, which get_repo_provisioning reads
// back as a default record.
Result<void> set_repo_provisioning(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                   const RepoProvisioning& provisioning) {
  std::optional<std::string> text;
  if (!provisioning.is_empty()) text = json::to_text(provisioning);
  return set_repo_column(db, project_id, path,
                         "UPDATE project_repos SET provisioning = ?3 WHERE project_id = ?1 AND path = ?2", text);
}

Result<std::vector<std::string>> read_only_repos(sqlite::Connection& db, const std::string& project_id) {
  return paths_where(db, project_id,
                     "SELECT path FROM project_repos WHERE project_id = ?1 AND read_only != 0 ORDER BY position");
}

Result<std::vector<std::string>> push_guarded_repos(sqlite::Connection& db, const std::string& project_id) {
  return paths_where(db, project_id,
                     "SELECT path FROM project_repos WHERE project_id = ?1 AND push_guard != 0 ORDER BY position");
}

Result<bool> get_repo_read_only(sqlite::Connection& db, const std::string& project_id, const std::string& path) {
  return repo_flag(db, project_id, path, "SELECT read_only FROM project_repos WHERE project_id = ?1 AND path = ?2");
}

Result<bool> get_repo_push_guard(sqlite::Connection& db, const std::string& project_id, const std::string& path) {
  return repo_flag(db, project_id, path, "SELECT push_guard FROM project_repos WHERE project_id = ?1 AND path = ?2");
}

Result<std::optional<std::string>> get_repo_base_branch(sqlite::Connection& db, const std::string& project_id,
                                                        const std::string& path) {
  auto branch = CV_TRY(
      repo_column(db, project_id, path, "SELECT base_branch FROM project_repos WHERE project_id = ?1 AND path = ?2"));
  // A stored empty string is reported as no base branch, so callers have one unset case to handle.
  if (branch && branch->empty()) branch.reset();
  return branch;
}

namespace {
// Takes the flag as ?3, written as 1 or 0. The changed row count is not checked, so an unbound
// pair succeeds without effect.
Result<void> set_repo_flag(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                           const char* sql, bool on) {
  auto stmt = CV_TRY(db.prepare(sql));
  CV_TRY_VOID(stmt.bind(1, project_id));
  CV_TRY_VOID(stmt.bind(2, path));
  CV_TRY_VOID(stmt.bind(3, static_cast<std::int64_t>(on ? 1 : 0)));
  CV_TRY(stmt.step());
  return {};
}
}  // namespace

Result<void> set_repo_read_only(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                bool on) {
  return set_repo_flag(db, project_id, path, "UPDATE project_repos SET read_only = ?3 WHERE project_id = ?1 AND path = ?2",
                       on);
}

Result<void> set_repo_push_guard(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                 bool on) {
  return set_repo_flag(db, project_id, path,
                       "UPDATE project_repos SET push_guard = ?3 WHERE project_id = ?1 AND path = ?2", on);
}

Result<void> set_repo_base_branch(sqlite::Connection& db, const std::string& project_id, const std::string& path,
                                  const std::optional<std::string>& branch) {
  return set_repo_column(db, project_id, path,
                         "UPDATE project_repos SET base_branch = ?3 WHERE project_id = ?1 AND path = ?2", branch);
}

// There are three outcomes: an error when the project does not exist, an empty optional when
// either half of the link is null or empty, and the pair when both are set.
Result<std::optional<std::pair<std::string, std::string>>> get_cloud_binding(sqlite::Connection& db,
                                                                             const std::string& project_id) {
  using Binding = std::optional<std::pair<std::string, std::string>>;
  auto stmt = CV_TRY(db.prepare("SELECT cloud_project_id, cloud_server_url FROM projects WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind(1, project_id));
  if (!CV_TRY(stmt.step())) return std::unexpected(StoreError::project_not_found(project_id));
  auto cloud_id = CV_TRY(stmt.column_optional_text(0));
  auto server = CV_TRY(stmt.column_optional_text(1));
  if (!cloud_id || cloud_id->empty() || !server || server->empty()) return Binding{};
  return Binding(std::pair(std::move(*cloud_id), std::move(*server)));
}

Result<std::string> shared_scope_key(sqlite::Connection& db, const std::string& project_id) {
  // Kept as a Result instead of being unwrapped with CV_TRY, because the kind of error matters: an
  // unknown project falls back to its own id, while other failures are passed on.
  auto binding = get_cloud_binding(db, project_id);
  if (!binding) {
    if (binding.error().kind() == StoreError::Kind::ProjectNotFound) return project_id;
    return std::unexpected(binding.error());
  }
  // The first dereference opens the Result and the second the optional inside it. A project P
  // linked to cloud id C gives C; unlinked, it gives P.
  if (*binding) return (*binding)->first;
  return project_id;
}

// Goes the other way from shared_scope_key, from a key to a project. It matches the cloud id or
// the local id, so a linked project is also found by its local id. No match is an empty optional,
// not an error.
Result<std::optional<Project>> project_by_scope_key(sqlite::Connection& db, const std::string& scope_key) {
  std::string id;
  {
    auto stmt = CV_TRY(db.prepare("SELECT id FROM projects WHERE cloud_project_id = ?1 OR id = ?1 LIMIT 1"));
    CV_TRY_VOID(stmt.bind(1, scope_key));
    if (!CV_TRY(stmt.step())) return std::optional<Project>{};
    id = CV_TRY(stmt.column_text(0));
  }
  return std::optional<Project>(CV_TRY(get_project(db, id)));
}

// Opens no transaction of its own, so a caller that needs the whole move to be atomic must hold
// one. Every statement selects rows by the old key, so a second run finds only what is still left
// to move.
Result<void> adopt_shared_scope(sqlite::Connection& db, const std::string& old_key, const std::string& new_key) {
  if (old_key == new_key) return {};
  // Binds the old key as ?1 and, when the statement takes it, the new key as ?2.
  auto run = [&](const std::string& sql, bool takes_new_key = true) -> Result<void> {
    auto stmt = CV_TRY(db.prepare(sql));
    CV_TRY_VOID(stmt.bind(1, old_key));
    // SQLite rejects binding a parameter that the statement does not have, so statements without
    // ?2 must pass false.
    if (takes_new_key) CV_TRY_VOID(stmt.bind(2, new_key));
    CV_TRY(stmt.step());
    return {};
  };
  // Table names cannot be bound as parameters, so they are joined into the text from this fixed
  // list.
  for (const char* table : {"circuits", "task_templates", "actions", "action_runs", "house_rules"}) {
    CV_TRY_VOID(run(std::string("UPDATE ") + table + " SET project_id = ?2 WHERE project_id = ?1"));
  }
  // One settings row per key: the new key's row wins over the old one.
  CV_TRY_VOID(run("DELETE FROM project_settings WHERE project_id = ?1 "
                  "AND EXISTS (SELECT 1 FROM project_settings WHERE project_id = ?2)"));
  // Finds a row only when the new key had none, because the deletion above has already removed the
  // old row otherwise.
  CV_TRY_VOID(run("UPDATE project_settings SET project_id = ?2 WHERE project_id = ?1"));
  // The key can stand on either side of an upstream link, so both columns are rewritten in turn.
  for (const char* column : {"project_id", "upstream"}) {
    const std::string c = column;
    // OR IGNORE leaves a row alone when its new form would break a uniqueness rule. Such a row
    // still carries the old key, and the deletion that follows clears it.
    CV_TRY_VOID(run("UPDATE OR IGNORE project_upstreams SET " + c + " = ?2 WHERE " + c + " = ?1"));
    CV_TRY_VOID(run("DELETE FROM project_upstreams WHERE " + c + " = ?1", false));
  }
  return {};
}

}  // namespace calvorine_lib::store::registry
