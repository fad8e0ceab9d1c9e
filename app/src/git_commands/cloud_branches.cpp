/*
 * Answers the cloud branch commands by reading the project they name, and for a fetch the task as
 * well, then returning one shared refusal. A failed read comes back before that refusal, so an
 * unknown project is reported as such. The two row types carry JSON records that fix their field
 * names.
 */
#include "git_commands/cloud_branches.h"

#include "git_commands/texts.h"
#include "json/record.h"

namespace calvorine_core::json {
namespace gc = calvorine_lib::git_commands;
// An explicit specialisation has to be declared before its first use, so both records stand ahead
// of the codec macros.
template <>
constexpr auto record<gc::MirrorFetchRow> =
    record_def("MirrorFetchRow", field("repo", &gc::MirrorFetchRow::repo), field("outcome", &gc::MirrorFetchRow::outcome),
               field("head", &gc::MirrorFetchRow::head), field("reason", &gc::MirrorFetchRow::reason));
template <>
constexpr auto record<gc::MirrorSeedRow> =
    record_def("MirrorSeedRow", field("repo", &gc::MirrorSeedRow::repo), field("how", &gc::MirrorSeedRow::how),
               field("head", &gc::MirrorSeedRow::head), field("why", &gc::MirrorSeedRow::why));
}  // namespace calvorine_core::json

namespace calvorine_lib::git_commands {

CALVORINE_JSON_RECORD_IMPL(MirrorFetchRow)
CALVORINE_JSON_RECORD_IMPL(MirrorSeedRow)

namespace {
StoreError no_cloud() { return StoreError::other(std::string(texts::kCloudNotInBuild)); }
}  // namespace

CmdResult<std::vector<MirrorFetchRow>> fetch_cloud_branch(AppState& state, const std::string& project_id,
                                                          const std::string& task_id) {
  const Project project = CV_TRY(read_project(state, project_id));
  // Read for its failure alone: an unknown task is an error even in a project without
  // repositories.
  CV_TRY_VOID(read_task(state, project_id, task_id));
  // The client is made per repository, so with none there is nothing to refuse.
  if (project.repo_paths.empty()) return std::vector<MirrorFetchRow>{};
  return std::unexpected(no_cloud());
}

CmdResult<std::vector<MirrorSeedRow>> seed_cloud_mirror(AppState& state, const std::string& project_id) {
  // There is no exception for an empty repository list here, unlike in the fetch.
  CV_TRY_VOID(read_project(state, project_id));
  return std::unexpected(no_cloud());
}

CmdResult<std::vector<std::string>> retire_finished_cloud_branches(AppState& state, const std::string& project_id) {
  CV_TRY_VOID(read_project(state, project_id));
  return std::unexpected(no_cloud());
}

}  // namespace calvorine_lib::git_commands
