/*
 * Turns registry entries into the info the interface shows, and takes sessions down. Stopping,
 * closing the application and the agent's own exit all come to `end`, which starts by taking the
 * entry out of the registry, so the teardown runs once per session. From there the order matters:
 * the agent and the background work stop before the transcript is read and the worktrees are
 * deleted, and the windows are told last.
 */
#include "review_session/sessions.h"

#include "review_session/background.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "git/names.h"
#include "git/sweep.h"
#include "harness/harness.h"
#include "desktop_host/host.h"
#include "json/record.h"
#include "lib/blocking.h"
#include "tool_server/tool_state.h"
#include "session_store/transcript_archive.h"
#include "store/paths.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"

namespace calvorine_core::json {

namespace rs = calvorine_lib::review_session;

template <>
constexpr auto record<rs::SessionRepo> =
    record_def("SessionRepo", field("name", &rs::SessionRepo::name), field("branch", &rs::SessionRepo::branch),
               field("base", &rs::SessionRepo::base), field("tip", &rs::SessionRepo::tip));

// The keys are camelCase while the members are snake_case. A member added to the struct needs a
// field here to be carried in the JSON.
template <>
constexpr auto record<rs::ReviewSessionInfo> = record_def(
    "ReviewSessionInfo", field("id", &rs::ReviewSessionInfo::id),
    field("projectId", &rs::ReviewSessionInfo::project_id), field("subject", &rs::ReviewSessionInfo::subject),
    field("title", &rs::ReviewSessionInfo::title), field("harness", &rs::ReviewSessionInfo::harness),
    field("harnessName", &rs::ReviewSessionInfo::harness_name), field("model", &rs::ReviewSessionInfo::model),
    field("effort", &rs::ReviewSessionInfo::effort), field("config", &rs::ReviewSessionInfo::config),
    field("startedAt", &rs::ReviewSessionInfo::started_at), field("repos", &rs::ReviewSessionInfo::repos),
    field("verdict", &rs::ReviewSessionInfo::verdict));

}  // namespace calvorine_core::json

namespace calvorine_lib::review_session {

// These stand after the record definitions because a template specialisation has to be declared
// before its first use.
CALVORINE_JSON_RECORD_IMPL(SessionRepo)
CALVORINE_JSON_RECORD_IMPL(ReviewSessionInfo)

namespace json = calvorine_core::json;
namespace git = calvorine_machine::git;

namespace {

// Each repository's detached checkout first, so the repository forgets it, then the folder.
void remove_worktrees(commands::AppState& state, const std::string& id, const mcp::review::ReviewEntry& entry) {
  // Ids are ours, but one never names a folder unchecked.
  if (!calvorine_core::store::paths::is_uuid_text(id)) return;
  auto root = store::registry::data_dir();
  if (!root) return;
  const auto folder = std::filesystem::path(*root) / "review-worktrees" / id;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return;
  std::vector<std::string> repos;
  // If the project can't be read, `repos` stays empty: no checkout is taken off its repository
  // below, but the folder is still deleted.
  if (auto project = state.with_registry([&](store::Registry& r) {
        return store::registry::get_project(r, entry.binding->project);
      })) {
    repos = project->repo_paths;
  }
  for (const auto& dir : std::filesystem::directory_iterator(folder, ec)) {
    if (!dir.is_directory()) continue;
    const auto name = git::lossy_utf8(dir.path().filename().string());
    for (const auto& repo : repos) {
      // cut_worktrees named each checkout folder after its repository, so the name leads back to
      // the path. A folder `api` belongs to the repository path for which worktree_name gives
      // `api`.
      if (git::worktree_name(repo) != name) continue;
      for (const auto& problem : git::remove_detached_worktree(repo, dir.path())) {
        std::cerr << "[review-session] " << id << ": " << problem << "\n";
      }
      break;
    }
  }
  // This also takes what the loop left behind, such as a checkout whose repository is no longer in
  // the project.
  std::filesystem::remove_all(folder, ec);
  if (ec) std::cerr << "[review-session] could not remove " << folder.string() << ": " << ec.message() << "\n";
}

// The conversation's transcript copied into the archive when transcripts are kept, and its usage
// recorded either way; the agent has ended, so neither changes any more. Failures are only told.
void keep_transcript(commands::AppState& state, const std::string& id, const mcp::review::ReviewEntry& entry) {
  // The conversation is empty when the agent's program does not accept an id chosen by the caller
  // (see `launch` in start.cpp); there is then no id to find the transcript by.
  if (entry.conversation.empty() || !entry.binding) return;
  auto root = store::registry::data_dir();
  if (!root) {
    std::cerr << "[review-session] usage record warning (session " << id << "): " << root.error().display() << "\n";
    return;
  }
  namespace transcripts = calvorine_machine::store::transcripts;
  namespace session_store = calvorine_machine::session_store;
  const calvorine_core::store::paths::DataDir dir(*root);
  const auto& h = calvorine_machine::harness::driver(entry.harness);
  const auto& project = entry.binding->project;
  auto keep = state.with_registry(
      [](store::Registry& r) { return store::registry::get_app_setting(r.connection(), "store_transcripts"); });
  // The outer value tells whether the setting could be read, the inner one whether it is set. A
  // failed read, an unset value and any text other than "true" all mean that no transcript is
  // archived.
  if (keep && *keep == std::optional<std::string>("true")) {
    auto archived = session_store::transcripts::archive(h, dir, project, entry.conversation);
    if (!archived) {
      std::cerr << "[review-session] transcript archive warning (session " << id
                << "): " << archived.error().display() << "\n";
    }
  }
  // Reached after a failed archive too, since the usage record does not depend on the copy.
  auto recorded = transcripts::record_usage(
      dir, project, entry.conversation, session_store::transcripts::transcript_usage(h, dir, project, entry.conversation));
  if (!recorded) {
    std::cerr << "[review-session] usage record warning (session " << id << "): " << recorded.error().display()
              << "\n";
  }
}

std::string stop_interrupted(std::string_view why) {
  return "stopping the Review Session was interrupted: " + std::string(why);
}

}  // namespace

// Without a binding the project, subject, title and repositories keep their defaults; the rest
// comes from the entry itself.
ReviewSessionInfo info_of(const std::string& id, const mcp::review::ReviewEntry& entry) {
  ReviewSessionInfo info;
  info.id = id;
  if (entry.binding) {
    info.project_id = entry.binding->project;
    info.subject = entry.binding->subject;
    info.title = entry.binding->title;
    // Filled by position. The four members are all strings, so a changed order in SessionRepo
    // would still compile and mix them up.
    for (const auto& repo : entry.binding->repos) info.repos.push_back({repo.repo, repo.branch, repo.base, repo.tip});
  }
  info.harness = entry.harness;
  info.harness_name = std::string(calvorine_machine::harness::driver(entry.harness).display_name());
  info.model = entry.model;
  info.effort = entry.effort;
  info.config = entry.config;
  info.started_at = entry.started_at;
  info.verdict = entry.verdict;
  return info;
}

std::vector<ReviewSessionInfo> review_sessions_for(commands::AppState& state, const std::string& project_id,
                                                   const calvorine_core::domain::ChangesSubject& subject) {
  const auto registry = mcp::review::sessions_of(state.mcp());
  std::vector<ReviewSessionInfo> out;
  for (const auto& id : registry->on_subject(project_id, subject)) {
    // The ids and the entries are read in two steps, and a session can end between them.
    if (auto entry = registry->get(id)) out.push_back(info_of(id, *entry));
  }
  return out;
}

// `take` is the gate: when two callers race for one id, one gets the entry and does the teardown,
// and the other gets false.
bool end(App& app, commands::AppState& state, const std::string& id, const std::string& reason) {
  auto entry = mcp::review::sessions_of(state.mcp())->take(id);
  if (!entry) return false;
  // Revoked before the kill, so the token is already withdrawn while the agent is still shutting
  // down.
  if (!entry->token.empty()) state.mcp()->revoke_token(entry->token);
  (void)state.review_sessions().kill(id);
  (void)state.review_sessions().close_standby(id);
  // Its impact pass reads the worktrees about to go, and a pending Enter would type into nothing.
  join_session(id);
  keep_transcript(state, id, *entry);
  if (entry->binding) remove_worktrees(state, id, *entry);
  // projectId and subject are left out of the payload when the entry has no binding, so a listener
  // can rely on `id` and `reason` alone.
  json::Value payload = json::Value::object({{"id", json::Value(id)}});
  if (entry->binding) {
    payload.set("projectId", json::Value(entry->binding->project));
    payload.set("subject", calvorine_core::domain::to_value(entry->binding->subject));
  }
  payload.set("reason", json::Value(reason));
  // Sent last: a window that reacts by listing the sessions again no longer finds this one.
  host::Desktop(app).emit("review-session://ended", payload);
  return true;
}

void end_all(App& app) {
  // Works through the ids as they stood at the call, one after the other on the calling thread. An
  // id that has ended since makes `end` return false, which is ignored.
  for (const auto& id : mcp::review::sessions_of(app.state().mcp())->ids()) (void)end(app, app.state(), id, "app closed");
  join_all_sessions();  // those of sessions whose start failed
}

Result<bool> stop_review_session(App& app, const std::string& id) {
  // An id that is no longer live gives the value false, not an error.
  return bindings::blocking(&stop_interrupted, [&]() -> Result<bool> { return end(app, app.state(), id, "stopped"); });
}

// A resize can arrive just after the agent has gone, so an unknown id counts as success.
Result<void> review_session_resize(commands::AppState& state, const std::string& id, std::uint16_t rows,
                                   std::uint16_t cols) {
  // An id neither live nor on stand-by changes nothing.
  if (!state.review_sessions().is_running(id) && !state.review_sessions().is_on_standby(id)) return {};
  return state.review_sessions().resize(id, rows, cols);
}

bool set_review_session_context(commands::AppState& state, const std::string& id,
                                calvorine_machine::mcp::review::ReviewContext context) {
  return mcp::review::sessions_of(state.mcp())->set_context(id, std::move(context));
}

}  // namespace calvorine_lib::review_session
