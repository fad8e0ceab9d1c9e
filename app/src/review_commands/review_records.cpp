/*
 * Reads a project's tours and probe checks and appends sign-off events to the ledger. The two
 * lists load the project config and hand back one part of it. Both kinds of sign-off trim and test
 * the fingerprint before they touch the ledger, so a refused one writes nothing. A task's sign-off
 * is a single event on that task's stream; an initiative's goes on the project stream, where a
 * creation event may have to precede it.
 */
#include "review_commands/review_records.h"

#include "circuit_ledger/initiative_ledger.h"
#include "state/state.h"
#include "store/events.h"
#include "domain/payloads/initiative_definition.h"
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
                               // The config is local to this callback, so its list can be moved
                               // out instead of copied.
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
  // The trimmed text is what gets stored: " ab " is recorded as "ab", and a fingerprint of only
  // spaces is refused.
  std::string fingerprint = calvorine_core::util::trim(content_fingerprint);
  if (fingerprint.empty()) return std::unexpected(StoreError::other("a Sign-off needs the fingerprint of the code it covers"));
  // A slice is signed off on its own task's stream, so a reader of that task sees it; naming another
  // task here would put the sign-off where no reader of this one looks.
  const auto* slice = std::get_if<calvorine_core::domain::SignOffSubject::Slice>(&subject.v);
  if (slice && slice->task_id != task_id) {
    return std::unexpected(
        StoreError::other("a Slice is signed off on its own Task's stream: " + slice->task_id + " is not " + task_id));
  }
  // The slice pointer above points into the subject that is moved from here, so it must not be
  // used after this point.
  return append_user(app.state(), project_id, task_id,
                     calvorine_core::domain::payload::SignedOff{std::move(subject), std::move(tips), std::move(fingerprint)});
}

CmdResult<calvorine_core::domain::Initiative> sign_off_initiative(App& app, std::string project_id,
                                                                 std::string initiative_id,
                                                                 std::vector<calvorine_core::domain::CaseTip> tips,
                                                                 std::string content_fingerprint) {
  namespace domain = calvorine_core::domain;
  std::string fingerprint = calvorine_core::util::trim(content_fingerprint);
  if (fingerprint.empty()) return std::unexpected(StoreError::other("a Sign-off needs the fingerprint of the code it covers"));
  // Read once so that the creation and sign-off events of one call carry the same time.
  const std::int64_t now = now_millis();
  auto signed_off = with_checked_ledger(app.state(), project_id, [&](sqlite::Connection& c) -> CmdResult<domain::Initiative> {
    // Looked up before anything is appended, so an id that can't be resolved ends the call with
    // nothing written. The result also supplies the name and state for a creation event.
    auto initiative = CV_TRY(circuit::initiatives::get_initiative_by_id(c, initiative_id));
    // The project stream alone knows the initiative only once it was created there; a sign-off on
    // one that only tasks name would otherwise fold into nothing.
    domain::InitiativeFold recorded;
    for (const auto& event : CV_TRY(events::load_task_events(c, "__project__"))) recorded.apply(event);
    const auto on_stream = recorded.finish();
    const bool known = std::any_of(on_stream.begin(), on_stream.end(),
                                   [&](const domain::Initiative& i) { return i.id == initiative.id; });
    // The creation has to be appended ahead of the sign-off, because the fold applies events in
    // stream order and needs an initiative to attach the sign-off to. A later sign-off finds it on
    // the stream and skips this step.
    if (!known) {
      CV_TRY_VOID(events::append_project_event(
          c, domain::Actor::user(),
          domain::payload::InitiativeCreated{initiative.id, initiative.name, initiative.state, initiative.land_as_it_goes},
          now));
    }
    // The tips and fingerprint are moved out of the enclosing function's variables, so this
    // callback can do its work only once; running it again would append a sign-off without them.
    CV_TRY_VOID(events::append_project_event(
        c, domain::Actor::user(), domain::payload::InitiativeSignedOff{initiative.id, std::move(tips), std::move(fingerprint)},
        now));
    // Read again after the append so that the answer includes the new sign-off; the copy fetched
    // at the start predates it.
    return circuit::initiatives::get_initiative_by_id(c, initiative.id);
  });
  if (!signed_off) return signed_off;
  // Reached only on success and after the ledger callback has returned, so listeners are not told
  // of a change that was refused.
  notify_local_change(project_id);
  return signed_off;
}

CmdResult<std::vector<calvorine_core::domain::SignOff>> sign_off_initiative_command(
    App& app, std::string project_id, std::string initiative_id, std::vector<calvorine_core::domain::CaseTip> tips,
    std::string content_fingerprint) {
  // Goes through the full operation, so the same checks and notification apply; only the shape of
  // the answer differs.
  auto signed_off = sign_off_initiative(app, std::move(project_id), std::move(initiative_id), std::move(tips),
                                        std::move(content_fingerprint));
  if (!signed_off) return std::unexpected(std::move(signed_off).error());
  return std::move(signed_off->sign_offs);
}

}  // namespace calvorine_lib::commands
