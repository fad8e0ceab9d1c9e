// The desktop application as the machine layer's replica: holds only the application handle and
// looks the application state up on every call. Any number may exist; any thread.
#pragma once

#include <memory>

#include "desktop_host/host.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "replica/replica.h"
#include "desktop_replica/desktop_steward.h"

namespace calvorine_lib::replica {

namespace machine = calvorine_machine::replica;
namespace project = calvorine_machine::project;

// Keeps the interface's two default bodies (`provision_worktree`, `start_instructions`).
class Desktop : public machine::Replica {
 public:
  // The application is kept as a bare address here and again in `steward_`, so it must outlive
  // this object. Construction reads nothing from it, which keeps a fresh instance cheap.
  explicit Desktop(App& app) : app_(&app), steward_(app) {}

  // A shared pointer can be empty, and the Steward half tests its own host pointer before emitting
  // through it.
  std::shared_ptr<calvorine_machine::host::Host> host() override;
  void task_updated(const std::string& project_id, const std::string& task_id) override;
  // The callback comes by non-const reference, so it can gather state that the caller reads once
  // this returns; it stays the caller's object.
  machine::Result<void> ledger(const std::string& project_id, machine::LedgerCallback& work) override;
  void local_change(const std::string& project_id) override;
  // A plain pointer carries no lifetime with it: holding on to it does not keep the manager alive.
  calvorine_machine::agent::session::SessionManager* sessions() override;
  calvorine_machine::agent::session::HeadlessRegistry* headless() override;
  // Keep the returned pointer for as long as the mutex is locked. A lock guard refers to the mutex
  // without owning it, so letting the last pointer go early would destroy a locked mutex.
  std::shared_ptr<std::mutex> circuit_lock(const std::string& lane_key) override;
  machine::Result<project::Project> project(const std::string& project_id) override;
  machine::Result<machine::AgentDefaults> agent_defaults(const std::string& project_id) override;
  // The task comes by pointer where neighbouring methods take a reference, so a call without a
  // task can be expressed and null has to be handled.
  machine::Result<calvorine_machine::harness::RunConfig> run_config(const std::string& project_id,
                                                                    const calvorine_machine::harness::Harness& harness,
                                                                    const calvorine_core::domain::Task* task) override;
  // Absence has two levels: an error in the outer result means the lookup failed, an empty
  // optional inside a good result means there is no value. Test the outer one first.
  machine::Result<std::optional<std::string>> rebase_model(const std::string& project_id,
                                                           calvorine_machine::harness::HarnessId harness) override;
  machine::Result<project::RepoProvisioning> repo_provisioning(const std::string& project_id,
                                                               const std::string& repo_path) override;
  // A plain vector has no room for an error, unlike the result of `repo_provisioning`; an empty
  // list is all a caller has to go by.
  std::vector<project::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) override;
  std::vector<std::string> read_only_repos(const std::string& project_id) override;
  machine::Result<std::string> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                   const std::string& project_id,
                                                   const std::string& repo_path) override;
  // `progress` is borrowed for the call. A caller may pass a temporary lambda, so an
  // implementation that reported after returning would need its own copy.
  machine::Result<std::optional<std::string>> materialize_inherited_base(
      const project::Project& project, const std::string& project_id, const calvorine_core::domain::Task& task,
      const std::function<void(const std::string& repo, const std::string& step)>& progress) override;
  machine::Result<std::optional<calvorine_core::circuit::Circuit>> stored_circuit(
      const std::string& circuit_id) override;
  machine::Result<std::optional<std::string>> default_circuit_id(const std::string& project_id) override;
  // `plan` and `resume` are neighbouring bools, so swapping them at a call still compiles.
  machine::Result<std::string> session_prompt(const std::string& project_id,
                                              calvorine_machine::harness::HarnessId harness,
                                              const project::Project& project,
                                              const calvorine_core::domain::Task& task, bool plan,
                                              bool resume) override;
  std::optional<std::string> closing_words(const std::string& project_id, const std::string& task_id) override;
  // Takes the same project, task and session ids as `finalize_span`; the harness, folder and start
  // time are given only here.
  machine::Result<void> open_working_span(calvorine_machine::harness::HarnessId harness, const std::string& project_id,
                                          const std::string& task_id, const std::string& session_id,
                                          const std::string& folder, std::int64_t started_at) override;
  std::optional<std::string> finalize_span(const std::string& project_id, const std::string& task_id,
                                           const std::string& session_id) override;
  std::optional<std::string> mcp_url() override;
  void register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) override;
  void session_harness(const std::string& session_id, calvorine_machine::harness::HarnessId harness) override;
  void revoke_task(const std::string& task_id) override;
  void revoke_token(const std::string& token) override;
  std::optional<std::string> take_ai_rebase(const std::string& session_id) override;
  machine::Result<std::string> record_merge(const std::string& project_id, const project::Project& project,
                                            const calvorine_core::domain::Task& task,
                                            const std::vector<calvorine_core::domain::MergeRecord>& merges,
                                            std::int64_t at) override;
  std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repo_paths,
                                             const std::filesystem::path& workspace, const std::string& branch,
                                             bool delete_branch) override;
  // Test the result before its value: `if (r)` is also true for a successful answer of false, so
  // the answer itself is `*r`.
  machine::Result<bool> action_step_needs_consent(const std::string& project_id,
                                                  const std::vector<std::string>& actions) override;
  machine::Result<machine::ActionStepResult> run_action_step(const std::string& project_id,
                                                             const std::string& task_id,
                                                             const std::vector<std::string>& actions) override;
  machine::Result<std::optional<calvorine_core::templates::TaskTemplate>> task_template(
      const std::string& project_id, const std::string& template_id) override;
  machine::Result<void> advance_subgraph(const std::string& project_id, const std::string& task_id) override;
  void cancel_subgraph(const std::string& project_id, const std::string& task_id) override;
  std::optional<std::string> replica_label() override;
  void run_ended(const std::string& project_id, const std::string& task_id) override;
  machine::Result<void> session_ended_without_a_run(const std::string& project_id, const std::string& task_id,
                                                    const std::optional<std::string>& ai_rebase_base) override;

  // ---- the Steward driver ----
  machine::StewardLedger* steward() override { return &steward_; }
  // ---- end of the Steward driver ----

  calvorine_machine::circuit::runner::Runner& runner() override;
  // Keyed by task, where `circuit_lock` is keyed by lane. Both hand out a plain `std::mutex`,
  // which a thread must not lock again while it holds it.
  std::shared_ptr<std::mutex> start_lock(const std::string& task_id) override;

 private:
  // Not owned, and set from a reference, so the methods need no null check.
  App* app_;
  // Held by value so that `steward()` can hand out its address; whoever keeps that pointer must
  // keep this object alive too.
  DesktopSteward steward_;
};

}  // namespace calvorine_lib::replica
