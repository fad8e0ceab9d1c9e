// Repository folders as the project screens see them: checking typed paths and creating a new
// git repository in a chosen folder. Runs git from argument lists; any thread, no lock taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "git/init.h"
#include "json/codec.h"
#include "store/error.h"

namespace calvorine_lib::commands {

using InitReport = calvorine_machine::git::InitReport;

// One typed path as checked. status: "ready", "needsCommit", "needsInit", "nested" or "error".
struct RepoPathCheck {
  std::string input;
  std::string path;
  std::string status;
  std::optional<std::string> message;
  bool occupied = false;  // the folder exists and holds something
  bool operator==(const RepoPathCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(RepoPathCheck)

// A leading "~" or "~/" replaced by the home folder; otherwise unchanged.
std::string expand_tilde(const std::string& path);

std::expected<InitReport, calvorine_core::store::StoreError> init_repo(const std::string& path);
RepoPathCheck check_repo_path(const std::string& input);
std::vector<RepoPathCheck> check_repo_paths(const std::vector<std::string>& paths);

}  // namespace calvorine_lib::commands
