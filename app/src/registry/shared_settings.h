// The bridge between a project's shared settings on its ledger's project stream and the registry's
// copy: stream to registry always, registry to stream only for what the stream never mentioned.
// Free functions over connections the caller holds; git runs only in gather_repo_facts, which needs none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/project_config.h"
#include "registry/registry.h"

namespace calvorine_lib::store::project_config {

using calvorine_core::domain::DefaultCircuitRef;
using calvorine_core::domain::ProjectConfig;

struct LocalRepo {
  std::string path;
  std::optional<std::string> base_branch;  // configured on this machine; absent when unset or unreadable
  bool operator==(const LocalRepo&) const = default;
};

// The registry side of a project's shared settings.
struct LocalSharedConfig {
  std::optional<std::string> agent_model;
  std::optional<std::string> rebase_model;
  std::optional<DefaultCircuitRef> default_circuit;
  std::optional<std::uint8_t> auto_accept_threshold;
  std::vector<LocalRepo> repos;
  bool operator==(const LocalSharedConfig&) const = default;
};

// What git says about one registered repository, gathered before any database is touched.
struct RepoFacts {
  std::string path;
  bool is_repo = false;
  std::optional<std::string> origin_url;  // trimmed; absent when there is none or git failed
  std::string default_branch;             // origin's HEAD, else the checked-out branch, else "main"
  bool operator==(const RepoFacts&) const = default;
};

// The name of a stored circuit; absent when there is none or it cannot be read.
std::optional<std::string> circuit_name(sqlite::Connection& registry, const std::string& circuit_id);
Result<LocalSharedConfig> read_local(sqlite::Connection& registry, const std::string& project_id);
// Copies every setting the stream mentions into the registry (an explicit absence clears it).
Result<void> apply_to_registry(sqlite::Connection& registry, const std::string& project_id,
                               const ProjectConfig& config);

// Runs git for each repository of `local` (argument lists only, GIT_TERMINAL_PROMPT=0, a time-out).
// Hold no database lock while it runs.
std::vector<RepoFacts> gather_repo_facts(const LocalSharedConfig& local);
// Publishes to the stream what it never mentioned, using facts gathered beforehand; returns the
// stream's configuration afterwards.
Result<ProjectConfig> adopt(sqlite::Connection& ledger, const LocalSharedConfig& local,
                            const std::vector<RepoFacts>& facts, std::int64_t now);

}  // namespace calvorine_lib::store::project_config
