#include "upstream/registry_resolver.h"

#include <memory>
#include <string>

#include "store/paths.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace calvorine_lib::upstream {

std::optional<std::filesystem::path> RegistryResolver::ledger_path(std::string_view scope_key) {
  // The core calls this without the application state, so it cannot borrow the state's connection.
  auto reg = store::registry::open();
  if (!reg) return std::nullopt;
  auto project = store::registry::project_by_scope_key(*reg, std::string(scope_key));
  if (!project || !*project) return std::nullopt;
  auto dir = store::registry::data_dir();
  if (!dir) return std::nullopt;
  // A project id is one plain path segment, so no stored text can point outside the data directory.
  if (!calvorine_core::store::paths::is_plain_segment((*project)->id)) return std::nullopt;
  return calvorine_core::store::paths::DataDir(*dir).project_db((*project)->id);
}

void install_registry_resolver() { calvorine_core::store::upstream::install(std::make_shared<RegistryResolver>()); }

}  // namespace calvorine_lib::upstream
