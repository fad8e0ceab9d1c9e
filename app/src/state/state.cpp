#include "state/state.h"

#include "store/events.h"
#include "store/ledger_open.h"
#include "store/paths.h"
#include "registry/projects.h"

namespace calvorine_lib::commands {

StartTime SESSION_STARTED_AT;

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

namespace {

using LedgerFn = calvorine_core::store::Result<sqlite::Connection> (*)(std::string_view);

calvorine_core::store::Result<sqlite::Connection> open_project_ledger(std::string_view project_id) {
  auto dir = store::registry::data_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  return calvorine_core::store::events::open_existing_in(calvorine_core::store::paths::DataDir(*dir), project_id);
}

}  // namespace

AppState::Openers AppState::default_openers() {
  Openers o;
  o.ledger = &open_project_ledger;
  o.registry = [] { return store::registry::open(); };
  // The start-up names the search model's backfill (a room above this one); by default nothing
  // starts.
  o.backfill = [](AppState&, const std::string&) {};
  return o;
}

AppState::AppState() : AppState(default_openers()) {}

AppState::AppState(Openers openers) : openers_(std::move(openers)) {
  const Openers defaults = default_openers();
  if (!openers_.ledger) openers_.ledger = defaults.ledger;
  if (!openers_.registry) openers_.registry = defaults.registry;
  if (!openers_.backfill) openers_.backfill = defaults.backfill;
}

namespace {

// The innermost frame this thread is inside; each frame names the one around it. The frames live
// on the thread's own stack, so a pool thread keeps no memory of its own between jobs.
thread_local const void* t_innermost = nullptr;

}  // namespace

AppState::Holding::Holding(const AppState* state, Frame frame)
    : state_(state), frame_(frame), outer_(static_cast<const Holding*>(t_innermost)) {
  t_innermost = this;
}

AppState::Holding::~Holding() { t_innermost = outer_; }

std::optional<StoreError> AppState::nesting_refusal(Frame frame) const {
  // The order is ledger, then registry: a registry pass inside a ledger pass is allowed, nothing
  // else nests. A ledger inside a ledger could deadlock against the opposite nesting on another
  // thread, and the mutexes do not re-enter.
  // Named after the innermost frame in the way.
  for (auto* e = static_cast<const Holding*>(t_innermost); e != nullptr; e = e->outer_) {
    if (e->state_ != this) continue;
    const Frame held = e->frame_;
    if (held == Frame::Ledger && frame == Frame::Registry) continue;
    return StoreError::other(held == Frame::Registry
                                 ? std::string(frame == Frame::Registry
                                                   ? "the registry is already in use by this operation"
                                                   : "a project's ledger cannot be opened while the registry is in use")
                                 : std::string("a project's ledger cannot be opened while another ledger is in use"));
  }
  return std::nullopt;
}

std::shared_ptr<AppState::LedgerSlot> AppState::ledger_slot(std::string_view project_id) {
  std::lock_guard lock(ledgers_mu_);
  auto it = ledgers_.find(project_id);
  if (it == ledgers_.end()) it = ledgers_.emplace(std::string(project_id), std::make_shared<LedgerSlot>()).first;
  return it->second;
}

std::optional<StoreError> AppState::unknown_project(std::string_view project_id) {
  // The registry lists the ledgers of the data directory; an opener a test supplies stands for
  // ledgers of its own, which no registry lists.
  const LedgerFn* opener = openers_.ledger.target<LedgerFn>();
  if (opener == nullptr || *opener != &open_project_ledger) return std::nullopt;
  {
    // A slot is made only once the project was found, so a known one costs no registry pass.
    std::lock_guard lock(ledgers_mu_);
    if (ledgers_.find(project_id) != ledgers_.end()) return std::nullopt;
  }
  auto known = with_registry([&](store::Registry& reg) {
    return store::registry::project_exists(reg, std::string(project_id));
  });
  if (!known) return std::move(known).error();
  if (!*known) return StoreError::project_not_found(std::string(project_id));
  return std::nullopt;
}

std::shared_ptr<std::mutex> AppState::key_lock(LockMap AppState::*map, std::string_view key) {
  std::lock_guard lock(key_locks_mu_);
  LockMap& m = this->*map;
  auto it = m.find(key);
  if (it == m.end()) it = m.emplace(std::string(key), std::make_shared<std::mutex>()).first;
  return it->second;
}

std::shared_ptr<std::mutex> AppState::start_lock(std::string_view key) { return key_lock(&AppState::start_locks_, key); }
std::shared_ptr<std::mutex> AppState::circuit_lock(std::string_view key) {
  return key_lock(&AppState::circuit_locks_, key);
}
std::shared_ptr<std::mutex> AppState::session_lock(std::string_view key) {
  return key_lock(&AppState::session_locks_, key);
}
std::shared_ptr<std::mutex> AppState::subgraph_lock(std::string_view key) {
  return key_lock(&AppState::subgraph_locks_, key);
}

void AppState::set_embedder(std::shared_ptr<Embedder> embedder) {
  std::unique_lock lock(embedder_mu_);
  embedder_ = std::move(embedder);
}

std::shared_ptr<Embedder> AppState::embedder() const {
  std::shared_lock lock(embedder_mu_);
  return embedder_;
}

void AppState::ensure_vector_index(std::string_view project_id) {
  if (!embedder()) return;
  bool fresh = false;
  {
    std::lock_guard lock(vector_mu_);
    fresh = vector_indexed_.emplace(project_id).second;
  }
  if (fresh) openers_.backfill(*this, std::string(project_id));
}

// ---- review commands ----
void AppState::forget_vector_index(std::string_view project_id) {
  std::lock_guard lock(vector_mu_);
  if (auto it = vector_indexed_.find(project_id); it != vector_indexed_.end()) vector_indexed_.erase(it);
}
// ---- end of review commands ----

}  // namespace calvorine_lib::commands
