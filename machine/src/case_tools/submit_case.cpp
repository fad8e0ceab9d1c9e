/*
 * Files a task's Case as a new revision and decides whether a coding session may move its task to
 * review. Filing merges the call's arguments over the current revision, checks the merged Evidence
 * against the repositories, attaches new screenshots, and then writes one event holding the
 * complete Case with the tips it was filed at. The gate later compares those tips with the branch
 * as it stands, so a commit made after filing asks for a new revision. Both sides read the
 * repositories through the same workspace helper, and state between calls lives in the ledger.
 */
#include "case_tools/submit_case.h"

#include <utility>

#include "case_tools/agent_events.h"
#include "case_tools/evidence_counts.h"
#include "case_tools/fix_report.h"
#include "case_tools/screenshots.h"
#include "case_tools/tool_texts.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "mcp/tool_host.h"
#include "store/events.h"
#include "store/events_tasks.h"

namespace calvorine_machine::mcp::case_ {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::CaseRevision;
using calvorine_core::domain::CaseScreenshot;
using calvorine_core::domain::RejectedAlternative;
using calvorine_core::domain::Task;
using calvorine_core::json::Value;

namespace {

// Counted in characters by `char_count`: 240 passes, 241 is refused. The refusal spells the number
// out, so change both together.
constexpr std::size_t kTldrLimit = 240;

std::string missing(std::string_view key) {
  return "`" + std::string(key) +
         "` is missing. A Case needs `need`, `approach` and `implications` (say \"none\" if there are no "
         "implications), plus `evidence` for the claims a reviewer should check.";
}

// Starts with a space so it can follow "v3" directly, and is empty when there are no tips. One tip
// shows its commit alone; several are listed with the repository name before each commit.
std::string tips_words(const std::vector<CaseTip>& tips) {
  if (tips.empty()) return "";
  if (tips.size() == 1) return " at " + short_(tips.front().commit);
  std::string out;
  for (const CaseTip& t : tips) out += (out.empty() ? "" : ", ") + (t.repo + " " + short_(t.commit));
  return " at " + out;
}

}  // namespace

// One entry without an `alternative` refuses the whole list, while a missing `why` is kept as
// empty text. An empty array is valid and gives an empty list.
Refusable<std::vector<RejectedAlternative>> parse_rejected(const Value& value) {
  if (!value.is_array()) return std::unexpected(refuse("`rejected` must be an array"));
  std::vector<RejectedAlternative> out;
  for (const Value& item : value.as_array()) {
    auto alternative = text_arg(item.is_object() ? item.find("alternative") : nullptr);
    if (!alternative) return std::unexpected(refuse("each entry of `rejected` needs an `alternative` (and a `why`)"));
    out.push_back(RejectedAlternative{*alternative, text_arg(item.is_object() ? item.find("why") : nullptr).value_or("")});
  }
  return out;
}

// Speaks up only when the task has a hand-off and already had a Case, and the call gave `need` or
// `approach`. `task` must be as read before the new revision was written; otherwise a first Case
// would look like a replacement.
std::string rewrote_after_handoff(const Task& task, const Value& arguments) {
  if (task.handoffs.empty() || task.current_case() == nullptr) return "";
  const bool need = text_arg(arguments.find("need")).has_value();
  const bool approach = text_arg(arguments.find("approach")).has_value();
  if (!need && !approach) return "";
  const std::string phrase = need && approach ? "`need` and `approach`" : need ? "`need`" : "`approach`";
  return " This revision replaced " + phrase +
         ". The Case is what the reviewer reads for the whole task, not for the findings you just fixed (those are in "
         "your Fix Report): if what you wrote describes only the fixes, file again with " + phrase +
         " covering everything the branch does.";
}

Refusable<std::string> submit_case(ToolHost& host, const TaskScope& scope, const Value& arguments) {
  // Arguments that are not an object count as an empty call: with an earlier Case everything
  // carries over and is checked again, without one the missing `need` is refused. It is static
  // because `args` refers to it.
  static const Value kEmpty = Value::object({});
  const Value& args = arguments.is_object() ? arguments : kEmpty;
  auto conn = host.open_ledger(scope.project_id);
  if (!conn) return std::unexpected(conn.error());
  auto task = events::get_task(*conn, scope.task_id);
  if (!task) return std::unexpected(task.error());
  // Points into `task`, so `task` must not change while this is in use. The carried-over lists
  // below are copies, which leaves the old revision whole when they are moved from.
  const CaseRevision* previous = task->current_case();

  std::optional<std::string> tldr = text_arg(args.find("tldr"));
  if (tldr && char_count(*tldr) > kTldrLimit) {
    return std::unexpected(refuse("`tldr` is " + std::to_string(char_count(*tldr)) +
                                  " characters; it is the ten-second read at the top of the review, so keep it to one "
                                  "or two sentences, at most 240. The detail belongs in `need`, `approach` and "
                                  "`implications`."));
  }
  // The limit applies to a newly given line; an inherited one is taken as it stands.
  if (!tldr && previous) tldr = previous->tldr;
  std::string prose[3];
  constexpr std::string_view kProse[3] = {"need", "approach", "implications"};
  // The index ties three places together: the names in `kProse`, the fallback choice below, and
  // the moves into `filed`. A new field has to be added in each.
  for (int i = 0; i < 3; ++i) {
    if (auto given = text_arg(args.find(kProse[i]))) {
      prose[i] = std::move(*given);
    } else if (previous) {
      prose[i] = i == 0 ? previous->need : i == 1 ? previous->approach : previous->implications;
    } else {
      return std::unexpected(refuse(missing(kProse[i])));
    }
  }
  std::vector<RejectedAlternative> rejected = previous ? previous->rejected : std::vector<RejectedAlternative>{};
  // A key that is present replaces the whole list, so an empty array clears it; an absent key
  // keeps the earlier entries. Nothing is merged entry by entry.
  if (const Value* given = args.find("rejected")) {
    auto read = parse_rejected(*given);
    if (!read) return std::unexpected(read.error());
    rejected = std::move(*read);
  }
  std::vector<Evidence> evidence = previous ? previous->evidence : std::vector<Evidence>{};
  if (const Value* given = args.find("evidence")) {
    auto read = parse_evidence(*given);
    if (!read) return std::unexpected(read.error());
    evidence = std::move(*read);
  }
  // Only parsed here. Attaching copies files and writes events, so it waits until the Evidence has
  // passed, and a refused row leaves no screenshots behind on the task. An empty optional means
  // the key was absent; an empty list clears the screenshots.
  std::optional<std::vector<ScreenshotRequest>> shots;
  if (const Value* given = args.find("screenshots")) {
    auto read = parse_screenshots(*given);
    if (!read) return std::unexpected(read.error());
    shots = std::move(*read);
  }
  auto repos = workspace_repos(host, scope);
  if (!repos) return std::unexpected(repos.error());
  // Carried-over rows are checked too: a later commit may have removed what they point at. Their
  // files are counted first, one git run per repository rather than one per row and repository.
  const TipLineCounts counted = count_pointed_lines(*repos, evidence);
  // Each row is moved into the check and replaced by the row it returns, so what gets filed is the
  // checked form. Numbers passed on start at 1, and the first failure ends the call.
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    auto checked = check_evidence(*repos, i + 1, std::move(evidence[i]), counted);
    if (!checked) return std::unexpected(checked.error());
    evidence[i] = std::move(*checked);
  }
  std::vector<CaseScreenshot> screenshots = previous ? previous->screenshots : std::vector<CaseScreenshot>{};
  if (shots) {
    auto attached = attach_screenshots(host, scope, *conn, *repos, scope.task_id, *shots);
    if (!attached) return std::unexpected(attached.error());
    screenshots = std::move(*attached);
  }
  const std::vector<CaseTip> tips = tips_of(*repos);

  // The new revision follows those already on the task: with two on record this one is v3, and the
  // carry-over text below names v2.
  const std::size_t number = task->case_revisions.size() + 1;
  // Counted now because the list is moved into `filed` before the answer is written.
  const std::size_t shown = screenshots.size();
  payload::CaseSubmitted filed;
  filed.revision_id = calvorine_core::domain::Event::new_id();
  filed.need = std::move(prose[0]);
  filed.approach = std::move(prose[1]);
  filed.implications = std::move(prose[2]);
  filed.rejected = std::move(rejected);
  filed.evidence = std::move(evidence);
  filed.tips = tips;
  filed.screenshots = std::move(screenshots);
  if (task->session) filed.session_id = task->session->session_id;
  filed.tldr = tldr;
  // The Case itself is recorded by this one write. Screenshots attached above have their own
  // events by now and stay on the task if it fails.
  auto written = write_agent_event(host, scope, *conn, scope.task_id, calvorine_core::domain::EventPayload(std::move(filed)));
  if (!written) return std::unexpected(written.error());

  std::string out = "Case recorded as v" + std::to_string(number) + tips_words(tips) + ".";
  if (shown == 1) out += " It shows 1 screenshot.";
  if (shown > 1) out += " It shows " + std::to_string(shown) + " screenshots.";
  if (previous) {
    // Decides whether the answer mentions carry-over. A missing `screenshots` key counts only when
    // the earlier Case had some, and a missing `tldr` does not count. Passing just `tldr` on v3
    // therefore reports the rest as carried over from v2.
    bool left_out = false;
    for (std::string_view key : {"need", "approach", "implications", "rejected", "evidence"}) {
      left_out = left_out || args.find(key) == nullptr;
    }
    if (!args.find("screenshots") && !previous->screenshots.empty()) left_out = true;
    if (left_out) out += " What you left out was carried over from v" + std::to_string(number - 1) + ".";
  }
  out += rewrote_after_handoff(*task, args);
  if (!tldr) {
    out += " It has no `tldr`: the reviewer's first ten seconds are spent on that line, so file again with one (only "
           "`tldr`; the rest carries over).";
  }
  out += " It is what the reviewer reads first. If you commit again, file the Case again before "
         "`update_status('in_review')`.";
  return out;
}

// Looks through the task's whole event history, so one past move to review is enough, whatever
// state the task is in now.
Refusable<bool> reviewed_without_case(ToolHost& host, const TaskScope& scope) {
  auto conn = host.open_ledger(scope.project_id);
  if (!conn) return std::unexpected(conn.error());
  auto stream = events::list_events(*conn, scope.task_id);
  if (!stream) return std::unexpected(stream.error());
  for (const auto& e : *stream) {
    const auto* moved = e.payload.get_if<payload::StateChanged>();
    if (moved && moved->state == calvorine_core::domain::TaskState::InReview) return true;
  }
  return false;
}

// An empty result means nothing is owed. Otherwise `stale` holds the number of a Case that does
// not cover the current tips, or is empty when the task has no Case. With no tips to compare, an
// existing Case is accepted.
Refusable<std::optional<CaseShortfall>> case_shortfall(const Task& task, const std::vector<WorkspaceRepo>& repos,
                                                       const std::function<Refusable<bool>()>& reviewed_before) {
  using Found = std::optional<CaseShortfall>;
  auto tips = tips_of(repos);
  if (const CaseRevision* current = task.current_case()) {
    if (tips.empty() || current->covers_tips(tips)) return Found();
    return Found(CaseShortfall{current->number, std::move(tips)});
  }
  // Reached only without a Case, which is why the question comes as a function: the history is not
  // read when a Case settles the matter. A task that was in review before, or is unchanged since
  // its hand-off, is not asked for one.
  auto reviewed = reviewed_before();
  if (!reviewed) return std::unexpected(reviewed.error());
  if (*reviewed || fix_report::unchanged_since_handoff(task, repos)) return Found();
  return Found(CaseShortfall{std::nullopt, std::move(tips)});
}

// Unlike `tips_words`, names the repository even for a single tip and adds no leading " at ",
// because the gate's sentence supplies its own.
std::string tips_at(const std::vector<CaseTip>& tips) {
  std::string at;
  for (const CaseTip& t : tips) at += (at.empty() ? "" : ", ") + (t.repo + " " + short_(t.commit));
  return at;
}

Refusable<std::optional<std::string>> gate(ToolHost& host, const TaskScope& scope, const Task& task) {
  // An empty optional lets the status change go ahead, a string is the message that holds it back,
  // and an error means the check could not be made. Sessions of other kinds pass at once.
  if (scope.kind != SessionKind::Coding) return std::optional<std::string>();
  {
    // The inner block closes this connection before the repositories are read;
    // `reviewed_without_case` opens its own if it is needed.
    auto conn = host.open_ledger(scope.project_id);
    if (!conn) return std::unexpected(conn.error());
    // Owed answers come first: the agent answers its findings, then files or refreshes its Case.
    if (auto owed = fix_report::gate(*conn, task)) return owed;
  }
  auto repos = workspace_repos(host, scope);
  if (!repos) return std::unexpected(repos.error());
  auto shortfall = case_shortfall(task, *repos, [&] { return reviewed_without_case(host, scope); });
  if (!shortfall) return std::unexpected(shortfall.error());
  // Two layers are unwrapped here: the outer result was tested for failure above, and the inner
  // optional is empty when the Case is in order.
  if (!*shortfall) return std::optional<std::string>();
  if (const auto stale = (*shortfall)->stale) {
    const std::string v = std::to_string(*stale);
    return "Not yet: your Case (v" + v + ") was filed before your latest commits \u2014 the branch is now at " +
           tips_at((*shortfall)->tips) +
           ". Call `submit_case` again so the Case is for what goes to review: pass only what changed (anything you "
           "leave out carries over from v" + v +
           "), and its Evidence is checked against the new tip. Then call `update_status('in_review')` again. The "
           "task's status was not changed.";
  }
  return std::string(
      "Not yet: this task needs a Case before it goes to review. Call `submit_case` with `need` (why the work was "
      "needed, tied to the brief), `approach` (what you did and why this way), `rejected` (alternatives you did not "
      "take, and why), `implications` (what else it touches, risks, behaviour that changed) and `evidence` (each "
      "claim pinned to a test, a range of code on your committed branch, or a command you ran). Commit first, then "
      "call `submit_case`, then `update_status('in_review')` again. The task's status was not changed.");
}

}  // namespace calvorine_machine::mcp::case_
