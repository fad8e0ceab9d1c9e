// Analyzer offers: the framework versions a project's repositories use at HEAD that no analyzer pack
// covers, the record of which of them were taken up or declined, and the task made for one. Reading
// a repository runs git (no state lock needed); the record functions take the caller's registry
// connection. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "json/codec.h"
#include "registry/projects.h"

namespace calvorine_lib::analyzer_offer {

using commands::CmdResult;
namespace sqlite = calvorine_core::store::sqlite;

struct Offer {
  std::string key;        // "{ecosystem}:{package}:{series}"
  std::string ecosystem;  // "cargo" or "npm"
  std::string package;
  std::string series;     // the major version, or "0." and the minor below 1
  std::string name;       // "React 17"
  std::string written;    // the version as the manifest writes it
  std::string manifest;   // "package.json", "Cargo.toml"
  std::vector<std::string> packs;  // packs that know the package but not this series
  std::string repo;       // the repository folder's name
  bool operator==(const Offer&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Offer)

// The framework series at HEAD of each repository that no pack in force covers, as the code index
// finds them, each key once (the first repository wins). A repository whose index cannot be opened
// or whose HEAD cannot be read adds nothing.
std::vector<Offer> gaps(const std::vector<std::string>& repo_paths);
// True when the project has an analyzer_offers row for the key, whatever its state.
CmdResult<bool> recorded(sqlite::Connection& registry, const std::string& project_id, const std::string& key);
// The gaps without a row.
CmdResult<std::vector<Offer>> pending(sqlite::Connection& registry, const std::string& project_id,
                                      const std::vector<std::string>& repo_paths);
// Takes the key for the project in one statement: true when this call took it, false when a row was
// there already. The row reads "created" with no task until `record_task` fills it in.
CmdResult<bool> claim(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                      std::int64_t at);
CmdResult<void> record_task(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                            const std::string& task_id, std::int64_t at);
// Lets go of a claim whose task was never made.
CmdResult<void> release(sqlite::Connection& registry, const std::string& project_id, const std::string& key);
// The task the built-in missing-analyzer template gives for the offer (a provisional number when
// `cloud`), under the caller's ledger lock, read back.
CmdResult<commands::Task> create(sqlite::Connection& ledger, const Offer& offer, bool cloud, std::int64_t now);
// Inserts a "dismissed" row unless the key has one already.
CmdResult<void> dismiss(sqlite::Connection& registry, const std::string& project_id, const std::string& key,
                        std::int64_t at);

}  // namespace calvorine_lib::analyzer_offer
