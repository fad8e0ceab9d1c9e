/*
 * Holds the state shared by the application's commands: the session's start time, the functions
 * that open ledger and registry, locks by key, and the embedder. Each part has its own mutex or
 * atomic, held just long enough to read or change it. Work that may take long, such as a backfill
 * or a caller's hold on a key's lock, happens after that mutex is released.
 */
#include "commands/state.h"

#include "store/events.h"
#include "store/paths.h"

namespace calvorine_lib::commands {

StartTime SESSION_STARTED_AT;

// The first call wins: set_once(100) and then set_once(200) both return 100. The time is stored
// before the flag, so a reader that sees the flag in get() also sees the time.
std::int64_t StartTime::set_once(std::int64_t ms) {
  std::call_once(once_, [&] {
    ms_ = ms;
    set_ = true;
  });
  return ms_.load();
}

std::optional<std::int64_t> StartTime::get() const {
  if (!set_.load()) return std::nullopt;
  return ms_.load();
}

AppState::Openers AppState::default_openers() {
  Openers o;
  o.ledger = [](std::string_view project_id) -> calvorine_core::store::Result<sqlite::Connection> {
    auto dir = store::registry::data_dir();
    if (!dir) return std::unexpected(std::move(dir).error());
    return calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(*dir), project_id);
  };
  o.registry = [] { return store::registry::open(); };
  // The search model's backfill of a project's missing task vectors starts here once the search
  // model is part of the application.
  o.backfill = [](AppState&, const std::string&) {};
  return o;
}

AppState::AppState() : AppState(default_openers()) {}

// Openers left empty are filled with the defaults, so a caller can replace just one and the others
// still work.
AppState::AppState(Openers openers) : openers_(std::move(openers)) {
  const Openers defaults = default_openers();
  if (!openers_.ledger) openers_.ledger = defaults.ledger;
  if (!openers_.registry) openers_.registry = defaults.registry;
  if (!openers_.backfill) openers_.backfill = defaults.backfill;
}

// The map's mutex covers only the lookup; the caller locks the returned mutex afterwards, so
// waiting on one key does not block the others. Equal keys in one map share a mutex, and the
// shared pointer keeps it alive for its holder.
std::shared_ptr<std::mutex> AppState::key_lock(LockMap Inner::*map, std::string_view key) {
  std::lock_guard lock(inner_mu_);
  LockMap& m = inner_.*map;
  auto it = m.find(key);
  if (it == m.end()) it = m.emplace(std::string(key), std::make_shared<std::mutex>()).first;
  return it->second;
}

std::shared_ptr<std::mutex> AppState::start_lock(std::string_view key) { return key_lock(&Inner::start_locks, key); }
std::shared_ptr<std::mutex> AppState::circuit_lock(std::string_view key) {
  return key_lock(&Inner::circuit_locks, key);
}
std::shared_ptr<std::mutex> AppState::session_lock(std::string_view key) {
  return key_lock(&Inner::session_locks, key);
}
std::shared_ptr<std::mutex> AppState::subgraph_lock(std::string_view key) {
  return key_lock(&Inner::subgraph_locks, key);
}

void AppState::set_embedder(std::shared_ptr<Embedder> embedder) {
  std::unique_lock lock(embedder_mu_);
  embedder_ = std::move(embedder);
}

// Returns a shared copy, so a caller can go on using its embedder after another thread has set a
// new one.
std::shared_ptr<Embedder> AppState::embedder() const {
  std::shared_lock lock(embedder_mu_);
  return embedder_;
}

void AppState::ensure_vector_index(std::string_view project_id) {
  // Returns before the project is marked, so a call made once an embedder is set can still start
  // the backfill.
  if (!embedder()) return;
  bool fresh = false;
  {
    std::lock_guard lock(vector_mu_);
    // The insert reports true to one caller only, so two threads asking at once start a single
    // backfill.
    fresh = vector_indexed_.emplace(project_id).second;
  }
  if (fresh) openers_.backfill(*this, std::string(project_id));
}

}  // namespace calvorine_lib::commands
