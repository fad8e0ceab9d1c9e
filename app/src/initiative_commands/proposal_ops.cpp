/*
 * Checks, carries out and records a Steward's decisions about an initiative as events on a ledger
 * connection. A proposed change is normalised against current state and stored open; answering it
 * later reads the ledger again, carries the change out and only then appends the answer. Merges
 * and filings are done by the caller beforehand, who says so with `applied`. Spin-offs, plans,
 * verdicts, start order and kept-apart groups follow the same shape: read, refuse on any broken
 * rule, append, and mostly answer the initiative as read back afterwards.
 */
#include "initiative_commands/proposal_ops.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "domain/project_config.h"
#include "domain/task_refs.h"
#include "domain/wake_triggers.h"
#include "initiative_commands/op_helpers.h"
#include "initiative_commands/record_ops.h"
#include "review_commands/review_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "tool_server/supervision.h"
#include "util/text.h"

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = circuit::initiatives;
using calvorine_core::util::trim;
using commands::StoreError;
using domain::InitiativeState;
using domain::ProposedChange;
using domain::Task;

namespace {

std::string task_word(const Task& t) { return "task " + std::to_string(t.number); }

// The explicit `const std::string&` return keeps the visitor from copying the id, so the result
// lives only as long as `change`. A criterion change names no task and gets the static empty
// string, which outlives the call. Both callers deal with criteria before they get here. A new
// kind of change without a `task_id` would fail to compile in the `else` branch.
const std::string& task_of(const ProposedChange& change) {
  static const std::string none;
  return std::visit(
      [](const auto& c) -> const std::string& {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, ProposedChange::Criterion>) {
          return none;
        } else {
          return c.task_id;
        }
      },
      change.v);
}

bool contains(const std::vector<domain::SuccessCriterion>& criteria, const domain::SuccessCriterion& c) {
  return std::find(criteria.begin(), criteria.end(), c) != criteria.end();
}

// The kind's own checks on the task it names; answers the change as it is stored.
CmdResult<ProposedChange> checked_task_change(sqlite::Connection& conn, const Initiative& ini,
                                              const ProposedChange& change) {
  const Task task = CV_TRY(events::get_task(conn, task_of(change)));
  // This holds for each kind of task change, so the branches below can take the named task to be
  // open. They still differ on membership: some need a member, while adding and filing need a task
  // from outside.
  if (!task.is_open()) return refuse(task_word(task) + " has already ended");
  const bool member = is_member(ini, task);
  const std::string not_in = task_word(task) + " is not in " + quoted(ini);

  if (const auto* c = std::get_if<ProposedChange::Rewrite>(&change.v)) {
    if (!member) return refuse(not_in + " \u2014 propose adding it first");
    // Blank texts become none before the check below, so a rewrite whose title is only spaces and
    // which has no description is refused instead of stored as a change that does nothing.
    ProposedChange::Rewrite out{c->task_id, trimmed_or_none(c->title), trimmed_or_none(c->description)};
    if (!out.title && !out.description) return refuse("a rewrite needs a new title, a new description, or both");
    return ProposedChange{out};
  }
  if (std::holds_alternative<ProposedChange::Cancel>(change.v) ||
      std::holds_alternative<ProposedChange::Merge>(change.v)) {
    if (!member) return refuse(not_in);
    // Either a run or a session is enough to show that work was started; only a task with neither
    // is turned away.
    if (std::holds_alternative<ProposedChange::Merge>(change.v) && !task.run && !task.session) {
      return refuse(task_word(task) + " has never been started, so it has no work to merge");
    }
    return change;
  }
  if (std::holds_alternative<ProposedChange::AddTask>(change.v)) {
    if (member) return refuse(task_word(task) + " is already in " + quoted(ini));
    if (task.parent_id) {
      // The parent's read is deliberately not passed through `CV_TRY`: a parent that cannot be
      // read does not block the proposal. Only a parent found to carry a non-blank initiative name
      // does, because a sub-task's initiative follows its parent's.
      auto parent = events::get_task(conn, *task.parent_id);
      if (parent && trimmed_or_none(parent->initiative)) {
        return refuse(task_word(task) + " is a sub-task of " + task_word(*parent) +
                      ", which is in another initiative \u2014 its initiative is its parent's");
      }
    }
    return change;
  }
  if (const auto* c = std::get_if<ProposedChange::File>(&change.v)) {
    if (member) return refuse(task_word(task) + " is already in " + quoted(ini) + " \u2014 an Overlap is with work outside it");
    // The named task is the outside work that the new one overlaps with, not the task to be made.
    // Likelihood is held to a percentage, so 140 is stored as 100, while 60 stays 60.
    ProposedChange::File out{c->task_id, trim(c->title), trimmed_or_none(c->description),
                             std::min<std::uint8_t>(c->likelihood_percent, 100), c->model_choice};
    if (out.title.empty()) return refuse("a task needs a title");
    // `propose_change` also refuses repeats, but by comparing whole changes. This check looks at
    // the task and title alone, so the same filing with a reworded description or another
    // likelihood is still caught. It uses the trimmed title, the form in which proposals are
    // stored.
    if (ini.awaits_filing(out.task_id, out.title)) return refuse("that filing is already proposed and waiting for an answer");
    return ProposedChange{out};
  }
  if (const auto* c = std::get_if<ProposedChange::Move>(&change.v)) {
    if (!member) return refuse(not_in + " \u2014 propose adding it first");
    // No parent means a move to the top level. It needs none of the parent checks below, and is
    // refused only when the task already has no parent.
    if (!c->parent_id) {
      if (!task.parent_id) return refuse(task_word(task) + " is already top-level");
      return change;
    }
    if (*c->parent_id == c->task_id) return refuse("a task cannot be its own parent");
    const Task parent = CV_TRY(events::get_task(conn, *c->parent_id));
    if (!is_member(ini, parent)) {
      return refuse(task_word(parent) + " is not in " + quoted(ini) + " \u2014 a member moves only under another member");
    }
    if (!parent.is_open()) return refuse(task_word(parent) + " has already ended");
    // Asks whether the moved task sits somewhere above the new parent. With A over B over C,
    // moving A under C is refused, since each of the three would then have another of them as its
    // parent.
    if (CV_TRY(events::is_ancestor(conn, parent.id, task.id))) {
      return refuse(task_word(parent) + " is a descendant of " + task_word(task) +
                    ", so making it the parent would create a cycle");
    }
    if (task.parent_id == parent.id) return refuse(task_word(task) + " already sits there");
    return change;
  }
  if (const auto* c = std::get_if<ProposedChange::Duplicate>(&change.v)) {
    const Task of = CV_TRY(events::get_task(conn, c->of));
    if (c->of == c->task_id) return refuse(task_word(task) + " cannot duplicate itself");
    // The task named by `of` is the one that stays, so it has to be a member. It need not be open:
    // a member that finished the work is a proper target.
    if (!is_member(ini, of)) {
      return refuse(task_word(of) + " is not in " + quoted(ini) +
                    " \u2014 a duplicate names the member that already did the work");
    }
    return change;
  }
  const auto& c = std::get<ProposedChange::Model>(change.v);
  if (!member) return refuse(not_in);
  ProposedChange::Model out{c.task_id, trimmed_or_none(c.model), trimmed_or_none(c.effort), trimmed_or_none(c.harness)};
  if (!out.model && !out.effort) return refuse("a Model Choice names a model, an effort, or both");
  // Dropping a harness the task already has means that one still present here is a real change.
  // The next check relies on this: the same model and effort with the same harness is refused as
  // no change, while the same model and effort with a different harness goes through.
  if (out.harness && out.harness == task.harness) out.harness.reset();
  if (out.model == task.model && out.effort == task.effort && !out.harness) {
    return refuse(task_word(task) + " already runs on that Model Choice");
  }
  return ProposedChange{out};
}

// The two optional sides choose the operation: only `to` adds, only `from` removes, and both
// replace. A `to` that is blank after cleaning counts as absent, so with a `from` it is stored as
// a removal and without one it is refused. `from` is not cleaned, because it must equal a stored
// criterion.
CmdResult<ProposedChange> checked_criterion_change(const Initiative& ini, const ProposedChange::Criterion& c) {
  ProposedChange::Criterion out{c.from, c.to ? c.to->cleaned() : std::nullopt};
  if (!out.from && !out.to) {
    return refuse("a criterion change needs the criterion it changes, the one it makes, or both");
  }
  if (!out.from) {
    if (contains(ini.success_criteria, *out.to)) return refuse(quoted(ini) + " already has that criterion");
    return ProposedChange{out};
  }
  // Refusing here means a replacement or removal is stored only when its target exists now. The
  // target can still vanish before the answer, which is why `apply_change` looks for it again.
  if (!contains(ini.success_criteria, *out.from)) {
    return refuse(quoted(ini) + " has no criterion \"" + out.from->text() + "\" \u2014 read the criteria again");
  }
  if (out.to && *out.to == *out.from) return refuse("that is the criterion as it already stands");
  return ProposedChange{out};
}

// Carries an accepted change out on the tasks or the criteria, as they stand now.
CmdResult<void> apply_change(sqlite::Connection& conn, const Actor& actor, const Initiative& ini,
                             const domain::Proposal& proposal, std::int64_t now) {
  const ProposedChange& change = proposal.change;
  if (const auto* c = std::get_if<ProposedChange::Criterion>(&change.v)) {
    // Works from the criteria as they stand at the answer, not from a list saved with the
    // proposal, so edits made in between are kept. No result means the criterion to change is
    // gone, and the person is told to reject.
    auto criteria = domain::criteria_with_change(ini.success_criteria, c->from, c->to);
    if (!criteria) {
      return refuse("the criteria were edited since this was proposed, and the one it changes is gone \u2014 reject "
                    "it instead");
    }
    CV_TRY(set_criteria(conn, actor, ini.id, *criteria, now));
    return {};
  }
  const Task task = CV_TRY(events::get_task(conn, task_of(change)));
  // Time may have passed since the proposal, so openness is tested again. A filing is let past
  // because its named task is only the one it overlaps with; it then gets its own refusal below,
  // whether or not that task has ended.
  if (!std::holds_alternative<ProposedChange::File>(change.v) && !task.is_open()) {
    return refuse(task_word(task) + " has ended since this was proposed \u2014 reject it instead");
  }
  if (const auto* c = std::get_if<ProposedChange::Rewrite>(&change.v)) {
    // Each half is appended only if it differs from the task as it is now. If someone has already
    // set the proposed title and only the description differs, one event is written; if both
    // already match, none is, and the acceptance still succeeds.
    if (c->title && *c->title != task.title) {
      CV_TRY(events::append_event(conn, task.id, actor, payload::TitleChanged{*c->title}, now));
    }
    if (c->description && *c->description != task.description) {
      CV_TRY(events::append_event(conn, task.id, actor, payload::DescriptionChanged{*c->description}, now));
    }
    return {};
  }
  if (std::holds_alternative<ProposedChange::Cancel>(change.v)) {
    // The proposal's reason goes into the state change itself, so the task's own history explains
    // the cancellation without a look at the initiative.
    const std::string why = "The Steward of " + quoted(ini) + " proposed it: " + proposal.reason;
    CV_TRY(events::append_event(conn, task.id, actor, payload::StateChanged{domain::TaskState::Canceled, why}, now));
    return {};
  }
  if (std::holds_alternative<ProposedChange::AddTask>(change.v)) {
    CV_TRY(join_initiative(conn, actor, task.id, ini.name, now));
    return {};
  }
  // Filings and merges get here only if the caller did not pass `applied`. Refusing keeps an
  // acceptance from being recorded for work that nobody has done.
  if (std::holds_alternative<ProposedChange::File>(change.v)) {
    return refuse("a filing is applied by the host with `file_proposed_task` first");
  }
  if (std::holds_alternative<ProposedChange::Merge>(change.v)) {
    return refuse("a merge is applied by the host that has the task's workspace, which merges it first");
  }
  if (const auto* c = std::get_if<ProposedChange::Move>(&change.v)) {
    // The new parent passed these checks when the move was proposed, but may have left or ended
    // since. A move to the top level has no parent to test again.
    if (c->parent_id) {
      const Task parent = CV_TRY(events::get_task(conn, *c->parent_id));
      if (!is_member(ini, parent) || !parent.is_open()) {
        return refuse(task_word(parent) + " has left " + quoted(ini) +
                      " or ended since this was proposed \u2014 reject it instead");
      }
    }
    CV_TRY(events::reparent(conn, task.id, actor, c->parent_id, now));
    return {};
  }
  if (const auto* c = std::get_if<ProposedChange::Duplicate>(&change.v)) {
    CV_TRY_VOID(events::close_as_duplicate(conn, actor, ini.name, task.id, c->of, proposal.reason, now));
    return {};
  }
  const auto& c = std::get<ProposedChange::Model>(change.v);
  // The proposal's reason travels with the choice. The events are then derived from the choice and
  // the task as it stands, so what is appended depends on the task's present settings.
  const domain::ModelChoice choice{c.model, c.effort, proposal.reason, c.harness};
  const Task fresh = CV_TRY(events::get_task(conn, task.id));
  for (const auto& p : choice.events_for(fresh)) CV_TRY(events::append_event(conn, task.id, actor, p, now));
  return {};
}

}  // namespace

// A task carries its initiative's name, not its id, so membership is a comparison of names. Both
// sides go through the same key; comparing the raw strings would treat "Billing" and "BILLING" as
// two initiatives. A task with no initiative is a member of none.
bool is_member(const Initiative& initiative, const Task& task) {
  return task.initiative && domain::initiative_key(*task.initiative) == domain::initiative_key(initiative.name);
}

// Criterion changes and task changes go to separate checkers, and both hand back the normalised
// change that is stored. Everything that can refuse runs before the first write.
CmdResult<Proposed> propose_change(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const ProposedChange& change, const std::string& reason, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (!found.steward) return refuse(quoted(found) + " has no Steward");
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + std::string(to_string(found.state)) +
                  " \u2014 there is nothing left to decide");
  }
  const std::string why = trim(reason);
  if (why.empty()) return refuse("say why \u2014 the person answering reads the reason first");
  const auto* criterion = std::get_if<ProposedChange::Criterion>(&change.v);
  auto checked = criterion ? checked_criterion_change(found, *criterion) : checked_task_change(conn, found, change);
  if (!checked) return std::unexpected(std::move(checked).error());
  const ProposedChange normal = std::move(*checked);
  // Compares normalised with normalised, since stored proposals passed through the same checkers.
  // A rewrite to "Fix login" and one to " Fix login " on the same task are therefore one change.
  // Answered proposals are not considered, so a rejected change may be proposed again.
  for (const auto* open : found.open_proposals()) {
    if (open->change == normal) return refuse("that change is already proposed and waiting for an answer");
  }
  // Made up front because the same id goes into the event and back to the caller, who needs it to
  // answer the proposal later.
  std::string id = domain::Event::new_id();
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeProposalMade{found.id, id, normal, why}, now));
  // Reads the initiative again so that the caller gets it with the new proposal in it; `found`
  // predates the event.
  return Proposed{CV_TRY(ledger::get_initiative_by_id(conn, found.id)), std::move(id)};
}

CmdResult<Initiative> answer_proposal(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::string& proposal_id, bool accepted,
                                      const std::optional<std::string>& reason, bool applied, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  const auto it = std::find_if(found.proposals.begin(), found.proposals.end(),
                               [&](const domain::Proposal& p) { return p.id == proposal_id; });
  if (it == found.proposals.end()) return refuse(quoted(found) + " has no such proposal");
  // Any earlier answer, yes or no, closes the proposal for good, so an accepted change cannot be
  // carried out twice through here.
  if (it->answer) return refuse("that proposal has already been answered");
  // An ended initiative blocks only an acceptance that still has work to do. Rejections are
  // recorded after the end, which lets leftover proposals be cleared, and so is an acceptance with
  // `applied`, whose work has already happened.
  if (accepted && !applied) {
    if (has_ended(found.state)) {
      return refuse(quoted(found) + " is " + std::string(to_string(found.state)) +
                    " \u2014 reject the proposal instead");
    }
    // Must come before the answer event. If the change is refused, the function returns here and
    // the proposal stays open; in the other order it would count as accepted with nothing done.
    CV_TRY_VOID(apply_change(conn, actor, found, *it, now));
  }
  CV_TRY(events::append_project_event(
      conn, actor, payload::InitiativeProposalAnswered{found.id, proposal_id, accepted, trimmed_or_none(reason)}, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

// Does only the first half of accepting a filing and returns the new task's id. Nothing here marks
// the proposal as answered, so the caller has to follow with `answer_proposal` and `applied` set;
// another call before that would find the proposal still open and file a second task.
CmdResult<std::string> file_proposed_task(sqlite::Connection& conn, const std::string& initiative_id,
                                          const std::string& proposal_id, bool provisional, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + std::string(to_string(found.state)) +
                  " \u2014 reject the proposal instead");
  }
  const auto it = std::find_if(found.proposals.begin(), found.proposals.end(),
                               [&](const domain::Proposal& p) { return p.id == proposal_id && !p.answer; });
  if (it == found.proposals.end()) return refuse("that proposal has already been answered");
  const auto* filing = std::get_if<ProposedChange::File>(&it->change.v);
  if (filing == nullptr) return refuse("that proposal is not a filing");
  // The events are written in the Steward's name, not that of the person who accepted, since
  // `within_reach` later asks the ledger whether the Steward filed the task.
  const Actor steward = domain::steward_actor(found.id);
  const auto made =
      CV_TRY(events::create_task_inner(conn, steward, filing->title, std::nullopt, std::nullopt, now, provisional));
  const std::string id = made.task.id;
  if (filing->description) {
    CV_TRY(events::append_event(conn, id, steward, payload::DescriptionChanged{*filing->description}, now));
  }
  if (filing->model_choice) {
    // The model events are worked out against the task as it now exists, so it is read back after
    // its creation and description instead of using the copy that creation returned.
    const Task fresh = CV_TRY(events::get_task(conn, id));
    for (const auto& p : filing->model_choice->events_for(fresh)) CV_TRY(events::append_event(conn, id, steward, p, now));
  }
  CV_TRY(join_initiative(conn, steward, id, found.name, now));
  return id;
}

// An empty result is a normal outcome, meaning that the task stays as it was filed; an error means
// a read or write failed. Callers should keep the two apart.
CmdResult<std::optional<Initiative>> file_spin_off(sqlite::Connection& conn, const Actor& actor,
                                                   const std::string& task_id, const std::string& from_task_id,
                                                   std::int64_t now) {
  const std::optional<Initiative> none;
  const Task from = CV_TRY(events::get_task(conn, from_task_id));
  // A name of only spaces counts as no initiative, here and for the new task below.
  if (!from.initiative || trim(*from.initiative).empty()) return none;
  const auto found = CV_TRY(ledger::get_initiative(conn, *from.initiative));
  if (!found || !found->steward || has_ended(found->state)) return none;
  const Task made = CV_TRY(events::get_task(conn, task_id));
  // A sub-task's work collects into its parent's; a task in an initiative stays where it is.
  if (made.parent_id) return none;
  if (made.initiative && !trim(*made.initiative).empty()) return none;
  CV_TRY(join_initiative(conn, actor, made.id, found->name, now));
  CV_TRY_VOID(commands::record_if_carried(conn, *found, now));
  // This event is what makes the task a spin-off. Joining alone makes it a plain member;
  // `within_reach` and `release_spin_off` look for the spin-off entry on the initiative.
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeSpinOffFiled{found->id, made.id, from.id}, now));
  return std::optional<Initiative>(CV_TRY(ledger::get_initiative_by_id(conn, found->id)));
}

// Membership is tested first, so a task that has since left is out of reach even if the initiative
// still lists it as a spin-off. The spin-off lookup needs only the initiative in hand; the ledger
// is asked last.
bool within_reach(sqlite::Connection& conn, const Initiative& initiative, const Task& task) {
  if (!is_member(initiative, task)) return false;
  if (initiative.spin_off(task.id) != nullptr) return true;
  return ledger::filed_by_steward(conn, initiative, task);
}

// The task is read afresh, but the spin-off entry is looked up in the initiative the caller
// passes, so that copy must be current. Passing no name to `join_initiative` takes the task out.
CmdResult<Task> release_spin_off(sqlite::Connection& conn, const Actor& actor, const Initiative& initiative,
                                 const std::string& task_id, std::int64_t now) {
  const Task task = CV_TRY(events::get_task(conn, task_id));
  if (!is_member(initiative, task)) return refuse(task_word(task) + " is not in " + quoted(initiative));
  if (initiative.spin_off(task.id) == nullptr) {
    return refuse(task_word(task) + " is not a Spin-off \u2014 only a task a member's session filed can be released");
  }
  if (!task.is_open()) return refuse(task_word(task) + " has already ended");
  return join_initiative(conn, actor, task.id, std::nullopt, now);
}

CmdResult<PlanProposedResult> propose_initiative_plan(sqlite::Connection& conn, const Actor& actor,
                                                      const std::string& initiative_id, const std::string& text,
                                                      std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (!found.steward) return refuse(quoted(found) + " has no Steward");
  const std::string state(to_string(found.state));
  if (has_ended(found.state)) return refuse(quoted(found) + " is " + state + " \u2014 there is nothing left to decide");
  // Ended states were turned away just above with a message of their own. A paused or claimed
  // initiative is refused because a new plan would need an approval that does not fit either
  // state.
  if (found.state == InitiativeState::Paused || found.state == InitiativeState::Claimed) {
    return refuse(quoted(found) + " is " + state + " \u2014 a plan is proposed while it is Draft or Active");
  }
  std::string plan = trim(text);
  if (plan.empty()) return refuse("the plan is empty");
  std::string revision = domain::Event::new_id();
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  // The revision id is copied into the event because it is moved into the result at the end, while
  // the plan text is not needed again and can be moved.
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativePlanProposed{found.id, revision, std::move(plan)},
                                      now));
  // Follows the plan event and tests the state read before it. A draft initiative gets one event,
  // an active one gets two and ends up as Draft with the new plan in place.
  if (found.state == InitiativeState::Active) {
    CV_TRY(events::append_project_event(conn, actor, payload::InitiativeStateChanged{found.id, InitiativeState::Draft},
                                        now));
  }
  return PlanProposedResult{CV_TRY(ledger::get_initiative_by_id(conn, found.id)), std::move(revision)};
}

CmdResult<Initiative> record_criterion_verdict(sqlite::Connection& conn, const Actor& actor,
                                               const std::string& initiative_id,
                                               const domain::SuccessCriterion& criterion, domain::VerdictOutcome outcome,
                                               const std::optional<std::string>& evidence,
                                               const std::optional<std::string>& commit, std::int64_t now) {
  using domain::VerdictOutcome;
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + std::string(to_string(found.state)) +
                  " \u2014 its criteria are not tested any more");
  }
  // Cleaning lets a criterion typed with stray spaces match its stored form. The blank test must
  // come before the next line, which reads the cleaned value.
  const auto cleaned = criterion.cleaned();
  if (!cleaned) return refuse("that criterion is blank");
  const std::string named = "\"" + cleaned->text() + "\"";
  if (!contains(found.success_criteria, *cleaned)) {
    return refuse(named + " is not one of the success criteria of " + quoted(found));
  }
  // Splits the outcomes into two families, and the two checks below tie each to one kind of
  // criterion. `Unmet` on an objective criterion is refused, as is a pass or fail on a judged one;
  // only matching pairs get through.
  const bool judgement = outcome == VerdictOutcome::Claimed || outcome == VerdictOutcome::Unmet;
  if (cleaned->objective() && judgement) return refuse(named + " is objective: it passes or fails when it is run");
  if (!cleaned->objective() && !judgement) {
    return refuse(named + " is judged: it is claimed met or unmet, with evidence");
  }
  const auto said = trimmed_or_none(evidence);
  // Evidence of only spaces has become none by now and is refused for a judgement. For an
  // objective criterion evidence is optional, since the run itself decides.
  if (!cleaned->objective() && !said) return refuse("a judgement of " + named + " needs the evidence it rests on");
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  CV_TRY(events::append_project_event(
      conn, actor, payload::InitiativeCriterionVerdict{found.id, *cleaned, outcome, said, trimmed_or_none(commit)}, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

namespace {

// An open member of the initiative that its driver starts itself; `otherwise` says what its
// parent does instead and what to act on.
CmdResult<Task> member_the_driver_starts(sqlite::Connection& conn, const Initiative& found, const std::string& id,
                                         std::string_view otherwise) {
  Task task = CV_TRY(events::get_task(conn, id));
  if (!is_member(found, task)) return refuse(task_word(task) + " is not in " + quoted(found));
  if (!task.is_open()) return refuse(task_word(task) + " has already ended");
  if (!calvorine_machine::mcp::supervision::started_by_initiative_driver(conn, task)) {
    // `otherwise` completes the sentence after "so that member". For the start order it ends
    // "starts it on its own run", followed by the advice to order the parent instead, so a new
    // caller must pass a phrase that fits there.
    return refuse(task_word(task) +
                  " is a sub-task of a member that has not been started, or is working its sub-tasks now, so that "
                  "member " + std::string(otherwise));
  }
  return task;
}

}  // namespace

// The whole list is checked before anything is written, so one unsuitable id refuses it all and
// leaves the stored order as it was.
CmdResult<Initiative> set_start_order(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::vector<std::string>& task_ids,
                                      const std::optional<std::string>& reason, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  std::vector<std::string> order;
  for (const auto& id : task_ids) {
    const Task task = CV_TRY(member_the_driver_starts(conn, found, id, "starts it on its own run \u2014 order its parent instead"));
    // Repeats are dropped by the id of the task read from the ledger, keeping the first place: A,
    // B, A becomes A, B.
    if (std::find(order.begin(), order.end(), task.id) == order.end()) order.push_back(task.id);
  }
  // The comparison minds the sequence: B, A after a stored A, B is a change. An identical order
  // returns early with no event, and so does an empty list when no order is set. This must come
  // before `order` is moved into the event.
  if (order == found.start_order) return found;
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  CV_TRY(events::append_project_event(
      conn, actor, payload::InitiativeStartOrderSet{found.id, std::move(order), trimmed_or_none(reason)}, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

CmdResult<Initiative> set_kept_apart(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                     const std::vector<std::vector<std::string>>& groups,
                                     const std::optional<std::string>& reason, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  std::vector<std::vector<std::string>> wanted;
  for (const auto& group : groups) {
    std::vector<std::string> ids;
    for (const auto& id : group) {
      const Task task =
          CV_TRY(member_the_driver_starts(conn, found, id, "runs it on its own run \u2014 keep its parent apart instead"));
      // Repeats are dropped within one group only; the same member may stand in several groups.
      if (std::find(ids.begin(), ids.end(), task.id) == ids.end()) ids.push_back(task.id);
    }
    // Counted after repeats are dropped, so a group of A, A has one member and is refused, as is
    // an empty group. An empty list of groups never gets here and clears what was stored.
    if (ids.size() < 2) return refuse("a group kept apart needs at least two different members");
    wanted.push_back(std::move(ids));
  }
  // Groups and the ids in them are compared in order, so the same members listed in another
  // sequence are recorded as a new setting.
  if (wanted == found.kept_apart) return found;
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  CV_TRY(events::append_project_event(
      conn, actor, payload::InitiativeKeptApartSet{found.id, std::move(wanted), trimmed_or_none(reason)}, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

}  // namespace calvorine_lib::initiative
