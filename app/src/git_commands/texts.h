// The refusal and report texts of the git and workspace commands (merge, undo, commit, discard,
// submodules, diffs, commits and history), word for word. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace calvorine_lib::git_commands::texts {

// Makes an owning string, because `+` does not join a std::string with a std::string_view before
// C++26; the builders below go through it for that reason.
inline std::string s(std::string_view v) { return std::string(v); }

// ---- Interrupted jobs ----
inline std::string commits_interrupted(std::string_view why) { return "reading the commits was interrupted: " + s(why); }
inline std::string commit_interrupted(std::string_view why) { return "reading the commit was interrupted: " + s(why); }
inline std::string history_interrupted(std::string_view why) { return "the read was interrupted: " + s(why); }
inline std::string call_interrupted(std::string_view why) { return "the call was interrupted: " + s(why); }
inline std::string sync_interrupted(std::string_view why) { return "the sync was interrupted: " + s(why); }
inline std::string changes_interrupted(std::string_view why) { return "reading the changes was interrupted: " + s(why); }
inline std::string mechanical_interrupted(std::string_view why) {
  return "reading what is mechanical was interrupted: " + s(why);
}

// ---- Workspace status and clean-up ----
inline constexpr std::string_view kCircuitUsesWorkspace =
    "this task's circuit is still working \u2014 stop the run before clearing the workspace it is using";
// Given only when the circuit is not running: `read_workspace_status` tests the circuit first and
// reports a single reason.
inline constexpr std::string_view kSessionUsesWorkspace =
    "this task's agent session is still running \u2014 stop it before clearing the workspace it is working in";
// `cleanup_task_workspace` answers with this when it finds no workspace folder and no repository
// with a worktree or branch of the task.
inline constexpr std::string_view kNothingLeftOnDisk =
    "this task has nothing left on disk \u2014 its workspace and branch are already gone";
// Arises only when deleting the branch was asked for, so the same clean-up without deletion can
// still go ahead, as the text tells the user.
inline std::string branch_is_base(std::string_view branch, std::string_view repo) {
  return "`" + s(branch) + "` is the base branch in " + s(repo) +
         " \u2014 the workspace can be cleared, but Calvorine will not delete a branch the work was cut from";
}

// ---- Run driver ----
inline std::string foreign_run(std::string_view replica) {
  // The replica is inserted as given, so an empty one would leave "(replica )" in the sentence.
  return "another machine is running this task's circuit (replica " + s(replica) +
         "), so this machine can't act on it \u2014 its steps would run with no workspace here, and the events would "
         "reroute the task under that machine's feet. Calvorine can't take a run over yet: stop it on that machine, "
         "or wait for it to finish.";
}
// `since` must already be readable text. The parentheses around the choice are needed because `+`
// binds tighter than `?:`; both alternatives start with the full stop that ends the first
// sentence.
inline std::string claimed_elsewhere(std::string_view holder, std::string_view since, bool cloud) {
  return s(holder) + " has been working this task since " + s(since) +
         (cloud ? ". Take it over to work it here \u2014 that stops the cloud session, and anything it committed "
                  "stays on the mirror."
                : ". Take it over to work it here \u2014 that machine pauses rather than losing anything.");
}

// ---- Merging ----
inline constexpr std::string_view kStopSessionBeforeMerging = "stop the agent session before merging";
// Adjacent literals are joined with nothing between them, so the space before the closing quote of
// the first piece keeps "first" and "if" apart.
inline constexpr std::string_view kCircuitStillWorking =
    "this task's circuit is still working \u2014 it will ask you when the work is ready to merge. Stop the run first "
    "if you want to merge by hand.";
inline constexpr std::string_view kStoppedForHandMerge = "stopped so the task could be merged by hand";
inline constexpr std::string_view kMergedByHandClosedRun = "this task was merged by hand, so its circuit was closed";
inline constexpr std::string_view kMergeBlockedUnknown = "Merge blocked \u2014 the merge could not be completed.";
// Starts with a space because it is written to follow another sentence. The question is put
// between quotes unchanged, so quotes inside it are not escaped.
inline std::string run_is_asking(std::string_view question) {
  return " The run is asking: \"" + std::string(question) + "\" \u2014 answer it on the task.";
}
// Adds no full stop; the message brings its own punctuation.
inline std::string merge_blocked_comment(std::string_view repo, std::string_view message) {
  return "Merge blocked in " + s(repo) + ": " + s(message);
}
// A landing that stopped partway: what landed stays recorded, and the message says so.
inline std::string merge_stopped_partway(std::string_view failure, std::string_view landed) {
  // `landed` is a finished list made by the caller. For "conflict in web" and "api" the result is
  // "conflict in web (already merged and recorded: api)"; an empty list would leave the label with
  // nothing after it, so this is for landings where something did land.
  return s(failure) + " (already merged and recorded: " + s(landed) + ")";
}

// ---- Undoing a merge ----
inline constexpr std::string_view kNoMergeToUndo = "this task has no recorded merge to undo";
inline constexpr std::string_view kStillWorked =
    "this task is still being worked \u2014 stop the run or session before undoing its merge";
inline std::string repo_gone_for_undo(std::string_view repo) {
  return "repo " + s(repo) + " is no longer part of this project, so its merge can't be undone";
}
// `why` continues the sentence after the colon, so a clause without a capital reads best here.
inline std::string cannot_undo_in(std::string_view repo, std::string_view why) {
  return "can't undo the merge in " + s(repo) + ": " + s(why);
}
// The counterpart of `merge_stopped_partway` for undoing: the failure comes first, then the
// repositories whose undo stands.
inline std::string undo_stopped_partway(std::string_view failure, std::string_view undone) {
  return s(failure) + " (already undone and recorded: " + s(undone) + ")";
}
// Key "AB", number 12 and title "Fix login" give "The merge of sub-task AB-12 (Fix login) into
// this branch was undone", followed by the fixed ending. The number needs std::to_string, as `s`
// takes only text.
inline std::string undo_comment(std::string_view key, long long number, std::string_view title) {
  return "The merge of sub-task " + s(key) + "-" + std::to_string(number) + " (" + s(title) +
         ") into this branch was undone \u2014 its work is back on its own branch.";
}

// ---- Committing, discarding, submodules ----
inline constexpr std::string_view kStopBeforeCommit = "stop the agent session before committing its worktree";
inline constexpr std::string_view kStopBeforeDiscard = "stop the agent session before discarding its worktree";
inline constexpr std::string_view kStopBeforeSubmodules = "stop the agent session before updating its submodules";
inline constexpr std::string_view kNothingUncommitted = "there is nothing uncommitted in this task's worktree";
inline constexpr std::string_view kNoStaleSubmodule = "no submodule is checked out behind its recorded commit any more";

// ---- Diffs, commits, history ----
inline std::string repo_not_in_project(std::string_view repo) { return "repo " + s(repo) + " not part of this project"; }
// `git_commit_detail` passes the path as the user gave it, not its canonical form, so the message
// shows what was typed.
inline std::string not_a_checkout(std::string_view path) { return s(path) + " is not a checkout of this project"; }
// The wording of `git_commit_detail`; `full_commit_id` reports the same failure with
// `no_such_commit` below.
inline std::string commit_does_not_resolve(std::string_view sha) { return "commit " + s(sha) + " does not resolve here"; }
// Quotes the revision as asked for, which may be a short id or another name, not a resolved id.
inline std::string no_such_commit(std::string_view sha) {
  return "commit `" + s(sha) + "` does not exist in this repo, so its changes cannot be shown";
}

}  // namespace calvorine_lib::git_commands::texts
