// The one owner of the projects' sync engines: one engine and its loop thread per cloud-bound
// project, started, replaced, woken, given new tokens and stopped here, and the slot through which
// the live socket is told of them and hands back its nudges. Any thread; `engines_mu_` guards the
// engines, `app_mu_` the application handle and the driver maker, `live_mu_` the live socket; lock
// order engines, then app.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "sync/engine_loop.h"
#include "sync/state.h"
#include "sync/transport.h"

namespace calvorine_lib::sync_manager {

using calvorine_core::sync::state::SyncStatus;

// What the live socket does with the engines' comings and goings. The socket reports back through
// `SyncManager::nudge` ("a nudge arrived, pull now"); while none is installed, engines poll.
class LiveChannel {
 public:
  virtual ~LiveChannel() = default;
  virtual void register_project(const std::string& project_id, const std::string& cloud_project_id,
                                const std::string& server_url, const std::string& token) = 0;
  virtual void unregister_project(const std::string& project_id) = 0;
  // A renewed token for every project of that server.
  virtual void update_token(const std::string& server_url, const std::string& token) = 0;
  virtual void stop_all() = 0;
};

class SyncManager {
 public:
  // The wire an engine speaks through; it must end its exchanges soon after `abort` turns true.
  using WireFactory = std::function<std::shared_ptr<const calvorine_core::sync::transport::HttpWire>(
      std::shared_ptr<const std::atomic<bool>> abort)>;
  // The access token an engine of the project uses; none when nobody is signed in.
  using TokenSource = std::function<std::optional<std::string>(const std::string& project_id)>;

  struct Options {
    WireFactory wire;    // default: the application's libcurl client
    TokenSource tokens;  // default: the account's access token in the credential store
  };

  SyncManager();
  explicit SyncManager(Options options);
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  // Engines started after this report to the application's windows.
  void set_app_handle(App* app);
  // What takes the work pulled events leave for this machine, built for each engine started after
  // this with the application handle of that moment; none hands nothing on.
  using DriverFactory = std::function<std::shared_ptr<calvorine_core::sync::host::CircuitDriver>(App* app)>;
  void set_driver_factory(DriverFactory make);
  // Replaces the live socket; null leaves the engines to their poll.
  void set_live_channel(std::shared_ptr<LiveChannel> channel);

  // Starts the project's engine, stopping one already running for it.
  void start_sync(const std::string& project_id, const std::string& cloud_project_id, const std::string& server_url,
                  const std::string& token);
  void stop_sync(const std::string& project_id);
  // A cycle now; a paused engine resumes. Nothing without an engine; true when one took it.
  bool force_sync(const std::string& project_id);
  // The engine's refused token cannot be renewed: it stops asking. Nothing without an engine.
  void renewal_impossible(const std::string& project_id);
  // A local change to push; a paused engine stays paused. Ignored from the engines' own threads,
  // whose commits are what they pulled.
  void notify_local_change(const std::string& project_id);
  // The live socket's "pull now" for the project; a pull that then brings nothing is followed by
  // a catch-up, since someone pushed behind the pull cursor.
  void nudge(const std::string& project_id);
  // False when the project has no engine (the caller then starts one).
  bool update_token(const std::string& project_id, const std::string& token);
  // Every running engine takes the token its source now gives.
  void adopt_current_token();
  // {"status":"disabled"} when no engine runs for the project.
  SyncStatus status(const std::string& project_id) const;
  std::vector<std::string> running_projects() const;
  // Signals every engine, then waits for their loops to end; the exit path calls it once.
  void stop_all();

  const TokenSource& tokens() const { return options_.tokens; }

 private:
  struct Running {
    calvorine_core::sync::engine::SyncEngine engine;
    std::shared_ptr<std::atomic<bool>> abort;
    std::thread thread;
  };
  // Signals the engine, aborts its exchange and waits for its loop to end; called with no lock held.
  void retire(std::unique_ptr<Running> running);

  Options options_;
  mutable std::mutex engines_mu_;
  std::map<std::string, std::unique_ptr<Running>> engines_;  // guarded by engines_mu_
  std::mutex app_mu_;
  App* app_ = nullptr;  // guarded by app_mu_
  DriverFactory make_driver_;  // guarded by app_mu_
  std::mutex live_mu_;
  std::shared_ptr<LiveChannel> live_;  // guarded by live_mu_
};

// The process's one manager, built on first use and kept to the end of the process.
SyncManager& manager();

// Start-up, in this order after `set_app_handle`: bindings stored with their server URL in
// canonical form, then one engine for every project bound and holding a token. Registry failures
// are silent; a failed rewrite of a binding is one line.
void canonicalize_cloud_bindings();
void resume_all_sync_engines(SyncManager& manager);

}  // namespace calvorine_lib::sync_manager
