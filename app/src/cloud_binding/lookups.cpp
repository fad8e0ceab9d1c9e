/*
 * Resolves the link between a local project and its cloud project in both directions, from the
 * registry alone. The forward questions build on each other: the stored pair becomes a
 * CloudBinding, that is narrowed to the cloud project id, and the id is compared with a given one.
 * The reverse question has no such shortcut and scans the local projects. An unbound project is an
 * ordinary answer here, kept apart from a registry failure, which travels as display text.
 */
#include "cloud_binding/lookups.h"

#include <utility>

#include "json/record.h"
#include "registry/projects.h"

namespace calvorine_core::json {
namespace c = calvorine_lib::commands;
// These key names are what the JSON carries, so renaming one changes what a reader of the binding
// must look for, while the C++ member names can change freely.
template <>
constexpr auto record<c::CloudBinding> = record_def("CloudBinding",
                                                    field("cloudProjectId", &c::CloudBinding::cloud_project_id),
                                                    field("serverUrl", &c::CloudBinding::server_url));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(CloudBinding)

namespace reg = store::registry;

AccountResult<std::optional<CloudBinding>> get_cloud_binding(AppState& state, const std::string& project_id) {
  auto binding =
      state.with_registry([&](store::Registry& r) { return reg::get_cloud_binding(r.connection(), project_id); });
  // Two layers are unwrapped in turn: the outer one fails when the registry read fails, the inner
  // one is empty when the project has no binding.
  if (!binding) return std::unexpected(binding.error().display());
  if (!*binding) return std::optional<CloudBinding>{};
  // The registry hands back a pair, with the cloud project id first and the server URL second.
  return std::optional<CloudBinding>(CloudBinding{std::move((*binding)->first), std::move((*binding)->second)});
}

AccountResult<std::optional<std::string>> cloud_project_id_of(AppState& state, const std::string& project_id) {
  auto binding = get_cloud_binding(state, project_id);
  if (!binding) return std::unexpected(std::move(binding).error());
  if (!*binding) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*binding)->cloud_project_id));
}

AccountResult<bool> already_bound_to(AppState& state, const std::string& project_id,
                                     const std::string& cloud_project_id) {
  auto bound = cloud_project_id_of(state, project_id);
  if (!bound) return std::unexpected(std::move(bound).error());
  // An unbound project gives false, not an error; the optional is tested before the second
  // dereference reads it.
  return *bound && **bound == cloud_project_id;
}

AccountResult<std::optional<std::string>> already_joined_locally(AppState& state, const std::string& cloud_project_id) {
  auto found = state.with_registry(
      [&](store::Registry& r) -> calvorine_core::store::Result<std::optional<std::string>> {
        auto projects = reg::list_projects(r.connection());
        if (!projects) return std::unexpected(std::move(projects).error());
        for (const auto& p : *projects) {
          auto binding = reg::get_cloud_binding(r.connection(), p.id);
          // A binding that cannot be read ends the whole scan, so an empty answer means each
          // listed project was checked and none matched.
          if (!binding) return std::unexpected(std::move(binding).error());
          // The scan stops at the first match, so the order of the project list decides which
          // project wins if several share a binding.
          if (*binding && (*binding)->first == cloud_project_id) return std::optional<std::string>(p.id);
        }
        return std::optional<std::string>{};
      });
  if (!found) return std::unexpected(found.error().display());
  return std::move(*found);
}

}  // namespace calvorine_lib::commands
