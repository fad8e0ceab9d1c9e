// The agent tool server's shared state: the bearer-token table, the per-task marks kept between
// requests (waiting, grants, cross-task allowances, AI rebase, harness, unnamed session, read-only
// baseline), pending decisions, circuit and review drafts, outside connections, the fleet and the
// progress pulse, the port, the registry's records and the attached application; the transport's
// Handler and the agent tools' ToolHost over them. Shared by counted reference; any thread (one
// lock per field, never held across a wait, a ledger write or a registry read).
//
// The room `machine/src/tool_server` as a whole owns the agent tool server's state: tokens,
// per-task marks (the waiting mark with its reason and start, and the terminal's wait beside it),
// pending questions and their waits (bounded per session and in all, ended when their caller hangs
// up), approvals, notices, the hook endpoint, turn policies, the push gate, supervision, the trail
// worker, review sessions with the dispatch of their reader tools and overlays, outside
// connections (ended with their task or project), the pool of ledger connections and the tool host
// over them; it reaches the application through `ToolRecords` and `ToolApp`
// (`tool_server/application.h`; an application that also implements `CallRoute`,
// `tool_server/call_route.h`, takes whole calls ahead of the shared dispatcher).
#pragma once

#include <atomic>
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
#include <utility>
#include <vector>

#include "agent/fleet/fleet.h"
#include "mcp/reviewer_changes.h"
#include "agent/session_spawn.h"
#include "circuit/circuit.h"
#include "harness/harness.h"
#include "harness/harness_id.h"
#include "json/codec.h"
#include "json/value.h"
#include "tool_server/decision_channel.h"
#include "mcp/handler.h"
#include "tool_server/ledger_pool.h"
#include "mcp/progress_pulse.h"
#include "mcp/tool_host.h"
#include "project/project.h"
#include "tool_server/application.h"
#include "tool_server/wait_clock.h"
#include "store/error.h"

namespace calvorine_machine::mcp::review {
class ReviewSessions;
struct ReviewBinding;  // mcp/review_binding.h
}

namespace calvorine_machine::mcp {

using calvorine_core::store::StoreError;
using calvorine_machine::harness::HarnessId;

// The version "initialize" reports.
inline constexpr std::string_view kServerVersion = "0.44.0";
// How long a question to a person holds its request thread.
inline constexpr std::chrono::seconds kApprovalWait{590};

// The hook reply that refuses a tool call with `reason`, which the agent is shown.
calvorine_core::json::Value pre_tool_refusal(const std::string& reason);
// The hook reply that grants a permission request, handing back rules when given.
calvorine_core::json::Value allow_response(const std::optional<calvorine_core::json::Value>& updated_permissions);

// One question a tool call or hook waits on.
struct PendingApproval {
  DecisionSender sender;
  DecisionOptions accepts = DecisionOptions::RuleAndAuto;
};

// Why a task's agent waits for the person, and since when. `reason` is the hook's ("agent",
// "question", "tool-approval", "start-request") or what the terminal shows ("terminal-question",
// "model-error"), whose `detail` is the question or the error line as the program printed it.
struct WaitingMark {
  std::string reason;
  std::optional<std::string> detail;
  std::int64_t since_ms = 0;  // milliseconds since the epoch
  bool operator==(const WaitingMark&) const = default;
};

// A started session whose own session id is not known yet.
struct UnnamedSession {
  std::string project_id;
  std::string workspace;
  HarnessId harness = HarnessId::Claude;
};

// A connection for an agent program started outside the application. The token is shown in
// full only in the answer that made it; listings carry `id` instead, which ends it as well.
struct ExternalConnection {
  std::string token;
  std::string project_id;
  std::optional<std::string> task_id;
  std::string command;
  std::string codex_command;
  std::string url;
  bool stale = false;
  std::int64_t created_at = 0;
  // The handle listings and disconnects use: the scope id of a project-wide connection, a fresh
  // id for a task's.
  std::string id;
  bool operator==(const ExternalConnection&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ExternalConnection)

// "claude mcp add calvorine…" for the token at the address; project-wide ones get " --scope user".
std::string claude_command(bool project_wide, const std::string& url, const std::string& token);
// "CALVORINE_TASK_TOKEN=… codex -c …", the same for both kinds.
std::string codex_command(const std::string& url, const std::string& token);

// What the tool server needs of subsystems that join the application separately. Each absent
// member answers as a session the application does not know (false, none, nothing done), so the
// server works before they are wired. Set once at start-up, before the server serves.
struct SessionServices {
  // The task session manager.
  std::function<bool(const std::string& task_id)> is_on_standby;
  std::function<bool(const std::string& task_id)> reviews_own_approvals;
  std::function<void(const std::string& task_id, const std::string& session_id)> assign_session_id;
  std::function<std::optional<calvorine_machine::agent::session::SpawnedReadOnly>(const std::string& task_id)>
      spawned_read_only;
  // The activity trail of a coding session's tool call.
  std::function<void(const std::string& task_id, const calvorine_core::json::Value& post, std::int64_t now_ms)>
      trail_observe;
  // The live Review sessions, whose entries the reader tools and overlays read and write.
  std::shared_ptr<calvorine_machine::mcp::review::ReviewSessions> review_sessions;
  // The review session code answers Review posts whole.
  std::function<std::optional<calvorine_core::json::Value>(const TaskScope&, const std::string& event,
                                                           const std::string& tool,
                                                           const calvorine_core::json::Value& post)>
      review_hook;
  // The circuit runner: whether a supervisor scheduled the task, cancelling its run, parking its
  // session (killed, step settled), and the plan decision that waits on it.
  std::function<bool(const std::string& project_id, const calvorine_core::domain::Task&)> scheduled_by_a_supervisor;
  std::function<std::expected<void, StoreError>(const std::string& project_id, const std::string& task_id,
                                                const std::string& reason)>
      cancel_run;
  std::function<std::expected<void, StoreError>(const std::string& project_id, const std::string& task_id)>
      park_session;
  std::function<std::expected<void, StoreError>(const std::string& project_id, const std::string& task_id)>
      honor_plan_decision_request;
  // The impact section of the task's branch for an unattended agent; none when there is nothing.
  std::function<std::optional<std::string>(const TaskScope&, const calvorine_core::domain::Task&)> impact_section;
  // The tools' explanation for a plan that arrives while the task is not planning.
  std::function<std::string(const calvorine_core::domain::Task&)> not_planning_refusal;
  // The project key the catalogue's examples are rewritten to ("VOQ" leaves them).
  std::function<std::optional<std::string>(const TaskScope&)> project_key;
};

class McpState : public calvorine_machine::mcp::Handler, public calvorine_machine::mcp::ToolHost {
 public:
  McpState() = default;
  // `records`: the registry's answers; without them every read answers as an empty registry.
  explicit McpState(std::shared_ptr<ToolRecords> records) : records_(std::move(records)) {}
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  // ---- tokens ----
  // Replaces any earlier scope of the same token.
  void register_token(std::string_view token, TaskScope scope);
  void revoke_token(std::string_view token);
  // The project of a registered token of that kind for the task; none when no token matches.
  std::optional<std::string> project_of(SessionKind kind, std::string_view task_id);
  std::optional<std::string> project_of_task(std::string_view task_id);
  // Ends everything a task's session was granted: its tokens (not outside connections', nor
  // those of ReviewEval and Helper sessions), its waiting mark, its pending questions (their
  // waiters wake as closed), grants, cross-task allowance, AI-rebase mark, harness, unnamed
  // session and progress pulse. Each step takes and releases its own lock.
  void revoke_task(std::string_view task_id);

  // ---- waiting marks and pending questions ----
  // A mark set again keeps its start; the reason given last replaces the earlier one.
  void set_waiting(std::string_view task_id, bool waiting, std::string_view reason = "agent");
  // What the session's terminal shows it waits for; none clears it (the person typed, or the agent works again).
  // A wait shown again or replaced keeps its start. Answers whether the shown wait changed.
  bool set_screen_wait(std::string_view task_id, std::optional<WaitingMark> wait);
  // The hook's mark or the terminal's (the terminal's wins: it says more, from the earlier start of
  // the two); none when neither waits.
  std::optional<WaitingMark> waiting_mark(std::string_view task_id);
  bool is_waiting(std::string_view task_id);
  // "{task id}:{n}" and the receiving end of its channel.
  std::pair<std::string, DecisionReceiver> register_pending(std::string_view task_id, DecisionOptions accepts);
  // Delivers the decision as the request admits it; false when nothing was waiting, the request
  // refuses `auto` (it then stays pending), or the waiter has gone.
  bool resolve_pending(std::string_view request_id, ApprovalDecision decision);
  // Removes the request (the waiter's own clean-up after its wait).
  void remove_pending(std::string_view request_id);
  // Removes every pending request of the task; the waiters wake as closed.
  void cancel_pending(std::string_view task_id);
  std::size_t pending_count();

  // ---- remembered rules and cross-task allowances ----
  void grant(std::string_view task_id, std::string rule_text);
  bool is_granted(std::string_view task_id, std::string_view tool_name, const calvorine_core::json::Value& tool_input);
  void allow_cross_task(std::string_view task_id);
  bool cross_task_allowed(std::string_view task_id);

  // ---- AI rebase, drafts, harness ----
  // The base the task's agent was asked to rebase onto; replaces an earlier one.
  void mark_ai_rebasing(std::string_view task_id, std::string base);
  bool is_ai_rebasing(std::string_view task_id);
  std::optional<std::string> take_ai_rebase(const std::string& task_id) override;

  void set_circuit_draft(std::string_view key, calvorine_core::circuit::Circuit draft);
  std::optional<calvorine_core::circuit::Circuit> circuit_draft(std::string_view key);
  void mark_review_draft(std::string_view key);
  bool is_review_draft(std::string_view key);
  void forget_circuit_draft(std::string_view key);

  // Records the program and forgets the task's read-only baseline (a new session starts without).
  void set_session_harness(std::string_view task_id, HarnessId harness);
  // The recorded program; Claude when none is recorded.
  HarnessId session_harness_id(std::string_view task_id);
  const calvorine_machine::harness::Harness& session_harness(std::string_view task_id);

  // ---- session names ----
  void await_session_name(std::string_view task_id, UnnamedSession session);
  bool session_unnamed(std::string_view task_id);
  // Records the agent program's own session id once: false for an empty id, a session named
  // already, or a failed ledger append (reported on standard error).
  bool name_session(std::string_view task_id, const std::string& session_id);

  // ---- read-only baseline ----
  // Stores `now` as the task's baseline and answers the previous one.
  std::optional<std::vector<std::string>> swap_read_only_baseline(std::string_view task_id,
                                                                  std::vector<std::string> now);
  bool has_read_only_baseline(std::string_view task_id);

  // ---- outside connections ----
  ExternalConnection connect_external(const std::string& project_id, const std::string& task_id,
                                      const std::string& url);
  ExternalConnection connect_global(const std::string& project_id, const std::string& token,
                                    const std::string& scope_id, const std::string& url, std::int64_t created_at);
  // `token_or_id`: the connection's token or its `id`. Ends nothing for anything else.
  void disconnect_external(const std::string& token_or_id);
  // Copies without the secret (token empty, command lines with a placeholder).
  std::vector<ExternalConnection> external_connections_for(const std::string& task_id);
  std::vector<ExternalConnection> global_connections_for(const std::string& project_id);
  // Start-up keeps the row's address so a connection made for another port lists as stale.
  void set_connection_url(const std::string& token, const std::string& url);

  // ---- the rest ----
  calvorine_machine::mcp::hooks::ProgressPulse& progress_pulse() { return pulse_; }
  // The live agents the hook posts and code-index calls feed; locks itself.
  calvorine_machine::agent::fleet::Fleet& fleet() { return fleet_; }

  // Set by start-up only.
  void set_port(std::uint16_t port);
  std::optional<std::uint16_t> port();
  // Set by start-up only, replacing any earlier one; the application outlives the server.
  void set_app(std::shared_ptr<ToolApp> app);
  // None until start-up attached the application.
  std::shared_ptr<ToolApp> app();
  // Set when the state is made; none for a state without a registry.
  const std::shared_ptr<ToolRecords>& records() const { return records_; }
  // "http://127.0.0.1:{port}/mcp"; none while the server has no port.
  std::optional<std::string> url();

  void set_services(SessionServices services);
  SessionServices services();
  // Tests swap the clock the waits read.
  void set_clock(std::shared_ptr<WaitClock> clock);
  std::shared_ptr<WaitClock> clock();
  // Sends a named event to every window; nothing before start-up attached the application.
  void emit(std::string_view event, const calvorine_core::json::Value& payload);

  // ---- the transport's Handler ----
  std::optional<TaskScope> scope_for(const std::string& token) override;
  calvorine_core::json::Value tools(const TaskScope& scope) override;
  std::expected<calvorine_core::json::Value, StoreError> call(const TaskScope& scope,
                                                              const calvorine_core::json::Value& params) override;
  std::optional<calvorine_core::json::Value> hook(const TaskScope& scope, std::string_view body) override;
  std::string server_version() override;

  // ---- the agent tools' host ----
  // From the pool of ledger connections: the call's own until it lets go of it.
  std::expected<calvorine_core::store::sqlite::Connection, StoreError> open_ledger(
      const std::string& project_id) override;
  std::optional<std::string> pooled_ledger_file(const std::string& project_id) override;
  // Closes the pooled connections to a project's ledger (the project is gone).
  void close_ledgers(const std::string& project_id);
  std::expected<calvorine_machine::project::Project, StoreError> project(const std::string& project_id) override;
  std::expected<std::string, StoreError> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                             const std::string& repo_path,
                                                             const std::string& project_id) override;
  std::expected<calvorine_machine::project::RepoProvisioning, StoreError> repo_provisioning(const std::string& project_id,
                                                                         const std::string& repo_path) override;
  std::vector<calvorine_machine::project::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) override;
  std::expected<calvorine_core::domain::Attachment, StoreError> stage_attachment(
      const std::string& project_id, const std::string& task_id, const std::filesystem::path& source, std::int64_t at,
      std::uint64_t limit) override;
  std::shared_ptr<calvorine_machine::replica::Replica> replica() override;
  std::shared_ptr<calvorine_core::store::embed::Embedder> search_embedder() override;
  std::string remote_search_text(const std::string& project_id, const std::string& query, std::uint32_t limit) override;
  void note_index_call(const TaskScope& scope, std::string_view tool) override;
  void task_updated(const std::string& project_id, const std::string& task_id) override;
  void project_config_updated(const std::string& project_id) override;
  void chat_changes(const std::string& project_id, const std::string& chat_session_id) override;
  void session_should_stop(const TaskScope& scope) override;
  void session_should_park(const TaskScope& scope) override;
  void progress_reported(const std::string& task_id) override;
  CrossTaskAnswer ask_cross_task_write(const TaskScope& scope, const std::string& tool, const std::string& intent,
                                       const std::string& target_task_id) override;
  bool cross_task_comments_need_approval() override;
  StartAnswer ask_to_start(const TaskScope& scope, const std::string& target_task_id,
                           const std::string& target_task_title, const std::string& reason) override;
  std::map<std::string, std::string> author_names(const std::string& project_id,
                                                  const std::vector<std::string>& user_ids) override;
  std::expected<std::optional<calvorine_machine::mcp::NamedTask>, StoreError> resolve_reference(const std::string& project_id,
                                                                                 const std::string& text) override;
  std::optional<calvorine_core::domain::Task> read_across_projects(
      const calvorine_core::domain::ProjectTaskRef& ref) override;
  std::expected<std::string, StoreError> create_in_upstream(const TaskScope& scope, const std::string& upstream_project,
                                                            const std::string& title, const std::string& description,
                                                            bool wait) override;
  std::expected<std::string, StoreError> add_upstream_dependency(const TaskScope& scope,
                                                                 calvorine_core::store::sqlite::Connection& conn,
                                                                 const std::string& dependent,
                                                                 const calvorine_core::domain::ProjectTaskRef& upstream) override;
  std::expected<std::string, StoreError> remove_upstream_dependency(
      const TaskScope& scope, calvorine_core::store::sqlite::Connection& conn, const std::string& dependent,
      const calvorine_core::domain::ProjectTaskRef& upstream) override;

 private:
  std::mutex port_mu_;  // guards port_
  std::optional<std::uint16_t> port_;
  // Every request reads both tables and hardly any changes them: readers share their locks.
  std::shared_mutex tokens_mu_;  // guards tokens_
  std::map<std::string, TaskScope, std::less<>> tokens_;
  std::mutex app_mu_;  // guards app_
  std::shared_ptr<ToolApp> app_;
  const std::shared_ptr<ToolRecords> records_;
  std::mutex waiting_mu_;  // guards waiting_ and screen_waits_
  std::map<std::string, WaitingMark, std::less<>> waiting_;
  std::map<std::string, WaitingMark, std::less<>> screen_waits_;
  std::mutex pending_mu_;  // guards pending_
  std::map<std::string, PendingApproval, std::less<>> pending_;
  std::mutex grants_mu_;  // guards grants_
  std::map<std::string, std::set<std::string>, std::less<>> grants_;
  std::mutex cross_task_mu_;  // guards cross_task_
  std::set<std::string, std::less<>> cross_task_;
  std::mutex ai_rebases_mu_;  // guards ai_rebases_
  std::map<std::string, std::string, std::less<>> ai_rebases_;
  std::mutex drafts_mu_;  // guards circuit_drafts_
  std::map<std::string, calvorine_core::circuit::Circuit, std::less<>> circuit_drafts_;
  std::mutex review_drafts_mu_;  // guards review_drafts_
  std::set<std::string, std::less<>> review_drafts_;
  std::mutex harnesses_mu_;  // guards harnesses_
  std::map<std::string, HarnessId, std::less<>> harnesses_;
  std::mutex unnamed_mu_;  // guards unnamed_
  std::map<std::string, UnnamedSession, std::less<>> unnamed_;
  std::mutex read_only_mu_;  // guards read_only_baselines_
  std::map<std::string, std::vector<std::string>, std::less<>> read_only_baselines_;
  calvorine_machine::mcp::hooks::ProgressPulse pulse_;  // locks itself
  LedgerPool ledgers_;  // locks itself
  // Taken before tokens_mu_ when both are needed (revoke_task).
  std::shared_mutex connections_mu_;  // guards connections_
  std::map<std::string, ExternalConnection, std::less<>> connections_;
  // Counts the changes to tokens_ and connections_, each made while its lock is held. A request
  // thread keeps what its last token looked up to (`scope_for`) for as long as the count stays the
  // same, so that the many agents calling at once no longer queue on those two locks.
  std::atomic<std::uint64_t> token_changes_{0};
  // Tells this state's looked-up tokens from those of a state made later at the same address.
  static inline std::atomic<std::uint64_t> instances_{0};
  const std::uint64_t instance_ = instances_.fetch_add(1, std::memory_order_relaxed) + 1;
  calvorine_machine::agent::fleet::Fleet fleet_;  // locks itself
  std::mutex services_mu_;  // guards services_ and clock_
  SessionServices services_;
  std::shared_ptr<WaitClock> clock_ = steady_clock();
  std::atomic<std::uint64_t> request_counter_{1};
};

}  // namespace calvorine_machine::mcp
