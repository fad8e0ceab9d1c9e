#include "case_tools/review_records.h"

#include "commands/state.h"
#include "domain/payloads/plans_reviews.h"
#include "lib/app.h"
#include "store/settings.h"
#include "util/text.h"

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

CmdResult<Task> sign_off(App& app, std::string project_id, std::string task_id,
                         calvorine_core::domain::SignOffSubject subject, std::vector<calvorine_core::domain::CaseTip> tips,
                         std::string content_fingerprint) {
  std::string fingerprint = calvorine_core::util::trim(content_fingerprint);
  if (fingerprint.empty()) {
    return std::unexpected(StoreError::other("`contentFingerprint` is empty: a sign-off names the code it accepts"));
  }
  const auto* slice = std::get_if<calvorine_core::domain::SignOffSubject::Slice>(&subject.v);
  const std::string stream = slice ? slice->task_id : task_id;
  return append_user(app.state(), project_id, stream,
                     calvorine_core::domain::payload::SignedOff{std::move(subject), std::move(tips), std::move(fingerprint)});
}

}  // namespace calvorine_lib::commands
