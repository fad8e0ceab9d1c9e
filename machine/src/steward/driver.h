// The Steward driver: one step moves an initiative's members forward within its width, budget
// and clash rules, records its notices and parks it with a reason a person can act on.
// Any thread; a step holds the initiative's lock ("initiative:" and the id) for its whole length.
//
// The room `machine/src/steward` as a whole owns the Steward driver: the start decision shared
// with sub-task runs (`steward/decide.h`), the driver step with its width, budget, notices and
// parks, starting members, holding back clashing members with the process's verdict cache and the
// judging thread (`steward/clash.h`), and the check-in pass with its loop (`steward/check_in.h`);
// it reaches the application only through `Replica` (its `StewardLedger`) and `Host`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "replica/replica.h"

namespace calvorine_machine::steward {

using replica::Initiative;
using replica::MemberStanding;
using StoreResult = replica::Result<void>;

// One driver step; the first ledger error met before acting.
StoreResult advance(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id,
                    const std::string& initiative_id);
// Starts one Ready member by name (lifting a member park first), then runs a step. Never fails.
void start_named(const std::shared_ptr<replica::Replica>& replica, const std::string& project_id, const std::string& initiative_id,
                 const std::string& task_id);
// Chooses the member's circuit, begins its run with nobody present and says so on the task.
StoreResult start_member(replica::StewardLedger& ledger, const std::string& project_id,
                         const Initiative& initiative, const MemberStanding& member);
// Records the park (once per cause and reason), notifies the person and tells the windows.
void park(replica::Replica& replica, const std::string& project_id, const Initiative& initiative, bool member,
          const std::string& reason, std::uint64_t spent_cents);
// A person's requested changes on the first stuck member name it; otherwise `reason` stands.
std::string member_park_reason(replica::StewardLedger& ledger, const std::string& project_id,
                               const std::vector<MemberStanding>& standings, const std::string& reason,
                               const std::string& project_key);
// Members named in the start order first, in that order; the rest keep their order.
void sort_by_start_order(const Initiative& initiative, std::vector<MemberStanding>& standings);

// The note on a started member: where its work lands.
std::string landing_note(bool land_as_it_goes, bool reviewed);

}  // namespace calvorine_machine::steward
