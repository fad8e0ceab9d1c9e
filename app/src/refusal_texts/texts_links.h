// The refusal texts of the project, repository, reference, upstream, move, branch, bundle, draft,
// reminder and review-finding commands, word for word. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "templates/texts.h"

namespace calvorine_lib::commands::texts {

// ---- Frame ---------------------------------------------------------------------------------------
inline std::string state_not_managed(std::string_view field, std::string_view command) {
  // std::string has no operator+ for a string_view before C++26, so each argument is first copied
  // into a std::string. The result owns its bytes, so the views need to live only until the call
  // returns; this holds for the builders below too.
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}
// The reason is appended as given. An empty one would leave the text ending in a colon and a
// space, so it has to be words.
inline std::string call_interrupted(std::string_view why) { return "the call was interrupted: " + std::string(why); }
inline std::string pull_interrupted(std::string_view why) { return "the pull was interrupted: " + std::string(why); }
inline std::string read_interrupted(std::string_view why) { return "the read was interrupted: " + std::string(why); }

// ---- Projects and repositories -------------------------------------------------------------------
inline constexpr std::string_view kNameCannotBeEmpty = "name cannot be empty";
inline constexpr std::string_view kUseAbsolutePath = "use an absolute path (starting with / or ~)";
inline std::string repo_path_missing(std::string_view p) { return "repo path does not exist: " + std::string(p); }
inline std::string not_a_git_repo(std::string_view p) { return "not a git repository (no .git in " + std::string(p) + ")"; }
inline std::string cannot_read(std::string_view p, std::string_view why) {
  return "cannot read " + std::string(p) + " (" + std::string(why) + ")";
}

// ---- Upstream projects and references -------------------------------------------------------------
inline constexpr std::string_view kOwnUpstream = "a project cannot be its own upstream";
inline std::string not_a_reference(std::string_view text) {
  return "'" + std::string(text) +
         "' does not name a task in another project. Write it the way a person does \u2014 'MID-123', where MID is "
         "the key of a project this one has declared it relies on. A task's id means nothing outside its own "
         "project.";
}
inline std::string local_reference(std::string_view text) {
  return "'" + std::string(text) +
         "' is a task on this board, not one in a project this one relies on \u2014 that is an ordinary dependency "
         "between two tasks in this project.";
}
inline std::string upstream_cycle(std::string_view key, std::int64_t number) {
  // The number follows the key after a hyphen, without padding: "MID" and 7 open the text as
  // "MID-7 already waits on this task". Neighbouring literals are joined with nothing between
  // them, so a piece that another follows must end in its own space.
  return std::string(key) + "-" + std::to_string(number) +
         " already waits on this task, so this would make a cycle across the two projects with no first step. Drop "
         "that edge on their board first, or split whichever part of the work genuinely comes second.";
}
inline std::string no_such_local_task(std::string_view key, std::int64_t number) {
  return "there is no " + std::string(key) + "-" + std::to_string(number) + " in this project";
}
// `reference` and `key` as typed, upper-cased; `declared` the upstream projects as "KEY (Name)"
// joined by ", ", empty when there are none.
inline std::string undeclared_reference(std::string_view reference, std::string_view key, std::string_view own_key,
                                        std::string_view declared) {
  // The opening that both answers share. It stops without punctuation, since one branch goes on
  // with ", and" and the other with ", which".
  const std::string head = "'" + std::string(reference) + "' names project " + std::string(key);
  // An empty list gets its own answer, as there is no project to name. "MID-7", "MID" and "APP"
  // with nothing declared give "'MID-7' names project MID, and this project (APP) has not declared
  // that it relies on any other project", then where to declare one.
  if (declared.empty()) {
    return head + ", and this project (" + std::string(own_key) +
           ") has not declared that it relies on any other project \u2014 so there is nothing here to read it from. "
           "Declare the projects this one relies on under Project Settings first.";
  }
  // The list is inserted as it comes and closed with a full stop: "LIB (Library), NET (Network)"
  // ends the text as "Readable projects: LIB (Library), NET (Network)."
  return head + ", which this project (" + std::string(own_key) + ") has not declared it relies on. Readable projects: " +
         std::string(declared) + ".";
}
inline std::string upstream_not_here_for_reference(std::string_view key, std::int64_t number, std::string_view name) {
  // The key is used twice, in the task's number and as the project: "MID", 7 and "Middle" begin
  // "MID-7 is in project MID (Middle)". Unlike undeclared_reference, this is for a project that is
  // declared and lacks only its ledger here.
  return std::string(key) + "-" + std::to_string(number) + " is in project " + std::string(key) + " (" +
         std::string(name) +
         "), which this project relies on but which is not on this machine \u2014 there is no ledger here to read it "
         "from.";
}
inline std::string no_such_upstream_task(std::string_view key, std::int64_t number, std::string_view name) {
  return "there is no " + std::string(key) + "-" + std::to_string(number) + " in project " + std::string(key) + " (" +
         std::string(name) + ").";
}
inline std::string not_an_upstream(std::string_view text, std::string_view declared) {
  // The list must not be empty: it is not tested here, as undeclared_reference tests its own. With
  // nothing declared, not_an_upstream_none_declared is the text to use.
  return "'" + std::string(text) + "' is not an upstream project of this one. Declared upstream projects: " +
         std::string(declared) + ".";
}
inline std::string not_an_upstream_none_declared(std::string_view text) {
  return "'" + std::string(text) +
         "' is not an upstream project of this one \u2014 none are declared. Declare the projects this one relies "
         "on under Project Settings first.";
}
inline std::string upstream_not_on_machine(std::string_view key, std::string_view name, std::string_view verb) {
  // The verb lands between "no ledger to" and "in", so it has to be a bare infinitive with its
  // object, as the kVerb constants below are. kVerbMove gives "so there is no ledger to move the
  // task in".
  return "upstream project " + std::string(key) + " (" + std::string(name) +
         ") is not on this machine, so there is no ledger to " + std::string(verb) + " in";
}
inline constexpr std::string_view kVerbMove = "move the task";
inline constexpr std::string_view kVerbFileTask = "file the task";
inline constexpr std::string_view kVerbFileRequest = "file the request";

// ---- Moving --------------------------------------------------------------------------------------
inline std::string already_moved(std::string_view key, std::int64_t number, std::string_view project_name) {
  return "this task has already been moved \u2014 its work is " + std::string(key) + "-" + std::to_string(number) +
         " in " + std::string(project_name);
}
inline std::string already_finished(std::string_view key, std::int64_t number, std::string_view state) {
  // The state is placed after "is already" unchanged, so it must be a word that reads there, such
  // as "done" or "canceled".
  return std::string(key) + "-" + std::to_string(number) + " is already " + std::string(state) +
         " \u2014 there is no work left on it to move. File the work in the other project instead.";
}
inline std::string moved_reason(std::string_view key, std::int64_t number, std::string_view project_name) {
  return "moved to " + std::string(key) + "-" + std::to_string(number) + " in " + std::string(project_name);
}
// These three repeat the words of kCircuitWorking, kSessionRunning and kCanceling in
// refusal_texts/texts.h. That header includes this one and shares its namespace, so the names must
// stay different for it to compile, and a change of wording has to be made in both.
inline constexpr std::string_view kCircuitStillWorking = "this task's circuit is still working";
inline constexpr std::string_view kSessionStillRunning = "this task's agent session is still running";
inline constexpr std::string_view kCancelingIt = "canceling it";
inline std::string work_in_flight(std::string_view what, std::string_view doing) {
  // The first argument is a whole clause, the second an "-ing" phrase that becomes the subject of
  // "would leave". kCircuitStillWorking with kCancelingIt gives "this task's circuit is still
  // working", a dash, then "canceling it would leave that work going behind it".
  return std::string(what) + " \u2014 " + std::string(doing) +
         " would leave that work going behind it. Confirm that you want it stopped, or stop it yourself first.";
}
inline constexpr std::string_view kCannotStopHere =
    "this task's work cannot be stopped from this machine \u2014 stop it where it runs, then try again";

// ---- Branches ------------------------------------------------------------------------------------
inline constexpr std::string_view kBaseWhileRunning =
    "this task's agent session is running \u2014 stop or pause it before changing the base branch";
using calvorine_core::templates::texts::not_a_branch_name;
inline std::string repo_without_commits(std::string_view repo) {
  return "repository " + std::string(repo) + " has no commits yet \u2014 make an initial commit before starting a task";
}
inline std::string worktree_has_changes(std::string_view worktree) {
  return "the worktree " + std::string(worktree) +
         " has uncommitted changes \u2014 commit or discard them before moving the task to another branch";
}
inline std::string no_longer_in_project(std::string_view repo) { return std::string(repo) + " is no longer in this project"; }
inline std::string git_failed(std::string_view args, std::string_view why) {
  return "git " + std::string(args) + " failed: " + std::string(why);
}

// ---- Task bundles --------------------------------------------------------------------------------
inline constexpr std::string_view kNothingToPaste = "There is nothing to paste.";
inline constexpr std::string_view kNotABundle =
    "That isn't a copied Calvorine task. Use \u201cCopy as portable task\u201d on the task first.";
inline constexpr std::string_view kNewerVersion =
    "This task was copied by a newer version of Calvorine \u2014 update this one to paste it.";
// A beginning only: it ends in a colon and a space, and the reason is to be joined after it. The
// two constants before it are complete texts.
inline constexpr std::string_view kDamaged = "This copied task is damaged: ";
inline constexpr std::string_view kTaskToCopyMissing = "the task to copy went missing";
inline std::string bundle_too_large_to_paste(std::size_t tasks, std::size_t levels) {
  // Both numbers are the limits, not the size of what was pasted, because the text says "more
  // than": 200 and 5 give "more than 200 tasks or 5 levels deep".
  return "This copied task is too large to paste (more than " + std::to_string(tasks) + " tasks or " +
         std::to_string(levels) + " levels deep).";
}
inline std::string bundle_too_large_to_copy(std::size_t tasks, std::size_t levels) {
  // The same two limits as for pasting, but worded as a lower-case clause with no full stop, where
  // the paste text is a full sentence.
  return "this task tree is too large to copy (more than " + std::to_string(tasks) + " tasks or " +
         std::to_string(levels) + " levels deep)";
}

// ---- Drafts --------------------------------------------------------------------------------------
inline std::string no_draft(std::string_view id) { return "no draft " + std::string(id); }
inline constexpr std::string_view kDraftWasDiscarded = "This Draft was discarded.";
inline std::string draft_was_filed(std::string_view label_part) {
  // No space is put before the argument, so it must bring its own: " as MID-7" gives "This Draft
  // was already filed as MID-7." and an empty one gives "This Draft was already filed."
  return "This Draft was already filed" + std::string(label_part) + ".";
}
inline constexpr std::string_view kTaskNeedsTitle = "A Task needs a title.";

// ---- Reminders -----------------------------------------------------------------------------------
inline std::string not_a_date(std::string_view text) {
  // refusal_texts/texts.h adds a second not_a_date to this namespace that also takes the field's
  // words, and the number of arguments decides which one a call gets. This one only words the
  // refusal; it checks nothing.
  return "'" + std::string(text) + "' is not a date \u2014 expected YYYY-MM-DD";
}

// ---- Review findings -----------------------------------------------------------------------------
inline constexpr std::string_view kNoBlockersToSend =
    "no unresolved blockers to send \u2014 mark a finding as a blocker, or send the whole unresolved review";
inline std::string all_resolved(std::string_view subject) {
  // For comments that exist but are all settled; kNoReviewComments is the text for having none.
  // The subject follows "on", so it has to be a noun phrase.
  return "every review comment on " + std::string(subject) +
         " has been resolved or dismissed \u2014 there is nothing left to send";
}
inline constexpr std::string_view kNoReviewComments = "no review comments to act on \u2014 add review comments first";

}  // namespace calvorine_lib::commands::texts
