/*
 * Serves the tool calls of a Steward, the session that looks after one Initiative, and decides
 * which of them may go through. Each call enters at `call`, which reads the Initiative once,
 * passes it through gates for state, approved plan and reach over the named task, then either does
 * the work here or hands the request to `pass_through`. Refusals come back as errors whose text
 * tells the Steward what to do instead. Work that should move the driver runs on detached threads
 * after the ledger connection is released. The only state kept between calls is the map of wake
 * notes, guarded by a mutex.
 */
#include "tool_handlers/steward_tools.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/frame.h"
#include "initiative_commands/proposal_ops.h"
#include "mcp/tools.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_server/notices.h"
#include "tool_handlers/steward_words.h"
#include "tool_server/supervision.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::mcp::steward {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace ledger = calvorine_lib::circuit::initiatives;
namespace machine_tools = calvorine_machine::mcp::tools;
using calvorine_core::util::trim;
using domain::InitiativeState;
using domain::TaskState;

namespace {

std::string number_of(const Task& t) { return std::to_string(t.number); }

// With key "TASK" and number 12 this gives "TASK-12", a form `named_task` can read back.
std::string label_of(std::string_view key, const Task& t) { return std::string(key) + "-" + number_of(t); }

// The label of a task id; the id itself when the task cannot be read.
std::string label_of_id(Connection& conn, std::string_view key, const std::string& id) {
  auto t = events::get_task(conn, id);
  return t ? label_of(key, *t) : id;
}

// The separator goes in only once `out` has text, so {"A", "B"} with ", " gives "A, B" and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(with)) + p;
  return out;
}

// Builds {"content": [{"type": "text", "text": ...}]}, the same shape that `append_to_text` looks
// for when it adds to an answer.
json::Value text_result(std::string text) {
  json::Value item = json::Value(json::Object{});
  item.set("type", json::Value("text"));
  item.set("text", json::Value(std::move(text)));
  json::Value result = json::Value(json::Object{});
  result.set("content", json::Value(json::Array{std::move(item)}));
  return result;
}

// ---- the wake notes ----

std::mutex notes_mutex;
// Hold `notes_mutex` before calling this and for as long as the returned reference or an iterator
// from it is in use. The transparent comparator lets `take_note` look up a string_view without
// building a string.
std::map<std::string, WakeNote, std::less<>>& notes() {
  static std::map<std::string, WakeNote, std::less<>> kept;  // guarded by notes_mutex
  return kept;
}

// Builds the whole note before taking the lock, so an error in `saw` or `decided` returns early
// and leaves an earlier note untouched. A blank `waiting_on` counts as not given.
Answer log_wake(const std::string& initiative_id, const json::Value& arguments) {
  WakeNote note;
  note.saw = CV_TRY(machine_tools::arg_str(arguments, "saw"));
  note.decided = CV_TRY(machine_tools::arg_str(arguments, "decided"));
  if (auto waiting = machine_tools::opt_str(arguments, "waiting_on")) {
    if (std::string t = trim(*waiting); !t.empty()) note.waiting_on = std::move(t);
  }
  {
    std::lock_guard lock(notes_mutex);
    // One note is kept per Initiative: logging twice before `take_note` collects it leaves only
    // the later note.
    notes()[initiative_id] = std::move(note);
  }
  return std::string("Logged. That is the end of this Wake: end your turn now.");
}

// ---- the tool table ----

constexpr std::string_view kAnyState[] = {"get_task", "list_tasks", "search_tasks", "list_subtasks"};
// The names `handles` says yes to. A tool added here also needs its own branch in `call`, or it
// falls through to the shared dispatcher at the end.
constexpr std::string_view kOwn[] = {"log_wake",   "submit_initiative_plan", "propose_change", "set_model",
                                     "start_task", "set_start_order",        "keep_apart",     "cancel_task",
                                     "release_task"};
// Served by handlers outside this file, reached through the shared dispatcher's extension.
constexpr std::string_view kElsewhere[] = {"fix_checks", "send_back", "run_criteria", "claim_goal",
                                           "record_verdict"};
// These need more than an approved plan: `call` also refuses them while the Initiative is still a
// Draft.
constexpr std::string_view kActiveOnly[] = {"claim_goal", "run_criteria", "record_verdict"};
// Rewrites of a task itself. `reach` wants the task to be a member and also within the Steward's
// reach, so one filed by a person is refused.
constexpr std::string_view kWriting[] = {"set_title",    "add_label",    "update_task",
                                         "set_priority", "remove_label", "set_description"};
// Membership is enough for these, apart from the further rules `reach` has for `set_model` and
// `create_subtask`.
constexpr std::string_view kChecked[] = {"set_model", "add_comment", "add_dependency", "remove_dependency",
                                         "create_subtask"};

bool among(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The connection the call holds until a follow-up or the pass-through needs it released.
struct Held {
  // Dereferencing after `release` is undefined behaviour, so a branch that needs the ledger again
  // must emplace a new connection first, as `create_subtask` does in `call`.
  std::optional<Connection> conn;
  Connection& operator*() { return *conn; }
  void release() { conn.reset(); }
};

// The answer with the note put after the text at "/content/0/text"; unchanged without one.
void append_to_text(json::Value& result, const std::string& note) {
  // Edits the result in place and touches only the first content item. A result of another shape,
  // or one with no `text` member there, is left as it was, so the note is dropped rather than the
  // call failing.
  if (!result.is_object()) return;
  for (auto& [key, content] : result.as_object()) {
    if (key != "content" || !content.is_array() || content.as_array().empty()) continue;
    json::Value& first = content.as_array()[0];
    if (!first.is_object()) return;
    for (auto& [k, text] : first.as_object()) {
      if (k != "text") continue;
      // A `text` that is not a string has nothing to append to, so the note replaces it.
      text = text.is_string() ? json::Value(text.as_string() + note) : json::Value(note);
      return;
    }
    return;
  }
}

// A text split at commas, or an array's text elements; each trimmed, the empty ones left out.
std::vector<std::string> entries_of(const json::Value& v) {
  // "12, ,13" gives "12" and "13". Array elements are not split further, so ["12,13"] stays the
  // single entry "12,13". Elements that are not strings are skipped, and a value that is neither
  // string nor array gives an empty list.
  std::vector<std::string> raw;
  if (v.is_string()) {
    const std::string& s = v.as_string();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = s.find(',', start);
      raw.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      // The piece after the last comma has been pushed by now, so text without a comma still
      // yields one entry.
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) {
      if (e.is_string()) raw.push_back(e.as_string());
    }
  }
  std::vector<std::string> out;
  for (auto& r : raw) {
    if (std::string t = trim(r); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// An absent reason and a blank one both come back as nullopt, so callers pass on either real text
// or nothing.
std::optional<std::string> trimmed_reason(const json::Value& arguments) {
  auto r = string_of(arguments.find("reason"));
  if (!r) return std::nullopt;
  std::string t = trim(*r);
  if (t.empty()) return std::nullopt;
  return t;
}

// Either sign is enough: a run whose status is Running, or a session marked as running. `cancel`
// relies on this to leave work in progress alone.
bool running(const Task& t) {
  return (t.run && t.run->status == calvorine_core::circuit::RunStatus::Running) || (t.session && t.session->running);
}

// Where each member the driver starts itself stands, as the driver reads it.
enum class Standing { Landed, Working, Ready, Waiting, Stuck };
// `waiting_on` holds task ids, not labels, and can be empty even when the standing is Waiting, as
// for a spin-off not yet triaged.
struct MemberStanding {
  Task task;
  Standing standing = Standing::Stuck;
  std::vector<std::string> waiting_on;
};

// Lists only the members the driver starts itself, so a member missing from the result is one it
// does not start; `start_task` depends on that. One failed read fails the whole list, because a
// partial one would undercount what is running.
std::expected<std::vector<MemberStanding>, StoreError> standings(Connection& conn, const Initiative& initiative) {
  std::vector<MemberStanding> out;
  for (const auto& task : CV_TRY(ledger::initiative_members(conn, initiative))) {
    if (!calvorine_machine::mcp::supervision::started_by_initiative_driver(conn, task)) continue;
    const auto read = CV_TRY(ledger::standing_of(conn, task));
    MemberStanding s{task, Standing::Stuck, read.waits_on};
    // The switch names each ledger standing it maps and has no default. A value matching no case
    // would keep Stuck, which `start_task` refuses to start.
    switch (read.standing) {
      case ledger::Standing::Done: s.standing = Standing::Landed; break;
      case ledger::Standing::Running: s.standing = Standing::Working; break;
      case ledger::Standing::Ready: s.standing = Standing::Ready; break;
      case ledger::Standing::Blocked: s.standing = Standing::Waiting; break;
      case ledger::Standing::Stopped: s.standing = Standing::Stuck; break;
    }
    // A spin-off waits for the Steward's triage before it may start.
    if (s.standing == Standing::Ready && initiative.awaits_triage(task.id)) {
      s.standing = Standing::Waiting;
      // With the list empty, `start_task` words its refusal as waiting on "something that has not
      // landed" instead of naming tasks.
      s.waiting_on.clear();
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// True only for the names in `kOwn`. `create_task`, for example, has a branch in `call` but
// answers false here.
bool handles(std::string_view name) { return among(name, kOwn); }

// Collecting a note removes it, so a second call for the same Initiative gives nullopt until
// `log_wake` stores another. Lookup and erase share one lock, so two callers cannot both receive
// the same note.
std::optional<WakeNote> take_note(std::string_view initiative_id) {
  std::lock_guard lock(notes_mutex);
  auto it = notes().find(initiative_id);
  if (it == notes().end()) return std::nullopt;
  WakeNote note = std::move(it->second);
  notes().erase(it);
  return note;
}

std::int64_t now_millis() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A system clock set before 1970 would give a negative count; it is held at 0.
  return ms < 0 ? 0 : ms;
}

// An unknown project or an empty key falls back to "TASK", so labels always have a prefix, such as
// "TASK-12".
std::string project_key(McpState& state, const std::string& project_id) {
  auto p = state.project(project_id);
  return p && !p->key.empty() ? p->key : std::string("TASK");
}

// Accepts a task id or a number in several spellings: "12", "#12", "+12" and "TASK-12" all lead to
// number 12. Only what follows the last dash is read as the number.
std::expected<Task, StoreError> named_task(Connection& conn, std::string_view text) {
  const std::string wanted = trim(text);
  // The id is tried first because ids can contain dashes too, and the tail of one could otherwise
  // be taken for a task number.
  if (auto by_id = events::get_task(conn, wanted)) return *by_id;
  const std::size_t dash = wanted.rfind('-');
  std::string tail = dash == std::string::npos ? wanted : wanted.substr(dash + 1);
  // Strips all leading '#' signs. A tail made up only of them becomes empty and is then refused as
  // not numeric.
  tail.erase(0, tail.find_first_not_of('#') == std::string::npos ? tail.size() : tail.find_first_not_of('#'));
  std::string digits = tail.starts_with('+') ? tail.substr(1) : tail;
  // The cap of 18 digits keeps `std::stoll` from throwing on overflow, since the largest 64-bit
  // value has 19 digits. The explicit '0' to '9' test keeps out signs and spaces that `stoll`
  // would accept or stop at.
  const bool numeric = !digits.empty() && digits.size() <= 18 &&
                       std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
  if (!numeric) return refuse("no task '" + wanted + "' in this project");
  const auto found = CV_TRY(events::find_task_by_number(conn, std::stoll(digits)));
  if (!found) return refuse("no task '" + wanted + "' in this project");
  return *found;
}

std::expected<Task, StoreError> task_arg(Connection& conn, const json::Value& arguments, std::string_view key) {
  const std::string text = CV_TRY(machine_tools::arg_str(arguments, key));
  return named_task(conn, text);
}

// Gives an empty string both when no limit is passed and when the count cannot be read: the filing
// has already happened, so a failed count must not turn it into an error. The text starts with a
// space because it is appended to an existing answer.
std::string past_limit_note(Connection& conn, const Initiative& initiative) {
  auto past = ledger::filings_past_limit(conn, initiative);
  if (!past || !*past) return {};
  return " You now have " + std::to_string((*past)->open) + " open tasks you filed, past the limit of " +
         std::to_string((*past)->limit) +
         " a person set. The filing went through, and they are told so they can look; file more only where the "
         "Goal needs it, and let what is open land first where it can.";
}

// Lets the driver take its next step without making the tool call wait. Failures go to stderr
// only, as the answer may already have been returned by then. Without an app or an `advance` hook
// it does nothing.
void drive(App* app, const std::string& project_id, const std::string& initiative_id) {
  if (app == nullptr) return;
  auto advance = calvorine_lib::initiative::steward_hooks().advance;
  if (!advance) return;
  try {
    // The ids and the hook are held by value because the thread can outlive this call. `app` is a
    // bare pointer, so the App must live on until the step ends.
    std::thread([app, advance = std::move(advance), project_id, initiative_id] {
      if (auto stepped = advance(*app, project_id, initiative_id); !stepped) {
        std::fprintf(stderr, "steward: could not advance %s after a filing: %s\n", initiative_id.c_str(),
                     stepped.error().display().c_str());
      }
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: the next check-in takes the step.
    std::fprintf(stderr, "steward: could not advance %s after a filing: %s\n", initiative_id.c_str(), e.what());
  }
}

// Second half of the `start_task` tool: the function `start_task` checks and records, then this
// starts the member in the background. As in `drive`, the strings are copied into the thread and
// `app` must outlive it.
void start(App* app, const std::string& project_id, const std::string& initiative_id, const std::string& task_id) {
  if (app == nullptr) return;
  auto named = calvorine_lib::initiative::steward_hooks().start_named;
  if (!named) return;
  try {
    std::thread([app, named = std::move(named), project_id, initiative_id, task_id] {
      named(*app, project_id, initiative_id, task_id);
    }).detach();
  } catch (const std::system_error& e) {
    // The driver starts the member on a later step instead.
    std::fprintf(stderr, "steward: could not start %s: %s\n", task_id.c_str(), e.what());
  }
}

// Decides whether the Steward may use `tool` on the task in `task_id`. Tools in neither list pass
// without the task being looked up. The others are checked in order for membership, a person's
// Model Choice, then who filed the task. For `create_subtask` the id is the parent's.
std::expected<void, StoreError> reach(Connection& conn, const Initiative& initiative, std::string_view tool,
                                      const json::Value& arguments) {
  const bool writing = among(tool, kWriting);
  if (!writing && !among(tool, kChecked)) return {};
  const Task task = CV_TRY(task_arg(conn, arguments, "task_id"));
  if (!calvorine_lib::initiative::is_member(initiative, task)) {
    return refuse("task " + number_of(task) + " is not in " + in_quotes(initiative.name) +
                  ", and outside your Initiative you write nothing. To bring it in, use `propose_change` with kind "
                  "`add_task`.");
  }
  // A member filed by a person may still get a model from the Steward, as long as no person has
  // chosen one for it.
  if (tool == "set_model" && events::model_chosen_by_person(conn, task)) {
    return refuse("a person chose what task " + number_of(task) + " runs on (" + choice_line(current_choice(task)) +
                  "), and a person's Model Choice stands \u2014 propose yours with `propose_change` (kind `model`), "
                  "saying why");
  }
  // Being a member is not the same as being within reach: a member a person filed can be commented
  // on or given a dependency, but not rewritten or broken down.
  const bool within = calvorine_lib::initiative::within_reach(conn, initiative, task);
  if (writing && !within) {
    return refuse("task " + number_of(task) +
                  " was filed by a person, so it is theirs to rewrite \u2014 propose the change with `propose_change` "
                  "(kind `rewrite`), saying why");
  }
  if (tool == "create_subtask" && !within) {
    return refuse("task " + number_of(task) + " was filed by a person \u2014 break down only the tasks you filed");
  }
  return {};
}

// ---- start_task, set_start_order, keep_apart ----

std::expected<Started, StoreError> start_task(McpState& state, const std::string& project_id, Connection& conn,
                                              const Actor& actor, const Initiative& initiative,
                                              const json::Value& arguments) {
  // Every refusal comes before the first write, so a refused start leaves no comment and lifts no
  // park. The order also picks the most useful message: state and membership first, then machine
  // and budget, then the member's own standing, and last the limits set by other running members.
  const Task task = CV_TRY(task_arg(conn, arguments, "task_id"));
  const std::string reason = CV_TRY(machine_tools::arg_str(arguments, "reason"));
  const std::string key = project_key(state, project_id);
  const std::string label = label_of(key, task);
  if (initiative.state != InitiativeState::Active) {
    return refuse(in_quotes(initiative.name) + " is not Active, so nothing starts");
  }
  if (!calvorine_lib::initiative::is_member(initiative, task)) {
    return refuse("task " + label + " is not in " + in_quotes(initiative.name));
  }
  // Only the machine recorded as the driver starts members. An Initiative with no driver yet is
  // refused here as well.
  const std::string here = CV_TRY(events::ensure_replica_id(conn));
  if (!initiative.driver || initiative.driver->replica_id != here) {
    return refuse(
        "another machine drives this Initiative, so its members start there \u2014 set the Start Order with "
        "`set_start_order` instead");
  }
  // A budget is spent once the cost reaches it: with 500 cents, 499 spent still passes and 500 is
  // refused. An unset cost counts as 0. With no budget set, only an existing budget park stops the
  // start.
  const bool budget_park = initiative.parked && initiative.parked->cause == domain::ParkCause::Budget;
  const auto budget = initiative.steward ? initiative.steward->budget_cents : std::nullopt;
  if (budget_park || (budget && initiative.spent_cents.value_or(0) >= *budget)) {
    return refuse(
        "the Initiative has spent its budget, so nothing new starts until a person raises it \u2014 say so in your "
        "Log, with the question in `waiting_on`");
  }
  // Reads all members, not just this one, because the checks on groups and width below need to
  // know which others are running.
  const auto all = CV_TRY(standings(conn, initiative));
  const auto own = std::find_if(all.begin(), all.end(), [&](const MemberStanding& s) { return s.task.id == task.id; });
  if (own == all.end()) {
    return refuse("task " + label +
                  " is a sub-task its parent's run works, not one the driver starts itself \u2014 start its parent "
                  "instead");
  }
  // Ready is the only case that leaves the switch; each other standing returns its own refusal,
  // with the tool or step that fits it.
  switch (own->standing) {
    case Standing::Landed: return refuse("task " + label + " has ended \u2014 there is nothing to start");
    case Standing::Working: return refuse("task " + label + " is already running \u2014 there is nothing to start");
    case Standing::Stuck:
      return refuse("task " + label +
                    " already ran and stopped \u2014 send it back to its session with `send_back` (or `fix_checks`, if "
                    "its checks failed)");
    case Standing::Waiting: {
      std::vector<std::string> waits;
      for (const auto& id : own->waiting_on) waits.push_back(label_of_id(conn, key, id));
      return refuse("task " + label + " is still waiting on " +
                    (waits.empty() ? std::string("something that has not landed") : joined(waits, ", ")) +
                    " \u2014 it starts once that lands. If it need not wait, remove the dependency first");
    }
    case Standing::Ready: break;
  }
  // The task itself is Ready at this point, so it adds nothing to `working` and cannot clash with
  // itself.
  std::vector<std::string> apart;
  std::size_t working = 0;
  for (const auto& s : all) {
    if (s.standing != Standing::Working) continue;
    ++working;
    if (initiative.keeps_apart(task.id, s.task.id)) apart.push_back(label_of(key, s.task));
  }
  if (!apart.empty()) {
    return refuse("task " + label + " is kept apart from " + joined(apart, ", ") +
                  ", which is running \u2014 it starts once that lands. If they no longer clash, change the groups "
                  "with `keep_apart` first");
  }
  // Without steward settings, or with a width of 0, one member may still run. With a width of 2,
  // one running member lets this start go ahead and two refuse it.
  std::uint32_t width = initiative.steward ? initiative.steward->width : 1;
  if (width == 0) width = 1;
  if (working >= width) {
    return refuse(std::to_string(working) + " member" + (working == 1 ? " is" : "s are") +
                  " already running, which is the Initiative's width of " + std::to_string(width) + " \u2014 put " +
                  label + " first with `set_start_order` and the driver starts it when a slot frees up");
  }
  const std::int64_t now = now_millis();
  // The reason goes on the task before anything starts, so if this write fails the call ends with
  // nothing started.
  CV_TRY(events::append_event(conn, task.id, actor,
                              payload::CommentAdded{calvorine_core::util::new_uuid_v4(),
                                                    "Started by the Steward of " + in_quotes(initiative.name) + ": " +
                                                        trim(reason),
                                                    std::nullopt},
                              now));
  bool lifted = false;
  // Only a park caused by a member is lifted. A budget park was refused above, and a park for
  // another cause stays in place.
  if (initiative.parked && initiative.parked->cause == domain::ParkCause::Member) {
    CV_TRY(ledger::unpark_initiative(conn, actor, initiative.id, now));
    lifted = true;
  }
  calvorine_machine::mcp::notify_task_id_updated(state, project_id, task.id);
  std::string answer = "Task " + label + " is starting on the circuit the driver would give it.";
  if (lifted) {
    answer +=
        " The driver was stopped on a member and carries on now; if that member is still stopped once nothing is "
        "running, it stops again and you are woken.";
  }
  // The id goes back with the answer so that `call` can release the connection before handing it
  // to `start`.
  return Started{std::move(answer), task.id};
}

Answer start_order(Connection& conn, std::string_view key, const std::string& initiative_id, const Actor& actor,
                   const json::Value& arguments) {
  const json::Value* given = arguments.find("task_ids");
  // Takes either "12, 13" or an array of names. An empty list is valid input, not a missing
  // argument; it leads to the reply about a cleared order when nothing is stored.
  if (given == nullptr || !(given->is_string() || given->is_array())) {
    return refuse("missing required argument: task_ids");
  }
  std::vector<std::string> ids;
  // Each entry must name a task: one that does not ends the call before the new order is written.
  for (const auto& entry : entries_of(*given)) ids.push_back(CV_TRY(named_task(conn, entry)).id);
  // The reply is built from the Initiative as it stands after the write, not from the request, so
  // it shows the order actually kept.
  const Initiative after = CV_TRY(calvorine_lib::initiative::set_start_order(conn, actor, initiative_id, ids,
                                                                             trimmed_reason(arguments), now_millis()));
  if (after.start_order.empty()) return std::string("The Start Order is cleared: Ready members start in their usual order.");
  std::vector<std::string> labels;
  for (const auto& id : after.start_order) labels.push_back(label_of_id(conn, key, id));
  return "Start Order set: " + joined(labels, ", ") +
         ". When a slot is free the driver starts the first of these that is Ready, then the rest in their usual "
         "order. One still waiting on a dependency stays waiting, and nothing running is stopped.";
}

Answer keep_apart(Connection& conn, std::string_view key, const std::string& initiative_id, const Actor& actor,
                  const json::Value& arguments) {
  const json::Value* given = arguments.find("groups");
  // Unlike `task_ids`, a plain string is refused here, since it could not show where one group
  // ends and the next begins.
  if (given == nullptr || !given->is_array()) return refuse("missing required argument: groups");
  std::vector<std::vector<std::string>> groups;
  for (const auto& element : given->as_array()) {
    // A group may itself be a list or a comma-separated text: [["1", "2"], "3, 4"] gives the two
    // groups {1, 2} and {3, 4}. All names are resolved before the write, so one bad name changes
    // no group.
    if (!element.is_string() && !element.is_array()) return refuse("each group is a list of members");
    std::vector<std::string> ids;
    for (const auto& entry : entries_of(element)) ids.push_back(CV_TRY(named_task(conn, entry)).id);
    groups.push_back(std::move(ids));
  }
  const Initiative after = CV_TRY(calvorine_lib::initiative::set_kept_apart(conn, actor, initiative_id, groups,
                                                                            trimmed_reason(arguments), now_millis()));
  if (after.kept_apart.empty()) {
    return std::string("Nothing is kept apart now: every Ready member may run beside the others, up to the width.");
  }
  // Members are joined with " / " and groups with "; ", for example "TASK-1 / TASK-2; TASK-3 /
  // TASK-4".
  std::vector<std::string> lines;
  for (const auto& group : after.kept_apart) {
    std::vector<std::string> labels;
    for (const auto& id : group) labels.push_back(label_of_id(conn, key, id));
    lines.push_back(joined(labels, " / "));
  }
  return "Kept apart: " + joined(lines, "; ") +
         ". At most one member of each group runs at a time; the others wait for it to land while members outside "
         "the group keep going, up to the width. Nothing running was stopped.";
}

// ---- cancel_task, release_task ----

Answer cancel(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
              const Initiative& initiative, const json::Value& arguments) {
  // All checks run before the single write at the end, which either closes the task as a duplicate
  // or cancels it. The change notice follows only once that write has succeeded.
  const Task task = CV_TRY(task_arg(conn, arguments, "task_id"));
  const std::string reason = CV_TRY(machine_tools::arg_str(arguments, "reason"));
  if (!calvorine_lib::initiative::is_member(initiative, task)) {
    return refuse("task " + number_of(task) + " is not in " + in_quotes(initiative.name));
  }
  if (!calvorine_lib::initiative::within_reach(conn, initiative, task)) {
    return refuse("task " + number_of(task) +
                  " was filed by a person \u2014 propose canceling it with `propose_change` (kind `cancel`, or "
                  "`duplicate` when a member already did its work)");
  }
  std::optional<Task> duplicate_of;
  // A blank `duplicate_of` counts as not given and leads to a plain cancel. One that names no task
  // is an error, so a mistyped reference does not quietly become a cancel.
  if (auto of = string_of(arguments.find("duplicate_of")); of && !trim(*of).empty()) {
    Task other = CV_TRY(named_task(conn, *of));
    // A task cannot be a duplicate of itself, and the one that did the work must belong to the
    // same Initiative.
    if (other.id == task.id || !calvorine_lib::initiative::is_member(initiative, other)) {
      return refuse("`duplicate_of` names the member of " + in_quotes(initiative.name) +
                    " that already did the work, and task " + number_of(other) + " is not one");
    }
    duplicate_of = std::move(other);
  }
  if (!task.is_open()) {
    return refuse("Task " + number_of(task) + " has already ended (" + std::string(to_string(task.state)) + ").");
  }
  // The Steward does not cancel work in progress; the task must first stop, or a person must step
  // in.
  if (running(task)) {
    return refuse("task " + number_of(task) +
                  " is being worked right now \u2014 let it finish, or say in your Log that it should be stopped, and "
                  "a person can cancel it");
  }
  const std::int64_t now = now_millis();
  if (duplicate_of) {
    CV_TRY_VOID(events::close_as_duplicate(conn, actor, initiative.name, task.id, duplicate_of->id, reason, now));
    calvorine_machine::mcp::notify_task_id_updated(state, project_id, task.id);
    return "Task " + number_of(task) + " closed as a duplicate of task " + number_of(*duplicate_of) + ".";
  }
  CV_TRY(events::append_event(conn, task.id, actor, payload::StateChanged{TaskState::Canceled, trim(reason)}, now));
  calvorine_machine::mcp::notify_task_id_updated(state, project_id, task.id);
  return "Task " + number_of(task) + " canceled.";
}

Answer release(McpState& state, const std::string& project_id, Connection& conn, const Actor& actor,
               const Initiative& initiative, const json::Value& arguments) {
  const Task task = CV_TRY(task_arg(conn, arguments, "task_id"));
  const std::string reason = CV_TRY(machine_tools::arg_str(arguments, "reason"));
  const std::int64_t now = now_millis();
  // The release comes before the comment, so if it fails the task does not carry a note saying it
  // was released.
  CV_TRY(calvorine_lib::initiative::release_spin_off(conn, actor, initiative, task.id, now));
  CV_TRY(events::append_event(conn, task.id, actor,
                              payload::CommentAdded{calvorine_core::util::new_uuid_v4(),
                                                    "Released from " + in_quotes(initiative.name) +
                                                        " by its Steward: " + trim(reason),
                                                    std::nullopt},
                              now));
  calvorine_machine::mcp::notify_task_id_updated(state, project_id, task.id);
  return "Task " + number_of(task) + " is back on the board, outside " + in_quotes(initiative.name) + ".";
}

// ---- the gates ----

std::optional<std::string> closed_refusal(const Initiative& initiative) {
  // Draft and Active pass. The states are listed without a default, so a compiler that warns about
  // unhandled enum values can point here when one is added.
  switch (initiative.state) {
    case InitiativeState::Paused:
    case InitiativeState::Claimed:
    case InitiativeState::Reached:
    case InitiativeState::Abandoned:
      return in_quotes(initiative.name) + " is " + std::string(to_string(initiative.state)) +
             " \u2014 there is nothing for you to change now; log your Wake and end";
    case InitiativeState::Draft:
    case InitiativeState::Active: break;
  }
  return std::nullopt;
}

// Looks for an approved plan, not merely a submitted one, so a plan awaiting a decision still
// blocks changes.
std::optional<std::string> unplanned_refusal(const Initiative& initiative) {
  if (initiative.approved_plan() != nullptr) return std::nullopt;
  return "nothing is filed or changed before a person approves your Initiative Plan \u2014 submit one with "
         "`submit_initiative_plan`, or wait for the decision on the one you submitted";
}

// ---- the dispatcher ----

std::expected<json::Value, StoreError> call(App* app, McpState& state, const TaskScope& scope,
                                            const json::Value& params, const PassThrough& pass_through) {
  const std::string name = string_of(params.find("name")).value_or("");
  const json::Value* args_value = params.find("arguments");
  const json::Value arguments = args_value != nullptr ? *args_value : json::Value(json::Object{});

  // Answered before the general permission check so that the Steward hears about `propose_change`
  // instead of just being told the tool is not available.
  if (name == "set_parent") {
    return refuse(
        "where a task sits is the person's to arrange \u2014 propose the move with `propose_change` (kind `move`), "
        "saying why");
  }
  if (!machine_tools::allows(scope.kind, name)) return refuse("tool '" + name + "' is not available to a Steward");
  const auto initiative_id = scope.steward_of();
  if (!initiative_id) return refuse("this session stewards no initiative");
  Held held;
  held.conn.emplace(CV_TRY(machine_tools::ledger(state, scope)));
  // This copy serves the whole call and is not read again after a write, so code that needs the
  // new state must use what the write returns, as `start_order` and `keep_apart` do.
  const Initiative initiative = CV_TRY(ledger::get_initiative_by_id(*held, *initiative_id));
  const Actor actor = ledger::steward_actor(initiative.id);
  const std::string& project_id = scope.project_id;

  // Releases the connection, then forwards `params` unchanged. `held` is empty afterwards, so
  // nothing may use it until it is filled again.
  auto passed = [&]() -> std::expected<json::Value, StoreError> {
    held.release();
    return pass_through(params);
  };

  if (name == "get_initiative") {
    const std::string key = project_key(state, project_id);
    std::string text = CV_TRY(describe(*held, key, initiative, std::nullopt));
    held.release();
    return text_result(text + models_section(project_harness(project_id)));
  }
  if (name == "log_wake") return text_result(CV_TRY(log_wake(initiative.id, arguments)));
  // Reads come before the gates below, so they work for a paused or ended Initiative and without
  // an approved plan. So do `get_initiative` and `log_wake`, which lets a Steward always end its
  // Wake.
  if (among(name, kAnyState)) return passed();

  if (auto closed = closed_refusal(initiative)) return refuse(std::move(*closed));
  // Placed after the closed check but before the plan check: a Steward may comment on members
  // while its plan is still undecided.
  if (name == "add_comment") {
    CV_TRY_VOID(reach(*held, initiative, name, arguments));
    return passed();
  }
  // Must stay above the plan gate; below it, a first plan could never be submitted.
  if (name == "submit_initiative_plan") return text_result(CV_TRY(submit_plan(*held, actor, initiative, arguments)));
  if (auto unplanned = unplanned_refusal(initiative)) return refuse(std::move(*unplanned));
  // Paused and ended states were refused above, so what this catches is a Draft whose plan is
  // already approved.
  if (among(name, kActiveOnly) && initiative.state != InitiativeState::Active) {
    return refuse(in_quotes(initiative.name) + " is not Active yet");
  }

  if (name == "propose_change") {
    return text_result(CV_TRY(propose(*held, actor, initiative, project_harness(project_id), arguments)));
  }
  if (name == "set_model") {
    CV_TRY_VOID(reach(*held, initiative, name, arguments));
    return text_result(CV_TRY(set_model(state, project_id, *held, actor, arguments)));
  }
  if (name == "create_task") {
    Filed filed = CV_TRY(file_task(app, state, scope, *held, actor, initiative, arguments));
    // `order_filing` is given `pass_through`, so the connection has to be free before it runs.
    held.release();
    // Without a task id there is only an answer to give: no order to set and no reason to wake the
    // driver.
    if (!filed.task_id) return text_result(std::move(filed.answer));
    std::string answer = order_filing(*filed.task_id, arguments, pass_through, std::move(filed.answer));
    drive(app, project_id, initiative.id);
    return text_result(std::move(answer));
  }
  if (name == "create_subtask") {
    CV_TRY_VOID(reach(*held, initiative, name, arguments));
    json::Value result = CV_TRY(passed());
    // `passed` let the connection go, so a new one is opened. Counting after the sub-task was
    // filed makes the note include it.
    held.conn.emplace(CV_TRY(machine_tools::ledger(state, scope)));
    const std::string note = past_limit_note(*held, initiative);
    held.release();
    if (!note.empty()) append_to_text(result, note);
    drive(app, project_id, initiative.id);
    return result;
  }
  if (name == "start_task") {
    Started started = CV_TRY(start_task(state, project_id, *held, actor, initiative, arguments));
    held.release();
    // Runs only when each check in `start_task` has passed, and after the release, so the new
    // thread does not compete with a connection this call still holds.
    start(app, project_id, initiative.id, started.task_id);
    return text_result(std::move(started.answer));
  }
  if (name == "set_start_order" || name == "keep_apart") {
    const std::string key = project_key(state, project_id);
    std::string answer = name == "keep_apart" ? CV_TRY(keep_apart(*held, key, initiative.id, actor, arguments))
                                              : CV_TRY(start_order(*held, key, initiative.id, actor, arguments));
    held.release();
    // A new order or grouping can change which member may start next, so the driver is nudged at
    // once instead of waiting for its next check-in.
    drive(app, project_id, initiative.id);
    return text_result(std::move(answer));
  }
  if (name == "cancel_task") return text_result(CV_TRY(cancel(state, project_id, *held, actor, initiative, arguments)));
  if (name == "release_task") {
    return text_result(CV_TRY(release(state, project_id, *held, actor, initiative, arguments)));
  }
  if (among(name, kElsewhere)) return passed();
  // The shared task tools: the reach rule, then the shared dispatcher.
  CV_TRY_VOID(reach(*held, initiative, name, arguments));
  return passed();
}

}  // namespace calvorine_lib::mcp::steward
