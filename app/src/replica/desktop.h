// The desktop application as the machine layer's replica: holds only the application handle and
// looks the application state up on every call. Any number may exist; any thread.
#pragma once

#include <memory>

#include "lib/app.h"
#include "replica/interface.h"

namespace calvorine_lib::replica {

namespace machine = calvorine_machine::replica;

// The only field is the application pointer, so an object keeps nothing of its own between calls
// and can be made wherever one is needed. Apart from the constructor, each method overrides one of
// machine::Replica, so a signature changed there but not here stops the build.
class Desktop : public machine::Replica {
 public:
  // Keeps the address of the App and does not own it, so the App must outlive each Desktop made
  // over it, including those behind the shared handles from of(). Being explicit, it keeps an App
  // from turning into a Desktop unnoticed in a call.
  explicit Desktop(App& app) : app_(&app) {}

  std::shared_ptr<host::Desktop> host() override;
  // Both ids are plain strings, so a swapped pair still compiles. Methods here that take both put
  // the project id before the task id.
  void task_updated(const std::string& project_id, const std::string& task_id) override;
  // Returns only success or an error, so work must hand out what it reads through its captures.
  // The connection is lent by reference for the call; work must not keep it for later.
  machine::Result<void> ledger(const std::string& project_id,
                               const std::function<machine::Result<void>(machine::Connection&)>& work) override;
  void local_change(const std::string& project_id) override;
  // Keep the returned pointer in a variable that outlives the lock. Locking through a temporary
  // could destroy the mutex while it is still held, if that temporary was the last owner.
  std::shared_ptr<std::mutex> circuit_lock(const std::string& lane_key) override;
  // The project comes back by value, a snapshot that later changes do not reach. session_prompt,
  // record_merge and materialize_inherited_base take such a project as an argument, so one read
  // can serve several calls.
  machine::Result<store::registry::Project> project(const std::string& project_id) override;
  machine::Result<machine::AgentDefaults> agent_defaults(const std::string& project_id) override;
  // ---- harness and rebase operations ----
  machine::Result<std::optional<std::string>> rebase_model(const std::string& project_id,
                                                           calvorine_machine::harness::HarnessId harness) override;
  // The task is a pointer where other methods take a reference, so null is a possible argument and
  // must be tested for before the task is read.
  machine::Result<calvorine_machine::harness::RunConfig> run_config(const std::string& project_id,
                                                                    const calvorine_machine::harness::Harness& harness,
                                                                    const calvorine_core::domain::Task* task) override;
  // ---- end of harness and rebase operations ----
  machine::Result<store::registry::RepoProvisioning> repo_provisioning(const std::string& project_id,
                                                                      const std::string& repo_path) override;
  // There is no Result around the list, so a caller cannot tell a failed lookup from a repository
  // without variables. read_only_repos has the same form.
  std::vector<store::registry::EnvVar> repo_env(const std::string& project_id, const std::string& repo_path) override;
  std::vector<std::string> read_only_repos(const std::string& project_id) override;
  // Takes the settings and variables as arguments, in the types that repo_provisioning and
  // repo_env return, so the caller gathers them first. The repository path comes before the
  // worktree path, and both are strings, so the compiler will not catch a swap.
  std::optional<checks::ProvisionReport> provision_worktree(const std::string& project_id, const std::string& repo_path,
                                                            const std::string& worktree_path,
                                                            const store::registry::RepoProvisioning& provisioning,
                                                            const std::vector<store::registry::EnvVar>& env) override;
  machine::Result<std::string> resolve_base_branch(const calvorine_core::domain::Task& task,
                                                   const std::string& project_id,
                                                   const std::string& repo_path) override;
  // ---- inherited base operations ----
  machine::Result<std::optional<std::string>> materialize_inherited_base(
      const store::registry::Project& project, const std::string& project_id, const calvorine_core::domain::Task& task,
      const std::function<void(const std::string& repo, const std::string& step)>& progress) override;
  // ---- end of inherited base operations ----
  machine::Result<std::optional<store::circuits::StoredCircuit>> stored_circuit(const std::string& circuit_id) override;
  // Two levels again: an error means the lookup failed, an empty optional that it succeeded and
  // found no id. Callers must test both before using the text.
  machine::Result<std::optional<std::string>> default_circuit_id(const std::string& project_id) override;
  // The desktop adds no start instructions of its own; the empty string lets a caller join it to
  // other text without a test.
  std::string start_instructions() override { return {}; }
  std::optional<std::string> closing_words(const std::string& project_id, const std::string& task_id) override;
  // ---- tool server operations ----
  std::optional<std::string> mcp_url() override;
  // The token is the key here and in revoke_token, while revoke_task goes by task id. None of the
  // three returns a result, so a caller learns nothing of a failure from them.
  void register_token(const std::string& token, const calvorine_machine::mcp::TaskScope& scope) override;
  void session_harness(const std::string& session_id, calvorine_machine::harness::HarnessId harness) override;
  void revoke_task(const std::string& task_id) override;
  void revoke_token(const std::string& token) override;
  std::optional<std::string> take_ai_rebase(const std::string& session_id) override;
  // ---- end of tool server operations ----
  std::vector<std::string> cleanup_workspace(const std::vector<std::string>& repo_paths,
                                             const std::filesystem::path& workspace, const std::string& branch,
                                             bool delete_branch) override;
  // ---- action step operations ----
  machine::Result<bool> action_step_needs_consent(const std::string& project_id,
                                                  const std::vector<std::string>& actions) override;
  // ---- end of action step operations ----
  machine::Result<std::optional<store::templates::TaskTemplate>> task_template(const std::string& project_id,
                                                                               const std::string& template_id) override;
  std::optional<std::string> replica_label() override;

  // ---- circuit runner operations ----
  calvorine_machine::circuit::runner::Runner& runner() override;
  // The event name is a view, valid only as long as the caller's text, so anything that outlives
  // the call needs its own copy.
  void emit(std::string_view event, const calvorine_core::json::Value& payload) override;
  void notify(const std::string& title, const std::string& body) override;
  void run_ended(const std::string& project_id, const std::string& task_id) override;
  void cancel_subgraph(const std::string& project_id, const std::string& task_id) override;
  // Unlike cancel_subgraph, which returns nothing, this reports failure to its caller, which has
  // to handle the Result.
  machine::Result<void> advance_subgraph(const std::string& project_id, const std::string& task_id) override;
  // A plain pointer can be null, unlike the reference from runner(), so test it before use. It
  // also does not keep the manager alive, as the shared pointer from host() does for its object.
  // The same holds for headless().
  calvorine_machine::agent::session::SessionManager* sessions() override;
  calvorine_machine::agent::session::HeadlessRegistry* headless() override;
  std::optional<std::string> finalize_span(const std::string& project_id, const std::string& task_id,
                                           const std::string& session_id) override;
  // Session id and folder are neighbouring strings, so their order needs care at each call. An
  // error can be returned here, whereas finalize_span has only an empty optional to show that it
  // has no text to give.
  machine::Result<void> open_working_span(calvorine_machine::harness::HarnessId harness, const std::string& project_id,
                                          const std::string& task_id, const std::string& session_id,
                                          const std::string& folder, std::int64_t started_at) override;
  // plan and resume are neighbouring bools, so swapping them compiles without a word; check the
  // order at each call.
  machine::Result<std::string> session_prompt(const std::string& project_id,
                                              calvorine_machine::harness::HarnessId harness,
                                              const store::registry::Project& project,
                                              const calvorine_core::domain::Task& task, bool plan,
                                              bool resume) override;
  machine::Result<std::string> record_merge(const std::string& project_id, const store::registry::Project& project,
                                            const calvorine_core::domain::Task& task,
                                            const std::vector<calvorine_core::domain::MergeRecord>& merges,
                                            std::int64_t at) override;
  // Nothing in this signature carries consent. That question is a separate call,
  // action_step_needs_consent, with the same kind of action list, so a caller that must ask has to
  // do so before this one.
  machine::Result<machine::ActionStepResult> run_action_step(const std::string& project_id,
                                                             const std::string& task_id,
                                                             const std::vector<std::string>& actions) override;
  machine::Result<void> session_ended_without_a_run(const std::string& project_id, const std::string& task_id,
                                                    const std::optional<std::string>& ai_rebase_base) override;
  // ---- end of circuit runner operations ----
  // ---- start-task operations ----
  std::shared_ptr<std::mutex> start_lock(const std::string& task_id) override;
  // ---- end of start-task operations ----

 private:
  // Never null after construction, as it comes from a reference. A pointer instead of a reference
  // member keeps the class assignable, and destroying a Desktop leaves the App untouched.
  App* app_;
};

// A shared replica handle over a new Desktop of the application.
std::shared_ptr<machine::Replica> of(App& app);

}  // namespace calvorine_lib::replica
