// A cloud project's git mirror as the commands see it: seeding it repository by repository,
// fetching a task's cloud branch into each checkout, retiring finished tasks' branches, and the
// review of fetched cloud work (what is unread, marking it read). Blocking calls for job workers;
// each registry or ledger read is its own short hold, never kept across a network call or git run.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "http_client/control_plane.h"
#include "git/cloud_mirror.h"
#include "json/codec.h"
#include "state/state.h"

namespace calvorine_lib::session_commands {

// How one repository reached the mirror.
struct MirrorSeedRow {
  std::string repo;
  std::string how;  // "remote" or "pushed"
  std::string head;
  std::optional<std::string> why;  // for "pushed": why the control plane could not seed
};
CALVORINE_JSON_RECORD_CODEC(MirrorSeedRow)

// The outcome of fetching the task's branch into one repository.
struct MirrorFetchRow {
  std::string repo;
  std::string outcome;  // "created", "fast_forwarded", "up_to_date" or "refused"
  std::optional<std::string> head;
  std::optional<std::string> reason;
};
CALVORINE_JSON_RECORD_CODEC(MirrorFetchRow)

// One repository holding fetched cloud work nobody has read here yet.
struct CloudReviewRepo {
  std::string repo;
  std::string branch;
  std::string head;
  std::vector<std::string> runs_on_its_own;
};
CALVORINE_JSON_RECORD_CODEC(CloudReviewRepo)

// A commit the person has read, as it was shown.
struct CloudReviewHead {
  std::string repo;
  std::string head;
};
CALVORINE_JSON_RECORD_CODEC(CloudReviewHead)

// Seeds one repository: the control plane takes it from `remote` when it can, else this machine
// pushes `branch` with a seed token that only that git run sees.
std::expected<MirrorSeedRow, std::string> seed_repo(const net::mirror::Client& client, const std::string& cloud_project,
                                                    const std::string& repo, const std::string& checkout,
                                                    const std::optional<std::string>& remote,
                                                    const std::string& branch);

std::expected<std::vector<MirrorSeedRow>, std::string> seed_cloud_mirror(commands::AppState& state,
                                                                         const std::string& project_id);
std::expected<std::vector<MirrorFetchRow>, std::string> fetch_cloud_branch(commands::AppState& state,
                                                                           const std::string& project_id,
                                                                           const std::string& task_id);
// The sorted branch names asked to be retired; empty without a control plane or finished branches.
std::expected<std::vector<std::string>, std::string> retire_finished_cloud_branches(commands::AppState& state,
                                                                                    const std::string& project_id);

std::expected<std::vector<CloudReviewRepo>, std::string> cloud_review_status(commands::AppState& state,
                                                                             const std::string& project_id,
                                                                             const std::string& task_id);
std::expected<void, std::string> acknowledge_cloud_review(commands::AppState& state, const std::string& project_id,
                                                          const std::string& task_id,
                                                          const std::vector<CloudReviewHead>& heads);

}  // namespace calvorine_lib::session_commands
