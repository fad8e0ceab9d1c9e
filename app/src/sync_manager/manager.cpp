/*
 * Keeps one sync engine per project in a map, each running its loop on a thread of its own, and
 * routes sync requests, tokens and change notices to it by project id. start_sync builds an engine
 * and puts it in engines_, where the other methods look it up; stop_sync and stop_all take engines
 * out and join their threads. engines_mu_ guards the map, app_mu_ the application handle and
 * driver factory, and live_mu_ the live channel. Threads are joined and the channel is called with
 * none of these held. The free functions at the end work from the bindings stored in the registry.
 */
#include "sync_manager/manager.h"

#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include "data_dir/data_paths.h"
#include "http_client/cloud_wire.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "store/blobs.h"
#include "sync/server_url.h"
#include "sync_host/desktop_observer.h"
#include "sync_host/registry_host.h"
#include "util/log.h"

namespace calvorine_lib::sync_manager {

namespace engine = calvorine_core::sync::engine;
namespace registry = calvorine_lib::store::registry;

namespace {

// Set on the engines' loop threads: what they commit was pulled, and needs no push.
thread_local bool t_on_sync_loop = false;

std::shared_ptr<const calvorine_core::sync::transport::HttpWire> default_wire(
    std::shared_ptr<const std::atomic<bool>> abort) {
  return std::make_shared<net::CloudWire>(std::move(abort));
}

// A store or registry failure, no token and an empty token all give nullopt, so callers skip the
// project rather than sync with an empty credential.
std::optional<std::string> stored_project_token(const std::string& project_id) {
  auto secrets = secrets::default_store();
  if (!secrets) return std::nullopt;
  auto reg = registry::open();
  if (!reg) return std::nullopt;
  auto token = registry::get_cloud_auth_token(*reg, **secrets, project_id);
  if (!token || !*token || (*token)->empty()) return std::nullopt;
  return **token;
}

calvorine_core::store::Result<void> rewrite_binding(calvorine_core::store::sqlite::Connection& db,
                                                    const std::string& project_id, const std::string& cloud_project_id,
                                                    const std::string& server_url) {
  // The numbered placeholders let the project id be bound first although it stands last in the
  // statement. An id without a row changes nothing and is still a success.
  auto stmt = CV_TRY(db.prepare("UPDATE projects SET cloud_project_id = ?2, cloud_server_url = ?3 WHERE id = ?1"));
  CV_TRY_VOID(stmt.bind_all(project_id, cloud_project_id, server_url));
  CV_TRY_VOID(stmt.step());
  return {};
}

}  // namespace

SyncManager::SyncManager() : SyncManager(Options{}) {}

SyncManager::SyncManager(Options options) : options_(std::move(options)) {
  // Only what the caller left out is filled in, so the wire or the token source can be replaced
  // alone. adopt_current_token and resume_all_sync_engines rely on this and call the token source
  // without checking it.
  if (!options_.wire) options_.wire = default_wire;
  if (!options_.tokens) options_.tokens = stored_project_token;
}

// Destroying a std::thread that is still joinable ends the process, so the engines are joined
// before the map goes.
SyncManager::~SyncManager() { stop_all(); }

void SyncManager::set_app_handle(App* app) {
  std::lock_guard lock(app_mu_);
  // Read when an engine starts: set it before start_sync, as running engines keep the handle they
  // were built with. The driver factory follows the same rule.
  app_ = app;
}

void SyncManager::set_driver_factory(DriverFactory make) {
  std::lock_guard lock(app_mu_);
  make_driver_ = std::move(make);
}

void SyncManager::set_live_channel(std::shared_ptr<LiveChannel> channel) {
  std::lock_guard lock(live_mu_);
  // Projects are registered at the end of start_sync, so a channel set later does not learn of
  // engines already running.
  live_ = std::move(channel);
}

void SyncManager::start_sync(const std::string& project_id, const std::string& cloud_project_id,
                             const std::string& server_url, const std::string& token) {
  auto dir = calvorine_machine::store::paths::core_data_dir();
  // Checked before anything is taken out of the map, so an engine already running for the project
  // goes on undisturbed.
  if (!dir) {
    calvorine_core::util::log_line("not starting sync for " + project_id + ": " + dir.error().display());
    return;
  }
  // The old loop ends before the new one starts, so two cycles never run side by side on one ledger.
  std::unique_ptr<Running> replaced;
  {
    std::lock_guard lock(engines_mu_);
    if (auto it = engines_.find(project_id); it != engines_.end()) {
      // Moved out under the lock and retired after it, because joining with engines_mu_ held would
      // stall every lookup for all projects.
      replaced = std::move(it->second);
      engines_.erase(it);
    }
  }
  if (replaced) retire(std::move(replaced));
  {
    std::lock_guard lock(engines_mu_);
    App* app = nullptr;
    DriverFactory make_driver;
    {
      // app_mu_ is taken inside engines_mu_ here. Code that needs both must keep this order, or
      // two threads could deadlock.
      std::lock_guard app_lock(app_mu_);
      app = app_;
      make_driver = make_driver_;
    }
    // One flag per engine, shared by its wire and its Running record, so stopping one project does
    // not cut off another's exchange.
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // Copied out first, since dir is moved into the configuration before the blob store is built
    // from this path.
    const std::filesystem::path root = dir->root();
    engine::SyncEngineConfig config{
        .project_id = project_id,
        .cloud_project_id = cloud_project_id,
        .server = server_url,
        .token = token,
        .data_dir = std::move(*dir),
        .host = std::make_shared<sync_host::RegistryHost>(),
        .observer = std::make_shared<sync_host::DesktopObserver>(
            app, [this] { adopt_current_token(); }, [this, project_id] { renewal_impossible(project_id); }),
        .wire = options_.wire(abort),
        .blobs = std::make_shared<calvorine_core::store::blobs::FsBlobs>(root),
        .driver = make_driver ? make_driver(app) : nullptr,
    };
    auto [handle, loop] = engine::SyncEngine::make(std::move(config));
    std::thread thread;
    try {
      thread = std::thread([loop = std::move(loop)]() mutable {
        // Set before run, so commits from the first cycle on are recognized by notify_local_change
        // and do not prompt another cycle.
        t_on_sync_loop = true;
        loop.run();
      });
    } catch (const std::system_error& e) {
      // Nothing has been stored at this point, and returning here also leaves the live channel
      // untold.
      calvorine_core::util::log_line("not starting sync for " + project_id + ": " + e.what());
      return;
    }
    // A project not yet in the map gets an empty slot, so replaced is then null and nothing is
    // retired below.
    auto& slot = engines_[project_id];
    replaced = std::move(slot);
    slot.reset(new Running{handle, std::move(abort), std::move(thread)});
  }
  // A start that came in between is replaced in its turn.
  if (replaced) retire(std::move(replaced));
  std::shared_ptr<LiveChannel> live;
  {
    std::lock_guard lock(live_mu_);
    // The shared pointer copy keeps the channel alive during the call even if set_live_channel
    // swaps it meanwhile, and the lock is free by then. The other channel calls work the same way.
    live = live_;
  }
  if (live) live->register_project(project_id, cloud_project_id, server_url, token);
}

// Stop comes before the abort, so a loop whose exchange is cut off already knows it should end
// instead of going on. Call it without engines_mu_ and not from the loop's own thread, since a
// thread cannot join itself.
void SyncManager::retire(std::unique_ptr<Running> running) {
  running->engine.stop();
  running->abort->store(true);
  // The abort ends an exchange within about a second, so this wait is short.
  if (running->thread.joinable()) running->thread.join();
}

void SyncManager::stop_sync(const std::string& project_id) {
  std::unique_ptr<Running> stopped;
  {
    std::lock_guard lock(engines_mu_);
    auto it = engines_.find(project_id);
    if (it != engines_.end()) {
      stopped = std::move(it->second);
      engines_.erase(it);
    }
  }
  if (stopped) retire(std::move(stopped));
  std::shared_ptr<LiveChannel> live;
  {
    std::lock_guard lock(live_mu_);
    live = live_;
  }
  // Done even when no engine was running, so a registration left in the channel is removed too.
  if (live) live->unregister_project(project_id);
}

bool SyncManager::force_sync(const std::string& project_id) {
  std::lock_guard lock(engines_mu_);
  auto it = engines_.find(project_id);
  if (it == engines_.end()) return false;
  it->second->engine.force_sync();
  // True means an engine was asked, not that a cycle has finished; false lets the force_sync
  // command look for the reason none runs.
  return true;
}

void SyncManager::renewal_impossible(const std::string& project_id) {
  std::lock_guard lock(engines_mu_);
  if (auto it = engines_.find(project_id); it != engines_.end()) it->second->engine.renewal_impossible();
}

void SyncManager::notify_local_change(const std::string& project_id) {
  // The mark belongs to the thread, not to a project, so a commit made on any engine's loop is
  // ignored here.
  if (t_on_sync_loop) return;
  std::lock_guard lock(engines_mu_);
  if (auto it = engines_.find(project_id); it != engines_.end()) it->second->engine.notify_remote_change();
}

void SyncManager::nudge(const std::string& project_id) {
  std::lock_guard lock(engines_mu_);
  if (auto it = engines_.find(project_id); it != engines_.end()) it->second->engine.events_nudged();
}

bool SyncManager::update_token(const std::string& project_id, const std::string& token) {
  std::string server;
  {
    std::lock_guard lock(engines_mu_);
    auto it = engines_.find(project_id);
    if (it == engines_.end()) return false;
    it->second->engine.update_token(token);
    // The live channel takes tokens by server rather than by project, so the address is read from
    // the engine while the lock still protects it.
    server = it->second->engine.server();
  }
  std::shared_ptr<LiveChannel> live;
  {
    std::lock_guard lock(live_mu_);
    live = live_;
  }
  if (live) live->update_token(server, token);
  return true;
}

void SyncManager::adopt_current_token() {
  // Goes through a snapshot of the ids. A project stopped meanwhile just makes update_token answer
  // false, and one whose token cannot be read keeps its present token.
  for (const auto& project_id : running_projects()) {
    // Read outside the engines' lock: the source opens the registry.
    if (auto token = options_.tokens(project_id)) update_token(project_id, *token);
  }
}

SyncStatus SyncManager::status(const std::string& project_id) const {
  std::lock_guard lock(engines_mu_);
  auto it = engines_.find(project_id);
  return it == engines_.end() ? SyncStatus::disabled() : it->second->engine.status();
}

std::vector<std::string> SyncManager::running_projects() const {
  std::lock_guard lock(engines_mu_);
  std::vector<std::string> ids;
  for (const auto& [id, running] : engines_) ids.push_back(id);
  return ids;
}

void SyncManager::stop_all() {
  std::map<std::string, std::unique_ptr<Running>> stopping;
  {
    std::lock_guard lock(engines_mu_);
    // Empties the map in one step, so other calls find no engine while the old ones wind down.
    stopping.swap(engines_);
  }
  // Every loop is told first, so their last exchanges end side by side rather than one by one.
  for (auto& [id, running] : stopping) {
    running->engine.stop();
    running->abort->store(true);
  }
  // retire repeats both signals and adds the join. As all loops are already ending, three that
  // need a second each cost about one second together, not three.
  for (auto& [id, running] : stopping) retire(std::move(running));
  std::shared_ptr<LiveChannel> live;
  {
    std::lock_guard lock(live_mu_);
    live = live_;
  }
  if (live) live->stop_all();
}

SyncManager& manager() {
  // Never destroyed: the exit path stops its engines, and threads ending with the process may still ask it.
  static SyncManager* const instance = new SyncManager();
  return *instance;
}

void canonicalize_cloud_bindings() {
  auto reg = registry::open();
  if (!reg) return;
  auto projects = registry::list_projects(*reg);
  if (!projects) return;
  for (const auto& project : *projects) {
    auto binding = registry::get_cloud_binding(*reg, project.id);
    if (!binding || !*binding) continue;
    const auto& [cloud_project_id, server_url] = **binding;
    const std::string canonical = calvorine_core::sync::canonical_server_url(server_url);
    // Bindings already in canonical form are not written again.
    if (canonical == server_url) continue;
    // A failed rewrite is logged and leaves that binding as it was, and the loop goes on to the
    // next project.
    auto done = rewrite_binding(reg->connection(), project.id, cloud_project_id, canonical);
    if (!done) {
      calvorine_core::util::log_line("canonicalizing the cloud server URL failed (best-effort): " +
                                     done.error().display());
    }
  }
}

void resume_all_sync_engines(SyncManager& manager) {
  std::vector<std::tuple<std::string, std::string, std::string>> bound;
  {
    // Bindings are gathered first and this connection is closed by the scope, because the default
    // token source opens the registry itself and start_sync may wait for an old loop to end.
    auto reg = registry::open();
    if (!reg) return;
    auto projects = registry::list_projects(*reg);
    if (!projects) return;
    for (const auto& project : *projects) {
      auto binding = registry::get_cloud_binding(*reg, project.id);
      if (!binding || !*binding) continue;
      bound.emplace_back(project.id, (*binding)->first, (*binding)->second);
    }
  }
  for (const auto& [project_id, cloud_project_id, server_url] : bound) {
    auto token = manager.tokens()(project_id);
    // A project without a usable token gets no engine and no log line here; the force_sync command
    // gives the reason when asked.
    if (!token) continue;
    manager.start_sync(project_id, cloud_project_id, server_url, *token);
  }
}

}  // namespace calvorine_lib::sync_manager
