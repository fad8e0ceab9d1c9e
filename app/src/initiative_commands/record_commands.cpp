/*
 * Turns each command from the page into a ledger operation made as the user, or into a plain read.
 * Writes go through write_initiative, which supplies the connection and the time, and reads go
 * through with_checked_ledger. Effects outside that write, such as allowing commands, holding
 * members' work or moving a task onto a branch, follow only once it has succeeded, and
 * drive_initiative comes after the step it depends on. A later step that fails can therefore make
 * a command answer with an error although its ledger write went through.
 */
#include "initiative_commands/record_commands.h"

#include <cmath>

#include "circuit_ledger/initiative_ledger.h"
#include "state/machine_label.h"
#include "tasks/task_usage.h"
#include "domain/payloads/notes.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/branch_commands.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/record_ops.h"
#include "initiative_commands/work_hold.h"
#include "json/record.h"
#include "lib/app.h"
#include "lib/replica.h"
#include "runner/steps.h"
#include "registry/allowed_commands.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_core::json {
using calvorine_lib::initiative::DeclaredCheckItem;
// An explicit specialisation has to be declared in a namespace enclosing its template and before
// the first use that would instantiate it, which is why this block stands apart and ahead of the
// codec macro. The quoted names are what the JSON carries, so changing one changes what the page
// receives.
template <>
constexpr auto record<DeclaredCheckItem> =
    record_def("DeclaredCheckItem", field("repo", &DeclaredCheckItem::repo), field("name", &DeclaredCheckItem::name),
               field("command", &DeclaredCheckItem::command));
}  // namespace calvorine_core::json

namespace calvorine_lib::initiative {

CALVORINE_JSON_RECORD_IMPL(DeclaredCheckItem)

namespace domain = calvorine_core::domain;
namespace ledger = circuit::initiatives;
using calvorine_core::domain::Actor;
using commands::StoreError;

namespace {

// The initiative's id as its operation answered it: for a carried-over initiative the id it was
// recorded under.
template <class R>
R drive_after(App& app, const std::string& project_id, R result) {
  // A failed result passes through undriven with its error intact. On success the caller still
  // gets the write's own answer, whatever driving the initiative leads to.
  if (result) drive_initiative(app, project_id, result->id);
  return result;
}

}  // namespace

// The new initiative starts as a Draft and is not driven from here; setting its goal, criteria or
// Steward does that later.
CmdResult<Initiative> create_initiative_command(App& app, std::string project_id, std::string name) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return create_initiative(c, Actor::user(), name, now);
  });
}

// Answers with the number of member tasks that were given the new name, which is 0 when the
// trimmed name equals the present one or the initiative has no tasks.
CmdResult<std::uint64_t> rename_initiative_command(App& app, std::string project_id, std::string initiative_id,
                                                   std::string name) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return rename_initiative(c, Actor::user(), initiative_id, name, now);
  });
}

CmdResult<Initiative> set_initiative_goal_command(App& app, std::string project_id, std::string initiative_id,
                                                  std::optional<std::string> goal) {
  // The write is an argument of drive_after, so it has finished, and its callback has returned,
  // before driving begins.
  return drive_after(app, project_id,
                     write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
                       return set_goal(c, Actor::user(), initiative_id, goal, now);
                     }));
}

CmdResult<Initiative> set_initiative_criteria_command(App& app, std::string project_id, std::string initiative_id,
                                                      std::vector<domain::SuccessCriterion> criteria) {
  auto set = write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return set_criteria(c, Actor::user(), initiative_id, criteria, now);
  });
  // Has to return before the registry step: `set` is dereferenced there, and a refused change must
  // not allow any command.
  if (!set) return set;
  // The person typed these commands here, so they may run here: as stored, trimmed.
  CV_TRY_VOID(app.state().with_registry([&](store::Registry& reg) -> calvorine_core::store::Result<void> {
    // Runs even when the criteria were the same as before, because set_criteria then answers with
    // the stored initiative; saving an unchanged list allows its commands again. It comes before
    // driving, so they are already allowed when the initiative is driven.
    for (const auto& criterion : set->success_criteria) {
      // Only criteria that hold a command line match; the other kinds are passed over.
      if (const auto* c = std::get_if<domain::SuccessCriterion::Command>(&criterion.v)) {
        CV_TRY_VOID(store::registry::allow_command(reg, c->command));
      }
    }
    return {};
  }));
  return drive_after(app, project_id, std::move(set));
}

CmdResult<Initiative> set_initiative_target_date_command(App& app, std::string project_id, std::string initiative_id,
                                                         std::optional<std::string> target_date) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return set_target_date(c, Actor::user(), initiative_id, target_date, now);
  });
}

CmdResult<Initiative> set_initiative_landing_command(App& app, std::string project_id, std::string initiative_id,
                                                     bool land_as_it_goes) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return set_landing(c, Actor::user(), initiative_id, land_as_it_goes, now);
  });
}

CmdResult<Initiative> set_initiative_steward_command(App& app, std::string project_id, std::string initiative_id,
                                                     std::optional<domain::StewardSettings> steward) {
  return drive_after(app, project_id,
                     write_initiative(app.state(), project_id,
                                      [&](sqlite::Connection& c, std::int64_t now) -> CmdResult<Initiative> {
                                        auto set = CV_TRY(set_steward(c, Actor::user(), initiative_id, steward, now));
                                        // Runs on the same connection and with the same `now` as
                                        // the settings, ahead of the driving. The page gets the
                                        // initiative as adopt_driver answers it, not as
                                        // set_steward did.
                                        return adopt_driver(c, std::move(set), now);
                                      }));
}

CmdResult<Event> comment_on_initiative_command(App& app, std::string project_id, std::string initiative_id,
                                               std::string body) {
  auto appended = write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return comment(c, Actor::user(), initiative_id, body, now);
  });
  // The result is an Event, so drive_after cannot be used: it would take the id from the result,
  // and that is not the initiative's. The id the page sent is used instead.
  if (appended) drive_initiative(app, project_id, initiative_id);
  return appended;
}

CmdResult<std::vector<Event>> initiative_history_command(App& app, std::string project_id,
                                                         std::string initiative_id) {
  return commands::with_checked_ledger(app.state(), project_id, [&](sqlite::Connection& c) {
    return ledger::initiative_history(c, initiative_id);
  });
}

CmdResult<std::vector<Initiative>> list_initiatives_command(App& app, std::string project_id) {
  return commands::with_checked_ledger(app.state(), project_id,
                                       [&](sqlite::Connection& c) { return ledger::list_initiatives(c); });
}

CmdResult<std::uint64_t> initiative_spend_command(App& app, std::string project_id, std::string initiative_id) {
  AppState& state = app.state();
  // The initiative and its members come from two runs. The Steward's wakes are counted from the
  // first, so they are known even if the second fails.
  const Initiative found = CV_TRY(commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ledger::get_initiative_by_id(c, initiative_id); }));
  auto members = commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ledger::initiative_members(c, found); });
  // Members that cannot be listed do not fail the command; the answer is then the wakes alone.
  // Only an initiative that cannot be read is an error.
  if (!members) return found.wake_spent_cents;
  double dollars = 0.0;
  for (const auto& member : *members) {
    // Each member's usage is its own read; one that does not read counts nothing.
    if (auto usage = commands::task_usage(state, project_id, member.id)) dollars += usage->total_cost_usd;
  }
  // Rounds once, after adding. Two members at 0.125 dollars make 0.25, so 25 cents; rounding each
  // one first would give 13 and 13, so 26. With 10 cents of wakes the answer is 35.
  const double cents = std::round(dollars * 100.0);
  // Converting a negative or NaN double to an unsigned integer is undefined. Both fail this
  // comparison and count as 0.
  const std::uint64_t members_cents = cents > 0.0 ? static_cast<std::uint64_t>(cents) : 0;
  return members_cents + found.wake_spent_cents;
}

// Puts a task into an initiative, or takes it out when none is given. The steps are the join,
// moving the work onto the initiative's branch, a comment on the task about what could not be
// moved, and driving the initiative if it has a Steward. The join is not undone when a later step
// fails.
CmdResult<domain::Task> set_initiative_command(App& app, std::string project_id, std::string task_id,
                                              std::optional<std::string> initiative,
                                              std::optional<bool> land_as_it_goes) {
  AppState& state = app.state();
  auto joined = write_initiative(state, project_id, [&](sqlite::Connection& c, std::int64_t now) -> CmdResult<domain::Task> {
    std::optional<std::string> name = initiative;
    if (name) {
      for (const auto& known : CV_TRY(ledger::list_initiatives(c))) {
        // join_initiative looks initiatives up by name, so an id has to become a name first. Text
        // that matches no id is passed on as a name and may create a draft.
        if (known.id == *name) name = known.name;
      }
    }
    return join_initiative(c, Actor::user(), task_id, name, now, land_as_it_goes.value_or(false));
  });
  if (!joined) return joined;
  // Stands before the test for an initiative, so a task that was just taken out of one is nudged
  // as well.
  commands::nudge_if_tracked(project_id, *joined);
  // A task without an initiative has no branch to collect on and no Steward to drive, so the join
  // is the whole of the work.
  if (!joined->initiative) return joined;
  // Its work (and its sub-tasks') collects on the initiative's branch from now on; a person's change
  // moves no task whose session runs, and says on the task which it left where they were.
  const Rooted rooted = CV_TRY(root_joined(state, project_id, task_id, [](const domain::Task&) { return false; }));
  // Problems with moving are told on the task, as a comment from the system, and are not an error
  // of the command. The body opens with its heading line, then a blank line, then one "- " line
  // for each problem.
  if (!rooted.problems.empty()) {
    std::string body = "Not moved onto the initiative's branch:\n";
    for (const auto& problem : rooted.problems) body += "\n- " + problem;
    // This run can still fail the command: without the comment nobody would learn which work
    // stayed behind.
    CV_TRY_VOID(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<void> {
      calvorine_core::domain::payload::CommentAdded comment;
      comment.comment_id = domain::Event::new_id();
      // Moves the text out of the captured variable, so the callback carries it only the first
      // time it runs.
      comment.body = std::move(body);
      CV_TRY(calvorine_core::store::events::append_event(c, task_id, Actor::system(), comment, commands::now_millis()));
      return {};
    }));
  }
  // The task holds only the initiative's name, so the initiative is looked up here to get its id
  // and to see whether it has a Steward.
  auto now_in = commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return ledger::get_initiative(c, *joined->initiative); });
  // Three things have to hold: the read succeeded, an initiative was found, and it has a Steward.
  // If the read failed, driving is skipped and the command still succeeds.
  if (now_in && *now_in && (*now_in)->steward) drive_initiative(app, project_id, (*now_in)->id);
  // With nothing moved, cleared or reported, the task from the join is still what the command
  // should answer. Otherwise it is read again to take in the later changes.
  if (rooted.moved.empty() && rooted.cleared.empty() && rooted.problems.empty()) return joined;
  return commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& c) { return calvorine_core::store::events::get_task(c, task_id); });
}

CmdResult<Initiative> set_initiative_state_command(App& app, std::string project_id, std::string initiative_id,
                                                   InitiativeState wanted) {
  AppState& state = app.state();
  // Has to be read ahead of the write, because hold_initiative_work is given both the earlier
  // state and the changed initiative, and afterwards the earlier one is gone. An unknown id also
  // ends the command here.
  const InitiativeState before = CV_TRY(commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
                                   return ledger::get_initiative_by_id(c, initiative_id);
                                 })).state;
  auto changed = write_initiative(state, project_id, [&](sqlite::Connection& c, std::int64_t now) -> CmdResult<Initiative> {
    auto after = CV_TRY(set_initiative_state(c, Actor::user(), initiative_id, wanted, now));
    return adopt_driver(c, std::move(after), now);
  });
  // The members running here are paused with the initiative and resumed with it.
  if (changed) hold_initiative_work(app, project_id, before, *changed);
  // Comes last because `changed` is moved from here, and because the members' work should be held
  // or released before the initiative is driven again.
  return drive_after(app, project_id, std::move(changed));
}

// The claim is made as the user and is not followed by driving. Evidence is matched to the
// criteria by position, so the list has to be in the order of the stored criteria.
CmdResult<Initiative> make_goal_claim_command(App& app, std::string project_id, std::string initiative_id,
                                              std::optional<std::string> summary, std::vector<std::string> evidence) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return make_goal_claim(c, Actor::user(), initiative_id, summary, evidence, now);
  });
}

// Depending on the initiative's branch and landing, this either accepts the claim at once or only
// notes the approval. The answered state tells the two apart; nothing is merged here.
CmdResult<Initiative> approve_goal_claim_command(App& app, std::string project_id, std::string initiative_id) {
  return write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
    return approve_goal_claim(c, Actor::user(), initiative_id, now);
  });
}

CmdResult<Initiative> reject_goal_claim_command(App& app, std::string project_id, std::string initiative_id,
                                                std::string missing) {
  // Unlike making or approving a claim, a rejection sends the work on, so the initiative is driven
  // again afterwards.
  return drive_after(app, project_id,
                     write_initiative(app.state(), project_id, [&](sqlite::Connection& c, std::int64_t now) {
                       return reject_goal_claim(c, Actor::user(), initiative_id, missing, now);
                     }));
}

CmdResult<Initiative> plan_initiative_command(App& app, std::string project_id, std::string initiative_id) {
  // The checks and the claim share one callback and one connection, so the driver is claimed on
  // the same reading that showed a Steward and no plan. An initiative that has ended is refused
  // inside claim_driver.
  auto claimed = write_initiative(app.state(), project_id,
                                  [&](sqlite::Connection& c, std::int64_t now) -> CmdResult<Initiative> {
    const Initiative found = CV_TRY(ledger::get_initiative_by_id(c, initiative_id));
    if (!found.steward) {
      return std::unexpected(StoreError::other("\"" + found.name + "\" has no Steward \u2014 hand it to one first"));
    }
    // A current plan stops the request whether it is approved or still waiting, and the two differ
    // only in the wording. A waiting plan has to be sent back before another can be asked for this
    // way.
    if (const auto* plan = found.current_plan()) {
      const bool approved = plan->status == domain::PlanRevisionStatus::Approved;
      return std::unexpected(StoreError::other("plan v" + std::to_string(plan->number) + " is already " +
                                               (approved ? "approved" : "waiting for you")));
    }
    // Whoever drove it before, the plan is asked for from here.
    return claim_driver(c, Actor::user(), found.id, commands::machine_label().value_or("desktop"), now);
  });
  return drive_after(app, project_id, std::move(claimed));
}

// decide_plan sees the decision only in the optional text: none approves, any text sends back. So
// `approve` is folded into that value first. With approve false and no feedback the text is empty
// rather than absent, which keeps it from being taken for an approval.
CmdResult<Initiative> decide_initiative_plan_command(App& app, std::string project_id, std::string initiative_id,
                                                     std::string revision_id, bool approve,
                                                     std::optional<std::string> feedback) {
  // Approving carries no feedback, whatever was sent; sending back without any is refused below.
  const std::optional<std::string> said = approve ? std::nullopt : std::optional(feedback.value_or(""));
  auto decided = write_initiative(app.state(), project_id,
                                  [&](sqlite::Connection& c, std::int64_t now) -> CmdResult<Initiative> {
                                    auto after = CV_TRY(decide_plan(c, Actor::user(), initiative_id, revision_id, said, now));
                                    // A decision also goes through adopt_driver before the write
                                    // ends, so driving starts from the initiative that call
                                    // answers.
                                    return adopt_driver(c, std::move(after), now);
                                  });
  return drive_after(app, project_id, std::move(decided));
}

CmdResult<std::vector<DeclaredCheckItem>> list_declared_checks_command(App& app, std::string project_id) {
  // The id is tested before it reaches the replica, and one of the wrong form is answered like a
  // project that does not exist.
  if (!commands::is_project_id(project_id)) return std::unexpected(StoreError::project_not_found(project_id));
  auto declared = calvorine_machine::circuit::steps::declared_checks(*replica::of(app), project_id);
  // The error is moved into a new result because the two results hold different value types.
  if (!declared) return std::unexpected(std::move(declared).error());
  std::vector<DeclaredCheckItem> out;
  out.reserve(declared->size());
  // The values fill DeclaredCheckItem by position: repo, name, command. All three are strings, so
  // a changed member order would still compile and mix them up.
  for (const auto& d : *declared) out.push_back({d.repo_name, d.check.name, d.check.command});
  return out;
}

}  // namespace calvorine_lib::initiative
