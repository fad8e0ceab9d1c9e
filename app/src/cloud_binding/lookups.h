// Where a local project is bound in the cloud, read from the registry: its binding, its cloud
// project id, whether it is bound to a given cloud project, and which local project a cloud project
// is bound to. Any worker or the dispatching thread; each search is one hold of the state's registry
// mutex, and nothing here talks to the network or changes anything.
#pragma once

#include <optional>
#include <string>

#include "account/account.h"
#include "json/codec.h"
#include "state/state.h"

namespace calvorine_lib::commands {

// The page's view of a binding; both keys always written.
struct CloudBinding {
  std::string cloud_project_id;
  std::string server_url;
  bool operator==(const CloudBinding&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CloudBinding)

// None while unbound (both columns must be set and non-empty); "project not found: {id}" for an
// id the registry does not have.
AccountResult<std::optional<CloudBinding>> get_cloud_binding(AppState& state, const std::string& project_id);
AccountResult<std::optional<std::string>> cloud_project_id_of(AppState& state, const std::string& project_id);
// Exact, case-sensitive comparison of the ids.
AccountResult<bool> already_bound_to(AppState& state, const std::string& project_id,
                                     const std::string& cloud_project_id);
// The first local project by name (ignoring case, archived ones included) bound to the cloud project.
AccountResult<std::optional<std::string>> already_joined_locally(AppState& state, const std::string& cloud_project_id);

}  // namespace calvorine_lib::commands
