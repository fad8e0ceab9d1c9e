// Agent configurations (`agent_configs`): named set-ups of one agent program with their own home folder
// and environment, and when each was last used. Free functions over the caller's registry connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "registry/projects.h"
#include "registry/registry.h"

namespace calvorine_lib::store::agent_configs {

using registry::EnvVar;

// JSON {"name","harness","home","env","lastUsedAt"}; `home` and `lastUsedAt` null when absent. On
// input `name`, `harness` and `env` are required; `lastUsedAt` is computed on reading, never stored.
struct AgentConfig {
  std::string name;
  std::string harness;
  std::optional<std::string> home;
  std::vector<EnvVar> env;
  std::optional<std::int64_t> last_used_at;
  bool operator==(const AgentConfig&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(AgentConfig)

// Names are trimmed and looked up ignoring ASCII case; a blank name is absent.
Result<std::optional<AgentConfig>> get(sqlite::Connection& db, std::string_view name, const std::string& harness);
// By harness, then by name ignoring ASCII case.
Result<std::vector<AgentConfig>> list(sqlite::Connection& db);
// Inserts, or updates home and environment of the row with exactly this name and harness.
Result<void> upsert(sqlite::Connection& db, const AgentConfig& config, std::int64_t now);
Result<void> rename(sqlite::Connection& db, const std::string& harness, const std::string& old_name,
                    std::string_view new_name, std::int64_t now);

// Deletes the configuration of `harness` named `name` (trimmed, ASCII case ignored); none is no error.
Result<void> remove(sqlite::Connection& db, const std::string& harness, std::string_view name);
// The projects whose chosen configuration is `name` (trimmed, ASCII case ignored) for `harness` (a
// project without a stored harness runs claude) now choose `to`; none clears their choice.
Result<void> rename_choices(sqlite::Connection& db, const std::string& harness, std::string_view name,
                            const std::optional<std::string>& to);

// The newest modification time of the program's files in the home folder; none without a home or files.
std::optional<std::int64_t> last_used_at(const AgentConfig& config);
// The expanded homes of the configurations of `harness`, in list order.
std::vector<std::string> homes(const std::vector<AgentConfig>& configs, std::string_view harness);

}  // namespace calvorine_lib::store::agent_configs
