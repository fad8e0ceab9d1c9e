/*
 * Changes the record of an initiative on a connection the caller holds: its definition, Steward,
 * driver, comments, Goal Claim, plan and member tasks. An operation reads the present record,
 * tidies the input and refuses in words; most setters answer without an event when nothing would
 * change, and otherwise the change is appended and read back. An initiative may be known only from
 * its tasks, so writes about an existing one go through record_if_carried first. Tasks carry the
 * initiative's name, so renaming and joining append task events too. No transaction is opened
 * here, though several operations append more than one event.
 */
#include "initiative_commands/record_ops.h"

#include <algorithm>
#include <deque>
#include <set>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/op_helpers.h"
#include "review_commands/review_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_values/due_dates.h"
#include "util/text.h"

namespace calvorine_lib::initiative {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace ledger = circuit::initiatives;
using calvorine_core::util::equal_trimmed_ignore_case;
using calvorine_core::util::trim;
using commands::StoreError;
using domain::InitiativeState;
using domain::SuccessCriterion;

namespace {

std::string state_word(InitiativeState s) { return std::string(to_string(s)); }

std::unexpected<StoreError> name_taken(const Initiative& other) {
  return refuse(quoted(other) + " is already an initiative \u2014 initiative names ignore capitalisation");
}

// Records an initiative known only from its tasks, appends `p` and reads the initiative again.
CmdResult<Initiative> record_append_and_reread(sqlite::Connection& conn, const Actor& actor, const Initiative& initiative,
                                        const domain::EventPayload& p, std::int64_t now) {
  // Has to come first, so that the stream holds the initiative before an event refers to its id.
  CV_TRY_VOID(commands::record_if_carried(conn, initiative, now));
  CV_TRY(events::append_project_event(conn, actor, p, now));
  return ledger::get_initiative_by_id(conn, initiative.id);
}

}  // namespace

CmdResult<Initiative> create_initiative(sqlite::Connection& conn, const Actor& actor, const std::string& name,
                                        std::int64_t now) {
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return refuse("an initiative needs a name");
  // Both names are compared trimmed and without regard to case: with "Checkout" on record, "
  // checkout " is taken. Joining looks tasks' names up the same way, so two such names could not
  // be told apart.
  for (const auto& other : CV_TRY(ledger::list_initiatives(conn))) {
    if (equal_trimmed_ignore_case(other.name, trimmed)) return name_taken(other);
  }
  const std::string id = domain::Event::new_id();
  // The last value is the landing: an initiative made here starts out landing at the end, until
  // set_landing changes it.
  CV_TRY(events::append_project_event(conn, actor,
                                      payload::InitiativeCreated{id, trimmed, InitiativeState::Draft, false}, now));
  return ledger::get_initiative_by_id(conn, id);
}

CmdResult<std::uint64_t> rename_initiative(sqlite::Connection& conn, const Actor& actor,
                                           const std::string& initiative_id, const std::string& name,
                                           std::int64_t now) {
  // The whole list is read because the new name has to be checked against the others. `found`
  // points into it, so the list has to live as long as `found` is used.
  const auto all = CV_TRY(ledger::list_initiatives(conn));
  const auto found = std::find_if(all.begin(), all.end(), [&](const Initiative& i) { return i.id == initiative_id; });
  if (found == all.end()) return refuse("no initiative has the id " + initiative_id);
  const std::string trimmed = trim(name);
  if (trimmed.empty()) return refuse("an initiative needs a name");
  for (const auto& other : all) {
    // The initiative itself is left out of the comparison, so a change of capitals alone,
    // "checkout" to "Checkout", is allowed.
    if (other.id != found->id && equal_trimmed_ignore_case(other.name, trimmed)) return name_taken(other);
  }
  // An exact comparison, unlike the one above: only a name with the same spelling counts as no
  // change, and then no event is written.
  if (trimmed == found->name) return 0;
  // The members are found by the old name, so read them before the rename moves it.
  auto members = CV_TRY(ledger::initiative_members(conn, *found));
  // Makes the task events below go out in order of task number, whatever order the ledger listed
  // the members in.
  std::stable_sort(members.begin(), members.end(),
                   [](const domain::Task& a, const domain::Task& b) { return a.number < b.number; });
  CV_TRY_VOID(commands::record_if_carried(conn, *found, now));
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeRenamed{found->id, trimmed}, now));
  // Each member needs its own event, since tasks hold the name; without it they would stay under
  // the old one and drop out of the initiative. These are the system's events, while the rename
  // itself is the actor's.
  for (const auto& member : members) {
    CV_TRY(events::append_event(conn, member.id, Actor::system(), payload::InitiativeChanged{trimmed}, now));
  }
  return static_cast<std::uint64_t>(members.size());
}

CmdResult<Initiative> set_goal(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                               const std::optional<std::string>& goal, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  const auto wanted = trimmed_or_none(goal);
  // Compared after tidying, so sending the stored goal again adds no event. No goal at all is a
  // valid value and clears the stored one.
  if (wanted == found.goal) return found;
  return record_append_and_reread(conn, actor, found, payload::InitiativeGoalSet{found.id, wanted}, now);
}

CmdResult<Initiative> set_criteria(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const std::vector<SuccessCriterion>& criteria, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  auto cleaned = domain::cleaned_criteria(criteria);
  // The cleaned list is compared, not the one sent, so differences that cleaning removes do not
  // count as a change. Order does count if it differs from the stored list.
  if (cleaned == found.success_criteria) return found;
  return record_append_and_reread(conn, actor, found, payload::InitiativeCriteriaSet{found.id, std::move(cleaned)}, now);
}

CmdResult<Initiative> set_target_date(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::optional<std::string>& target_date, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  std::optional<std::string> wanted;
  // No date skips the parsing and clears the stored one. A given date is brought to its normal
  // form before the comparison, so another spelling of the same day adds no event; one that does
  // not parse is refused in the parser's words.
  if (target_date) {
    auto day = calvorine_core::task_values::due::normalize_day(*target_date, "a target date");
    if (!day) return refuse(std::move(day).error());
    wanted = std::move(*day);
  }
  if (wanted == found.target_date) return found;
  return record_append_and_reread(conn, actor, found, payload::InitiativeTargetDateSet{found.id, wanted}, now);
}

CmdResult<Initiative> set_landing(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  bool land_as_it_goes, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (land_as_it_goes == found.land_as_it_goes) return found;
  return record_append_and_reread(conn, actor, found, payload::InitiativeLandingSet{found.id, land_as_it_goes}, now);
}

CmdResult<Initiative> set_steward(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  const std::optional<domain::StewardSettings>& steward, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  // Tested before looking at the settings, so an ended initiative refuses taking the Steward away
  // as well as setting one.
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + state_word(found.state) +
                  " \u2014 an initiative that has ended has nothing to steward");
  }
  std::optional<domain::StewardSettings> wanted;
  if (steward) wanted = steward->normalized();
  if (wanted == found.steward) return found;
  // The parked state is judged on the initiative as read after the write, so it reflects the new
  // settings.
  Initiative after = CV_TRY(record_append_and_reread(conn, actor, found, payload::InitiativeStewardSet{found.id, wanted}, now));
  const bool budget_parked = after.parked && after.parked->cause == domain::ParkCause::Budget;
  // Parked for its budget with 500 cents spent, an initiative goes on under a new budget of 800,
  // but not under 500, because the spend has to be below the limit. It also goes on with no limit
  // or no Steward. An unknown spend counts as 0.
  const bool may_go_on = !wanted || !wanted->budget_cents || after.spent_cents.value_or(0) < *wanted->budget_cents;
  // An initiative parked for another cause stays parked, whatever the new budget is.
  if (!budget_parked || !may_go_on) return after;
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeUnparked{found.id}, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

CmdResult<Initiative> claim_driver(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                   const std::optional<std::string>& label, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + state_word(found.state) + " \u2014 there is nothing left to drive");
  }
  // The present driver is not compared, so claiming again from the same machine appends another
  // claim.
  return record_append_and_reread(conn, actor, found, payload::InitiativeDriverClaimed{found.id, label}, now);
}

CmdResult<domain::Event> comment(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                 const std::string& body, std::int64_t now) {
  // No state is tested: a comment can be added to a draft or an ended initiative too.
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  std::string said = trim(body);
  if (said.empty()) return refuse("a comment needs something in it");
  // Done by hand because the caller needs the appended event, while record_append_and_reread
  // answers with the initiative.
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  return events::append_project_event(conn, actor, payload::InitiativeCommented{found.id, std::move(said)}, now);
}

// Builds the whole claim in memory first: it checks the state, then pairs each criterion with its
// evidence, and writes only once nothing stands in the way. Objective criteria rest on their
// latest verdict, the others on the text the claimant gives.
CmdResult<Initiative> make_goal_claim(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                      const std::optional<std::string>& summary,
                                      const std::vector<std::string>& evidence, std::int64_t now,
                                      const std::optional<std::string>& changes_summary) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  switch (found.state) {
    case InitiativeState::Draft:
      return refuse(quoted(found) + " is a Draft \u2014 make it Active before claiming its Goal");
    case InitiativeState::Claimed:
      return refuse(quoted(found) + " already has a Goal Claim waiting");
    case InitiativeState::Reached:
    case InitiativeState::Abandoned:
      return refuse(quoted(found) + " is " + state_word(found.state) + " \u2014 there is no Goal left to claim");
    case InitiativeState::Active:
    case InitiativeState::Paused:
      break;
  }
  // Without this test the loop below would find nothing wrong in an empty list, and the claim
  // would go through with no evidence.
  if (found.success_criteria.empty()) {
    return refuse(quoted(found) +
                  " has no success criteria, so nothing can show its Goal is reached \u2014 write them first");
  }
  // Shortcomings are gathered over all criteria rather than refused at the first, so one message
  // can name every criterion of its kind.
  std::vector<domain::ClaimEvidence> entries;
  std::string not_passing;
  std::string no_evidence;
  for (std::size_t i = 0; i < found.success_criteria.size(); ++i) {
    const SuccessCriterion& criterion = found.success_criteria[i];
    // Evidence belongs to the criterion at the same position. A list that is too short counts as
    // blank text for the rest, and entries beyond the last criterion are not read.
    const std::string given = i < evidence.size() ? trim(evidence[i]) : std::string();
    const std::string named = "\"" + criterion.text() + "\"";
    // A judged criterion has no run to rely on, so blank text is a shortcoming here, while an
    // objective one can do without.
    if (!criterion.objective()) {
      if (given.empty()) {
        no_evidence += (no_evidence.empty() ? "" : ", ") + named;
        continue;
      }
      entries.push_back({criterion, given});
      continue;
    }
    // Verdicts are matched by position as well, and there may be fewer of them than criteria; a
    // missing one is treated as never run.
    const auto& verdict = i < found.verdicts.size() ? found.verdicts[i] : std::nullopt;
    if (!verdict || verdict->outcome != domain::VerdictOutcome::Passing) {
      // Any verdict other than Passing is worded as failing. With A failing and B never run, the
      // text reads: "A" is failing; "B" has not been run.
      not_passing += (not_passing.empty() ? "" : "; ") + named + (verdict ? " is failing" : " has not been run");
      continue;
    }
    // The claimant's own text wins, then the verdict's evidence, then the word "passing". With
    // neither text and a verdict at commit abc, the entry reads "passing (at abc)".
    std::string text = !given.empty() ? given : verdict->evidence.value_or("passing");
    if (verdict->commit) text += " (at " + *verdict->commit + ")";
    entries.push_back({criterion, std::move(text)});
  }
  // Reported ahead of missing evidence, so if both kinds are present the caller hears about the
  // judged criteria only after the objective ones pass.
  if (!not_passing.empty()) {
    return refuse("every objective criterion has to pass before the Goal can be claimed: " + not_passing +
                  " \u2014 run the criteria again once the work is there");
  }
  if (!no_evidence.empty()) {
    return refuse("a Goal Claim needs evidence for every judged criterion; none was given for " + no_evidence);
  }
  // The first write of the operation; each refusal made here lies above it.
  CV_TRY_VOID(commands::record_if_carried(conn, found, now));
  // Objective criteria already have a verdict from their run, so only judged ones get a Claimed
  // verdict here. The loop has to come before `entries` is moved into the claim, and it puts the
  // verdicts ahead of the claim in the stream.
  for (const auto& entry : entries) {
    if (entry.criterion.objective()) continue;
    payload::InitiativeCriterionVerdict verdict;
    verdict.initiative_id = found.id;
    verdict.criterion = entry.criterion;
    verdict.outcome = domain::VerdictOutcome::Claimed;
    verdict.evidence = entry.evidence;
    CV_TRY(events::append_project_event(conn, actor, verdict, now));
  }
  payload::InitiativeGoalClaimed claimed;
  claimed.initiative_id = found.id;
  claimed.summary = trimmed_or_none(summary);
  claimed.changes_summary = trimmed_or_none(changes_summary);
  claimed.evidence = std::move(entries);
  CV_TRY(events::append_project_event(conn, actor, claimed, now));
  return ledger::get_initiative_by_id(conn, found.id);
}

// An initiative with a branch still to land is only marked approved and keeps its claim, so
// accept_goal_claim can finish it once the branch is merged. The other kind is finished by this
// one call.
CmdResult<Initiative> approve_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                         const std::string& initiative_id, std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (found.state != InitiativeState::Claimed) return refuse(quoted(found) + " has no Goal Claim waiting");
  // Nothing to land: the approval is the acceptance.
  if (found.land_as_it_goes || !found.branch || found.branch->empty()) {
    return record_append_and_reread(conn, actor, found, payload::InitiativeClaimAccepted{found.id}, now);
  }
  // Approving a second time answers with the initiative as it stands and adds no event.
  if (found.claim && found.claim->approved_at) return found;
  return record_append_and_reread(conn, actor, found, payload::InitiativeClaimApproved{found.id}, now);
}

CmdResult<Initiative> reject_goal_claim(sqlite::Connection& conn, const Actor& actor,
                                        const std::string& initiative_id, const std::string& missing,
                                        std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  // Tested before the text, so with no claim waiting the caller is told that rather than asked for
  // a reason.
  if (found.state != InitiativeState::Claimed) return refuse(quoted(found) + " has no Goal Claim waiting");
  std::string said = trim(missing);
  if (said.empty()) return refuse("say what is still missing \u2014 it is what the work carries on toward");
  return record_append_and_reread(conn, actor, found, payload::InitiativeClaimRejected{found.id, std::move(said)}, now);
}

// Sets the initiative of a task and of all tasks below it, creating a draft when the name is new.
// No name takes them out. A sub-task cannot be moved away from an initiative its parent is in.
CmdResult<domain::Task> join_initiative(sqlite::Connection& conn, const Actor& actor, const std::string& task_id,
                                        const std::optional<std::string>& name, std::int64_t now,
                                        bool land_as_it_goes) {
  const domain::Task task = CV_TRY(events::get_task(conn, task_id));
  std::optional<std::string> wanted = trimmed_or_none(name);
  if (task.parent_id) {
    auto parent = events::get_task(conn, *task.parent_id);
    // A parent that no longer exists does not hold the task back; any other read error ends the
    // call.
    if (!parent && parent.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(parent.error());
    const auto parents = parent ? trimmed_or_none(parent->initiative) : std::nullopt;
    // With the parent in "Checkout", "checkout" passes, while "Billing" and no name at all are
    // refused. A parent without an initiative leaves the choice open.
    if (parents && !(wanted && equal_trimmed_ignore_case(*wanted, *parents))) {
      return refuse("task " + std::to_string(task.number) + " is a sub-task of task " +
                    std::to_string(parent->number) + ", which is in the \"" + *parents +
                    "\" initiative \u2014 a sub-task's work collects into its parent's, so its initiative is its "
                    "parent's");
    }
  }
  if (wanted) {
    const auto found = CV_TRY(ledger::get_initiative(conn, *wanted));
    if (!found) {
      // Named in passing, it still waits in draft for a goal before anyone drives it.
      CV_TRY(events::append_project_event(
          conn, actor,
          payload::InitiativeCreated{domain::Event::new_id(), *wanted, InitiativeState::Draft, land_as_it_goes}, now));
    } else {
      // Naming the initiative the task is already in stays allowed after it has ended; only tasks
      // from outside are kept out.
      const bool already_in = task.initiative && equal_trimmed_ignore_case(*task.initiative, found->name);
      if (has_ended(found->state) && !already_in) {
        return refuse(quoted(*found) + " is " + state_word(found->state) +
                      " \u2014 an initiative that has ended takes no new tasks");
      }
      // Takes the recorded spelling, so "checkout" becomes "Checkout" on the task. The comparison
      // in the loop below is exact and would otherwise see a change in every differing spelling.
      wanted = found->name;
    }
  }
  // The task and everything below it, breadth first; the visited set keeps a damaged parent loop finite.
  std::deque<std::string> queue{task_id};
  std::set<std::string> seen{task_id};
  while (!queue.empty()) {
    // Moved out before the pop, which destroys the queue's element.
    const std::string id = std::move(queue.front());
    queue.pop_front();
    const domain::Task current = CV_TRY(events::get_task(conn, id));
    // A task that already has the value gets no event, but its children are still visited, since
    // they may hold a different one.
    if (current.initiative != wanted) {
      CV_TRY(events::append_event(conn, id, actor, payload::InitiativeChanged{wanted}, now));
    }
    for (const auto& child : CV_TRY(events::list_subtasks(conn, id))) {
      // Marked as seen when queued, not when handled, so a task reached by two paths is queued
      // once.
      if (seen.insert(child.id).second) queue.push_back(child.id);
    }
  }
  return events::get_task(conn, task_id);
}

// The presence of `feedback` is the decision: none approves the plan, a value sends it back. An
// empty value is still a value and is refused, never taken as approval.
CmdResult<Initiative> decide_plan(sqlite::Connection& conn, const Actor& actor, const std::string& initiative_id,
                                  const std::string& revision_id, const std::optional<std::string>& feedback,
                                  std::int64_t now) {
  const Initiative found = CV_TRY(ledger::get_initiative_by_id(conn, initiative_id));
  if (has_ended(found.state)) {
    return refuse(quoted(found) + " is " + state_word(found.state) + " \u2014 its plan is not waiting on anybody");
  }
  const domain::PlanRevision* current = found.current_plan();
  if (current == nullptr) return refuse(quoted(found) + " has no plan waiting for a decision");
  // The caller names the revision it read, so a decision made on v1 is refused once v2 is current,
  // instead of being applied to a plan nobody has looked at.
  if (current->id != revision_id) {
    return refuse("the plan has changed since you read it: v" + std::to_string(current->number) +
                  " is the current one");
  }
  // A revision is decided once: a second approval, or feedback after an approval, is refused here.
  if (current->status != domain::PlanRevisionStatus::Proposed) {
    return refuse("plan v" + std::to_string(current->number) + " has already been decided");
  }
  if (feedback) {
    std::string said = trim(*feedback);
    if (said.empty()) return refuse("say what to change, so the Steward knows what the next plan has to do");
    return record_append_and_reread(conn, actor, found, payload::InitiativePlanSuperseded{found.id, revision_id, said}, now);
  }
  Initiative after =
      CV_TRY(record_append_and_reread(conn, actor, found, payload::InitiativePlanApproved{found.id, revision_id}, now));
  // Approving a plan also starts the work: an initiative still in another state afterwards, a
  // Draft for instance, is made Active by a second event and read once more.
  if (after.state == InitiativeState::Active) return after;
  CV_TRY(events::append_project_event(conn, actor, payload::InitiativeStateChanged{found.id, InitiativeState::Active},
                                      now));
  return ledger::get_initiative_by_id(conn, found.id);
}

}  // namespace calvorine_lib::initiative
