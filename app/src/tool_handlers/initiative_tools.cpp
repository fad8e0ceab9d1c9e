/*
 * Answers the agents' Initiative tools: `call` picks a handler by name and returns the text or
 * JSON that the agent reads. The handlers that write open the project's ledger themselves, resolve
 * the Initiative through `named`, record the change, and close the connection before they announce
 * it and wake or drive the Initiative. The handlers that read render an Initiative or its event
 * history, and share the line builders at the end, so that criteria and proposals are worded alike
 * in the briefing and the Log. Argument and store errors travel back as a StoreError, mostly
 * through CV_TRY.
 */
#include "tool_handlers/initiative_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/project_config.h"
#include "initiative_commands/abandon.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/reaching_ops.h"
#include "initiative_commands/work_hold.h"
#include "initiative_commands/record_ops.h"
#include "json/write.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_tools/dispatch.h"
#include "tool_server/notices.h"
#include "util/text.h"

namespace calvorine_lib::mcp::initiatives {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace ledger = calvorine_lib::circuit::initiatives;
namespace machine_tools = calvorine_machine::mcp::tools;
using calvorine_core::store::sqlite::Connection;
using calvorine_core::util::trim;
using domain::InitiativeState;
using domain::SuccessCriterion;

namespace {

// A new tool needs its name here as well as a branch in `call`. `handles` tests this list first,
// and a listed name without a branch of its own would fall through to the code that renders the
// Log.
constexpr std::string_view kNames[] = {"list_initiatives",      "get_initiative",        "get_initiative_log",
                                       "upsert_initiative",     "set_initiative_state",  "comment_on_initiative",
                                       "wake_steward"};

// Gives back the bare unexpected wrapper, so one helper serves functions with different result
// types.
std::unexpected<StoreError> refuse(std::string text) { return std::unexpected(StoreError::other(std::move(text))); }

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string state_name(InitiativeState s) { return std::string(to_string(s)); }

// A clock set before 1970 gives 0, so no negative time reaches the ledger.
std::int64_t now_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

std::string money(std::uint64_t cents) { return events::format_cents(cents); }

// Falls back to the raw id when the task cannot be read, so one lost task does not spoil the rest
// of a Log entry.
std::string task_label(Connection& conn, std::string_view key, const std::string& task_id) {
  auto t = events::get_task(conn, task_id);
  if (!t) return task_id;
  return std::string(key) + "-" + std::to_string(t->number);
}

// The labelled task of a proposed change: `VOQ-12 "Fix the login"`, or "task {id}".
std::string change_task(Connection& conn, std::string_view key, const std::string& task_id) {
  auto t = events::get_task(conn, task_id);
  if (!t) return "task " + task_id;
  return std::string(key) + "-" + std::to_string(t->number) + " " + in_quotes(t->title);
}

// The application reaches the driver and the Steward's wake; without it both are skipped.
void drive(App* app, const std::string& project_id, const std::string& initiative_id) {
  if (app != nullptr) calvorine_lib::initiative::drive_initiative(*app, project_id, initiative_id);
}

// `given` tells an absent or null list from an empty one: `[]` sets it and yields no criteria,
// which lets a caller clear them, while null leaves it false. One bad item fails the whole list,
// so a partly parsed list is not applied.
std::expected<std::vector<SuccessCriterion>, StoreError> criteria_list(const json::Value& arguments,
                                                                        std::string_view key, bool& given) {
  given = false;
  const json::Value* v = arguments.find(key);
  if (v == nullptr || v->is_null()) return std::vector<SuccessCriterion>{};
  if (!v->is_array()) return refuse(std::string(key) + " must be a list");
  given = true;
  std::vector<SuccessCriterion> out;
  for (const auto& item : v->as_array()) out.push_back(CV_TRY(parse_criterion(item)));
  return out;
}

// The switch has no default, so a compiler that warns about unhandled enum values points here when
// an outcome is added. The last return covers a value outside the enum.
std::string verdict_words(domain::VerdictOutcome o) {
  switch (o) {
    case domain::VerdictOutcome::Passing: return "passing";
    case domain::VerdictOutcome::Failing: return "failing";
    case domain::VerdictOutcome::Claimed: return "judged met";
    case domain::VerdictOutcome::Unmet: return "judged not met yet";
  }
  return "";
}

// ---- the five short tools ----

Answer list_tool(Connection& conn) {
  const auto all = CV_TRY(ledger::list_initiatives(conn));
  if (all.empty()) {
    return std::string(
        "This project has no Initiatives. `upsert_initiative` starts one; so does putting a task in a new name with "
        "`set_initiative`.");
  }
  json::Array items;
  for (const auto& i : all) {
    // One lookup per Initiative. A failure here fails the whole list, so a wrong task count is not
    // shown.
    const auto members = CV_TRY(ledger::initiative_members(conn, i));
    const auto done = std::count_if(members.begin(), members.end(), [](const domain::Task& t) {
      return t.state == domain::TaskState::Done;
    });
    // Three independent tests, so one Initiative can wait on a person for several things at once.
    // An empty list means that it waits for none of them.
    json::Array waiting;
    const auto* plan = i.current_plan();
    if (plan != nullptr && plan->status == domain::PlanRevisionStatus::Proposed) {
      waiting.emplace_back("an Initiative Plan to approve");
    }
    if (i.state == InitiativeState::Claimed) waiting.emplace_back("a Goal Claim to accept or reject");
    if (!i.open_proposals().empty()) waiting.emplace_back("Proposals to answer");
    const auto goal = i.goal_text();
    // A missing Goal or parked reason is written as null, so each item carries the same keys
    // whatever its state.
    items.push_back(json::Value::object({
        {"goal", goal ? json::Value(*goal) : json::Value()},
        {"id", json::Value(i.id)},
        {"landsAsItGoes", json::Value(i.land_as_it_goes)},
        {"name", json::Value(i.name)},
        {"parked", i.parked ? json::Value(i.parked->reason) : json::Value()},
        {"state", json::Value(state_name(i.state))},
        {"steward", json::Value(i.steward.has_value())},
        {"successCriteria", json::Value(static_cast<std::uint64_t>(i.success_criteria.size()))},
        {"tasks", json::Value(static_cast<std::uint64_t>(members.size()))},
        {"tasksDone", json::Value(static_cast<std::uint64_t>(done))},
        {"waitingOnAPerson", json::Value(std::move(waiting))},
    }));
  }
  return json::to_string_pretty(json::Value::object({{"initiatives", json::Value(std::move(items))}}));
}

// Starts a new Initiative when `initiative` is absent and edits the named one otherwise. Name,
// Goal, criteria and landing are then separate steps, each compared with the value before it.
// `written` collects what really changed for the reply, and `drives` records whether the change is
// one the driver must hear of.
Answer upsert(App* app, McpState& state, const TaskScope& scope, const json::Value& arguments) {
  // Kept in an optional so that it can be closed partway through the function. `conn` is a
  // reference into it and must not be used after the reset below.
  std::optional<Connection> held;
  held.emplace(CV_TRY(machine_tools::ledger(state, scope)));
  Connection& conn = *held;
  // Taken once, so the steps of one call carry the same time.
  const std::int64_t now = now_millis();
  const domain::Actor actor = machine_tools::agent_actor(scope);
  // These texts come back trimmed, and a blank string still counts as given. A blank `initiative`
  // is looked up and does not start a new one, and a blank `goal` is passed on and reported as
  // cleared.
  const auto which = CV_TRY(optional_text(arguments, "initiative"));
  const auto name = CV_TRY(optional_text(arguments, "name"));
  const auto goal = CV_TRY(optional_text(arguments, "goal"));
  bool replace_given = false;
  bool add_given = false;
  const auto replace = CV_TRY(criteria_list(arguments, "success_criteria", replace_given));
  const auto add = CV_TRY(criteria_list(arguments, "add_success_criteria", add_given));
  // Holds three states: unset leaves the landing alone, while true and false are both written.
  std::optional<bool> lands;
  if (const json::Value* v = arguments.find("land_as_it_goes"); v != nullptr && !v->is_null()) {
    if (v->kind() != json::Kind::Bool) return refuse("land_as_it_goes must be true or false");
    lands = v->as_bool();
  }

  Initiative found;
  const bool created = !which;
  if (created) {
    if (!name) {
      return refuse(
          "missing required argument: name (the initiative to start) \u2014 or pass `initiative` to edit one from "
          "`list_initiatives`");
    }
    found = CV_TRY(calvorine_lib::initiative::create_initiative(conn, actor, *name, now));
  } else {
    found = CV_TRY(named(conn, *which));
  }
  std::vector<std::string> written;
  std::vector<std::string> moved;
  bool drives = false;
  // A new Initiative already got its name above. The comparison is exact, so a change of case
  // alone still counts as a rename.
  if (!created && name && *name != found.name) {
    // The members follow the new name; the rename reports how many, so read them first.
    for (const auto& t : CV_TRY(ledger::initiative_members(conn, found))) moved.push_back(t.id);
    const auto count = CV_TRY(calvorine_lib::initiative::rename_initiative(conn, actor, found.id, *name, now));
    // The rename's own count decides: when it reports no tasks, the ids read beforehand are
    // dropped, so they are neither announced nor counted in the reply.
    if (count == 0) moved.clear();
    written.push_back("name " + in_quotes(trim(*name)));
  }
  if (goal) {
    const auto before = found.goal_text();
    const Initiative after = CV_TRY(calvorine_lib::initiative::set_goal(conn, actor, found.id, *goal, now));
    // Compares the text before and after the write, so writing the same Goal again is not reported
    // and does not set `drives`.
    if (after.goal_text() != before) {
      written.emplace_back(goal->empty() ? "Goal cleared" : "Goal");
      drives = true;
    }
  }
  if (replace_given || add_given) {
    // Read again, because `found` was loaded before the steps above wrote.
    const Initiative current = CV_TRY(ledger::get_initiative_by_id(conn, found.id));
    // Replacing and adding can come in one call. With A and B stored, replacing with C and adding
    // C and D writes C, D: the replacement drops A and B, and the second C is skipped as already
    // there. The duplicate test covers the added criteria; the replacement list is passed on as
    // given.
    std::vector<SuccessCriterion> wanted = replace_given ? replace : current.success_criteria;
    for (const auto& c : add) {
      if (!domain::contains_criterion(wanted, c)) wanted.push_back(c);
    }
    const Initiative after = CV_TRY(calvorine_lib::initiative::set_criteria(conn, actor, found.id, wanted, now));
    if (after.success_criteria != current.success_criteria) {
      written.push_back(std::to_string(after.success_criteria.size()) + " Success Criteria");
      drives = true;
    }
  }
  // A landing change goes into the reply but does not set `drives`. On its own, like a rename on
  // its own, it does not reach the driver.
  if (lands) {
    const Initiative current = CV_TRY(ledger::get_initiative_by_id(conn, found.id));
    CV_TRY(calvorine_lib::initiative::set_landing(conn, actor, found.id, *lands, now));
    if (current.land_as_it_goes != *lands) written.emplace_back(*lands ? "lands as it goes" : "collects on its branch");
  }
  // Read a last time while the connection is open, so the reply and the Steward test below see the
  // result of all the steps.
  const Initiative after = CV_TRY(ledger::get_initiative_by_id(conn, found.id));
  held.reset();  // closed before the announcements
  calvorine_machine::mcp::notify_project_config_updated(state, scope.project_id);
  // Each moved task is announced by its id as well, since the rename changed the Initiative name
  // it belongs to.
  for (const auto& id : moved) calvorine_machine::mcp::notify_task_id_updated(state, scope.project_id, id);
  if (drives) drive(app, scope.project_id, after.id);

  std::string out = created ? "Started the Initiative " + in_quotes(after.name) + " as a Draft; " + landing_line(after) + "."
                            : "Updated the Initiative " + in_quotes(after.name) + ".";
  // An edit that renames and sets two criteria reads: Wrote: name "Login", 2 Success Criteria.
  // With three members, the reply goes on: 3 tasks moved onto the new name. A new Initiative
  // without further fields gets neither this part nor the "nothing was changed" text.
  if (!written.empty()) {
    std::string joined;
    for (const auto& w : written) joined += (joined.empty() ? "" : ", ") + w;
    out += " Wrote: " + joined + ".";
  } else if (!created) {
    out += " Nothing was changed \u2014 it already said that.";
  }
  if (!moved.empty()) {
    out += " " + std::to_string(moved.size()) + " task" + (moved.size() == 1 ? "" : "s") + " moved onto the new name.";
  }
  if (drives && after.steward) out += " Its Steward is woken to re-plan against what you wrote.";
  out += "\n\nThis is SAVED \u2014 not staged, nothing for the user to approve on the card; they can read it in the "
         "Initiatives page. Tell them what you wrote.";
  return out;
}

// Refuses the moves that are the user's to make, then records the rest. That leaves an agent
// draft, paused, and active where there is no Steward or the Initiative is active already.
// `set_initiative_state` has the last word on what is left.
Answer set_state_tool(App* app, McpState& state, const TaskScope& scope, const json::Value& arguments) {
  const std::string asked = CV_TRY(machine_tools::arg_str(arguments, "state"));
  // The parser also knows the states that an agent may not set. They pass this test and are
  // refused further down with a reason that tells the agent where the user does it, while the
  // message here offers the three usable ones.
  const auto wanted = domain::parse_initiative_state(asked);
  if (!wanted) return refuse(in_quotes(asked) + " is not a state \u2014 pass draft, active or paused");
  std::optional<Connection> held;
  held.emplace(CV_TRY(machine_tools::ledger(state, scope)));
  Connection& conn = *held;
  const std::string which = CV_TRY(machine_tools::arg_str(arguments, "initiative"));
  const Initiative found = CV_TRY(named(conn, which));
  const std::string name = in_quotes(found.name);
  if (*wanted == InitiativeState::Claimed || *wanted == InitiativeState::Reached) {
    return refuse(name +
                  " is reached by a Goal Claim the user accepts, in the Initiatives page \u2014 accepting it is what "
                  "lands its work, so it is theirs to do");
  }
  // The last test lets a request for the state it already has go through, so it gets the "already
  // active" answer and not a refusal. The hint in brackets depends on the present state: a draft
  // becomes active by Plan approval, others by Resume.
  if (*wanted == InitiativeState::Active && found.steward && found.state != InitiativeState::Active) {
    return refuse(name +
                  " has a Steward, and making it active sets its agents working and spending \u2014 the user does "
                  "that in the Initiatives page (" +
                  (found.state == InitiativeState::Draft ? "by approving its Plan" : "Resume") + ")");
  }
  if (*wanted == InitiativeState::Abandoned) {
    return refuse("abandoning " + name +
                  " cancels the tasks its Steward filed and hands back the rest, and decides what becomes of its "
                  "branch \u2014 the user does that in the Initiatives page. `paused` stops it without any of that");
  }
  const Initiative after = CV_TRY(calvorine_lib::initiative::set_initiative_state(
      conn, machine_tools::agent_actor(scope), found.id, *wanted, now_millis()));
  held.reset();  // closed before the announcements
  // Compares what the store returned with what was read before. An unchanged state returns here,
  // ahead of the notice, the hold and the drive.
  if (after.state == found.state) return name + " is already " + state_name(found.state) + ". Nothing was changed.";
  calvorine_machine::mcp::notify_project_config_updated(state, scope.project_id);
  // Needs both sides of the change: the state before the write, which `found` still holds, and the
  // Initiative after it. It runs ahead of `drive`, so work is held or released before the driver
  // looks at the Initiative again.
  if (app != nullptr) calvorine_lib::initiative::hold_initiative_work(*app, scope.project_id, found.state, after);
  drive(app, scope.project_id, after.id);
  std::string out = name + " is " + state_name(after.state) + " now (was " + state_name(found.state) + ").";
  if (after.state == InitiativeState::Paused) {
    out += " Its driver starts nothing new until the user resumes it and its Steward does not wake; the agents "
           "running on its tasks on this machine were paused, and resuming it resumes them. Its tasks can still be "
           "worked by hand.";
  }
  return out + " SAVED \u2014 not staged.";
}

// Records the comment first and then drives the Initiative, whether or not it has a Steward. The
// reply mentions the Steward where one can still read the comment.
Answer comment_tool(App* app, McpState& state, const TaskScope& scope, const json::Value& arguments) {
  const std::string body = CV_TRY(machine_tools::arg_str(arguments, "body"));
  std::optional<Connection> held;
  held.emplace(CV_TRY(machine_tools::ledger(state, scope)));
  Connection& conn = *held;
  const std::string which = CV_TRY(machine_tools::arg_str(arguments, "initiative"));
  const Initiative found = CV_TRY(named(conn, which));
  CV_TRY(calvorine_lib::initiative::comment(conn, machine_tools::agent_actor(scope), found.id, body, now_millis()));
  held.reset();  // closed before the announcements
  calvorine_machine::mcp::notify_project_config_updated(state, scope.project_id);
  drive(app, scope.project_id, found.id);
  // A reached or abandoned Initiative has no further Wake to promise, so the reply leaves the
  // Steward out, as it does when there is none.
  const bool ended = found.state == InitiativeState::Reached || found.state == InitiativeState::Abandoned;
  const std::string steward =
      found.steward && !ended ? " Its Steward reads it at its next Wake, which the comment calls for." : "";
  return "Commented in " + in_quotes(found.name) + "'s thread." + steward + " SAVED \u2014 not staged.";
}

// Records a request for a Wake and then asks the application, when there is one, to act on it. The
// Steward's answer does not come back through this call; the reply points the agent to the Log for
// it.
Answer wake(App* app, McpState& state, const TaskScope& scope, const json::Value& arguments) {
  std::optional<Connection> held;
  held.emplace(CV_TRY(machine_tools::ledger(state, scope)));
  Connection& conn = *held;
  const std::string which = CV_TRY(machine_tools::arg_str(arguments, "initiative"));
  const Initiative found = CV_TRY(named(conn, which));
  // Taken before the request is written. A Wake that has a start but no end time is still running,
  // and the reply then says that this request waits for it.
  const bool awake = found.last_wake && !found.last_wake->ended_at;
  const Initiative after =
      CV_TRY(calvorine_lib::initiative::request_wake(conn, machine_tools::agent_actor(scope), found.id, now_millis()));
  held.reset();  // closed before the announcements
  calvorine_machine::mcp::notify_project_config_updated(state, scope.project_id);
  // The request is in the ledger by now, which is how a driver on another machine comes to see it,
  // as the reply says. This call concerns the application running here.
  if (app != nullptr) calvorine_lib::initiative::wake_later(*app, scope.project_id, after.id);
  std::string out = "Asked the Steward of " + in_quotes(after.name) + " to wake.";
  if (awake) out += " It is awake now, and answers this when the current Wake ends.";
  // Both tests are needed: an Initiative may have no driver yet, and a driver may have no label to
  // show. In either case the sentence about the other machine is left out.
  if (after.driver && after.driver->replica_label) {
    out += " It is driven from " + *after.driver->replica_label +
           ": on that machine it wakes at once, from anywhere else at the driver's next look.";
  }
  return out + " Its Wake ends with an entry in the Log (`get_initiative_log`). SAVED \u2014 not staged.";
}

// ---- the Log ----

std::string log_time(std::int64_t ms) {
  using namespace std::chrono;
  // Turns milliseconds since 1970 into a UTC time to the minute, with no locale or time zone
  // involved. 86460000 ms is one day and one minute, so it gives "1970-01-02 00:01 UTC".
  const sys_time<milliseconds> at{milliseconds(ms)};
  // `floor` rounds towards the past, where a plain cast would round towards zero. So -1 ms falls
  // on 1969-12-31 and the remainder is 23:59, not a negative time of day on 1970-01-01.
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // Years from -10000 to 9999 are formatted and others are shown as the raw number. The longest
  // text is then 22 characters, well within the buffer below.
  if (y < -10000 || y >= 10000) return std::to_string(ms);
  const hh_mm_ss hms{floor<minutes>(at - day)};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02d:%02d UTC", y, static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return buf;
}

// The Steward writes as an agent, so the "steward:" prefix of its id is what tells it apart from
// the other agents in the Log.
std::string author(const domain::Actor& a) {
  switch (a.kind()) {
    case domain::Actor::Kind::User: return "a person";
    case domain::Actor::Kind::System: return "Calvorine";
    case domain::Actor::Kind::Tracker: return "the tracker " + a.id();
    case domain::Actor::Kind::Agent: return a.id().starts_with("steward:") ? "the Steward" : "an agent";
  }
  return "an agent";
}

// Begins with a colon because callers append it straight to a phrase such as "wrote the Goal". The
// newline at its end and the one `render_log` adds leave an empty line before the next entry.
std::string quoted_block(std::string_view text) { return ":\n\n" + quote(text) + "\n"; }

// Joins task labels with the separator: ids of tasks 4 and 9 under the key VOQ give "VOQ-4, VOQ-9"
// with a comma, or "VOQ-4 / VOQ-9" for a group kept apart. Each id costs one lookup.
std::string labels(Connection& conn, std::string_view key, const std::vector<std::string>& ids,
                   std::string_view sep) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : std::string(sep)) + task_label(conn, key, id);
  return out;
}

// A blank reason is treated like a missing one, so no dash is left hanging at the end of the line.
std::string reason_tail(const std::optional<std::string>& reason) {
  if (!reason) return "";
  const std::string r = trim(*reason);
  return r.empty() ? "" : " \u2014 " + r;
}

// Gives the part of a Log line that follows the author, so each phrase must read on from words
// such as "a person" or "the Steward". The payload is tested against one event type after another.
// `triggers` maps a Wake's id to the reason it started, because the event that ends a Wake does
// not carry it.
std::string entry_text(Connection& conn, std::string_view key, const domain::Event& e,
                       const std::unordered_map<std::string, std::string>& triggers) {
  const auto& p = e.payload;
  if (const auto* x = p.get_if<payload::InitiativeDescribed>()) {
    return x->description ? "wrote its note (now its Goal)" + quoted_block(*x->description) : "cleared its note";
  }
  if (const auto* x = p.get_if<payload::InitiativeCreated>()) {
    return "created " + in_quotes(x->name) + " as " + state_name(x->state) + ", its tasks " +
           (x->land_as_it_goes ? "landing as they go" : "collecting on an Initiative Branch");
  }
  if (const auto* x = p.get_if<payload::InitiativeRenamed>()) return "renamed it to " + in_quotes(x->name);
  if (const auto* x = p.get_if<payload::InitiativeGoalSet>()) {
    return x->goal ? "wrote the Goal" + quoted_block(*x->goal) : "cleared the Goal";
  }
  if (const auto* x = p.get_if<payload::InitiativeTargetDateSet>()) {
    return x->target_date ? "set the Target Date to " + *x->target_date : "cleared the Target Date";
  }
  if (const auto* x = p.get_if<payload::InitiativeCriteriaSet>()) {
    if (x->criteria.empty()) return "cleared the Success Criteria";
    std::string out = "set the Success Criteria:";
    for (std::size_t i = 0; i < x->criteria.size(); ++i) {
      out += "\n  " + std::to_string(i + 1) + ". " + criterion_line(x->criteria[i]);
    }
    return out;
  }
  if (const auto* x = p.get_if<payload::InitiativeStateChanged>()) return "moved it to " + state_name(x->state);
  if (const auto* x = p.get_if<payload::InitiativeLandingSet>()) {
    return x->land_as_it_goes ? "set its tasks to land as they go" : "set its tasks to collect on an Initiative Branch";
  }
  if (const auto* x = p.get_if<payload::InitiativeBranchPinned>()) return "made its Initiative Branch, `" + x->branch + "`";
  if (const auto* x = p.get_if<payload::InitiativeCommented>()) {
    // The event's own id serves as the comment's id.
    return "commented (comment id " + e.id + ")" + quoted_block(x->body);
  }
  if (p.get_if<payload::InitiativeSignedOff>() != nullptr) return "signed off the Initiative's Changes as a whole";
  if (const auto* x = p.get_if<payload::InitiativeReviewCommentAdded>()) {
    std::string place;
    // Shows the first range alone, as in " at `main.cpp:42`". A finding with a file but no range
    // names just the file, and one without a file gets no place.
    if (x->file && !x->ranges.empty()) {
      place = " at `" + *x->file + ":" + std::to_string(x->ranges.front().line) + "`";
    } else if (x->file) {
      place = " on `" + *x->file + "`";
    }
    return "filed a finding on the Initiative's Changes as a whole" + place + quoted_block(x->body);
  }
  if (const auto* x = p.get_if<payload::InitiativeReviewCommentStatusChanged>()) {
    return "marked a finding on the Changes as a whole " + std::string(to_string(x->status));
  }
  if (const auto* x = p.get_if<payload::InitiativeCriterionVerdict>()) {
    // The criterion goes in brackets because its line has a dash of its own. A judged criterion
    // that was met reads "tested (judged — pages load fast): judged met", followed by the commit
    // where one is known.
    std::string out = "tested (" + criterion_line(x->criterion) + "): " + verdict_words(x->outcome);
    if (x->commit && !x->commit->empty()) out += " at " + *x->commit;
    if (x->evidence && !trim(*x->evidence).empty()) out += "\n\n" + quote(*x->evidence) + "\n";
    return out;
  }
  if (const auto* x = p.get_if<payload::InitiativeGoalClaimed>()) {
    std::string out = "claimed the Goal reached";
    if (x->summary && !trim(*x->summary).empty()) out += ": " + trim(*x->summary);
    // Each piece of evidence names its own criterion, so the lines make sense without the list of
    // criteria beside them.
    for (const auto& ev : x->evidence) out += "\n  - " + criterion_line(ev.criterion) + ": " + trim(ev.evidence);
    return out;
  }
  if (const auto* x = p.get_if<payload::InitiativeClaimRejected>()) {
    return "rejected the Goal Claim, missing: " + in_quotes(x->missing);
  }
  if (p.get_if<payload::InitiativeClaimApproved>() != nullptr) return "approved the Goal Claim; merging the branch is next";
  if (p.get_if<payload::InitiativeClaimAccepted>() != nullptr) return "accepted the Goal Claim; it is Reached";
  if (const auto* x = p.get_if<payload::InitiativeStewardSet>()) {
    if (!x->steward) return "took it back from its Steward, to work by hand";
    const auto& s = *x->steward;
    return "handed it to a Steward (up to " + std::to_string(s.width) + " running at once, " +
           (s.budget_cents ? "budget " + money(*s.budget_cents) : std::string("no budget")) + ", told past " +
           std::to_string(s.max_open_filed) + " open tasks it filed)";
  }
  if (const auto* x = p.get_if<payload::InitiativeDriverClaimed>()) {
    return x->replica_label ? "drives it from " + *x->replica_label : "drives it from their machine";
  }
  if (const auto* x = p.get_if<payload::InitiativeParked>()) {
    return "parked its driver: " + x->reason + (x->spent_cents ? " (spent " + money(*x->spent_cents) + ")" : "");
  }
  if (p.get_if<payload::InitiativeUnparked>() != nullptr) return "let the driver carry on";
  if (const auto* x = p.get_if<payload::InitiativeStartOrderSet>()) {
    if (x->task_ids.empty()) return "cleared the Start Order: Ready members start in their usual order";
    return "set the Start Order: " + labels(conn, key, x->task_ids, ", ") + " start first" + reason_tail(x->reason);
  }
  if (const auto* x = p.get_if<payload::InitiativeKeptApartSet>()) {
    if (x->groups.empty()) return "stopped keeping members apart";
    // Slashes join the members of a group and semicolons part the groups, so two pairs read "VOQ-1
    // / VOQ-2; VOQ-5 / VOQ-6".
    std::string groups;
    for (const auto& g : x->groups) groups += (groups.empty() ? "" : "; ") + labels(conn, key, g, " / ");
    return "kept apart: " + groups + reason_tail(x->reason);
  }
  if (p.get_if<payload::InitiativeWakeRequested>() != nullptr) return "asked the Steward to wake";
  if (const auto* x = p.get_if<payload::InitiativeCheckedIn>()) {
    // Called quiet only when the percentage is there too, since the phrase quotes it. A quiet
    // check-in without one reads like an ordinary one.
    std::string out = x->quiet && x->vaz_percent ? "checked in quietly (Vaz: " + std::to_string(*x->vaz_percent) +
                                                       "% likely to need the Steward)"
                                                 : std::string("checked in");
    out += ": " + trim(x->summary);
    if (x->spent_cents) out += " (spent so far " + money(*x->spent_cents) + ")";
    return out;
  }
  if (const auto* x = p.get_if<payload::InitiativeBudgetNoticed>()) {
    // The 80% is fixed wording, not worked out here; the event brings the two amounts. If the
    // threshold changes where the event is raised, this text must change with it.
    return "passed 80% of its budget: " + money(x->spent_cents) + " of " + money(x->budget_cents);
  }
  if (const auto* x = p.get_if<payload::InitiativeFilingLimitNoticed>()) {
    return "the Steward has " + std::to_string(x->open) + " open tasks it filed, past the limit of " +
           std::to_string(x->limit) + "; a person was told";
  }
  if (const auto* x = p.get_if<payload::InitiativePlanProposed>()) {
    return "proposed an Initiative Plan (revision " + x->revision_id + ")" + quoted_block(x->text);
  }
  if (const auto* x = p.get_if<payload::InitiativePlanSuperseded>()) {
    const std::string f = trim(x->feedback);
    return f.empty() ? "sent the Initiative Plan back" : "sent the Initiative Plan back: " + in_quotes(f);
  }
  if (p.get_if<payload::InitiativePlanApproved>() != nullptr) return "approved the Initiative Plan";
  if (const auto* x = p.get_if<payload::InitiativeProposalMade>()) {
    return "proposed to " + change_line(conn, key, x->change) + " (proposal " + x->proposal_id +
           "), because: " + x->reason;
  }
  if (const auto* x = p.get_if<payload::InitiativeProposalAnswered>()) {
    return std::string(x->accepted ? "accepted" : "rejected") + " proposal " + x->proposal_id +
           (x->reason ? ": " + in_quotes(*x->reason) : "");
  }
  if (const auto* x = p.get_if<payload::InitiativeWakeStarted>()) {
    return "woke the Steward (" + std::to_string(x->landed) + " of " + std::to_string(x->members) +
           " tasks landed), because: " + x->trigger;
  }
  if (const auto* x = p.get_if<payload::InitiativeWakeLogged>()) {
    std::string out = "ended its Wake";
    if (x->cost_cents) out += ", costing " + money(*x->cost_cents);
    // The reason comes from the event that started the Wake, found by the shared id. If that event
    // is not in the history, the line is left out.
    if (auto t = triggers.find(x->wake_id); t != triggers.end()) out += "\n  Woken because: " + t->second;
    if (!trim(x->saw).empty()) out += "\n  Saw: " + trim(x->saw);
    out += "\n  Decided: " + trim(x->decided);
    if (x->waiting_on) out += "\n  Waiting on a person for: " + *x->waiting_on;
    return out;
  }
  // Reached by a payload that none of the tests above matched. The type name keeps such an event
  // visible, so a new event type shows up in the Log before it has a phrase here.
  return "wrote a " + std::string(p.type_name()) + " event";
}

}  // namespace

bool handles(std::string_view name) {
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Finds an Initiative by id, then by name. The whole list is searched for the id before names are
// tried, so an Initiative that is named like another one's id cannot hide it. A miss lists the
// names there are, which gives the agent something to try next.
std::expected<Initiative, StoreError> named(Connection& conn, std::string_view text) {
  const std::string wanted = trim(text);
  const auto all = CV_TRY(ledger::list_initiatives(conn));
  for (const auto& i : all) {
    if (i.id == wanted) return i;
  }
  // Both sides go through `label_key`, so the typed name and the stored one are compared in the
  // same form. If several match, the first in list order is taken.
  const std::string key = domain::label_key(wanted);
  for (const auto& i : all) {
    if (domain::label_key(i.name) == key) return i;
  }
  if (all.empty()) return refuse("there is no initiative " + in_quotes(wanted) + " \u2014 this project has none yet");
  std::string names;
  for (const auto& i : all) names += (names.empty() ? "" : ", ") + in_quotes(i.name);
  return refuse("there is no initiative " + in_quotes(wanted) + "; this project's are: " + names);
}

// Keeps three cases apart: an absent or null key gives an empty optional, a string gives its
// trimmed text, which may be empty, and another type is refused by the key's name. Callers must
// therefore test for a value and for blank text separately.
std::expected<std::optional<std::string>, StoreError> optional_text(const json::Value& arguments,
                                                                    std::string_view key) {
  const json::Value* v = arguments.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return refuse(std::string(key) + " must be a string");
  return std::optional<std::string>(trim(v->as_string()));
}

// Builds one criterion from an agent's JSON. The kind decides which stored key may stand in for
// `text`: `check`, `sentence` or `command`. A kind that is missing or not a string stays empty and
// is refused like an unknown one.
std::expected<SuccessCriterion, StoreError> parse_criterion(const json::Value& value) {
  const json::Value* k = value.find("kind");
  std::string kind = k != nullptr && k->is_string() ? trim(k->as_string()) : std::string();
  // Lowers A to Z by hand, so the result does not depend on the locale: "C", 67, becomes "c", 99.
  // Bytes of other letters pass unchanged.
  std::transform(kind.begin(), kind.end(), kind.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // `text` first, then the stored key; a key present with something other than a string refuses.
  auto text_of = [&](std::string_view alias) -> std::expected<std::string, StoreError> {
    const json::Value* t = value.find("text");
    if (t == nullptr) t = value.find(alias);
    if (t == nullptr || !t->is_string()) return refuse("a `" + kind + "` criterion needs its `text`");
    // Returned as written, without the trimming that the kind gets.
    return t->as_string();
  };
  if (kind == "check") return SuccessCriterion{SuccessCriterion::Check{CV_TRY(text_of("check"))}};
  if (kind == "judged") return SuccessCriterion{SuccessCriterion::Judged{CV_TRY(text_of("sentence"))}};
  // Tested after the other two kinds, so the rest of the function deals with commands alone. An
  // unknown kind is refused here before its `text` is looked at.
  if (kind != "command") {
    return refuse(in_quotes(kind) + " is not a kind of criterion \u2014 pass `command`, `check` or `judged`");
  }
  std::string command = CV_TRY(text_of("command"));
  const json::Value* t = value.find("timeout_secs");
  if (t == nullptr) t = value.find("timeoutSecs");
  // Unset and 0 are different: unset means that the agent gave no limit, and 0 asks for no
  // deadline. `criterion_line` shows the second and says nothing of the first.
  std::optional<std::uint64_t> timeout;
  if (t != nullptr && !t->is_null()) {
    // Accepts just a number held as an unsigned integer, so -5, 1.5 and the string "30" are
    // refused and not rounded or converted.
    if (t->kind() != json::Kind::U64) {
      return refuse("`timeout_secs` is a whole number of seconds, `0` for no deadline");
    }
    timeout = t->as_u64();
  }
  return SuccessCriterion{SuccessCriterion::Command{std::move(command), timeout}};
}

// Has no capital and no full stop, because callers set it into a sentence of their own. The
// landing choice is tested first, so a branch that exists is not mentioned when tasks land as they
// go.
std::string landing_line(const Initiative& initiative) {
  if (initiative.land_as_it_goes) return "each task lands on the base branch as it goes";
  if (!initiative.branch) return "tasks collect on an Initiative Branch, landed once by a person (not cut yet)";
  return "tasks collect on the Initiative Branch `" + *initiative.branch + "`, landed once by a person";
}

// The one wording of a criterion for the briefing, the Log and the proposals. A command with a
// limit of 30 reads: objective — the command `make test` exits 0 (timeout_secs: 30). Without a
// limit the bracket is left out.
std::string criterion_line(const SuccessCriterion& criterion) {
  if (const auto* c = std::get_if<SuccessCriterion::Command>(&criterion.v)) {
    std::string limit;
    if (c->timeout_secs) {
      // Zero is spelled out, since a bare 0 could be read as no time at all.
      limit = *c->timeout_secs == 0 ? " (timeout_secs: 0 \u2014 no time limit)"
                                    : " (timeout_secs: " + std::to_string(*c->timeout_secs) + ")";
    }
    return "objective \u2014 the command `" + c->command + "` exits 0" + limit;
  }
  if (const auto* c = std::get_if<SuccessCriterion::Check>(&criterion.v)) {
    return "objective \u2014 the project Check " + in_quotes(c->check) + " passes";
  }
  // Whatever is neither a command nor a check is described as judged. A further kind of criterion
  // would need its own test above this line.
  return "judged \u2014 " + criterion.text();
}

// Gives the outcome in words, then the evidence after a dash if there is any. Blank evidence
// counts as none.
std::string verdict_line(const std::optional<domain::CriterionVerdict>& verdict) {
  if (!verdict) return "not yet tested";
  std::string out = verdict_words(verdict->outcome);
  const std::string evidence = verdict->evidence ? trim(*verdict->evidence) : std::string();
  if (evidence.empty()) return out;
  // Cut at 300 characters, not bytes: a multi-byte letter is never split.
  std::size_t chars = 0;
  // Starts at the full length, which doubles as the sign that no cut is needed. Evidence of
  // exactly 300 characters therefore stays whole and gets no ellipsis.
  std::size_t cut = evidence.size();
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    // In UTF-8 the bytes after a letter's first have 10 as their top bits. Skipping them counts
    // letters: "é" is C3 A9, where C3 masked gives C0 and is counted, and A9 masked gives 80 and
    // is not.
    if ((static_cast<unsigned char>(evidence[i]) & 0xC0) == 0x80) continue;
    // Tested before counting, so the cut falls on the first byte of the 301st character and the
    // 300 before it are complete.
    if (chars == 300) {
      cut = i;
      break;
    }
    ++chars;
  }
  return out + " \u2014 " + (cut < evidence.size() ? evidence.substr(0, cut) + "\u2026" : evidence);
}

// Puts a proposed change as a verb phrase without a subject, so it fits after "proposed to" in the
// Log and at the start of a line in the briefing. Task ids become a label and title through
// `change_task`, which reads the ledger.
std::string change_line(Connection& conn, std::string_view key, const domain::ProposedChange& change) {
  using C = domain::ProposedChange;
  // The branch is picked at compile time from the type of the change. The last one takes whatever
  // is left and reads `model`, `effort` and `harness` from it, so a new kind of change without
  // those fields does not compile until it has a branch of its own.
  return std::visit(
      [&](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::Rewrite>) {
          std::string parts;
          if (c.title) parts = "retitle to " + in_quotes(*c.title);
          // The " and " goes in only when a new title came first, so a change of the description
          // alone does not begin with it.
          if (c.description) parts += std::string(parts.empty() ? "" : " and ") + "rewrite the description";
          return parts + " " + change_task(conn, key, c.task_id);
        } else if constexpr (std::is_same_v<T, C::Cancel>) {
          return "cancel " + change_task(conn, key, c.task_id);
        } else if constexpr (std::is_same_v<T, C::AddTask>) {
          return "add " + change_task(conn, key, c.task_id) + " to the Initiative";
        } else if constexpr (std::is_same_v<T, C::File>) {
          // Here `task_id` is the existing task that the new one may overlap. The task to be filed
          // is named by its title.
          return "file " + in_quotes(c.title) + ", which Vaz judged " + std::to_string(c.likelihood_percent) +
                 "% likely to overlap " + change_task(conn, key, c.task_id);
        } else if constexpr (std::is_same_v<T, C::Criterion>) {
          // The two optionals encode the edit: both mean a change, `to` alone an addition, `from`
          // alone a removal. The case with neither still gets a phrase, so the line is not left
          // empty.
          if (c.from && c.to) {
            return "change the criterion (" + criterion_line(*c.from) + ") to (" + criterion_line(*c.to) + ")";
          }
          if (c.to) return "add the criterion (" + criterion_line(*c.to) + ")";
          if (c.from) return "remove the criterion (" + criterion_line(*c.from) + ")";
          return "change nothing about the criteria";
        } else if constexpr (std::is_same_v<T, C::Move>) {
          if (c.parent_id) return "move " + change_task(conn, key, c.task_id) + " under " + change_task(conn, key, *c.parent_id);
          return "make " + change_task(conn, key, c.task_id) + " a top-level task of the Initiative";
        } else if constexpr (std::is_same_v<T, C::Merge>) {
          return "merge " + change_task(conn, key, c.task_id);
        } else if constexpr (std::is_same_v<T, C::Duplicate>) {
          return "close " + change_task(conn, key, c.task_id) + " as a duplicate of " + change_task(conn, key, c.of);
        } else {
          // The Model Choice in words: the parts the change sets, the project's defaults otherwise.
          std::string choice = c.model.value_or("the default model");
          // With an effort of "high" and no model or harness, the line reads: run VOQ-12 "Fix the
          // login" on the default model at high effort.
          if (c.effort) choice += " at " + *c.effort + " effort";
          if (c.harness) choice += " with " + *c.harness;
          return "run " + change_task(conn, key, c.task_id) + " on " + choice;
        }
      },
      change.v);
}

// Marks each line of the text with "  > ". The text is trimmed first, so blank text gives an empty
// string and outer blank lines go, while blank lines inside keep their mark. There is no newline
// at the end; callers add what they need.
std::string quote(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return {};
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = t.find('\n', start);
    std::string line = t.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Splitting at the newline leaves the carriage return of a Windows line end behind. "a\r\nb"
    // thus becomes "  > a" and "  > b" with no stray character.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out += (out.empty() && start == 0 ? "" : "\n") + std::string("  > ") + line;
    // The last piece has no newline after it. Leaving the loop here, after it was written, also
    // covers text of a single line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Writes one Initiative as Markdown for `get_initiative`. The Goal, criteria and tasks have a
// section in each case, with words for an empty one, while the Plan, the claim and the proposals
// appear only when there is something to tell. A failed read of the members ends it before
// anything is written.
std::expected<std::string, StoreError> briefing(Connection& conn, std::string_view key, const Initiative& i) {
  const auto members = CV_TRY(ledger::initiative_members(conn, i));
  std::string driver;
  if (!i.steward) {
    driver = "worked by hand (no Steward)";
  } else {
    // Spending that is not known counts as 0 here and in the amount below. When no share comes
    // back, the bracket about the Steward's own Wakes is left out.
    const auto share = calvorine_lib::initiative::steward_share(i.spent_cents.value_or(0), i.wake_spent_cents);
    const std::string share_phrase = share ? " (" + *share + " of it the Steward's own Wakes)" : "";
    driver = "driven by a Steward \u2014 about " + money(i.spent_cents.value_or(0)) + " spent" + share_phrase;
    driver += i.steward->budget_cents ? " of a " + money(*i.steward->budget_cents) + " budget" : ", no budget set";
  }
  std::string out = "# " + in_quotes(i.name) + " \u2014 " + state_name(i.state) + " (id " + i.id + ")\n\n" + driver + "; " +
                    landing_line(i) + ".\n";
  if (i.parked) out += "Its driver is stopped until a person resumes it: " + i.parked->reason + "\n";
  out += "\n## Goal\n\n" + i.goal_text().value_or("(No Goal has been written yet.)");
  out += "\n\n## Success Criteria\n\n";
  if (i.success_criteria.empty()) out += "(None yet.)\n";
  for (std::size_t n = 0; n < i.success_criteria.size(); ++n) {
    // Verdicts are matched to criteria by position. The list may be the shorter one: with three
    // criteria and one verdict, the second and third read "not yet tested".
    const auto verdict = n < i.verdicts.size() ? i.verdicts[n] : std::nullopt;
    out += std::to_string(n + 1) + ". " + criterion_line(i.success_criteria[n]) + " \u2014 last: " +
           verdict_line(verdict) + "\n";
  }
  // An Initiative without a Steward that also has no Plan gets no such section. One taken back
  // from its Steward still shows the Plans it has.
  if (i.steward || !i.plan_revisions.empty()) {
    out += "\n## Initiative Plan\n\n";
    if (const auto* plan = i.current_plan()) {
      out += "v" + std::to_string(plan->number) +
             (plan->status == domain::PlanRevisionStatus::Approved
                  ? " is approved:\n\n"
                  : " is WAITING for the user to approve or send back, in the Initiatives page:\n\n") +
             trim(plan->text) + "\n";
    } else if (i.plan_revisions.empty()) {
      out += "None yet.\n";
    } else {
      // The list is not empty in this branch, so `back()` is valid. With revisions but none
      // current, the last one is reported as sent back.
      const auto& last = i.plan_revisions.back();
      out += "v" + std::to_string(last.number) + " was sent back" +
             (last.feedback ? " with " + in_quotes(*last.feedback) : "") + "; the Steward proposes the next one.\n";
    }
  }
  if (i.claim) {
    out += "\n## Goal Claim\n\n";
    // The order of these tests matters. An accepted claim can have an approval time too, so
    // acceptance is tested before approval; the other way round, it would read as still waiting
    // for the merge.
    if (i.claim->rejected) {
      out += "The last claim was rejected. Missing: " + in_quotes(i.claim->rejected->missing) + "\n";
    } else if (i.claim->accepted_at) {
      out += "The claim was accepted, and the Initiative reached.\n";
    } else if (i.claim->approved_at) {
      out += "The user APPROVED the claim. The Initiative Branch is waiting for them to merge it into the base, in "
             "the Initiatives page; merging is what makes it reached.\n";
    } else {
      out += "A claim that the Goal is reached is WAITING for the user, in the Initiatives page. They approve it "
             "first, then merge the Initiative Branch into the base as a separate step.\n";
    }
  }
  if (const auto open = i.open_proposals(); !open.empty()) {
    out += "\n## Proposals waiting for the user\n\n";
    for (const auto* p : open) out += "- " + change_line(conn, key, p->change) + " \u2014 the Steward says: " + p->reason + "\n";
  }
  out += "\n## Tasks\n\n";
  if (members.empty()) out += "(None yet. `set_initiative` puts a task in it.)\n";
  for (const auto& t : members) {
    out += "- " + std::string(key) + "-" + std::to_string(t.number) + " " + in_quotes(t.title) + " (id " + t.id +
           ") \u2014 " + std::string(to_string(t.state));
    if (ledger::filed_by_steward(conn, i, t)) out += ", filed by its Steward";
    // The reason is shown only while the task is in that state, so one left over from earlier does
    // not appear on a task that has moved on.
    if (t.state == domain::TaskState::NeedsAttention && t.attention_reason) {
      out += " \u2014 needs attention: " + *t.attention_reason;
    }
    out += "\n";
  }
  return out;
}

// Renders events in the order given and does not sort them. Since the limit drops entries from the
// front, the history must come oldest first. Labels are looked up as the text is made, so old
// entries show a task's present number and title.
std::string render_log(Connection& conn, std::string_view key, const Initiative& initiative,
                       const std::vector<domain::Event>& history, std::optional<std::uint64_t> limit) {
  std::string out = "# The Log of " + in_quotes(initiative.name) + " (id " + initiative.id + ")\n\n";
  if (history.empty()) {
    return out +
           "Nothing has been written about it yet: it was carried over from when Initiatives were names tasks "
           "shared, and the first change anybody makes starts its history.\n";
  }
  const std::size_t n = history.size();
  // With 10 entries and a limit of 3, skip is 7 and the last three are shown. A limit above the
  // length skips nothing; testing that first keeps the unsigned subtraction from wrapping. A limit
  // of 0 leaves out all of them.
  const std::size_t skip = limit && n >= *limit ? n - static_cast<std::size_t>(*limit) : 0;
  if (skip > 0) {
    out += "(" + std::to_string(skip) + " earlier entries left out; the " + std::to_string(n - skip) +
           " most recent follow, oldest first.)\n\n";
  } else {
    out += std::to_string(n) + " entries, oldest first.\n\n";
  }
  // Collected from the whole history, not just the part shown, because the end of a Wake can be
  // within the limit when its start was left out.
  std::unordered_map<std::string, std::string> triggers;
  for (const auto& e : history) {
    if (const auto* w = e.payload.get_if<payload::InitiativeWakeStarted>()) triggers[w->wake_id] = w->trigger;
  }
  for (std::size_t k = skip; k < n; ++k) {
    const auto& e = history[k];
    out += "- " + log_time(e.timestamp) + " \u2014 " + author(e.actor) + " " + entry_text(conn, key, e, triggers) + "\n";
  }
  return out;
}

// Finds the prefix for task labels: first from the service, if one is set and gives a key that is
// not empty, then from the stored project. "TASK" is the last resort, so a label such as TASK-12
// can be made in any case.
std::string project_key(McpState& state, const TaskScope& scope) {
  if (auto key = state.services().project_key) {
    if (auto k = key(scope); k && !k->empty()) return *k;
  }
  auto p = state.project(scope.project_id);
  return p && !p->key.empty() ? p->key : std::string("TASK");
}

// An empty optional means that the name is not one of these tools, so the caller can look
// elsewhere. A tool that fails still gives an answer, with the error inside it.
std::optional<Answer> call(App* app, McpState& state, const TaskScope& scope, std::string_view name,
                           const json::Value& arguments) {
  if (!handles(name)) return std::nullopt;
  // The four tools that write come before the connection below is opened. They open their own and
  // close it ahead of their announcements; one opened here would stay open through those.
  if (name == "upsert_initiative") return upsert(app, state, scope, arguments);
  if (name == "set_initiative_state") return set_state_tool(app, state, scope, arguments);
  if (name == "comment_on_initiative") return comment_tool(app, state, scope, arguments);
  if (name == "wake_steward") return wake(app, state, scope, arguments);
  auto conn = machine_tools::ledger(state, scope);
  if (!conn) return std::unexpected(std::move(conn).error());
  if (name == "list_initiatives") return list_tool(*conn);
  auto which = machine_tools::arg_str(arguments, "initiative");
  if (!which) return std::unexpected(std::move(which).error());
  auto found = named(*conn, *which);
  if (!found) return std::unexpected(std::move(found).error());
  // Needed for labels by the two tools that are left. The list tool has returned by now, as it
  // shows no labels.
  const std::string key = project_key(state, scope);
  if (name == "get_initiative") return briefing(*conn, key, *found);
  auto history = ledger::initiative_history(*conn, found->id);
  if (!history) return std::unexpected(std::move(history).error());
  std::optional<std::uint64_t> limit;
  // More lenient than the time limit of a criterion: a `limit` that is not an unsigned whole
  // number is ignored, and the full Log comes back.
  if (const json::Value* l = arguments.find("limit"); l != nullptr && l->kind() == json::Kind::U64) limit = l->as_u64();
  return render_log(*conn, key, *found, *history, limit);
}

}  // namespace calvorine_lib::mcp::initiatives
