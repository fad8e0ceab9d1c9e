// The application's way for the ledger store to find another project's ledger: by shared scope key
// through the registry. Any thread; each lookup opens a registry connection of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "store/upstream.h"

namespace calvorine_lib::upstream {

class RegistryResolver final : public calvorine_core::store::upstream::Resolver {
 public:
  // The ledger of the local project whose cloud project id or local id is the key; none when the
  // registry cannot be read, no project answers to it, or the data directory is unknown.
  std::optional<std::filesystem::path> ledger_path(std::string_view scope_key) override;
};

// Makes a RegistryResolver the process-wide one (the setup step does this once).
void install_registry_resolver();

}  // namespace calvorine_lib::upstream
