// What the Steward driver and its check-in pass read and record through the application: members'
// standings, notices, parks, member starts, the judgement service and the interface's notice.
// Implemented by the application; every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "circuit/circuit.h"
#include "domain/initiative_fold.h"
#include "domain/task.h"
#include "store/error.h"

namespace calvorine_machine::replica {

using calvorine_core::domain::Initiative;
using calvorine_core::domain::ParkCause;

// Where a member (or sub-task) stands for its driver.
enum class Standing : std::uint8_t { Landed, Working, Ready, Waiting, Stuck };

struct MemberStanding {
  std::string task_id;
  std::string title;
  std::int64_t number = 0;
  std::vector<std::string> waiting_on;  // ids of the tasks it still waits on
  bool has_subtasks = false;
  Standing standing = Standing::Stuck;
  bool operator==(const MemberStanding&) const = default;
};

// A member as the clash question shows it: "VOQ-12", its title and description.
struct MemberBrief {
  std::string name;
  std::string title;
  std::string description;
  bool operator==(const MemberBrief&) const = default;
};

struct ClashPair {
  MemberBrief starting;
  MemberBrief running;
};

struct Judgement {
  bool needs_steward = false;
  std::uint8_t percent = 0;
};

struct InitiativeHere {
  Initiative initiative;
  std::string replica_id;  // this machine's id in the project's ledger
};

struct FilingOverrun {
  std::size_t open = 0;
  std::uint32_t limit = 0;
};

class StewardLedger {
 public:
  template <class T>
  using Result = std::expected<T, calvorine_core::store::StoreError>;
  // The judgement service's answer, or its error text.
  template <class T>
  using Asked = std::expected<T, std::string>;

  virtual ~StewardLedger() = default;

  // The per-key mutex of driver steps ("initiative:" and the id); lock it after this returns.
  virtual std::shared_ptr<std::mutex> step_lock(const std::string& key) = 0;
  virtual Result<InitiativeHere> initiative(const std::string& project_id, const std::string& initiative_id) = 0;
  // Active, stewarded, unparked initiatives this machine drives, in list order.
  virtual Result<std::vector<Initiative>> driven_here(const std::string& project_id) = 0;
  virtual Result<std::vector<MemberStanding>> standings(const std::string& project_id,
                                                        const Initiative& initiative) = 0;
  // The project's key; "TASK" when the project cannot be read.
  virtual std::string project_key(const std::string& project_id) = 0;
  // The judgement service's key; none when it is not set or cannot be read.
  virtual std::optional<std::string> judgement_key() = 0;
  // What the members' agents and the Steward's wakes have cost, in cents.
  virtual std::uint64_t spent_cents(const std::string& project_id, const Initiative& initiative) = 0;
  // Working and ready members by task id; members whose task does not read are left out.
  virtual Result<std::map<std::string, MemberBrief>> member_briefs(const std::string& project_id,
                                                                   const std::vector<MemberStanding>& members,
                                                                   const std::string& project_key) = 0;
  virtual Result<calvorine_core::domain::Task> member_task(const std::string& project_id,
                                                           const std::string& task_id) = 0;
  virtual Result<void> record_budget_notice(const std::string& project_id, const std::string& initiative_id,
                                            std::uint64_t spent_cents, std::uint64_t budget_cents,
                                            std::int64_t time) = 0;
  virtual Result<std::optional<FilingOverrun>> filings_past_limit(const std::string& project_id,
                                                                  const Initiative& initiative) = 0;
  virtual Result<void> record_filing_limit_notice(const std::string& project_id, const std::string& initiative_id,
                                                  std::uint32_t open, std::uint32_t limit, std::int64_t time) = 0;
  virtual Result<void> park_initiative(const std::string& project_id, const std::string& initiative_id,
                                       ParkCause cause, const std::string& reason, std::uint64_t spent_cents,
                                       std::int64_t time) = 0;
  // Lifts a park as the initiative's Steward; unchanged when not parked.
  virtual Result<Initiative> unpark_initiative(const std::string& project_id, const std::string& initiative_id) = 0;
  // The circuit a member runs: its own, the work-sub-tasks one when it has sub-tasks, else the
  // unattended one.
  virtual Result<calvorine_core::circuit::Circuit> member_circuit(const std::string& project_id,
                                                                  const std::string& task_id,
                                                                  bool has_subtasks) = 0;
  // Begins the member's run with nobody present.
  virtual Result<void> begin_unattended_run(const std::string& project_id, const std::string& task_id,
                                            const calvorine_core::circuit::Circuit& circuit) = 0;
  // Moves the task to needs attention with the reason; a failure is logged, never answered.
  virtual void park_task(const std::string& project_id, const std::string& task_id, const std::string& reason) = 0;
  // Comments on the task as the system; a failure is logged, never answered.
  virtual void comment_as_system(const std::string& project_id, const std::string& task_id,
                                 const std::string& body, std::int64_t time) = 0;
  // One request for all the pairs: one percent per pair, in order. Blocks.
  virtual Asked<std::vector<std::uint8_t>> clash_percents(const std::string& key, const std::string& name,
                                                          const std::string& goal,
                                                          const std::vector<ClashPair>& pairs) = 0;
  // Nudges sync and tells every window the project's configuration changed. Never fails.
  virtual void changed(const std::string& project_id) = 0;

  // ---- the check-in pass ----
  // The projects that are not archived, in registry order; none when the registry cannot be read.
  virtual std::vector<std::string> projects() = 0;
  // The working members whose run waits on a person's decision.
  virtual Result<std::vector<std::string>> asking_members(const std::string& project_id,
                                                          const std::vector<MemberStanding>& members) = 0;
  // Builds the check-in view of the initiative and asks whether it needs its Steward. Blocks.
  virtual Asked<Judgement> needs_steward(const std::string& project_id, const Initiative& initiative,
                                         const std::vector<MemberStanding>& members,
                                         const std::string& summary, std::int64_t now, const std::string& key) = 0;
  virtual Result<void> record_check_in(const std::string& project_id, const std::string& initiative_id,
                                       const std::string& summary, std::uint64_t spent_cents, bool quiet,
                                       std::optional<std::uint8_t> percent, std::int64_t time) = 0;
  // The Steward's wakes that are due in the project (none until wakes are installed).
  virtual void wake_all(const std::string& /*project_id*/) {}
};

}  // namespace calvorine_machine::replica
