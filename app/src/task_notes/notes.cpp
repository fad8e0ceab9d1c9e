/*
 * Records a task's comments and code references as events, and works out where those references
 * point in the repositories now. The user commands each fill one payload and pass it to
 * `append_user`, which gives back the task; the system comment appends directly to the ledger with
 * its own actor and time. Resolving first reads the repository paths from the registry and the
 * references from the ledger, then asks git and the symbol index about each reference. That last
 * step takes plain values and no application state, so it can run without either store open.
 */
#include "task_notes/notes.h"

#include "git/index_views.h"
#include "git/runner.h"

#include <filesystem>
#include <map>
#include <variant>

#include "refusal_texts/texts.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "json/record.h"
#include "lib/process.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/projects.h"
#include "util/log.h"

namespace calvorine_core::json {
// Ties the JSON keys to the members, so a member can be renamed without changing what readers of
// the JSON see. It has to come before the codec macro below, because a specialization must be
// declared before its first use.
template <>
constexpr auto record<calvorine_lib::commands::ResolvedCodeRef> = record_def(
    "ResolvedCodeRef", field("repo", &calvorine_lib::commands::ResolvedCodeRef::repo),
    field("path", &calvorine_lib::commands::ResolvedCodeRef::path),
    field("symbol", &calvorine_lib::commands::ResolvedCodeRef::symbol),
    field("authoredSha", &calvorine_lib::commands::ResolvedCodeRef::authored_sha),
    field("lineHint", &calvorine_lib::commands::ResolvedCodeRef::line_hint),
    field("stale", &calvorine_lib::commands::ResolvedCodeRef::stale),
    field("isDir", &calvorine_lib::commands::ResolvedCodeRef::is_dir),
    field("line", &calvorine_lib::commands::ResolvedCodeRef::line),
    field("currentPath", &calvorine_lib::commands::ResolvedCodeRef::current_path));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(ResolvedCodeRef)

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Event;

// ---- Comments -----------------------------------------------------------------------------

CmdResult<Task> add_comment(AppState& state, std::string project_id, std::string task_id, std::string body,
                         std::optional<bool> flag) {
  payload::CommentAdded added;
  // The id is made here and not taken from the returned task, so the flag event can name the
  // comment without searching for it.
  added.comment_id = Event::new_id();
  added.body = std::move(body);
  const std::string comment_id = added.comment_id;
  auto task = append_user(state, project_id, task_id, added);
  // A failed append is returned as it is, and an absent flag counts as false; in both cases no
  // second event is written.
  if (!task || !flag.value_or(false)) return task;
  payload::CommentFlagged flagged;
  flagged.comment_id = comment_id;
  // The comment is stored by now, so an error from this append concerns the flag alone.
  return append_user(state, project_id, task_id, flagged);
}

CmdResult<Task> delete_comment(AppState& state, std::string project_id, std::string task_id, std::string comment_id) {
  payload::CommentDeleted p;
  p.comment_id = std::move(comment_id);
  return append_user(state, project_id, task_id, p);
}

// Takes the id of the event that added the comment, not the comment id that `delete_comment` and
// `flag_comment` take. Both are plain strings, so the compiler will not notice a mix-up.
CmdResult<Task> retract_comment(AppState& state, std::string project_id, std::string task_id,
                             std::string comment_event_id) {
  payload::CommentRetracted p;
  p.comment_event_id = std::move(comment_event_id);
  return append_user(state, project_id, task_id, p);
}

// Undoes one retraction, named by the id of the retraction event itself and not by that of the
// comment.
CmdResult<Task> unretract_comment(AppState& state, std::string project_id, std::string task_id,
                               std::string retraction_event_id) {
  payload::CommentUnretracted p;
  p.retraction_event_id = std::move(retraction_event_id);
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> flag_comment(AppState& state, std::string project_id, std::string task_id, std::string comment_id) {
  payload::CommentFlagged p;
  p.comment_id = std::move(comment_id);
  return append_user(state, project_id, task_id, p);
}

void add_comment_as_system(AppState& state, std::string_view project_id, std::string_view task_id,
                           std::string_view body, std::int64_t at) {
  payload::CommentAdded added;
  added.comment_id = Event::new_id();
  added.body = std::string(body);
  // Bypasses `append_user`, since the actor is the system and the time is the caller's. The lambda
  // drops the appended event and keeps only success or error, and as the function returns nothing,
  // the log line is the one trace of a failure.
  auto appended = with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<void> {
    CV_TRY_VOID(events::append_event(conn, task_id, calvorine_core::domain::Actor::system(), added, at));
    return {};
  });
  if (!appended) calvorine_core::util::log_line(texts::could_not_comment(task_id, appended.error().display()));
}

// ---- Code references ----------------------------------------------------------------------

CmdResult<Task> add_code_ref(AppState& state, std::string project_id, std::string task_id, CodeRef code_ref) {
  payload::CodeRefAdded p;
  p.code_ref = std::move(code_ref);
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> remove_code_ref(AppState& state, std::string project_id, std::string task_id, std::string repo,
                             std::string path, std::optional<std::string> symbol) {
  payload::CodeRefRemoved p;
  p.repo = std::move(repo);
  p.path = std::move(path);
  p.symbol = std::move(symbol);
  return append_user(state, project_id, task_id, p);
}

CmdResult<std::vector<ResolvedCodeRef>> resolve_code_refs(AppState& state, std::string project_id, std::string task_id) {
  // The repository paths come from here. If the project cannot be read, the call ends before the
  // ledger is opened.
  auto project = state.with_registry([&](store::Registry& reg) { return store::registry::get_project(reg, project_id); });
  if (!project) return std::unexpected(std::move(project).error());
  auto task = with_checked_ledger(state, project_id, [&](sqlite::Connection& c) { return events::get_task(c, task_id); });
  if (!task) return std::unexpected(std::move(task).error());
  // The task is a local copy, so its references can be moved out.
  return resolve_task_code_refs(project->repo_paths, std::move(task->code_refs));
}

namespace {

// git ls-files --error-unmatch: whether the path is tracked; a git that cannot run counts as no.
bool path_tracked(const std::string& root, const std::string& path) {
  return calvorine_machine::git::path_exists(root, path);
}

// The last folder of the path, which is the name a reference uses for its repository. A trailing
// slash leaves an empty filename, so the loop steps up once: "/work/app/" becomes "/work/app" and
// gives "app". The root is its own parent, which ends the loop, and like an empty path it gives
// "repo".
std::string repo_name(const std::string& path) {
  std::filesystem::path p(path);
  while (!p.empty() && p.filename().empty() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  const std::string name = p.filename().string();
  return name.empty() ? std::string("repo") : name;
}

}  // namespace

std::vector<ResolvedCodeRef> resolve_task_code_refs(const std::vector<std::string>& repo_paths,
                                                    std::vector<CodeRef> refs) {
  std::map<std::string, std::string> roots;
  for (const std::string& p : repo_paths) roots[repo_name(p)] = p;  // a later path of the same name wins
  std::vector<ResolvedCodeRef> out;
  out.reserve(refs.size());
  // One result per reference, in the order given, also for those that cannot be resolved.
  for (CodeRef& ref : refs) {
    // Filled by position, so the values must follow the member order of `ResolvedCodeRef`: not
    // stale, not a folder, no line and no new path until a branch below says otherwise.
    ResolvedCodeRef r{std::move(ref.repo), std::move(ref.path), std::move(ref.symbol), std::move(ref.authored_sha),
                      ref.line_hint, false, false, std::nullopt, std::nullopt};
    auto root = roots.find(r.repo);
    // No repository of the project has this name, so there is nothing to ask git about.
    if (root == roots.end()) {
      r.stale = true;
      out.push_back(std::move(r));
      continue;
    }
    const bool tracked = path_tracked(root->second, r.path);
    std::error_code ec;
    // The disk is looked at only for tracked paths. With `ec` passed, a path that is tracked but
    // missing on disk gives false and does not throw.
    const bool folder = tracked && std::filesystem::is_directory(std::filesystem::path(root->second) / r.path, ec);
    // Without a symbol the path alone decides, and this is the one branch that reports a folder.
    if (!r.symbol) {
      r.stale = !tracked;
      r.is_dir = folder;
    } else if (folder) {
      // A symbol is looked for in a file; a folder in that place means the reference no longer
      // fits.
      r.stale = true;
    } else {
      // Asked even when the path is untracked, because the symbol may live on in another file.
      const auto where = calvorine_machine::git::resolve_symbol(root->second, r.path, *r.symbol, r.line_hint);
      if (const auto* found = std::get_if<calvorine_machine::git::SymbolFound>(&where)) {
        r.stale = !tracked;
        // A line is given only for a tracked file, so a stale reference carries none.
        if (tracked) r.line = found->line;
      } else if (const auto* moved = std::get_if<calvorine_machine::git::SymbolMoved>(&where)) {
        r.current_path = moved->path;
        r.line = moved->line;
      } else if (std::holds_alternative<calvorine_machine::git::SymbolGone>(where)) {
        r.stale = true;
      } else {
        // The index cannot tell: the reference holds while its file is tracked.
        r.stale = !tracked;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Cuts the path before each slash, so a bare file name gives an empty list. It expects a relative
// path: a leading slash would add an empty first entry.
std::vector<std::string> ancestor_dirs(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') out.emplace_back(path.substr(0, i));
  }
  return out;
}

}  // namespace calvorine_lib::commands
