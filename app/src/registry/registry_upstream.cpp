/*
 * Links projects to their upstreams and keeps external connections in two places. An upstream link
 * is stored under shared scope keys on both sides, together with a copy of the upstream's key and
 * name; listing replaces that copy with the local project's current values where one is found, and
 * lookup by text works on that listing. An external connection is a registry row plus a
 * credential-store entry, joined by a random id, so adding, removing and listing must each handle
 * both halves.
 */
#include "registry/registry_upstream.h"

#include "json/record.h"
#include "registry/projects.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_core::json {
// Each JSON name is tied to a member pointer, so renaming a C++ member leaves the JSON unchanged,
// while changing a string here changes what readers and writers of the JSON see.
template <>
constexpr auto record<calvorine_lib::store::registry::UpstreamProject> = [] {
  using U = calvorine_lib::store::registry::UpstreamProject;
  return record_def("UpstreamProject", field("scopeKey", &U::scope_key), field("key", &U::key),
                    field("name", &U::name), field("localProjectId", &U::local_project_id));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::store::registry {

CALVORINE_JSON_RECORD_IMPL(UpstreamProject)

namespace {

constexpr const char* kOwnUpstream = "a project cannot be its own upstream";

// The credential-store account of a connection's bearer token.
std::string token_account(std::string_view id) { return "external-connection:" + std::string(id); }

// A credential-store failure as a store error; its text never carries the secret.
StoreError secret_failure(const secrets::SecretError& e) { return StoreError::other(e.display()); }

}  // namespace

Result<void> add_upstream(sqlite::Connection& db, const std::string& project_id, const std::string& upstream_id) {
  // Equal ids are turned away before any query runs.
  if (project_id == upstream_id) return std::unexpected(StoreError::other(kOwnUpstream));
  const std::string scope = CV_TRY(shared_scope_key(db, project_id));
  const Project upstream = CV_TRY(get_project(db, upstream_id));
  const std::string upstream_scope = CV_TRY(shared_scope_key(db, upstream_id));
  // Two different project ids can resolve to the same scope key, which the id comparison above
  // cannot catch.
  if (upstream_scope == scope) return std::unexpected(StoreError::other(kOwnUpstream));

  // New links go to the end. With no rows MAX is NULL, so the first position is -1 + 1 = 0; with
  // positions 0 and 2 left after a removal, the next is 3. Gaps are harmless because only the
  // order is read.
  auto next = CV_TRY(db.prepare("SELECT COALESCE(MAX(position), -1) + 1 FROM project_upstreams WHERE project_id = ?1"));
  CV_TRY_VOID(next.bind(1, scope));
  std::int64_t position = 0;
  if (CV_TRY(next.step())) position = CV_TRY(next.column_i64(0));

  // A row that conflicts with a uniqueness constraint is skipped and still reported as success,
  // leaving the existing row's position, key and name as they were.
  auto insert = CV_TRY(db.prepare(
      "INSERT OR IGNORE INTO project_upstreams (project_id, upstream, upstream_key, upstream_name, position) "
      "VALUES (?1, ?2, ?3, ?4, ?5)"));
  CV_TRY_VOID(insert.bind_all(scope, upstream_scope, upstream.key, upstream.name, position));
  CV_TRY(insert.step());
  return {};
}

Result<std::vector<UpstreamProject>> list_upstreams(sqlite::Connection& db, const std::string& project_id) {
  const std::string scope = CV_TRY(shared_scope_key(db, project_id));
  std::vector<UpstreamProject> rows;
  {
    // The inner block ends the statement before the project lookups below use the same connection.
    auto st = CV_TRY(db.prepare(
        "SELECT upstream, upstream_key, upstream_name FROM project_upstreams WHERE project_id = ?1 "
        "ORDER BY position ASC"));
    CV_TRY_VOID(st.bind(1, scope));
    while (CV_TRY(st.step())) {
      UpstreamProject u;
      u.scope_key = CV_TRY(st.column_text(0));
      u.key = CV_TRY(st.column_text(1));
      u.name = CV_TRY(st.column_text(2));
      rows.push_back(std::move(u));
    }
  }
  for (UpstreamProject& u : rows) {
    const std::optional<Project> local = CV_TRY(project_by_scope_key(db, u.scope_key));
    // Without a local project the stored key and name are all there is to show, and the entry gets
    // no local id.
    if (!local) continue;
    u.key = local->key;
    u.name = local->name;
    u.local_project_id = local->id;
  }
  return rows;
}

// Matches a scope key exactly or a key without regard to ASCII case; the name is not compared. The
// first match in position order wins. Because the list carries current local keys, an upstream
// stored as "ABC" whose local project is now "XYZ" is found by "xyz" but not by "abc". No match is
// an empty optional, not an error.
Result<std::optional<UpstreamProject>> find_upstream(sqlite::Connection& db, const std::string& project_id,
                                                     std::string_view text) {
  const std::string wanted = calvorine_core::util::trim(text);
  std::vector<UpstreamProject> all = CV_TRY(list_upstreams(db, project_id));
  for (UpstreamProject& u : all) {
    if (u.scope_key == wanted || calvorine_core::util::ascii_equal_ignore_case(u.key, wanted)) {
      return std::optional<UpstreamProject>(std::move(u));
    }
  }
  return std::optional<UpstreamProject>{};
}

// Takes the upstream's scope key rather than a project id, so a link can be removed even when no
// local project matches it. Removing a link that does not exist succeeds.
Result<void> remove_upstream(sqlite::Connection& db, const std::string& project_id, const std::string& scope_key) {
  const std::string scope = CV_TRY(shared_scope_key(db, project_id));
  auto st = CV_TRY(db.prepare("DELETE FROM project_upstreams WHERE project_id = ?1 AND upstream = ?2"));
  CV_TRY_VOID(st.bind(1, scope));
  CV_TRY_VOID(st.bind(2, scope_key));
  CV_TRY(st.step());
  return {};
}

Result<std::string> add_external_connection(sqlite::Connection& db, secrets::SecretStore& secrets,
                                            const std::string& project_id, const std::string& scope_id,
                                            const std::string& url, std::string_view bearer_token,
                                            std::int64_t created_at) {
  // The key column holds a random id; the token itself never enters the registry.
  std::string id = calvorine_core::util::new_uuid_v4();
  // The secret is stored before the row is inserted, so a refusal by the credential store leaves
  // no row behind.
  if (auto stored = secrets.set(secrets::kService, token_account(id), bearer_token); !stored) {
    return std::unexpected(secret_failure(stored.error()));
  }
  auto st = CV_TRY(db.prepare(
      "INSERT INTO external_connections (token, project_id, scope_id, url, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  CV_TRY_VOID(st.bind_all(id, project_id, scope_id, url, created_at));
  if (auto done = st.step(); !done) {
    (void)secrets.erase(secrets::kService, token_account(id));  // no entry without its row
    return std::unexpected(StoreError(done.error()));
  }
  return id;
}

// The row goes first. If the erase then fails, the caller gets the error with the row already
// gone; calling again with the same id deletes nothing and retries the erase.
Result<void> remove_external_connection(sqlite::Connection& db, secrets::SecretStore& secrets, const std::string& id) {
  auto st = CV_TRY(db.prepare("DELETE FROM external_connections WHERE token = ?1"));
  CV_TRY_VOID(st.bind(1, id));
  CV_TRY(st.step());
  if (auto erased = secrets.erase(secrets::kService, token_account(id)); !erased) {
    return std::unexpected(secret_failure(erased.error()));
  }
  return {};
}

Result<std::vector<StoredExternalConnection>> list_external_connections(sqlite::Connection& db,
                                                                        secrets::SecretStore& secrets) {
  auto st = CV_TRY(db.prepare(
      "SELECT token, project_id, scope_id, url, created_at FROM external_connections ORDER BY created_at ASC"));
  std::vector<StoredExternalConnection> out;
  while (CV_TRY(st.step())) {
    StoredExternalConnection c;
    c.token = CV_TRY(st.column_text(0));
    c.project_id = CV_TRY(st.column_text(1));
    c.scope_id = CV_TRY(st.column_text(2));
    c.url = CV_TRY(st.column_text(3));
    c.created_at = CV_TRY(st.column_i64(4));
    // Up to here the token field holds the row's id, which names the credential entry; a secret
    // that is found then takes its place. One failed read ends the whole listing with an error.
    auto secret = secrets.get(secrets::kService, token_account(c.token));
    if (!secret) return std::unexpected(secret_failure(secret.error()));
    if (*secret) c.token = std::move(**secret);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace calvorine_lib::store::registry
