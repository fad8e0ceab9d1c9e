// Agents' asks to run a project action: filling the parameters into the command, the process-wide
// map of asks (kept until the application exits), their answers and the windows told of each.
// Any thread: the map is guarded by its own mutex (`requests_mu` in the .cpp); never call with the state's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/registry_ops.h"
#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::actions {

struct RequestStatus {
  enum class Kind { Pending, Denied, Launched };
  Kind kind = Kind::Pending;
  std::string run_id;  // the run a launched ask started
  bool operator==(const RequestStatus&) const = default;
};

struct ActionRequest {
  std::string id;
  std::string project_id;
  std::string action_id;
  std::string action_name;
  std::string command;  // with the parameters filled in
  // The rest of what decides what runs, as the person is shown it: a yes holds for exactly these.
  std::vector<store::registry::EnvVar> env;
  store::actions::ActionMode mode = store::actions::ActionMode::Checkout;
  std::string repo;
  calvorine_core::json::StringMap params;
  std::optional<std::string> branch;
  std::int64_t created_at = 0;
  RequestStatus status;
  bool operator==(const ActionRequest&) const = default;
};

// {id, projectId, actionId, actionName, command, env: [{name, value}], mode, repo, params, branch,
//  createdAt, status: {kind[, runId]}}.
calvorine_core::json::Value to_json(const ActionRequest& request);

// The command with each declared parameter's `{{name}}` replaced by its value: the given value when
// it is not blank after trimming, else the default. A required parameter with neither refuses with
// "the parameter "{}" is required and has no value". Undeclared values are not used.
OpResult<std::string> fill_command(const Action& action, const calvorine_core::json::StringMap& values);

// Records a pending ask for the project's action with a fresh id, tells the windows
// ("actions://request") and shows a desktop notification. A blank branch is dropped; "that action no
// longer exists" when gone or another project's.
OpResult<ActionRequest> request_run(App& app, AppState& state, const std::string& project_id,
                                    const std::string& action_id,
                                    const std::vector<std::pair<std::string, std::string>>& values,
                                    const std::optional<std::string>& branch);

// An ask and, once launched, its run when the run's row can be read.
struct RequestLookup {
  ActionRequest request;
  std::optional<ActionRun> run;
};
// "no request with that id — it may predate an app restart, in which case it was never answered".
OpResult<RequestLookup> request_status(AppState& state, const std::string& request_id);

// The project's pending asks, oldest first.
std::vector<ActionRequest> pending_requests(const std::string& project_id);

// Answers a pending ask. Approved: `launch` starts the run (a refusal leaves the ask pending);
// the ask then reads launched with the run's id and the run is returned. Denied: none is returned.
// "that request is gone" for an unknown id; "that request has already been answered" for one
// no longer pending. Each answer is told to the windows ("actions://request").
using Launch = std::function<OpResult<ActionRun>(const ActionRequest&)>;
// Whether the stored action still runs exactly what the ask showed: the same filled command, the
// same variables, ground and repository.
bool runs_as_shown(const Action& stored, const ActionRequest& asked);

OpResult<std::optional<ActionRun>> resolve_request(App& app, const std::string& request_id, bool approved,
                                                   const Launch& launch);

}  // namespace calvorine_lib::actions
