// For every repository a cloud project's history names, whether this machine has it bound, whether
// the bound checkout is the repository the project means, and which checkouts elsewhere here could
// be bound. Reads only. Any thread, never with the application state's lock held; git runs outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/common.h"
#include "json/codec.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::commands {

// A checkout that could serve a name this machine lacks: matched by "name" or by "remote".
struct RepoCandidate {
  std::string path;
  std::string folder_name;
  std::optional<std::string> remote_url;
  std::string matched_by;
  bool operator==(const RepoCandidate&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoCandidate)

struct RepoExpectation {
  std::string name;
  std::uint64_t mentions = 0;
  std::optional<std::string> bound_path;
  std::optional<std::string> bound_remote;
  std::optional<std::string> shared_remote;
  std::vector<RepoCandidate> candidates;
  std::string status;  // "ok", "warning" or "missing"
  std::optional<std::string> warning;
  bool operator==(const RepoExpectation&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoExpectation)

// A local repository path with its folder name and origin URL (none when git cannot tell).
struct Checkout {
  std::string folder_name;
  std::string path;
  std::optional<std::string> origin_url;
};

// The last path component, "repo" when there is none.
std::string folder_name_of(const std::string& path);
// Equal byte length, equal bytes after folding A-Z to a-z.
bool repo_names_match(std::string_view a, std::string_view b);

// The decision for one referenced name; runs no git process.
RepoExpectation reconcile_repo(const std::string& name, std::uint64_t mentions,
                               const std::optional<std::string>& shared_remote, const std::vector<Checkout>& bound,
                               const std::vector<Checkout>& pool);

// Empty for a project not bound to the cloud, or whose history names no repository.
CmdResult<std::vector<RepoExpectation>> project_repo_expectations(AppState& state, const std::string& project_id);

namespace cmd {
CmdResult<std::vector<RepoExpectation>> project_repo_expectations(App& app, std::string project_id);
}  // namespace cmd

}  // namespace calvorine_lib::commands
