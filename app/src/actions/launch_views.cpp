#include "actions/launch_views.h"

#include <filesystem>
#include <optional>

#include "actions/runs.h"
#include "git/freshness.h"
#include "git/runner.h"
#include "git/status.h"
#include "util/text.h"

namespace calvorine_lib::actions {

namespace git = calvorine_machine::git;
namespace json = calvorine_core::json;
using calvorine_core::store::StoreError;

namespace {

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

}  // namespace

OpResult<json::Value> launch_info(AppState& state, const std::string& project_id, const std::string& action_id) {
  const auto found = CV_TRY(load(state, project_id, action_id));
  if (!found) return std::unexpected(StoreError::other(std::string(kActionGone)));
  json::Value out(json::Object{});
  if (found->mode == store::actions::ActionMode::Worktree) {
    json::Array branches;
    for (auto& b : git::list_branches(found->repo)) branches.emplace_back(std::move(b));
    auto base = repo_base_branch(state, project_id, found->repo);
    std::optional<std::string> branch;
    if (base) {
      branch = *base && !calvorine_core::util::trim(**base).empty() ? **base : git::default_branch(found->repo);
    }
    out.set("dirty", json::Value(false));
    out.set("running", json::Value());
    out.set("branch", text_or_null(branch));
    out.set("branches", json::Value(std::move(branches)));
    return out;
  }
  out.set("dirty", json::Value(git::has_uncommitted(found->repo)));
  out.set("running", text_or_null(holder_of(found->repo, found->id)));
  out.set("branch", text_or_null(git::current_branch(found->repo)));
  out.set("branches", json::Value(json::Array{}));
  return out;
}

OpResult<json::Value> task_launch_info(AppState& state, const std::string& task_id, const std::string& action_id) {
  const auto found = CV_TRY(action(state, action_id));
  if (!found) return std::unexpected(StoreError::other(std::string(kActionGone)));
  const auto ground = CV_TRY(task_ground(task_id, found->repo));
  json::Value out(json::Object{});
  std::error_code ec;
  if (!std::filesystem::exists(ground, ec)) {
    out.set("hasWorktree", json::Value(false));
    out.set("running", json::Value());
    out.set("branch", json::Value());
    return out;
  }
  out.set("hasWorktree", json::Value(true));
  out.set("running", text_or_null(holder_of(ground, found->id)));
  out.set("branch", text_or_null(git::current_branch(ground.string())));
  return out;
}

}  // namespace calvorine_lib::actions
