/*
 * Implements the tools with which an agent lists, declares, edits, deletes and asks to run a
 * project's actions, answering in text written for the agent to read. Each tool first obtains the
 * application state through `ready`, and a failing step ends the call with its error. Saving and
 * deleting write first and then emit an update event. Running is split in two: `run_action` files
 * a request for the user to approve and returns its id, and `action_run_status` turns that id into
 * the current outcome.
 */
#include "tool_handlers/action_tools.h"

#include "actions/registry_ops.h"
#include "actions/requests.h"
#include "actions/runs.h"
#include "state/common.h"
#include "state/state.h"
#include "domain/event.h"
#include "json/write.h"
#include "lib/app.h"
#include "runner/steps.h"
#include "task_tools/dispatch.h"
#include "tool_handlers/repo_tools.h"
#include "tool_handlers/template_tools.h"
#include "tool_handlers/tool_refusal.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace json = calvorine_core::json;
namespace acts = calvorine_lib::store::actions;
using calvorine_core::util::trim;
using calvorine_lib::store::actions::Action;
using calvorine_lib::store::actions::ActionMode;
using calvorine_lib::store::actions::ActionRun;

namespace {

// Start-up may not have set the state yet, so it is probed with `try_state` before `state()` is
// used. A call that comes too early gets a refusal the agent can read. The pointer is borrowed
// from the application.
std::expected<calvorine_lib::commands::AppState*, StoreError> ready(App& app) {
  if (app.try_state() == nullptr) return std::unexpected(refuse("the app is not ready"));
  return &app.state();
}

// Call this only after the write succeeded: a listener that reloads on the event then finds the
// new data, and a failed write announces nothing.
void notify_actions_updated(McpState& state, const std::string& project_id) {
  state.emit("actions://updated", json::Value::object({{"projectId", json::Value(project_id)}}));
}

// Reads a JSON number as a count of seconds, however the number was encoded: 90 and 90.0 both give
// 90, while -5, 1.5 and the text "90" give nothing.
std::optional<std::uint64_t> whole_seconds(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64: return v.as_u64();
    case json::Kind::I64: return v.as_i64() >= 0 ? std::optional<std::uint64_t>(v.as_i64()) : std::nullopt;
    case json::Kind::F64: {
      const double d = v.as_f64();
      // The range test must come before the cast, since converting a double outside the target's
      // range is undefined. 1.8e19 lies just under 2^64 (about 1.845e19), and NaN already fails `d
      // >= 0`. Casting back and comparing rejects fractions: 1.5 becomes 1, which differs.
      if (d >= 0 && d < 1.8e19 && static_cast<double>(static_cast<std::uint64_t>(d)) == d) {
        return static_cast<std::uint64_t>(d);
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// Gives each parameter the same five keys, whatever its declaration left out. A text that is
// missing or not a string becomes "", and `required` is true only for a real JSON true, so "yes"
// or 1 reads as false.
json::Value parameter_row(const calvorine_core::templates::Parameter& p) {
  auto text = [&](std::string_view key) {
    const json::Value* v = p.rest.is_object() ? p.rest.find(key) : nullptr;
    return v != nullptr && v->is_string() ? *v : json::Value("");
  };
  const json::Value* req = p.rest.is_object() ? p.rest.find("required") : nullptr;
  json::Value row(json::Object{});
  row.set("default", text("default"));
  row.set("description", text("description"));
  row.set("label", text("label"));
  row.set("name", json::Value(p.name));
  row.set("required", json::Value(req != nullptr && req->kind() == json::Kind::Bool && req->as_bool()));
  return row;
}

}  // namespace

// The shared summary describes how a run ended, so a run without a finish time is answered here
// first.
std::string summarize_run(const ActionRun& run) {
  if (!run.finished_at) return run.action_name + " \u2014 still running";
  return calvorine_lib::actions::summarize_run(run);
}

std::expected<std::string, StoreError> list_actions(App& app, const TaskScope& scope) {
  auto* state = CV_TRY(ready(app));
  const auto actions = CV_TRY(calvorine_lib::actions::project_actions(*state, scope.project_id));
  // An empty project gets advice in prose instead of JSON with an empty array, so the agent knows
  // what to do next.
  if (actions.empty()) {
    return std::string(
        "This project declares no actions yet. Declare one with `upsert_action` \u2014 read the repos' "
        "justfile/package.json/Makefile for the commands the user actually runs.");
  }
  json::Array rows;
  for (const Action& a : actions) {
    // Queried once per action, and only the front entry is used. With no run yet, `latest` keeps
    // its default value, so the `latestRun` key is still present in the row.
    const auto runs = CV_TRY(calvorine_lib::actions::latest_run(*state, scope.project_id, a.id));
    json::Value latest;
    if (!runs.empty()) {
      latest = json::Value::object({{"inFlight", json::Value(!runs.front().finished_at.has_value())},
                                    {"startedAt", json::Value(runs.front().started_at)},
                                    {"summary", json::Value(summarize_run(runs.front()))}});
    }
    json::Array env;
    for (const auto& e : a.env) env.push_back(json::Value::object({{"name", json::Value(e.name)}, {"value", json::Value(e.value)}}));
    json::Array parameters;
    for (const auto& p : a.parameters) parameters.push_back(parameter_row(p));
    json::Value row(json::Object{});
    row.set("command", json::Value(a.command));
    row.set("confirm", json::Value(a.confirm));
    row.set("description", json::Value(a.description));
    row.set("env", json::Value(std::move(env)));
    row.set("id", json::Value(a.id));
    row.set("interactive", json::Value(a.interactive));
    row.set("latestRun", std::move(latest));
    row.set("mode", json::Value(a.mode == ActionMode::Worktree ? "worktree" : "checkout"));
    row.set("name", json::Value(a.name));
    row.set("parameters", json::Value(std::move(parameters)));
    row.set("repo", json::Value(a.repo));
    // An unset timeout is written as an empty value, not as 0, because 0 is a setting of its own:
    // no deadline.
    row.set("timeoutSecs", a.timeout_secs ? json::Value(*a.timeout_secs) : json::Value());
    rows.push_back(std::move(row));
  }
  return json::to_string_pretty(json::Value::object({{"actions", json::Value(std::move(rows))}}));
}

// Creates an action or edits one in place. An edit starts from the stored action and each usable
// argument overwrites its own field, so the agent can send just the id and what changes. All work
// is on a local copy: a refusal at any point before the store leaves the saved action as it was.
std::expected<std::string, StoreError> upsert_action(App& app, McpState& tool_state, const TaskScope& scope, const json::Value& arguments) {
  auto* state = CV_TRY(ready(app));
  const auto project = CV_TRY(calvorine_lib::actions::project(*state, scope.project_id));
  Action a;
  const json::Value* id = arguments.find("id");
  // An id that is blank after trimming, or not a string, counts as absent and leads to a new
  // action; " abc " looks up "abc".
  const std::string wanted = id != nullptr && id->is_string() ? std::string(trim(id->as_string())) : std::string();
  if (!wanted.empty()) {
    // Only this project's own actions: an id from another project reads as unknown.
    auto found = CV_TRY(calvorine_lib::actions::load(*state, scope.project_id, wanted));
    if (!found) {
      return std::unexpected(refuse("no action with id " + wanted +
                                    " \u2014 call list_actions and pass an id from it, or omit id to create a new one"));
    }
    a = std::move(*found);
  } else {
    a.id = calvorine_core::domain::Event::new_id();
  }
  // Null means "leave the field alone", for a missing key and for a value that isn't a string. An
  // empty string does pass, so a description of "" clears the old one. The pointer refers into
  // `arguments` and is used at once.
  auto text = [&](const char* key) -> const json::Value* {
    const json::Value* v = arguments.find(key);
    return v != nullptr && v->is_string() ? v : nullptr;
  };
  if (const auto* v = text("name")) a.name = v->as_string();
  if (const auto* v = text("description")) a.description = v->as_string();
  // The agent's text is matched against the project's own repo paths, and the resolved path is
  // what gets stored.
  if (const auto* v = text("repo")) a.repo = CV_TRY(resolve_repo(project.repo_paths, v->as_string()));
  if (const auto* v = text("command")) a.command = v->as_string();
  if (const auto* v = text("mode")) {
    // The match is exact, so "Worktree" is refused. An absent mode keeps the stored one, or the
    // default of a new action.
    if (v->as_string() == "checkout") {
      a.mode = ActionMode::Checkout;
    } else if (v->as_string() == "worktree") {
      a.mode = ActionMode::Worktree;
    } else {
      return std::unexpected(refuse("mode must be \"checkout\" or \"worktree\", not \"" + v->as_string() + "\""));
    }
  }
  // The list is replaced as a whole, not merged: to add one parameter the agent must send the
  // existing ones too. An empty array removes them all, while null or no key keeps them.
  if (const json::Value* v = arguments.find("parameters"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return std::unexpected(refuse("parameters must be an array"));
    a.parameters = CV_TRY(read_parameters(v->as_array()));
  }
  if (const json::Value* v = arguments.find("confirm"); v != nullptr && v->kind() == json::Kind::Bool) a.confirm = v->as_bool();
  if (const json::Value* v = arguments.find("interactive"); v != nullptr && v->kind() == json::Kind::Bool) {
    a.interactive = v->as_bool();
  }
  // Follows the same replace-or-keep rule as `parameters`. Every entry needs a name, and one bad
  // entry fails the whole call. A value that is missing or not a string is stored as empty text.
  if (const json::Value* v = arguments.find("env"); v != nullptr && !v->is_null()) {
    if (!v->is_array()) return std::unexpected(refuse("env must be an array"));
    std::vector<calvorine_machine::project::EnvVar> env;
    for (const json::Value& e : v->as_array()) {
      const std::string name = CV_TRY(calvorine_machine::mcp::tools::arg_str(e, "name"));
      const json::Value* value = e.is_object() ? e.find("value") : nullptr;
      env.push_back({name, value != nullptr && value->is_string() ? value->as_string() : std::string()});
    }
    a.env = std::move(env);
  }
  if (const json::Value* v = arguments.find("timeout_secs"); v != nullptr) {
    // A value `whole_seconds` rejects leaves the timeout unchanged: with 300 stored, sending 1.5
    // keeps 300. A 0 is accepted and stored as 0.
    if (auto secs = whole_seconds(*v)) a.timeout_secs = *secs;
  }
  // Checked after the merge, so an edit may omit `repo` when the stored action has one, while a
  // new action must name it.
  if (a.repo.empty()) return std::unexpected(refuse("missing required argument: repo (a path from list_repos)"));
  // Stored with `confirm` on: no command an agent wrote runs before a person agreed to it.
  CV_TRY_VOID(calvorine_lib::actions::store_action(*state, scope.project_id, a));
  notify_actions_updated(tool_state, scope.project_id);

  const bool worktree = a.mode == ActionMode::Worktree;
  // Built from the merged action, not from the arguments, so an edit that changed only the timeout
  // still reports the name, command and repo now in force.
  std::string answer = "\"" + a.name + "\" now runs `" + a.command + "` in " +
                       calvorine_machine::circuit::steps::repo_name_of(a.repo) + " (" +
                       (worktree ? "a clean worktree per run" : "the primary checkout") + ").";
  if (worktree) {
    answer += " Because it runs in a worktree, the user can also press it on a task, where it runs in that task's own "
              "worktree.";
  }
  // Comparing the optional with 0 is true only when a timeout is set and is 0; an unset timeout
  // isn't equal to 0 and adds no sentence.
  if (a.timeout_secs == std::uint64_t{0}) answer += " It has no deadline: it runs until the user stops it.";
  if (a.confirm) answer += " It asks before every run.";
  if (a.interactive) {
    answer += " It is marked interactive, so its run opens a terminal in the hub for the user to answer its prompts in "
              "\u2014 and only they can answer them.";
  }
  answer +=
      "\n\nThis is SAVED \u2014 it is in the Actions hub now, ready to run. It is not a draft, not staged, and there is "
      "nothing for the user to approve or review anywhere else. Tell them what you declared and that it is in the hub; "
      "they can edit it there.";
  return answer;
}

// The lookup comes before the delete for two reasons: an unknown id is refused instead of passing
// as a deletion, and the loaded copy still supplies the name for the answer once the row is gone.
std::expected<std::string, StoreError> delete_action(App& app, McpState& tool_state, const std::string& project_id, const json::Value& arguments) {
  auto* state = CV_TRY(ready(app));
  const std::string id = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "id"));
  auto found = CV_TRY(calvorine_lib::actions::load(*state, project_id, id));
  if (!found) return std::unexpected(refuse("no action with id " + id));
  CV_TRY_VOID(calvorine_lib::actions::delete_action(*state, project_id, found->id));
  notify_actions_updated(tool_state, project_id);
  return "\"" + found->name + "\" is deleted \u2014 gone from the hub now, not staged for approval. Its run history stays "
                              "readable there.";
}

// Files a request and starts nothing itself. The agent names the action by its name, and the id
// passed on comes from this project's own list, so another project's action cannot be picked.
std::expected<std::string, StoreError> run_action(App& app, const TaskScope& scope, const json::Value& arguments) {
  auto* state = CV_TRY(ready(app));
  const std::string name = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "name"));
  const auto actions = CV_TRY(calvorine_lib::actions::project_actions(*state, scope.project_id));
  const std::string wanted = trim(name);
  const Action* chosen = nullptr;
  for (const Action& a : actions) {
    // Case is ignored for ASCII letters and the wanted name was trimmed, so " Build" finds
    // "build". If several names match, the first in list order is taken. `chosen` points into
    // `actions`, which must stay alive and unchanged until the answer is built.
    if (calvorine_core::util::ascii_equal_ignore_case(a.name, wanted)) {
      chosen = &a;
      break;
    }
  }
  // The refusal lists the declared names, so the agent can correct itself without another call.
  if (chosen == nullptr) {
    std::string names;
    for (const Action& a : actions) names += (names.empty() ? "" : ", ") + a.name;
    return std::unexpected(
        refuse("no action named \"" + name + "\" is declared; the declared actions are: " + names));
  }
  std::vector<std::pair<std::string, std::string>> values;
  if (const json::Value* params = arguments.find("params"); params != nullptr && params->is_object()) {
    for (const auto& [key, value] : params->as_object()) {
      // Only text values are passed on: {"target": "dev", "count": 3} yields just `target`. An
      // agent has to send numbers as strings.
      if (value.is_string()) values.emplace_back(key, value.as_string());
    }
  }
  std::optional<std::string> branch;
  if (const json::Value* b = arguments.find("branch"); b != nullptr && b->is_string()) branch = b->as_string();
  // The answer below quotes the command and branch from the request that was filed, so the agent
  // reads what the user was actually asked to approve.
  const auto request =
      CV_TRY(calvorine_lib::actions::request_run(app, *state, scope.project_id, chosen->id, values, branch));
  std::string answer = "The user has been asked to approve running \"" + request.action_name + "\" (`" +
                       request.command + "`)" + (request.branch ? " on " + *request.branch : std::string()) +
                       ". Nothing runs until they answer in the Actions hub. Poll action_run_status with request_id " +
                       request.id + " to learn the answer \u2014 and say plainly that it is pending, not done.";
  if (chosen->interactive) {
    answer +=
        "\n\nThis action is interactive: it will ask questions while it runs, in a terminal in the hub, and only the "
        "user can answer them. Expect it to sit at \"running\" for as long as it takes them to \u2014 that is not it "
        "hanging.";
  }
  return answer;
}

// Resolves a request step by step: pending and denied answer at once, and only a launched request
// goes on to its run. From there the cases are a run that couldn't be read, one still going, a
// clean finish and any other end.
std::expected<std::string, StoreError> action_run_status(App& app, const json::Value& arguments) {
  auto* state = CV_TRY(ready(app));
  const std::string id = CV_TRY(calvorine_machine::mcp::tools::arg_str(arguments, "request_id"));
  const auto found = CV_TRY(calvorine_lib::actions::request_status(*state, id));
  using Kind = calvorine_lib::actions::RequestStatus::Kind;
  const auto& request = found.request;
  switch (request.status.kind) {
    case Kind::Pending:
      return "Still pending \u2014 the user has not answered the ask to run \"" + request.action_name + "\" yet.";
    case Kind::Denied:
      return "Denied \u2014 the user declined to run \"" + request.action_name + "\". Do not retry without being asked to.";
    case Kind::Launched: break;
  }
  // The launch is known from the request, the details from the run row. Without the row the answer
  // still gives the run id, so the agent doesn't take it for a request that was never approved.
  if (!found.run) {
    return "Approved and launched as run " + request.status.run_id + ", but the run row could not be read back.";
  }
  const ActionRun& run = *found.run;
  if (!run.finished_at) {
    // Clamped at 0 because the wall clock may have been set back since the start, which would show
    // a negative age. The division drops the remainder: 7500 ms reads as "7s ago".
    const std::int64_t elapsed = std::max<std::int64_t>(0, calvorine_lib::commands::now_millis() - run.started_at);
    return "Approved and running \u2014 \"" + run.action_name + "\" started " + std::to_string(elapsed / 1000) + "s ago.";
  }
  // Exit code 0 alone isn't enough: a run that timed out or was stopped may still report 0. Only a
  // clean finish gets the bare summary; any other end also carries the output tail, so the agent
  // can see what happened.
  if (run.exit_code == 0 && !run.timed_out && !run.stopped) return summarize_run(run);
  return summarize_run(run) + "\n\n--- output tail ---\n" + run.output_tail;
}

}  // namespace calvorine_lib::mcp::tools
