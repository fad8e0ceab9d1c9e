#include "case_tools/review_records.h"

#include "commands/state.h"
#include "lib/app.h"
#include "store/settings.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;

CmdResult<std::vector<calvorine_core::domain::Tour>> list_tours(App& app, std::string project_id) {
  return with_checked_ledger(app.state(), project_id,
                             [](sqlite::Connection& c) -> CmdResult<std::vector<calvorine_core::domain::Tour>> {
                               auto config = events::project_config(c);
                               if (!config) return std::unexpected(config.error());
                               return std::move(config->tours);
                             });
}

CmdResult<std::vector<calvorine_core::domain::ProbeCheck>> list_probe_checks(App& app, std::string project_id) {
  return with_checked_ledger(app.state(), project_id,
                             [](sqlite::Connection& c) -> CmdResult<std::vector<calvorine_core::domain::ProbeCheck>> {
                               auto config = events::project_config(c);
                               if (!config) return std::unexpected(config.error());
                               return std::move(config->probe_checks);
                             });
}

}  // namespace calvorine_lib::commands
