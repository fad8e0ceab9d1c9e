// A project's upstream projects (`project_upstreams`, keyed by shared scope keys) and the outside agent
// connections of the tool server (`external_connections`, bearer tokens in the credential store).
// Free functions over the caller's registry connection; no state, any thread owning it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "secrets/secret_store.h"
#include "registry/registry.h"

namespace calvorine_lib::store::registry {

// One upstream project as listed; `localProjectId` is always written, null when this machine has none.
struct UpstreamProject {
  std::string scope_key;
  std::string key;   // the local project's current key when this machine has it, else as stored
  std::string name;  // likewise
  std::optional<std::string> local_project_id;
  bool operator==(const UpstreamProject&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(UpstreamProject)

// Both ids are local project ids. Refuses "a project cannot be its own upstream" for the same id or
// the same shared scope key; an upstream named again keeps its first row.
Result<void> add_upstream(sqlite::Connection& db, const std::string& project_id, const std::string& upstream_id);
// By ascending position.
Result<std::vector<UpstreamProject>> list_upstreams(sqlite::Connection& db, const std::string& project_id);
// The first upstream whose scope key equals the trimmed text, or whose key equals it ignoring ASCII case.
Result<std::optional<UpstreamProject>> find_upstream(sqlite::Connection& db, const std::string& project_id,
                                                     std::string_view text);
// A scope key the project does not name deletes nothing and is no error.
Result<void> remove_upstream(sqlite::Connection& db, const std::string& project_id, const std::string& scope_key);

// One outside connection with its bearer token (a secret: never log or show it).
struct StoredExternalConnection {
  std::string token;
  std::string project_id;
  std::string scope_id;
  std::string url;
  std::int64_t created_at = 0;
  bool operator==(const StoredExternalConnection&) const = default;
};

// Records a connection under a fresh random id; the bearer token goes to `secrets` only. Returns the id.
Result<std::string> add_external_connection(sqlite::Connection& db, secrets::SecretStore& secrets,
                                            const std::string& project_id, const std::string& scope_id,
                                            const std::string& url, std::string_view bearer_token,
                                            std::int64_t created_at);
// Forgets the connection of that id, its credential entry included.
Result<void> remove_external_connection(sqlite::Connection& db, secrets::SecretStore& secrets, const std::string& id);
// Oldest first. The token is the credential store's entry for the row; a row written by an earlier
// version, without an entry, carries the token itself in its key column.
Result<std::vector<StoredExternalConnection>> list_external_connections(sqlite::Connection& db,
                                                                        secrets::SecretStore& secrets);

}  // namespace calvorine_lib::store::registry
