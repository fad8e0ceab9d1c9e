// Every refusal text of the tracker, GitHub, Linear and analyzer-offer commands and of the tracker
// service behind them, word for word, so that wording changes happen once. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "refusal_texts/texts_links.h"  // git_failed, call_interrupted

namespace calvorine_lib::commands::texts {

// ---- Frame ---------------------------------------------------------------------------------------
inline std::string reading_frameworks_interrupted(std::string_view why) {
  return "reading the frameworks was interrupted: " + std::string(why);
}
inline std::string creating_task_interrupted(std::string_view why) {
  return "creating the task was interrupted: " + std::string(why);
}

// ---- Tracker service -----------------------------------------------------------------------------
inline std::string not_connected(std::string_view what) {
  return std::string(what) + " is not connected to this project on this machine \u2014 connect it in Project Settings";
}
inline std::string not_a_tracker_reference(std::string_view text) {
  return "`" + std::string(text) + "` is not a tracker reference";
}
inline constexpr std::string_view kMappingNotObject = "a tracker's mapping must be a JSON object";
inline constexpr std::string_view kNoTracker =
    "no tracker is connected to this project \u2014 connect one in Project Settings";
// kNoTracker and this text separate two cases that both leave no single tracker to use: none
// connected, and several connected with none named.
inline constexpr std::string_view kSeveralTrackers = "this project has several trackers connected \u2014 say which one";
inline std::string could_not_list_offers(std::string_view tracker, std::string_view why) {
  // The leading "tracker:" is fixed text, and the tracker's own name comes after "from": "linear"
  // and "timeout" give "tracker: could not list offers from linear: timeout".
  return "tracker: could not list offers from " + std::string(tracker) + ": " + std::string(why);
}
inline std::string already_tracked(std::string_view key) {
  return "this task is already tracked as " + std::string(key) + " \u2014 unlink it first";
}
inline std::string takes_no_issues(std::string_view what) { return std::string(what) + " does not take new issues"; }
inline std::string no_such_offer(std::string_view key) {
  return "there is no open issue " + std::string(key) + " to offer";
}

// ---- Feedback trackers ---------------------------------------------------------------------------
// The key's form, `prefix` standing for the fixed prefix; never the key itself.
inline std::string not_a_feedback_key(std::string_view prefix) {
  // The prefix runs straight into the rest, so it must carry its own separator: "abc_" puts "abc_"
  // directly before the server placeholder. Both placeholders in angle brackets are literal text,
  // so the wording shows the shape of a key without repeating what was typed.
  return "that is not a Vevaraza Razadez key \u2014 it looks like " + std::string(prefix) +
         "<server>_<secret>, from the server's admin panel";
}
inline std::string not_a_report_id(std::string_view id) { return "`" + std::string(id) + "` is not a feedback report id"; }
inline std::string no_feedback_key(std::string_view server) {
  return "this machine has no key for the Vevaraza Razadez on " + std::string(server) +
         " \u2014 use \"Connect Vevaraza Razadez\u2026\" again";
}
inline std::string credential_store_unopened(std::string_view why) {
  // Opening, reading, saving and removing have separate texts, so the answer tells which step with
  // the credential store failed; the reason follows unchanged.
  return "could not open the credential store: " + std::string(why);
}
inline std::string key_unread(std::string_view why) {
  return "could not read the key from the credential store: " + std::string(why);
}
inline std::string key_unsaved(std::string_view why) {
  return "could not save the key in the credential store: " + std::string(why);
}
inline std::string key_unremoved(std::string_view why) {
  return "could not remove the key from the credential store: " + std::string(why);
}
inline std::string request_unstarted(std::string_view why) { return "could not start a request: " + std::string(why); }
inline std::string unreachable(std::string_view server, std::string_view why) {
  // For a server that could not be reached, while request_unstarted is for a request that never
  // began and so names no server. Once something has come back, server_answered and
  // server_unreadable fit instead.
  return "could not reach " + std::string(server) + ": " + std::string(why);
}
inline std::string key_refused(std::string_view server) {
  // Revocation is given only as a possibility, since a refusal by itself does not tell its cause.
  return std::string(server) +
         " refused this Vevaraza Razadez key \u2014 it may have been revoked. Connect again with a new key from the "
         "admin panel";
}
inline std::string no_such_report(std::string_view server) {
  return std::string(server) + " has no such feedback report (an operator may have discarded it)";
}
inline std::string server_answered(std::string_view server, std::string_view status) {
  // The status is printed as given, so a code with its phrase reads well: "503 Service
  // Unavailable" ends the text as "answered 503 Service Unavailable".
  return std::string(server) + " answered " + std::string(status);
}
inline std::string server_unreadable(std::string_view server, std::string_view why) {
  return std::string(server) + " sent something unreadable: " + std::string(why);
}
inline std::string download_failed(std::string_view name, std::string_view why) {
  return "could not download " + std::string(name) + ": " + std::string(why);
}
inline constexpr std::string_view kFeedbackRequestPanicked = "a feedback request panicked";
inline constexpr std::string_view kReportsAreSentFromTheApp =
    "feedback reports are sent from the app \u2014 a board cannot open one";
inline constexpr std::string_view kReportsCarryNoComments = "a feedback report carries no comments";

// ---- GitHub --------------------------------------------------------------------------------------
inline constexpr std::string_view kNoGithubRepo =
    "no GitHub repository configured for this project \u2014 set one in Settings";
// For gh not being found at all; gh_not_started carries the reason when running it failed in
// another way.
inline constexpr std::string_view kGhMissing =
    "the `gh` CLI was not found. Install GitHub CLI and run `gh auth login`, then try again.";
inline std::string bad_github_repo(std::string_view repo) {
  return "'" + std::string(repo) + "' is not a GitHub repository \u2014 write it as owner/name";
}
inline std::string gh_failed(std::string_view what, std::string_view why) {
  // The first argument leaves out gh itself: "issue list" and "timeout" give "gh issue list
  // failed: timeout". gh_pr_failed below has this same form with "pr create" built in, so the two
  // wordings should change together.
  return "gh " + std::string(what) + " failed: " + std::string(why);
}
inline constexpr std::string_view kGhNotALogin = "gh api user answered something that is not a GitHub login";
inline std::string gh_not_started(std::string_view why) { return "failed to run gh: " + std::string(why); }
// `what` names what gh was asked for: "issue", "issues" or "pr".
inline std::string gh_unparsed(std::string_view what, std::string_view why) {
  return "failed to parse gh " + std::string(what) + ": " + std::string(why);
}
inline std::string gh_pr_failed(std::string_view why) { return "gh pr create failed: " + std::string(why); }
// The output is repeated in full, so the reader can see what gh said in place of a URL.
inline std::string gh_no_pr_url(std::string_view out) { return "could not find PR URL in gh output: " + std::string(out); }
inline constexpr std::string_view kStopSessionFirst = "stop the agent session before creating a PR";
inline constexpr std::string_view kPrNeedsReview = "a PR can only be created for a task that is In Review";
inline constexpr std::string_view kNoReposForPr = "this project has no repos to open a PR from";
inline constexpr std::string_view kNoWorktree =
    "this task has no worktree yet \u2014 start it and let the agent commit first";
// Edits that are not committed do not count as commits, so a worktree full of changes can still
// have nothing beyond its base. kUncommitted is the text about those edits.
inline constexpr std::string_view kNoCommitsAhead =
    "the task branch has no commits beyond the base branch \u2014 nothing to open a PR for";
inline constexpr std::string_view kUncommitted =
    "the worktree has uncommitted changes \u2014 commit them before creating a PR";
inline std::string missing_base_branch(std::string_view base) {
  // Without the base there is nothing to count commits from. This differs from kNoCommitsAhead,
  // where the comparison was possible and found nothing.
  return "base branch `" + std::string(base) +
         "` does not exist in this repo, so its work cannot be compared against it";
}
// Not a sentence like its neighbours but a plain value, as is the color after it, a six-digit hex
// value with its # included.
inline constexpr std::string_view kUnknownAuthor = "Unknown";
inline constexpr std::string_view kDefaultLabelColor = "#6b7280";

// ---- Linear --------------------------------------------------------------------------------------
inline constexpr std::string_view kNoLinearKey = "Linear API key not set for this project";
inline std::string linear_api_error(std::string_view why) { return "Linear API error: " + std::string(why); }
inline std::string not_imported_yet(std::string_view identifier) {
  return std::string(identifier) + " hasn't been imported yet \u2014 import it first";
}
inline constexpr std::string_view kLinearKeyEmpty = "Linear API key cannot be empty";
// The text ends with the reason, so one is needed here; an empty key has its own fixed text in
// kLinearKeyEmpty.
inline std::string linear_key_format(std::string_view why) { return "Invalid API key format: " + std::string(why); }
// `status` as "{code} {reason phrase}"; the body as the service sent it.
inline std::string linear_refused(std::string_view status, std::string_view body) {
  // The code and phrase arrive as one argument: "401 Unauthorized" and "no access" give "API error
  // 401 Unauthorized: no access". The body is not shortened, so a long one makes a long text.
  return "API error " + std::string(status) + ": " + std::string(body);
}

// ---- Analyzer offers -----------------------------------------------------------------------------
inline std::string nothing_to_offer(std::string_view key) {
  // One text serves both cases, covered by now or offered before, so a caller need not tell them
  // apart.
  return "there is nothing to offer for " + std::string(key) + ": it is covered now, or was offered already";
}

// ---- Promotion -----------------------------------------------------------------------------------
inline constexpr std::string_view kPromoteNeedsTitle = "a task needs a title before it can be promoted";
// Speaks for all the project's trackers together; takes_no_issues names a single one.
inline constexpr std::string_view kNoTrackerTakesIssues = "none of this project's trackers takes new issues";
inline std::string unreachable_tracker(std::string_view ref) {
  return "`" + std::string(ref) + "` is not a tracker this version can reach";
}
inline std::string gh_no_issue_url(std::string_view out) {
  // The issue's number is read out of its URL, so a missing URL is reported first;
  // gh_no_issue_number is for a URL that was found but gave no number.
  return "could not find the new issue's URL in gh output: " + std::string(out);
}
inline std::string gh_no_issue_number(std::string_view url) {
  return "could not read an issue number out of " + std::string(url);
}
// Reads the same as gh_unparsed with "labels" as its first argument, so a change to that wording
// belongs here too.
inline std::string gh_labels_unreadable(std::string_view why) { return "failed to parse gh labels: " + std::string(why); }

}  // namespace calvorine_lib::commands::texts
