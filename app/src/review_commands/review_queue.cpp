/*
 * Builds the queue by joining two reads in memory. The stored task rows first pick out the tasks
 * in the two waiting states; one ordered pass over the events then adds each relevant event to its
 * task's running totals. After the scan those totals are turned into entries, which are sorted at
 * the end. The totals depend on events arriving in ledger order, because later events reset,
 * replace or mark stale what earlier ones left behind.
 */
#include "review_commands/review_queue.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "domain/actor.h"
#include "domain/event_payload.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "domain/task.h"
#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::review_queue::QueueVerdict;
using calvorine_lib::review_queue::ReviewQueueEntry;
// The quoted strings are the JSON keys and are independent of the member names: renaming a member
// leaves the output unchanged, while editing a string changes what readers of the JSON receive.
template <>
constexpr auto record<QueueVerdict> = record_def(
    "QueueVerdict", field("verdict", &QueueVerdict::verdict), field("summary", &QueueVerdict::summary),
    field("notChecked", &QueueVerdict::not_checked), field("at", &QueueVerdict::at),
    field("findings", &QueueVerdict::findings), field("unresolved", &QueueVerdict::unresolved),
    field("commitsSince", &QueueVerdict::commits_since));
template <>
constexpr auto record<ReviewQueueEntry> = record_def(
    "ReviewQueueEntry", field("taskId", &ReviewQueueEntry::task_id), field("number", &ReviewQueueEntry::number),
    field("title", &ReviewQueueEntry::title), field("state", &ReviewQueueEntry::state),
    field("waitingSince", &ReviewQueueEntry::waiting_since), field("findings", &ReviewQueueEntry::findings),
    field("feedback", &ReviewQueueEntry::feedback), field("verdict", &ReviewQueueEntry::verdict),
    field("commits", &ReviewQueueEntry::commits), field("filesTouched", &ReviewQueueEntry::files_touched),
    field("failingChecks", &ReviewQueueEntry::failing_checks));
}  // namespace calvorine_core::json

namespace calvorine_lib::review_queue {

CALVORINE_JSON_RECORD_IMPL(QueueVerdict)
CALVORINE_JSON_RECORD_IMPL(ReviewQueueEntry)

namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace json = calvorine_core::json;
using calvorine_core::store::Result;

// The type list mirrors the branches of Fold::apply, so an event type handled there must be named
// here too or it never reaches the fold. Within a task the order is hlc_wall, then hlc_counter,
// with replica_id and id breaking ties, so the same events always fold to the same result. Columns
// are read by position below.
constexpr std::string_view kEventsQuery =
    "SELECT task_id, timestamp, type, actor, payload\n"
    "         FROM events\n"
    "         WHERE type IN ('state_changed', 'review_comment_added',\n"
    "                        'review_comment_status_changed', 'review_verdict_submitted',\n"
    "                        'commit_recorded', 'check_recorded', 'comment_added')\n"
    "         ORDER BY task_id, hlc_wall, hlc_counter, replica_id, id";

struct CheckResult {
  bool failed = false;
  bool stale = false;
};

// What one task's events add up to while the rows are scanned.
struct Fold {
  // Agent comments without a run id that no verdict has claimed yet; a verdict without a run id
  // takes them all and leaves this empty.
  std::vector<std::string> loose_comment_ids;
  // Keyed by run id and kept after a verdict, so a second verdict from the same run covers its
  // earlier comments as well.
  std::map<std::string, std::vector<std::string>> run_comment_ids;
  // The comments the current verdict covers, replaced together with it.
  std::vector<std::string> verdict_comment_ids;
  std::optional<QueueVerdict> verdict;
  // Entering a state again overwrites its time, so a task sent back to review waits from its
  // latest entry.
  std::map<domain::TaskState, std::int64_t> entered_at;
  std::map<std::string, bool> comment_open;
  std::set<std::string> touched_files;
  std::map<std::pair<std::string, std::string>, CheckResult> checks;  // (repository, name)
  std::uint32_t anchored = 0;
  std::uint32_t review_comments = 0;
  // Counts from the latest entry into review, unlike the totals around it, which run over the
  // whole history.
  std::uint32_t agent_notes_in_review = 0;
  std::uint32_t commits = 0;
  // Stays true once set, so agent notes written after the task moves on to changes requested still
  // count.
  bool was_in_review = false;

  // Must be called in ledger order: the reset on entering review, the staleness of checks and the
  // commits after a verdict all depend on what came before.
  void apply(const domain::EventPayload& p, std::int64_t at, bool by_agent) {
    if (const auto* s = p.get_if<payload::StateChanged>()) {
      entered_at[s->state] = at;
      if (s->state == domain::TaskState::InReview) {
        agent_notes_in_review = 0;
        was_in_review = true;
      }
    } else if (const auto* c = p.get_if<payload::CommentAdded>()) {
      if (by_agent && !c->kind && was_in_review) ++agent_notes_in_review;
    } else if (const auto* r = p.get_if<payload::ReviewCommentAdded>()) {
      if (r->file) ++anchored;
      ++review_comments;
      comment_open[r->comment_id] = true;
      // A comment from someone other than an agent counts in the totals and has an open state, but
      // is never attributed to a verdict.
      if (!by_agent) return;
      if (r->reviewer && r->reviewer->run_id) {
        run_comment_ids[*r->reviewer->run_id].push_back(r->comment_id);
      } else {
        loose_comment_ids.push_back(r->comment_id);
      }
    } else if (const auto* st = p.get_if<payload::ReviewCommentStatusChanged>()) {
      // Any status other than Open counts as resolved, and a later return to Open makes the
      // comment unresolved again.
      comment_open[st->comment_id] = st->status == domain::ReviewCommentStatus::Open;
    } else if (const auto* v = p.get_if<payload::ReviewVerdictSubmitted>()) {
      apply_verdict(*v, at);
    } else if (const auto* commit = p.get_if<payload::CommitRecorded>()) {
      ++commits;
      // The repository prefix keeps the same path in two repositories apart, while the set counts
      // a file once however many commits touch it.
      for (const auto& file : commit->files) touched_files.insert(commit->repo + "/" + file);
      // Commits before the first verdict are not counted here, and a new verdict starts again from
      // zero because it replaces the whole value.
      if (verdict) ++verdict->commits_since;
      // A commit outdates the results already recorded for its own repository; running the check
      // again stores a fresh result that counts once more.
      for (auto& [key, result] : checks) {
        if (key.first == commit->repo) result.stale = true;
      }
    } else if (const auto* check = p.get_if<payload::CheckRecorded>()) {
      // A check without an exit code counts as failed, as does one that timed out even if it
      // reports exit code 0.
      const bool failed = check->timed_out || !check->exit_code || *check->exit_code != 0;
      checks[{check->repo, check->name}] = CheckResult{failed, false};
    }
  }

  void apply_verdict(const payload::ReviewVerdictSubmitted& v, std::int64_t at) {
    const auto& tag = v.reviewer;
    // A circuit's review step reports through its run; its own verdict is not the task's.
    if (tag && tag->run_id && tag->step_run_id) return;
    // Stays empty when the verdict's run left no comments, which gives a verdict with zero
    // findings.
    std::vector<std::string> covered;
    if (tag && tag->run_id) {
      if (auto it = run_comment_ids.find(*tag->run_id); it != run_comment_ids.end()) covered = it->second;
    } else {
      // Taking the list and emptying it ties each comment to the first verdict after it. With
      // comments a and b, a verdict, comment c and another verdict, the first has 2 findings and
      // the second 1.
      covered = std::exchange(loose_comment_ids, {});
    }
    QueueVerdict q;
    q.verdict = v.verdict;
    q.summary = calvorine_core::util::trim(v.summary);
    if (v.not_checked) {
      std::string note = calvorine_core::util::trim(*v.not_checked);
      // A note of nothing but whitespace is treated as absent, so it is written as null and not as
      // an empty string.
      if (!note.empty()) q.not_checked = std::move(note);
    }
    q.at = at;
    q.findings = static_cast<std::uint32_t>(covered.size());
    verdict = std::move(q);
    verdict_comment_ids = std::move(covered);
  }

  ReviewQueueEntry entry(const domain::Task& task) const {
    ReviewQueueEntry e;
    e.task_id = task.id;
    e.number = task.number;
    e.title = task.title;
    e.state = task.state;
    const auto entered = entered_at.find(task.state);
    // Falls back to the creation time when no event records the task entering its present state.
    e.waiting_since = entered != entered_at.end() ? entered->second : task.created_at;
    e.findings = anchored;
    // Comments on a file are counted in both numbers: 3 review comments, 2 of them on a file, plus
    // 1 agent note give findings 2 and feedback 4.
    e.feedback = review_comments + agent_notes_in_review;
    e.verdict = verdict;
    if (e.verdict) {
      // Counted here and not when the verdict arrives, because comments are usually resolved by
      // events that come after it.
      std::uint32_t open = 0;
      for (const auto& id : verdict_comment_ids) {
        const auto status = comment_open.find(id);
        if (status == comment_open.end() || status->second) ++open;  // never given a status: open
      }
      e.verdict->unresolved = open;
    }
    e.commits = commits;
    e.files_touched = static_cast<std::uint32_t>(touched_files.size());
    // Gathers by check name alone, so a check failing in two repositories is listed once; the set
    // also puts the names in sorted order.
    std::set<std::string> failing;
    for (const auto& [key, result] : checks) {
      if (result.failed && !result.stale) failing.insert(key.second);
    }
    e.failing_checks.assign(failing.begin(), failing.end());
    return e;
  }
};

}  // namespace

Result<std::vector<ReviewQueueEntry>> review_queue(calvorine_core::store::sqlite::Connection& conn) {
  std::vector<domain::Task> queued;
  {
    auto rows = CV_TRY(conn.prepare("SELECT data FROM task_state"));
    while (CV_TRY(rows.step())) {
      auto task = json::from_text<domain::Task>(CV_TRY(rows.column_text(0)));
      if (!task) {
        // One unreadable row costs only that task its place in the queue; the remaining rows are
        // still read.
        std::fprintf(stderr, "review_queue: skipping unreadable task_state row: %s\n", task.error().display().c_str());
        continue;
      }
      if (task->state == domain::TaskState::InReview || task->state == domain::TaskState::ChangesRequested) {
        queued.push_back(std::move(*task));
      }
    }
  }
  if (queued.empty()) return std::vector<ReviewQueueEntry>{};

  std::unordered_set<std::string> wanted;
  for (const auto& t : queued) wanted.insert(t.id);
  std::unordered_map<std::string, Fold> folds;
  {
    auto rows = CV_TRY(conn.prepare(std::string(kEventsQuery)));
    while (CV_TRY(rows.step())) {
      std::string task_id = CV_TRY(rows.column_text(0));
      if (!wanted.contains(task_id)) continue;  // dropped before any JSON is read
      const std::int64_t at = CV_TRY(rows.column_i64(1));
      auto parsed = domain::read_payload(CV_TRY(rows.column_text(4)));
      // An event whose payload can't be read is left out of the totals without failing the
      // request.
      if (!parsed) continue;
      auto actor = json::from_text<domain::Actor>(CV_TRY(rows.column_text(3)));
      // An actor that can't be read counts as not an agent, so its event still applies but is not
      // credited to a reviewer.
      const bool by_agent = actor && actor->kind() == domain::Actor::Kind::Agent;
      folds[task_id].apply(*parsed, at, by_agent);
    }
  }

  std::vector<ReviewQueueEntry> out;
  out.reserve(queued.size());
  // Stands in for a queued task with no folded events, whose entry then has zero counts, no
  // verdict and its creation time as the waiting time.
  const Fold none;
  for (const auto& task : queued) {
    const auto it = folds.find(task.id);
    out.push_back((it != folds.end() ? it->second : none).entry(task));
  }
  std::stable_sort(out.begin(), out.end(), [](const ReviewQueueEntry& a, const ReviewQueueEntry& b) {
    if (a.waiting_since != b.waiting_since) return a.waiting_since < b.waiting_since;
    return a.number < b.number;
  });
  return out;
}

}  // namespace calvorine_lib::review_queue
