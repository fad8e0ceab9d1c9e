/*
 * Adapts git and workspace commands for the app's windows: a binding takes its arguments by value,
 * adds app.state() and returns the CmdResult of the git_commands function it calls. Most calls run
 * inside blocking, which is also given the function that words the answer if the body dies. Long
 * operations pass a callback that turns reports into window events while the command is still
 * running. Those events are best effort, since a failed emit is swallowed and the returned result
 * stays the authoritative answer. A merge has one step more, waking the parent task's run once the
 * merge has landed.
 */
#include "bindings/git_bindings.h"

#include <exception>

#include "git_commands/texts.h"
#include "json/codec.h"
#include "lib/blocking.h"
#include "json/value.h"
#include "wake/subgraph.h"

namespace calvorine_lib::git_bindings {

namespace json = calvorine_core::json;
namespace texts = git_commands::texts;

using bindings::blocking;

// Phases are matched exactly, and an unknown one falls through to the general sentence, so a new
// phase still gives readable text. With repo "api", "merging" gives "Merging api…" and "squashing"
// gives "Working on api…". "done" gives an empty string, because nothing is left to announce.
std::string git_progress_message(const std::string& phase, const std::string& repo) {
  if (phase == "done") return {};
  if (phase == "setup") return "Setting up " + repo + "\u2026";
  if (phase == "fetching") return "Fetching latest changes for " + repo + "\u2026";
  if (phase == "rebasing") return "Rebasing " + repo + " onto the base branch\u2026";
  if (phase == "merging") return "Merging " + repo + "\u2026";
  return "Working on " + repo + "\u2026";
}

// Builds the payload in key order, then emits it. The "done" phase is sent like the others, with
// an empty message, so a listener has to read the phase to learn that the work ended. Both
// merge_task and rebase_task report through here, and taskId is what tells their events apart.
void emit_git_progress(App& app, const std::string& task_id, const std::string& repo, const std::string& phase) {
  json::Object o;
  o.emplace_back("message", json::Value(git_progress_message(phase, repo)));
  o.emplace_back("phase", json::Value(phase));
  o.emplace_back("repo", json::Value(repo));
  o.emplace_back("taskId", json::Value(task_id));
  try {
    app.shell().emit_all("git://progress", json::Value::object(std::move(o)));
  } catch (...) {
    // A window that cannot be told misses one progress line; the merge goes on.
  }
}

CmdResult<std::vector<git::RepoDiff>> task_diffs(App& app, std::string project_id, std::string task_id) {
  // The lambda captures this function's own parameters by reference. That holds because blocking
  // hands back the body's result before this frame ends; a body that outlived the call would read
  // destroyed strings. The other blocking calls here rely on the same rule.
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::task_diffs(app.state(), project_id, task_id); });
}
CmdResult<std::vector<git_commands::RepoBaseDrift>> task_base_drift(App& app, std::string project_id,
                                                                    std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::task_base_drift(app.state(), project_id, task_id); });
}
CmdResult<bool> branch_has_commits(App& app, std::string project_id, std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::branch_has_commits(app.state(), project_id, task_id); });
}
CmdResult<std::vector<git::RepoCommits>> list_commits(App& app, std::string project_id, std::string task_id) {
  // Uses its own interrupted text, so a reader learns that the commit list failed rather than some
  // unnamed call.
  return blocking(&texts::commits_interrupted,
                  [&] { return git_commands::task_commits(app.state(), project_id, task_id); });
}
CmdResult<std::vector<git::FileChange>> commit_diff(App& app, std::string project_id, std::string task_id,
                                                    std::string repo, std::string sha) {
  return blocking(&texts::commit_interrupted,
                  [&] { return git_commands::task_commit_diff(app.state(), project_id, task_id, repo, sha); });
}
CmdResult<std::vector<git::RepoHistory>> git_history(App& app, std::string project_id, std::optional<std::string> task_id,
                                                     std::optional<std::string> initiative_id) {
  // Both optional ids are passed on untouched, so how an absent id narrows or widens the history,
  // and what happens when both are given, is settled in read_git_history and not here.
  return blocking(&texts::history_interrupted, [&] {
    return git_commands::read_git_history(app.state(), project_id, task_id, initiative_id);
  });
}
CmdResult<git::CommitDetail> git_commit_detail(App& app, std::string project_id, std::string path, std::string sha) {
  // Takes a path where commit_diff takes a task id and a repo, so the caller needs no task to ask
  // for a commit's detail.
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::git_commit_detail(app.state(), project_id, path, sha); });
}
CmdResult<git_commands::MergeTaskResult> merge_task(App& app, std::string project_id, std::string task_id,
                                                    std::optional<bool> stop_work,
                                                    std::optional<git::MergeStrategy> merge_strategy) {
  // Absent options get their defaults here: stop_work becomes false and the strategy becomes
  // MergeCommit. The callback runs during the merge and adds the task id, which the command's own
  // report of repo and phase does not carry.
  auto merged = blocking(&texts::call_interrupted, [&] {
    return git_commands::merge_task(app.state(), project_id, task_id, stop_work.value_or(false),
                                    merge_strategy.value_or(git::MergeStrategy::MergeCommit),
                                    [&](const std::string& repo, const std::string& phase) {
                                      emit_git_progress(app, task_id, repo, phase);
                                    });
  });
  // A failed call and a blocked merge both leave early, because nothing landed and the parent must
  // not be woken. The order of the tests matters: merged-> may be read only once merged is known
  // to hold a value. A blocked merge is still a successful result, so the caller has to look at
  // blocked itself.
  if (!merged || merged->blocked) return merged;
  // A sub-task that landed lets its parent's run start the next ones.
  wake::subgraph::wake_parent(app, app.state(), project_id, task_id);
  // The merge's own result is returned whatever the wake did, as wake_parent's outcome is not
  // looked at.
  return merged;
}
CmdResult<Task> undo_merge(App& app, std::string project_id, std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::undo_merge(app.state(), project_id, task_id); });
}
CmdResult<git_commands::RebaseReport> rebase_task(App& app, std::string project_id, std::string task_id) {
  return blocking(&texts::call_interrupted, [&] {
    return git_commands::rebase_task(app.state(), project_id, task_id,
                                     [&](const std::string& repo, const std::string& phase) {
                                       emit_git_progress(app, task_id, repo, phase);
                                     });
  });
}
CmdResult<git_commands::CommitChangesResult> commit_task_changes(App& app, std::string project_id,
                                                                 std::string task_id,
                                                                 std::optional<std::string> message) {
  return blocking(&texts::call_interrupted, [&] {
    // An absent message is handed on as absent rather than replaced with an empty string, so the
    // command can tell the two apart.
    return git_commands::commit_task_changes(app.state(), project_id, task_id, message);
  });
}
CmdResult<git_commands::DiscardChangesResult> discard_task_changes(App& app, std::string project_id,
                                                                   std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::discard_task_changes(app.state(), project_id, task_id); });
}
CmdResult<git_commands::SubmoduleUpdateResult> update_task_submodules(App& app, std::string project_id,
                                                                      std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::update_task_submodules(app.state(), project_id, task_id); });
}
CmdResult<std::vector<git_commands::WorkspaceSize>> measure_workspaces(App& app, std::string project_id) {
  // Called directly instead of through blocking, so no interrupted text is chosen here. The
  // callback sends a size as soon as the command reports it, which lets a window fill in rows
  // before the whole list is returned.
  return git_commands::measure_workspaces(app.state(), project_id, [&](const git_commands::WorkspaceSize& size) {
    try {
      // The conversion to JSON sits inside the try as well, so a size that fails to convert loses
      // its event but does not stop the measuring.
      app.shell().emit_all("workspaces://size", git_commands::to_value(size));
    } catch (...) {
      // A window that cannot be told still gets the size in the answer.
    }
  });
}
CmdResult<std::vector<git_commands::UncleanedTask>> list_uncleaned_tasks(App& app, std::string project_id) {
  // Also a direct call without blocking, and it sends no events: the list arrives only as the
  // answer.
  return git_commands::list_uncleaned_tasks(app.state(), project_id);
}

// ---- Change views ----
json::Value changes_progress_payload(const calvorine_machine::changes::Progress& progress,
                                     const std::string& project_id,
                                     const calvorine_core::domain::ChangesSubject& subject) {
  json::Value v = calvorine_machine::changes::to_value(progress);
  // Keys can be added only to an object, so a report that serialises to anything else yields a
  // default Value instead of a half-labelled payload.
  if (!v.is_object()) return json::Value();
  // The event reaches every window, so the payload names the project and subject it belongs to.
  // Without these two keys, a window showing another subject could not tell that the report is not
  // its own.
  v.set("projectId", json::Value(project_id));
  v.set("subject", calvorine_core::domain::to_value(subject));
  return v;
}

CmdResult<calvorine_machine::changes::Changes> changes(App& app, std::string project_id,
                                                       calvorine_core::domain::ChangesSubject subject) {
  return blocking(&texts::changes_interrupted, [&] {
    // The callback may run many times before the answer is ready, and it reuses the project_id and
    // subject of this call to label the reports. Building the payload happens inside the try
    // together with the emit, so a failure in either costs one report and not the whole
    // computation.
    return git_commands::subject_changes(app.state(), project_id, subject,
                                         [&](const calvorine_machine::changes::Progress& p) {
                                           try {
                                             app.shell().emit_all("changes://progress",
                                                                  changes_progress_payload(p, project_id, subject));
                                           } catch (...) {
                                             // A window that misses a report still gets the answer.
                                           }
                                         });
  });
}

CmdResult<std::vector<calvorine_machine::changes::RepoSinceReview>> changes_since_review(
    App& app, std::string project_id, std::vector<calvorine_machine::changes::ReviewedTip> reviewed,
    calvorine_core::domain::ChangesSubject subject) {
  return blocking(&texts::changes_interrupted, [&] {
    // The command takes subject before reviewed, the reverse of this binding's parameter order.
    return git_commands::changes_since_review(app.state(), project_id, subject, reviewed);
  });
}

CmdResult<calvorine_machine::changes::CommitChanges> changes_commit(App& app, std::string project_id, std::string repo,
                                                                    std::string sha) {
  // Needs only a project, repo and sha, with no task or subject, and shares the interrupted text
  // of commit_diff.
  return blocking(&texts::commit_interrupted,
                  [&] { return git_commands::changes_commit(app.state(), project_id, repo, sha); });
}

// ---- end of change views ----

// ---- One task's workspace ----
CmdResult<git_commands::WorkspaceStatus> task_workspace_status(App& app, std::string project_id, std::string task_id) {
  return blocking(&texts::call_interrupted,
                  [&] { return git_commands::task_workspace_status(app.state(), project_id, task_id); });
}
CmdResult<git_commands::CleanupReport> cleanup_task_workspace(App& app, std::string project_id, std::string task_id,
                                                              bool delete_branch) {
  return blocking(&texts::call_interrupted, [&] {
    // delete_branch is a plain bool with no default, so the caller must state its choice each
    // time.
    return git_commands::cleanup_task_workspace(app.state(), project_id, task_id, delete_branch);
  });
}
CmdResult<std::vector<git_commands::LeftoverWorkspace>> list_leftover_workspaces(App& app) {
  return blocking(&texts::call_interrupted, [&] { return git_commands::list_leftover_workspaces(app.state()); });
}
CmdResult<std::vector<git_commands::LeftoverWorkspace>> stream_leftover_workspaces(App& app) {
  return blocking(&texts::call_interrupted, [&] {
    // Runs the scan with a callback, so a finding is announced the moment it turns up and is also
    // part of the returned list. A window that both listens and reads the answer sees the same
    // workspace twice and must not count it twice.
    return git_commands::scan_leftover_workspaces(app.state(), [&](const git_commands::LeftoverWorkspace& found) {
      try {
        app.shell().emit_all("workspaces://leftover", git_commands::to_value(found));
      } catch (...) {
        // A window that misses the event still gets the finding in the answer.
      }
    });
  });
}
// ---- end of one task's workspace ----

}  // namespace calvorine_lib::git_bindings
