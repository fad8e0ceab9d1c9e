// The registry database "registry.db": where it lives, how a connection is opened and configured, and the
// one migration that creates and upgrades every table of it. Any thread; a connection belongs to one thread at a time.
//
// The room `app/src/registry` as a whole owns the registry on SQLite: projects, members, agent
// configurations, templates, circuits, triggers, actions, reminders, house rules, tracker links,
// shared settings and the command texts allowed on this machine (by digest,
// `registry/allowed_commands.h`).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "store/error.h"
#include "store/sqlite.h"

namespace calvorine_lib::store {

namespace sqlite = calvorine_core::store::sqlite;

// Every registry store reports failures with the shared store error ("database error: {}",
// "serialization error: {}", "project not found: {}", free-text refusals, …).
using calvorine_core::store::StoreError;
template <class T>
using Result = std::expected<T, StoreError>;

// One open, configured and migrated registry connection. Move-only; closes on destruction. The stores
// are free functions over `sqlite::Connection&`, and a Registry converts to that implicitly, so
// `registry::get_project(reg, id)` and `registry::get_project(reg.connection(), id)` are the same call.
class Registry {
 public:
  Registry(sqlite::Connection connection, std::string path)
      : connection_(std::move(connection)), path_(std::move(path)) {}
  Registry(Registry&&) noexcept = default;
  Registry& operator=(Registry&&) noexcept = default;

  sqlite::Connection& connection() { return connection_; }
  operator sqlite::Connection&() { return connection_; }
  // The file this connection was opened on.
  const std::string& path() const { return path_; }

 private:
  sqlite::Connection connection_;
  std::string path_;
};

namespace registry {

// `CALVORINE_DATA_DIR` when set and not empty, else ".calvorine" in the home directory; the
// no-data-dir error when neither is known. Creates nothing.
Result<std::string> data_dir();
// data_dir() joined with "registry.db".
Result<std::string> registry_db_path();

// Opens registry_db_path(): creates the directory, opens read-write (creating the file), sets a
// 10-second busy timeout, WAL (a refusal is one warning line, not an error) and foreign keys, then
// migrates and seeds the built-in circuits the first time this process opens the file.
Result<Registry> open();
// The same for an explicit file path (tests, tools).
Result<Registry> open_at(const std::string& path);

// Brings the whole schema up to date; every step is harmless to repeat.
sqlite::Result<void> migrate(sqlite::Connection& db);
// True when the `projects` table exists.
sqlite::Result<bool> has_schema(sqlite::Connection& db);
// True while `project_settings` still declares a foreign key (before the one-time rebuild).
sqlite::Result<bool> project_settings_has_foreign_key(sqlite::Connection& db);

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t now_millis();

}  // namespace registry

// A fresh connection to the project's ledger in the data directory, outside any cache. Only a
// project id in its UUID form reaches the file path; any other is the project-not-found error.
Result<sqlite::Connection> open_ledger(const std::string& project_id);

}  // namespace calvorine_lib::store
