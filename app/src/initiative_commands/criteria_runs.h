// Running an initiative's objective success criteria from a person's command or the Steward's
// tool: the run narrated as "initiatives://criteria", its verdicts recorded, the Steward woken after.
// Blocking, on any thread that holds no lock of the state (the lock is taken only to read and record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "domain/actor.h"
#include "domain/initiative_fold.h"
#include "initiative/criteria.h"
#include "json/codec.h"
#include "store/sqlite.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::initiative {

// A verdict for each run whose criterion is still on the list (the first error stops it); the
// initiative as the last verdict left it.
commands::CmdResult<calvorine_core::domain::Initiative> record_runs(
    calvorine_core::store::sqlite::Connection& conn, const calvorine_core::domain::Actor& actor,
    const std::string& initiative_id, const std::vector<calvorine_machine::initiative::CriterionRun>& runs,
    std::int64_t now);

}  // namespace calvorine_lib::initiative

namespace calvorine_lib::commands {

// Every key always written.
struct EvaluatedInitiative {
  calvorine_core::domain::Initiative initiative;
  std::vector<calvorine_machine::initiative::CriterionRun> runs;
  bool stopped = false;
};
CALVORINE_JSON_RECORD_CODEC(EvaluatedInitiative)

// Runs every objective criterion, or the one at `criterion` (from 0), against the initiative's work
// here, narrating it, records the verdicts and wakes the Steward when any criterion finished.
CmdResult<EvaluatedInitiative> run_initiative_criteria(App& app, const std::string& project_id,
                                                       const std::string& initiative_id,
                                                       std::optional<std::size_t> criterion);

// The command table's bindings.
CmdResult<EvaluatedInitiative> evaluate_initiative_criteria(App& app, std::string project_id,
                                                            std::string initiative_id,
                                                            std::optional<std::uint64_t> criterion);
CmdResult<bool> stop_initiative_criteria(App& app, std::string initiative_id);

}  // namespace calvorine_lib::commands
