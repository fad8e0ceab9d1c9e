/*
 * Answers an agent's request to read the code a task changed, as text the agent sees unaltered.
 * The entry point resolves which task is meant, checks that the scope may read it, asks git for
 * one diff per repository, and passes the result to one of two renderers: an overview, or a single
 * file when `file` is given. Both renderers build on the same block and line-count helpers, so a
 * file's figures agree wherever it appears. Nothing is kept between calls, and each refusal is a
 * sentence the agent can act on.
 */
#include "tool_handlers/task_diff_tool.h"

#include <variant>

#include "ai/types.h"
#include "state/state.h"
#include "git_commands/views.h"
#include "lib/app.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "text/utf8.h"
#include "task_tools/dispatch.h"
#include "task_tools/targets.h"
#include "tool_handlers/tool_refusal.h"
#include "util/text.h"

namespace calvorine_lib::mcp::tools {

namespace machine_tools = calvorine_machine::mcp::tools;
namespace events = calvorine_core::store::events;
using calvorine_machine::git::FileChange;
using calvorine_machine::git::RepoDiff;

namespace {

// Compared with the sum of all patches, in characters: exactly 60000 is still returned inline,
// 60001 gives the file list alone.
constexpr std::size_t kOverviewChars = 60000;
constexpr std::size_t kPatchChars = 40000;
constexpr std::size_t kListedFiles = 40;

// Matches one-letter statuses exactly; anything else, such as "R100", is shown as it came.
std::string change_word(const std::string& status) {
  if (status == "A") return "added";
  if (status == "D") return "deleted";
  if (status == "M") return "modified";
  if (status == "R") return "renamed";
  if (status == "C") return "copied";
  return status;
}

std::string counts(std::string_view patch) {
  const auto [added, removed] = diff_line_counts(std::string(patch));
  return "+" + std::to_string(added) + " -" + std::to_string(removed);
}

// Never fails: a ledger that won't open or a task that can't be read falls back to the raw id.
// While the number is pending, the title alone identifies the task. The result is placed
// mid-sentence, hence the lowercase "task".
std::string label_of(McpState& state, const TaskScope& scope, const std::string& task_id) {
  auto conn = state.open_ledger(scope.project_id);
  if (!conn) return "task " + task_id;
  auto task = events::get_task(*conn, task_id);
  if (!task) return "task " + task_id;
  if (task->number_pending) return "task \"" + task->title + "\"";
  return "task " + std::to_string(task->number) + " \"" + task->title + "\"";
}

}  // namespace

// For "--- a/x\n+++ b/x\n@@ -1 +1,2 @@\n-old\n+new\n+more\n" the two headers and the hunk line
// count for nothing, which gives {2, 1}.
std::pair<std::uint64_t, std::uint64_t> diff_line_counts(const std::string& patch) {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::size_t at = 0;
  while (at < patch.size()) {
    std::size_t end = patch.find('\n', at);
    // A last line without a newline still counts; `at` then lands past the end and stops the loop.
    if (end == std::string::npos) end = patch.size();
    std::string_view line(patch.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    at = end + 1;
    if (line.starts_with("+++") || line.starts_with("---")) continue;
    if (line.starts_with('+')) ++added;
    else if (line.starts_with('-')) ++removed;
  }
  return {added, removed};
}

std::string file_diff_block(const std::string& repo, const FileChange& file) {
  return "\n--- " + repo + "/" + file.path + " (" + change_word(file.status) + ", " + counts(file.diff) + ") ---\n" +
         calvorine_lib::ai::types::truncate_middle(file.diff, kPatchChars) + "\n";
}

std::string render_diff_overview(const std::string& label, const std::vector<RepoDiff>& diffs) {
  // No entry at all means no repository had anything to compare. That differs from an entry with
  // an empty file list, which is reported below as "no changes".
  if (diffs.empty()) {
    return "There is no diff to read for " + label +
           ": no repo in this project has a worktree for it, and none of its work is recorded as merged. Either it "
           "was never started, or \u2014 if it reached Done \u2014 the commit its work landed on is no longer "
           "reachable. Neither means the task changed nothing.";
  }
  std::string out = "Code changes for " + label + ".\n";
  std::size_t patch_chars = 0;
  for (const RepoDiff& d : diffs) {
    const std::string mode = d.merged ? "already MERGED into `" + d.base + "`, read back out of commit " + d.merged->short_sha
                                      : "branch `" + d.branch + "` against base `" + d.base + "`";
    std::string header = "repo `" + d.repo + "` \u2014 " + mode;
    if (d.files.empty()) {
      header += ": no changes.";
    } else {
      std::uint64_t added = 0;
      std::uint64_t removed = 0;
      for (const FileChange& f : d.files) {
        const auto [a, r] = diff_line_counts(f.diff);
        added += a;
        removed += r;
      }
      header += ": " + std::to_string(d.files.size()) + " file(s) changed, +" + std::to_string(added) + " -" +
                std::to_string(removed);
    }
    out += "\n" + header + "\n";
    for (const FileChange& f : d.files) {
      out += "  " + change_word(f.status) + " " + f.path + " (" + counts(f.diff) + ")\n";
      // Sums the patches before any shortening, so the choice below depends on their real size.
      patch_chars += calvorine_index::text::char_count(f.diff);
    }
  }
  // With no patch text to show, the headers and file list are the whole answer.
  if (patch_chars == 0) return out;
  if (patch_chars > kOverviewChars) {
    return out + "\nThe file list above is complete, but the diff itself is " + std::to_string(patch_chars) +
           " characters \u2014 too much to return at once. Call `get_diff` again with `file` set to one of those "
           "paths to read that file's changes in full, starting with the ones the question is about.\n";
  }
  for (const RepoDiff& d : diffs) {
    for (const FileChange& f : d.files) out += file_diff_block(d.repo, f);
  }
  return out;
}

std::expected<std::string, StoreError> render_one_file_diff(const std::string& label, const std::vector<RepoDiff>& diffs,
                                                            const std::string& file) {
  // Leading "./" and "/" are dropped so that "./src/a.cpp" matches "src/a.cpp"; refusals still
  // quote `file` as the agent wrote it.
  std::string_view wanted = file;
  while (wanted.starts_with("./")) wanted.remove_prefix(2);
  while (wanted.starts_with('/')) wanted.remove_prefix(1);
  for (const RepoDiff& d : diffs) {
    for (const FileChange& f : d.files) {
      // Accepts a trailing part of the path that starts at a folder boundary: "main.cpp" matches
      // "app/src/main.cpp" because the character before it is "/", but not "src/domain.cpp". The
      // size test comes first because it keeps the index from wrapping below zero.
      const bool tail = f.path.size() > wanted.size() && f.path.ends_with(wanted) &&
                        f.path[f.path.size() - wanted.size() - 1] == '/';
      // The first match in repository order wins, so a short name found in two repositories needs
      // the "repo/path" form to pick the later one.
      if (wanted != f.path && wanted != d.repo + "/" + f.path && !(tail && !wanted.empty())) continue;
      const std::string mode = d.merged ? "merged into `" + d.base + "` as " + d.merged->short_sha
                                        : "branch `" + d.branch + "` against base `" + d.base + "`";
      return "Code changes for " + label + ", in repo `" + d.repo + "` (" + mode + ").\n" + file_diff_block(d.repo, f);
    }
  }
  std::string listed;
  std::size_t n = 0;
  for (const RepoDiff& d : diffs) {
    for (const FileChange& f : d.files) {
      // Leaves only the inner loop, but `n` stays at 40, so later repositories add nothing either.
      if (n == kListedFiles) break;
      if (n++ > 0) listed += ", ";
      listed += d.repo + "/" + f.path;
    }
  }
  if (n == 0) return std::unexpected(refuse("There are no changed files in " + label + ", so `" + file + "` is not in its diff."));
  return std::unexpected(refuse("`" + file + "` is not one of the files " + label + " changed. It changed: " + listed +
                                ". Call `get_diff` without `file` for the whole list."));
}

std::expected<std::string, StoreError> get_diff(App& app, McpState& state, const TaskScope& scope,
                                                const calvorine_core::json::Value& arguments) {
  // A copy, because the resolved id is written into it for the permission check below.
  calvorine_core::json::Value args = arguments;
  const auto referenced = machine_tools::referenced_task(state, scope, arguments);
  if (!referenced) return std::unexpected(referenced.error());
  // A task of another project is refused here, before any ledger or git work.
  if (const auto* ref = std::get_if<calvorine_core::domain::ProjectTaskRef>(&*referenced)) {
    return std::unexpected(refuse(ref->project_key + "-" + std::to_string(ref->number) + " is in project " +
                                  ref->project_name + "; only this project's tasks have diffs to read here."));
  }
  if (const auto* id = std::get_if<std::string>(&*referenced)) args.set("task_id", calvorine_core::json::Value(*id));

  // The inner scope ends this connection's life before the label lookup opens its own and git
  // runs.
  std::string task_id;
  {
    auto conn = machine_tools::ledger(state, scope);
    if (!conn) return std::unexpected(conn.error());
    auto readable = machine_tools::readable_task(*conn, scope, args);
    if (!readable) return std::unexpected(readable.error());
    task_id = std::move(*readable);
  }
  // A missing or blank `file` becomes empty, which selects the overview.
  const std::string file = calvorine_core::util::trim(machine_tools::opt_str(args, "file").value_or(""));
  commands::AppState* app_state = app.try_state();
  if (app_state == nullptr) return std::unexpected(refuse("the app is not ready to read a diff"));

  const std::string label = label_of(state, scope, task_id);
  auto diffs = git_commands::task_diffs(*app_state, scope.project_id, task_id);
  if (!diffs) {
    // Only TaskNotFound is looked into further; other errors go back unchanged. Its text is used
    // as the task id, to tell a task that is merely proposed in this conversation from one that
    // doesn't exist.
    if (diffs.error().kind() != StoreError::Kind::TaskNotFound) return std::unexpected(diffs.error());
    const std::string missing = diffs.error().text();
    auto conn = machine_tools::ledger(state, scope);
    if (!conn) return std::unexpected(conn.error());
    auto proposed = machine_tools::scoped_task(*conn, scope, missing);
    if (!proposed) return std::unexpected(proposed.error());
    if (!*proposed) return std::unexpected(refuse("There is no task " + missing + " in this project, so there is no diff to read."));
    return std::unexpected(refuse("There is no diff for " + label +
                                  ": it has only been proposed in this conversation, so it has no branch and no code "
                                  "changes yet."));
  }
  if (file.empty()) return render_diff_overview(label, *diffs);
  return render_one_file_diff(label, *diffs, file);
}

}  // namespace calvorine_lib::mcp::tools
