/*
 * Hands each committed change to the one installed callback on the committing thread. The slot's
 * lock stays shared for the whole call, so notifications may overlap while `install` waits for the
 * running ones to end.
 */
#include "store/commit_observer.h"

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include <sqlite3.h>

#include "util/log.h"

namespace calvorine_core::store::commit_observer {

namespace {

std::shared_mutex listener_mu;
Listener listener;  // guarded by listener_mu

}  // namespace

void install(Listener next) {
  std::unique_lock lock(listener_mu);
  listener = std::move(next);
}

void committed(const sqlite::Connection& conn, std::vector<std::string> streams) {
  if (streams.empty()) return;
  // A listener must not call `install`: its own thread still holds this lock.
  std::shared_lock lock(listener_mu);
  if (!listener) return;
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  // An in-memory database has no file a page could be showing.
  if (file == nullptr || *file == '\0') return;
  try {
    listener(Change{file, std::move(streams)});
  } catch (const std::exception& e) {
    util::warn(std::string("the ledger change listener failed: ") + e.what());
  } catch (...) {
    util::warn("the ledger change listener failed");
  }
}

}  // namespace calvorine_core::store::commit_observer
