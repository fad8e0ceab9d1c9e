/*
 * Keeps agents' asks to run an action and moves each from pending to denied or launched.
 * request_run loads the action, fills its command and stores a snapshot of what would run;
 * resolve_request answers it later, starting an approved run through the caller's callback.
 * request_status and pending_requests hand out copies. The mutex covers only the map: registry
 * reads, window events and launches happen with it released. Since an action can be edited while
 * its ask waits, runs_as_shown compares the two.
 */
#include "actions/requests.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "checks/shell_words.h"
#include "lib/app.h"
#include "shell/shell.h"
#include "templates/fill.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_lib::actions {

namespace json = calvorine_core::json;
namespace mchecks = calvorine_machine::checks;
using calvorine_core::store::StoreError;
using calvorine_core::util::trim;

namespace {

// The flag lives beside the request and not in its status, so an ask whose run is just starting
// still reads as pending to windows and to pending_requests.
struct Entry {
  ActionRequest request;
  bool answering = false;  // an approval is starting its run: a second answer is refused meanwhile
};

std::mutex requests_mu;  // guards requests()
// Call only with requests_mu held, and copy out what is needed after that. Entries are never
// erased, so an id once found stays valid, but its status can change whenever the lock is free.
std::map<std::string, Entry>& requests() {
  static std::map<std::string, Entry> map;
  return map;
}

// New asks and answers use the same event with the whole request in it; a window tells them apart
// by the status.
void emit_request(App& app, const ActionRequest& request) {
  app.shell().emit_all("actions://request", json::Value::object({{"projectId", json::Value(request.project_id)},
                                                                {"request", to_json(request)}}));
}

// A missing key and a value that is not a string both read as empty, so a default written as the
// number 5 counts as no default.
std::string rest_text(const calvorine_core::templates::Parameter& p, std::string_view key) {
  const json::Value* v = p.rest.is_object() ? p.rest.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Only a JSON true makes a parameter required; the string "true" or the number 1 leaves it
// optional.
bool rest_required(const calvorine_core::templates::Parameter& p) {
  const json::Value* v = p.rest.is_object() ? p.rest.find("required") : nullptr;
  return v != nullptr && v->kind() == json::Kind::Bool && v->as_bool();
}

}  // namespace

json::Value to_json(const ActionRequest& r) {
  json::Value status(json::Object{});
  // runId is present only for a launched ask, so readers must look at kind first.
  switch (r.status.kind) {
    case RequestStatus::Kind::Pending: status.set("kind", json::Value("pending")); break;
    case RequestStatus::Kind::Denied: status.set("kind", json::Value("denied")); break;
    case RequestStatus::Kind::Launched:
      status.set("kind", json::Value("launched"));
      status.set("runId", json::Value(r.status.run_id));
      break;
  }
  json::Value out(json::Object{});
  out.set("id", json::Value(r.id));
  out.set("projectId", json::Value(r.project_id));
  out.set("actionId", json::Value(r.action_id));
  out.set("actionName", json::Value(r.action_name));
  out.set("command", json::Value(r.command));
  json::Array env;
  for (const auto& var : r.env) {
    env.push_back(json::Value::object({{"name", json::Value(var.name)}, {"value", json::Value(var.value)}}));
  }
  out.set("env", json::Value(std::move(env)));
  out.set("mode", json::Value(std::string(to_string(r.mode))));
  out.set("repo", json::Value(r.repo));
  out.set("params", json::to_value(r.params));
  out.set("branch", r.branch ? json::Value(*r.branch) : json::Value());
  out.set("createdAt", json::Value(r.created_at));
  out.set("status", std::move(status));
  return out;
}

OpResult<std::string> fill_command(const Action& action, const json::StringMap& values) {
  json::StringMap filled;
  for (const auto& p : action.parameters) {
    auto given = values.find(p.name);
    std::string value = given != values.end() ? trim(given->second) : std::string();
    // A given value of only spaces counts as not given: with "  " given and " main " as the
    // default, the parameter becomes "main".
    if (value.empty()) value = trim(rest_text(p, "default"));
    if (value.empty() && rest_required(p)) {
      return std::unexpected(StoreError::other("the parameter \"" + p.name + "\" is required and has no value"));
    }
    // An optional parameter with no value is stored too, as empty text, so every declared name has
    // an entry when the command is filled.
    filled[p.name] = std::move(value);
  }
  // Each value is plain text wherever the command puts it: a person who wants shell syntax writes
  // it in the command itself, so a value with $(…), ; or a line break never runs as code.
  mchecks::ShellScan scan(action.command);
  std::optional<std::string> refused;
  // The callback gets each value with the offset of its opening braces in the unfilled command.
  // The scan was made over that same text, so the offset finds the shell context, such as quotes,
  // in which the value must be written.
  std::string command = calvorine_core::templates::interpolate(
      action.command, filled, [&](const std::string& value, std::size_t open) {
        auto written = mchecks::shell_literal(value, scan.at(open));
        if (!written && !refused) {
          // Recovers the placeholder's name for the message. In "cat {{ msg }}" open is 4, the
          // text from 6 up to the closing braces is " msg ", and trimming gives "msg". Only the
          // first refusal is kept; the filled text is then thrown away.
          const std::string_view from = std::string_view(action.command).substr(open + 2);
          refused = "the value of \"" + trim(from.substr(0, from.find("}}"))) +
                    "\" cannot hold a line break where the command reads it in a here-document";
        }
        return written.value_or(std::string());
      });
  if (refused) return std::unexpected(StoreError::other(std::move(*refused)));
  return command;
}

OpResult<ActionRequest> request_run(App& app, AppState& state, const std::string& project_id,
                                    const std::string& action_id,
                                    const std::vector<std::pair<std::string, std::string>>& values,
                                    const std::optional<std::string>& branch) {
  auto found = load(state, project_id, action_id);
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::unexpected(StoreError::other("that action no longer exists"));
  json::StringMap params;
  // When a name is given twice, the later value wins.
  for (const auto& [name, value] : values) params[name] = value;
  auto command = fill_command(**found, params);
  if (!command) return std::unexpected(std::move(command).error());

  ActionRequest request;
  request.id = calvorine_core::util::new_uuid_v4();
  request.project_id = project_id;
  request.action_id = (*found)->id;
  request.action_name = (*found)->name;
  request.command = std::move(*command);
  request.env = (*found)->env;
  request.mode = (*found)->mode;
  request.repo = (*found)->repo;
  // The values are kept as the agent gave them, before trimming and defaults, so that
  // runs_as_shown can fill the command again from the same input.
  request.params = std::move(params);
  if (branch) {
    std::string b = trim(*branch);
    if (!b.empty()) request.branch = std::move(b);
  }
  request.created_at = calvorine_core::util::now_ms();
  {
    std::lock_guard lock(requests_mu);
    // Stored before the windows are told, so a person who answers at once finds the ask. The lock
    // is released before the event goes out.
    requests()[request.id] = Entry{request};
  }
  emit_request(app, request);
  // A notification that cannot be shown still leaves the ask in the hub.
  (void)app.shell().notify("Run \"" + request.action_name + "\"?",
                           "An agent asked to run an action. Approve or deny it in the Actions hub.");
  return request;
}

bool runs_as_shown(const Action& stored, const ActionRequest& asked) {
  if (stored.env != asked.env || stored.mode != asked.mode || stored.repo != asked.repo) return false;
  // Refilling also catches edits to parameters. If the default changed from "main" to "dev" and
  // the agent gave no value, the commands differ; if a new required parameter has no value,
  // filling fails and the answer is false. The action's name is not compared, so renaming alone
  // does not matter.
  auto filled = fill_command(stored, asked.params);
  return filled && *filled == asked.command;
}

OpResult<RequestLookup> request_status(AppState& state, const std::string& request_id) {
  RequestLookup out;
  {
    std::lock_guard lock(requests_mu);
    auto it = requests().find(request_id);
    if (it == requests().end()) {
      return std::unexpected(StoreError::other(
          "no request with that id \u2014 it may predate an app restart, in which case it was never answered"));
    }
    out.request = it->second.request;
  }
  // Works on the copy, because the registry read must not run with requests_mu held.
  if (out.request.status.kind == RequestStatus::Kind::Launched) {
    // An unreadable row reads as a missing one: the caller says it could not be read back.
    auto run = actions::request_run(state, out.request.status.run_id);
    if (run) out.run = std::move(*run);
  }
  return out;
}

std::vector<ActionRequest> pending_requests(const std::string& project_id) {
  std::vector<ActionRequest> out;
  {
    std::lock_guard lock(requests_mu);
    for (const auto& [id, e] : requests()) {
      if (e.request.project_id == project_id && e.request.status.kind == RequestStatus::Kind::Pending) {
        out.push_back(e.request);
      }
    }
  }
  // The map is ordered by random id, so the age order has to be made here. Asks of the same
  // millisecond keep their id order, which makes repeated calls agree.
  std::stable_sort(out.begin(), out.end(),
                   [](const ActionRequest& a, const ActionRequest& b) { return a.created_at < b.created_at; });
  return out;
}

OpResult<std::optional<ActionRun>> resolve_request(App& app, const std::string& request_id, bool approved,
                                                   const Launch& launch) {
  ActionRequest request;
  {
    std::lock_guard lock(requests_mu);
    auto it = requests().find(request_id);
    if (it == requests().end()) return std::unexpected(StoreError::other("that request is gone"));
    // The check and the claim below share one locked section: of two approvals arriving together,
    // the second sees answering set and is refused, so only one run starts.
    if (it->second.request.status.kind != RequestStatus::Kind::Pending || it->second.answering) {
      return std::unexpected(StoreError::other("that request has already been answered"));
    }
    if (!approved) {
      it->second.request.status = RequestStatus{RequestStatus::Kind::Denied, {}};
      request = it->second.request;
    } else {
      it->second.answering = true;
      request = it->second.request;
    }
  }
  if (!approved) {
    emit_request(app, request);
    return std::optional<ActionRun>();
  }
  // Runs unlocked, so other asks can be read and answered while a run starts.
  auto run = launch(request);
  {
    std::lock_guard lock(requests_mu);
    Entry& e = requests()[request_id];
    e.answering = false;
    // After a refused launch the status stays pending and the claim is gone, so the person can
    // answer again. No event is sent then, as nothing the windows show has changed.
    if (run) e.request.status = RequestStatus{RequestStatus::Kind::Launched, run->id};
    request = e.request;
  }
  if (!run) return std::unexpected(std::move(run).error());
  emit_request(app, request);
  return std::optional<ActionRun>(std::move(*run));
}

}  // namespace calvorine_lib::actions
