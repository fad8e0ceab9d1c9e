/*
 * Puts triggers into words and times for a summary, and handles the requests to run them that the
 * ledger keeps. summarize joins next_fire_at and source_words with target words its caller has
 * prepared. waiting lists the requests open to this replica and pending looks one up in that list;
 * answer and refuse both reply to a request through answer_request.
 */
#include "trigger/companion.h"

#include <utility>
#include <variant>

#include "store/events.h"
#include "trigger/schedule.h"

namespace calvorine_machine::trigger::companion {

// No time is given for a disabled trigger, a source that is not a schedule, or a rule that does
// not parse. Without `after`, the search starts from updated_at.
std::optional<std::int64_t> next_fire_at(const Trigger& trigger, std::optional<std::int64_t> after) {
  if (!trigger.enabled) return std::nullopt;
  const auto* source = std::get_if<TriggerSource::Schedule>(&trigger.source.v);
  if (source == nullptr) return std::nullopt;
  auto parsed = schedule::Schedule::parse(source->rule, source->time_zone);
  if (!parsed) return std::nullopt;
  return parsed->next_after(after.value_or(trigger.updated_at));
}

std::string source_words(const Trigger& trigger) {
  if (const auto* s = std::get_if<TriggerSource::Schedule>(&trigger.source.v)) {
    auto parsed = schedule::Schedule::parse(s->rule, s->time_zone);
    // A rule that cannot be parsed is quoted back rather than treated as an error, so the summary
    // still has words where next_fire_at gives no time.
    if (!parsed) return "“" + s->rule + "”, which does not read as a schedule";
    return parsed->describe() + " (" + s->time_zone + ")";
  }
  if (const auto* a = std::get_if<TriggerSource::Action>(&trigger.source.v)) {
    const std::string action = a->action_name.empty() ? std::string("an Action") : "“" + a->action_name + "”";
    // The default verb covers any outcome setting other than Success and Failure. An action named
    // Build with Failure reads: When a run of “Build” fails.
    std::string verb = "finishes";
    if (a->on == ActionOutcome::Success) verb = "succeeds";
    if (a->on == ActionOutcome::Failure) verb = "fails";
    return "When a run of " + action + " " + verb;
  }
  return "Only by hand";
}

std::string target_words(const TriggerTarget& target, const std::optional<std::string>& template_name,
                         const std::optional<std::string>& task_words) {
  // This case comes first because it needs no template; a missing template name is taken as a
  // deleted template only for other targets.
  if (std::holds_alternative<TriggerTarget::StartTask>(target.v))
    return "Starts " + task_words.value_or("its standing Task") + " again";
  if (!template_name) return "Makes a Task from a template that has been deleted";
  return "Makes a Task from “" + *template_name + "”";
}

calvorine_core::domain::TriggerSummary summarize(const Trigger& trigger, std::optional<std::int64_t> after,
                                                 const std::optional<TriggerFire>& newest_fire,
                                                 std::string target_words) {
  calvorine_core::domain::TriggerSummary out;
  out.id = trigger.id;
  out.name = trigger.name;
  out.source = source_words(trigger);
  // The parameter hides the function of the same name here, so these are the caller's finished
  // words.
  out.target = std::move(target_words);
  out.enabled = trigger.enabled;
  out.next_fire_at = next_fire_at(trigger, after);
  // Without a newest fire, last_fire is left as the summary's default.
  if (newest_fire) {
    out.last_fire = calvorine_core::domain::LastFire{
        .at = newest_fire->fired_at,
        .cause = std::string(to_string(newest_fire->cause)),
        .status = std::string(to_string(newest_fire->status)),
        .reason = newest_fire->reason,
        .task_id = newest_fire->task_id,
        .task_number = newest_fire->task_number,
        .task_title = newest_fire->task_title,
    };
  }
  return out;
}

Result<std::vector<TriggerRunRequest>> waiting(Ledger& ledger, std::int64_t now) {
  const auto me = CV_TRY(calvorine_core::store::events::ensure_replica_id(ledger));
  const auto boards = CV_TRY(calvorine_core::trigger_board::load_requests(ledger));
  std::vector<TriggerRunRequest> out;
  // The requests are copied out through pointers, so the result does not depend on `boards`, which
  // ends with this function.
  for (const auto* r : boards.waiting_for(me, now)) out.push_back(*r);
  return out;
}

Result<std::optional<TriggerRunRequest>> pending(Ledger& ledger, const std::string& request_id, std::int64_t now) {
  auto all = CV_TRY(waiting(ledger, now));
  for (auto& r : all) {
    if (r.request_id == request_id) return std::optional<TriggerRunRequest>(std::move(r));
  }
  // An id that is not among the waiting requests gives a success holding an empty optional, which
  // callers can tell apart from a ledger error.
  return std::optional<TriggerRunRequest>{};
}

Result<void> answer(Ledger& ledger, const TriggerRunRequest& request, const TriggerFire& fire, std::int64_t now) {
  CV_TRY_VOID(calvorine_core::trigger_board::answer_request(ledger, request.request_id, std::string(to_string(fire.status)),
                                                            fire.task_id, fire.reason, now));
  return {};
}

// Unlike answer, which takes status, task id and reason from a fire, this needs no fire: the
// status is the literal "failed" and no task id is given.
Result<void> refuse(Ledger& ledger, const TriggerRunRequest& request, const std::string& reason, std::int64_t now) {
  CV_TRY_VOID(calvorine_core::trigger_board::answer_request(ledger, request.request_id, "failed", std::nullopt, reason, now));
  return {};
}

}  // namespace calvorine_machine::trigger::companion
