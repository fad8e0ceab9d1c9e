// The one shared state of the running application: the registry connection and one ledger
// connection per project, each behind a mutex of its own, the per-key locks, the agent tool
// server's state, the search embedder and the time of the last account-token refresh. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "agent/session/headless.h"
#include "agent/session/session_manager.h"
#include "tool_server/tool_state.h"
#include "state/tool_records.h"
#include "session/host.h"
#include "store/error.h"
#include "registry/registry.h"
#include "store/search.h"
#include "store/sqlite.h"

namespace calvorine_lib::mcp {
// The tool server's state and its work live in the machine's tool-server room; the application
// keeps naming them here.
using namespace calvorine_machine::mcp;
namespace review {
using namespace calvorine_machine::mcp::review;
}  // namespace review
}  // namespace calvorine_lib::mcp

namespace calvorine_lib {
class App;
}  // namespace calvorine_lib

namespace calvorine_lib::commands {

namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::store::StoreError;
using Embedder = calvorine_core::store::search::Embedder;

// The wall-clock milliseconds at which this run began; fixed once, before the state is built.
class StartTime {
 public:
  // Fixes the value unless it is fixed already; the value in force.
  std::int64_t set_once(std::int64_t ms);
  // None until fixed.
  std::optional<std::int64_t> get() const;

 private:
  std::once_flag once_;
  std::atomic<bool> set_{false};
  std::atomic<std::int64_t> ms_{0};
};
extern StartTime SESSION_STARTED_AT;

// When the account's access token was last refreshed successfully. The refresh holds `mutex`
// for its whole run, so one refresh at a time.
struct TokenRefresh {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> last_success{};
  // Set when a renewal after a refused token failed; the refresh loop renews at its next pass.
  std::atomic<bool> renewal_wanted{false};
};

// The machine's session work runs against it as its host; those operations are defined with the
// session commands (session_commands/state_host.cpp), which may reach the tool server and the chat tools.
class AppState : public calvorine_machine::session::SessionHost {
 public:
  using LedgerOpener = std::function<calvorine_core::store::Result<sqlite::Connection>(std::string_view project_id)>;
  using RegistryOpener = std::function<calvorine_core::store::Result<store::Registry>()>;
  using BackfillStarter = std::function<void(AppState&, const std::string& project_id)>;

  // How connections are opened and the vector backfill started; the defaults are the stores'
  // own openers.
  struct Openers {
    LedgerOpener ledger;
    RegistryOpener registry;
    BackfillStarter backfill;
  };
  static Openers default_openers();

  AppState();
  explicit AppState(Openers openers);
  // Ends the headless runs and waits for their threads (their done notices reach this state and
  // its application), then lets the application forget it.
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Runs `f(connection)` on the project's ledger, opened and cached on first use, alone under that
  // ledger's own mutex: work on one project never waits for another project or the registry. Before
  // the first use the registry is asked for the project: "project not found: {id}" when it has none.
  // `f` returns std::expected<T, StoreError>; so does this. Lock order: inside `f` the registry
  // and the per-key lock getters may be used, but no ledger (this one or another); that nesting
  // is answered with an error instead of a deadlock.
  template <class F>
  auto with_ledger(std::string_view project_id, F&& f) -> std::invoke_result_t<F, sqlite::Connection&> {
    using R = std::invoke_result_t<F, sqlite::Connection&>;
    if (auto refused = nesting_refusal(Frame::Ledger)) return R(std::unexpect, std::move(*refused));
    // An id the registry does not know opens nothing: no folder, no file, no cached connection.
    if (auto unknown = unknown_project(project_id)) return R(std::unexpect, std::move(*unknown));
    const std::shared_ptr<LedgerSlot> slot = ledger_slot(project_id);
    std::optional<R> result;
    {
      std::lock_guard lock(slot->mu);
      if (!slot->conn) {
        // Opened under the ledger's own mutex: a second caller of the same project waits for this
        // one instead of opening the file twice; other projects are not held up.
        auto conn = openers_.ledger(project_id);
        if (!conn) return R(std::unexpect, std::move(conn).error());
        slot->conn.emplace(std::move(conn).value());
      }
      const Holding holding(this, Frame::Ledger);
      result.emplace(std::forward<F>(f)(*slot->conn));
    }
    // Every use asks, not only the first: a ledger opened before the model was loaded gets its
    // backfill at its next use.
    ensure_vector_index(project_id);
    return std::move(*result);
  }

  // Runs `f(registry)` on the registry connection, opened on first use, alone under the
  // registry's own mutex. Inside `f` neither the registry nor a ledger may be used again (answered
  // with an error); the per-key lock getters may.
  template <class F>
  auto with_registry(F&& f) -> std::invoke_result_t<F, store::Registry&> {
    using R = std::invoke_result_t<F, store::Registry&>;
    if (auto refused = nesting_refusal(Frame::Registry)) return R(std::unexpect, std::move(*refused));
    std::lock_guard lock(registry_mu_);
    if (!registry_) {
      auto reg = openers_.registry();
      if (!reg) return R(std::unexpect, std::move(reg).error());
      registry_.emplace(std::move(reg).value());
    }
    const Holding holding(this, Frame::Registry);
    return std::forward<F>(f)(*registry_);
  }

  // The shared per-key mutex of each map; the caller locks it after this returns.
  std::shared_ptr<std::mutex> start_lock(std::string_view key) override;
  std::shared_ptr<std::mutex> circuit_lock(std::string_view key);
  std::shared_ptr<std::mutex> session_lock(std::string_view key) override;
  std::shared_ptr<std::mutex> subgraph_lock(std::string_view key);

  // The agent tool server's state, shared with the server's request threads.
  std::shared_ptr<calvorine_machine::mcp::McpState> mcp() const override { return mcp_; }

  void set_embedder(std::shared_ptr<Embedder> embedder);
  std::shared_ptr<Embedder> embedder() const;
  // Starts the project's vector backfill once per run, and only while an embedder is installed.
  void ensure_vector_index(std::string_view project_id);
  // ---- review commands ----
  // Forgets that the project's vector index was ensured, so the next ensure starts its filling anew.
  void forget_vector_index(std::string_view project_id);
  // ---- end of review commands ----

  TokenRefresh token_refresh;

  // ---- agent sessions ----
  // The four terminal managers (task sessions keyed by task id; review sessions, helper sessions
  // and free agents by their own ids) and the headless runs. Each guards itself with its own
  // mutexes; none of them may be called while a ledger or the registry is held.
  calvorine_machine::agent::session::SessionManager& task_sessions() const override { return *task_sessions_; }
  calvorine_machine::agent::session::SessionManager& review_sessions() const { return *review_sessions_; }
  calvorine_machine::agent::session::SessionManager& helper_sessions() const override { return *helper_sessions_; }
  calvorine_machine::agent::session::SessionManager& free_agents() const { return *free_agents_; }
  calvorine_machine::agent::session::HeadlessRegistry& headless() const override { return *headless_; }
  // ---- end of agent sessions ----

  // ---- the session host ----
  // The application that manages this state (App::manage); its replica and job pool. Ends the
  // process, as `App::state` does, when no application manages it.
  void attach(App& app) { app_.store(&app); }
  // The application goes first: nothing of it is reached from here afterwards.
  void detach_app() { app_.store(nullptr); }
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override;
  bool submit_job(std::function<void()> job) override;
  calvorine_machine::session::Result<std::optional<std::string>> repo_base_branch(
      const std::string& project_id, const std::string& repo_path) override;
  calvorine_machine::session::Result<std::string> start_instructions(const std::string& project_id,
                                                                     const calvorine_core::domain::Task& task) override;
  void provision_best_effort(const std::string& project_id, const std::string& repo_path,
                             const std::string& worktree_path) override;
  calvorine_machine::session::Result<calvorine_core::domain::Task> append_user(
      const std::string& project_id, const std::string& task_id,
      const calvorine_core::domain::EventPayload& payload) override;
  void stop_cloud_session_after_take_over(const std::string& project_id, const calvorine_core::domain::Task& task,
                                          const calvorine_core::domain::TaskClaim& taken) override;
  calvorine_machine::session::Result<void> ledger(const std::string& project_id,
                                                  calvorine_machine::session::LedgerCallback& work) override;
  calvorine_machine::session::Result<calvorine_machine::project::Project> project(
      const std::string& project_id) override;
  calvorine_machine::session::Result<std::optional<std::string>> agent_harness(const std::string& project_id) override;
  calvorine_machine::session::Result<std::optional<std::string>> app_setting(const std::string& key) override;
  std::string owner_phrase(const std::string& project_id, const std::optional<std::string>& user_id) override;
  calvorine_machine::session::Result<std::string> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                                      const std::string& repo_path,
                                                                      const std::string& project_id) override;
  BasePicker base_picker() override;
  calvorine_machine::session::Result<calvorine_machine::harness::RunConfig> run_config_choosing(
      const std::string& project_id, const calvorine_machine::harness::Harness& harness,
      const calvorine_core::domain::Task* task, const std::optional<std::string>& config_name) override;
  calvorine_machine::session::Result<void> find_initiative(sqlite::Connection& ledger,
                                                           const std::string& initiative_id) override;
  calvorine_machine::session::Result<std::string> data_dir() override;
  calvorine_machine::session::Result<std::filesystem::path> workspace_dir(const std::string& task_id) override;
  calvorine_machine::agent::fleet::Fleet& agent_fleet() override { return mcp_->fleet(); }
  std::optional<std::string> mcp_url() override;
  void register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) override;
  std::optional<std::string> session_project(calvorine_machine::mcp::SessionKind kind,
                                             const std::string& key) override;
  calvorine_machine::harness::HarnessId session_harness_id(const std::string& key) override;
  void revoke_token(const std::string& token) override;
  void revoke_task_tokens(const std::string& task_id) override;
  void cancel_pending(const std::string& session_id) override;
  void stop_chat_command(const std::string& session_id) override;
  // ---- end of the session host ----

 private:
  using LockMap = std::map<std::string, std::shared_ptr<std::mutex>, std::less<>>;
  // One project's ledger connection; `mu` guards `conn`, which is opened once and then kept.
  struct LedgerSlot {
    std::mutex mu;
    std::optional<sqlite::Connection> conn;
  };
  // Which frame a thread is inside, for the lock order.
  enum class Frame : std::uint8_t { Ledger, Registry };
  // Marks this thread as inside a frame of this state until destroyed.
  class Holding {
   public:
    Holding(const AppState* state, Frame frame);
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    friend class AppState;
    const AppState* state_;
    Frame frame_;
    const Holding* outer_;  // the frame this one is inside, on this thread
  };
  // The error for entering `frame` from where this thread stands, if that breaks the lock order.
  std::optional<StoreError> nesting_refusal(Frame frame) const;
  // The project's slot, made on first use; the map's mutex is held only for the look-up.
  std::shared_ptr<LedgerSlot> ledger_slot(std::string_view project_id);
  // None when the project's ledger is open here already or the registry has the project; else the
  // project-not-found error, or the registry's own when it cannot be read.
  std::optional<StoreError> unknown_project(std::string_view project_id);
  std::shared_ptr<std::mutex> key_lock(LockMap AppState::*map, std::string_view key);

  Openers openers_;
  std::mutex registry_mu_;
  std::optional<store::Registry> registry_;  // guarded by registry_mu_
  std::mutex ledgers_mu_;
  std::map<std::string, std::shared_ptr<LedgerSlot>, std::less<>> ledgers_;  // guarded by ledgers_mu_
  // Set once by attach() while the application starts; read without a lock.
  std::atomic<App*> app_{nullptr};
  std::mutex key_locks_mu_;
  LockMap circuit_locks_;  // these four guarded by key_locks_mu_
  LockMap subgraph_locks_;
  LockMap start_locks_;
  LockMap session_locks_;
  // ---- agent sessions ----
  const std::unique_ptr<calvorine_machine::agent::session::SessionManager> task_sessions_ =
      calvorine_machine::agent::session::SessionManager::with_events("session://output", "session://exit");
  const std::unique_ptr<calvorine_machine::agent::session::SessionManager> review_sessions_ =
      calvorine_machine::agent::session::SessionManager::with_events("review-session://output", "review-session://exit");
  const std::unique_ptr<calvorine_machine::agent::session::SessionManager> helper_sessions_ =
      calvorine_machine::agent::session::SessionManager::with_events("helper-session://output", "helper-session://exit");
  const std::unique_ptr<calvorine_machine::agent::session::SessionManager> free_agents_ =
      calvorine_machine::agent::session::SessionManager::with_events("free-agent://output", "free-agent://exit");
  const std::unique_ptr<calvorine_machine::agent::session::HeadlessRegistry> headless_ =
      std::make_unique<calvorine_machine::agent::session::HeadlessRegistry>();
  // ---- end of agent sessions ----
  const std::shared_ptr<calvorine_machine::mcp::McpState> mcp_ =
      std::make_shared<calvorine_machine::mcp::McpState>(registry_tool_records());
  // The sync engines are not held here: the process has one manager of them (`sync_manager::manager`).
  mutable std::shared_mutex embedder_mu_;
  std::shared_ptr<Embedder> embedder_;
  std::mutex vector_mu_;
  std::set<std::string, std::less<>> vector_indexed_;
};

}  // namespace calvorine_lib::commands
