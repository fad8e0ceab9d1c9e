// The desktop's side of the Steward driver: the ledger and registry work, member starts, the
// judgement service and the windows' notice, each through the application state's locks.
// Holds only the application handle; any thread.
#pragma once

#include "lib/app.h"
#include "replica/replica.h"

namespace calvorine_lib::replica {

namespace machine = calvorine_machine::replica;

class DesktopSteward : public machine::StewardLedger {
 public:
  explicit DesktopSteward(App& app) : app_(&app) {}

  std::shared_ptr<std::mutex> step_lock(const std::string& key) override;
  Result<machine::InitiativeHere> initiative(const std::string& project_id, const std::string& initiative_id) override;
  Result<std::vector<machine::Initiative>> driven_here(const std::string& project_id) override;
  Result<std::vector<machine::MemberStanding>> standings(const std::string& project_id,
                                                         const machine::Initiative& initiative) override;
  std::string project_key(const std::string& project_id) override;
  std::optional<std::string> judgement_key() override;
  std::uint64_t spent_cents(const std::string& project_id, const machine::Initiative& initiative) override;
  Result<std::map<std::string, machine::MemberBrief>> member_briefs(
      const std::string& project_id, const std::vector<machine::MemberStanding>& members,
      const std::string& project_key) override;
  Result<calvorine_core::domain::Task> member_task(const std::string& project_id, const std::string& task_id) override;
  Result<void> record_budget_notice(const std::string& project_id, const std::string& initiative_id,
                                    std::uint64_t spent_cents, std::uint64_t budget_cents, std::int64_t time) override;
  Result<std::optional<machine::FilingOverrun>> filings_past_limit(const std::string& project_id,
                                                                   const machine::Initiative& initiative) override;
  Result<void> record_filing_limit_notice(const std::string& project_id, const std::string& initiative_id,
                                          std::uint32_t open, std::uint32_t limit, std::int64_t time) override;
  Result<void> park_initiative(const std::string& project_id, const std::string& initiative_id,
                               machine::ParkCause cause, const std::string& reason, std::uint64_t spent_cents,
                               std::int64_t time) override;
  Result<machine::Initiative> unpark_initiative(const std::string& project_id,
                                                const std::string& initiative_id) override;
  Result<calvorine_core::circuit::Circuit> member_circuit(const std::string& project_id, const std::string& task_id,
                                                          bool has_subtasks) override;
  Result<void> begin_unattended_run(const std::string& project_id, const std::string& task_id,
                                    const calvorine_core::circuit::Circuit& circuit) override;
  void park_task(const std::string& project_id, const std::string& task_id, const std::string& reason) override;
  void comment_as_system(const std::string& project_id, const std::string& task_id, const std::string& body,
                         std::int64_t time) override;
  Asked<std::vector<std::uint8_t>> clash_percents(const std::string& key, const std::string& name,
                                                  const std::string& goal,
                                                  const std::vector<machine::ClashPair>& pairs) override;
  void changed(const std::string& project_id) override;
  std::vector<std::string> projects() override;
  Result<std::vector<std::string>> asking_members(const std::string& project_id,
                                                  const std::vector<machine::MemberStanding>& members) override;
  Asked<machine::Judgement> needs_steward(const std::string& project_id, const machine::Initiative& initiative,
                                          const std::vector<machine::MemberStanding>& members,
                                          const std::string& summary, std::int64_t now,
                                          const std::string& key) override;
  Result<void> record_check_in(const std::string& project_id, const std::string& initiative_id,
                               const std::string& summary, std::uint64_t spent_cents, bool quiet,
                               std::optional<std::uint8_t> percent, std::int64_t time) override;
  void wake_all(const std::string& project_id) override;

 protected:
  // Where the windows' notice goes: the desktop's host.
  virtual std::shared_ptr<calvorine_machine::host::Host> windows();

 private:
  App* app_;
};

// Installs the driver and the Steward's Wakes behind the initiative commands' hooks and the making
// of an initiative's branch behind a member's inherited base; other hooks installed beside them are
// kept. Start-up runs it before anything that can call them starts. Main thread.
void install_steward_hooks();
// Starts the check-in loop and resumes the initiatives driven here on a thread of its own; the exit
// path stops the loop before the application goes. Main thread, after `install_steward_hooks`.
void start_steward(App& app);
// Returns once a pass under way has finished; idempotent.
void stop_steward();

}  // namespace calvorine_lib::replica
