/*
 * Turns a person's review actions into ledger events written as the user. Task commands build one
 * payload and leave the append and the answer to `append_user`. Initiative commands work on the
 * project stream instead: inside a single checked ledger call they look the initiative up, append,
 * and read it again for the answer, then announce the local change once that call has succeeded.
 * The `_command` variants wrap these and narrow the answer to the findings. The queue and the
 * rebuild work on the project as a whole and append no review event of their own.
 */
#include "review_commands/review_commands.h"

#include <algorithm>
#include <utility>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/event.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/task_fields.h"
#include "lib/app.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "domain/review_words.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace {

namespace domain = calvorine_core::domain;
namespace payload = calvorine_core::domain::payload;
namespace events = calvorine_core::store::events;
namespace initiatives = calvorine_lib::circuit::initiatives;
using calvorine_core::domain::Initiative;

// An absent list and an empty one both come out empty, so callers need not tell them apart. Order
// is kept: three ranges with a blank file in the middle one give the first and third.
std::vector<domain::ReviewRange> normalized_ranges(std::optional<std::vector<domain::ReviewRange>> ranges) {
  std::vector<domain::ReviewRange> kept;
  if (!ranges) return kept;
  for (const auto& r : *ranges) {
    if (auto n = normalized_range(r)) kept.push_back(std::move(*n));
  }
  return kept;
}

// A question asks for words, so it never carries a severity.
std::optional<domain::ReviewSeverity> severity_for(domain::ReviewCommentKind kind,
                                                   std::optional<domain::ReviewSeverity> severity) {
  return kind == domain::ReviewCommentKind::Question ? std::nullopt : severity;
}

// Works for any result whose value has `review_findings`. The result is taken by value, so the
// list can be moved out of it instead of copied, and an error is passed on before the value is
// touched.
template <class T>
CmdResult<std::vector<domain::ReviewFinding>> findings_of(CmdResult<T> initiative) {
  if (!initiative) return std::unexpected(std::move(initiative).error());
  return std::move(initiative->review_findings);
}

}  // namespace

// Replays the whole project stream through a fold of its own, because the caller's `initiative`
// does not show whether it came from that stream or from tasks. Once the creation event is there,
// a later call finds the id and appends nothing. Call it in the same ledger call as the append
// that relies on it.
CmdResult<void> record_if_carried(sqlite::Connection& c, const Initiative& initiative, std::int64_t now) {
  domain::InitiativeFold recorded;
  for (const auto& event : CV_TRY(events::load_task_events(c, domain::kProjectStream))) recorded.apply(event);
  const auto on_stream = recorded.finish();
  // Compared by id alone, so an initiative whose name or state differs from the recorded one still
  // counts as known.
  const bool known = std::any_of(on_stream.begin(), on_stream.end(),
                                 [&](const Initiative& i) { return i.id == initiative.id; });
  if (known) return {};
  // The creation event carries over the id, name, state and landing choice as the caller's copy
  // has them.
  CV_TRY_VOID(events::append_project_event(
      c, domain::Actor::user(),
      payload::InitiativeCreated{initiative.id, initiative.name, initiative.state, initiative.land_as_it_goes}, now));
  return {};
}

std::optional<domain::ReviewRange> normalized_range(const domain::ReviewRange& range) { return domain::normalized(range); }

CmdResult<Task> request_changes(App& app, std::string project_id, std::string task_id) {
  return append_user(app.state(), project_id, task_id,
                     payload::StateChanged{domain::TaskState::ChangesRequested, std::nullopt});
}

CmdResult<Task> set_review_comment_status(App& app, std::string project_id, std::string task_id,
                                          std::string comment_id, domain::ReviewCommentStatus status) {
  return append_user(app.state(), project_id, task_id, payload::ReviewCommentStatusChanged{std::move(comment_id), status});
}

CmdResult<Task> add_review_comment(App& app, std::string project_id, std::string task_id, std::string body,
                                   std::optional<std::string> file, std::optional<std::uint32_t> line,
                                   std::optional<std::uint32_t> end_line,
                                   std::optional<domain::ReviewSeverity> severity,
                                   std::optional<domain::ReviewCommentKind> kind,
                                   std::optional<std::vector<domain::ReviewRange>> ranges,
                                   std::optional<domain::CaseClaim> case_claim,
                                   std::optional<domain::SliceAnchor> slice) {
  payload::ReviewCommentAdded added;
  added.comment_id = domain::Event::new_id();
  added.body = std::move(body);
  added.file = std::move(file);
  added.line = line;
  added.end_line = end_line;
  // The kind has to be settled before the severity, which depends on it. With no kind given the
  // comment becomes a Change and keeps its severity; a Question given a severity loses it.
  added.kind = kind.value_or(domain::ReviewCommentKind::Change);
  added.severity = severity_for(added.kind, severity);
  added.ranges = normalized_ranges(std::move(ranges));
  added.case_claim = std::move(case_claim);
  added.slice = std::move(slice);
  return append_user(app.state(), project_id, task_id, added);
}

CmdResult<Initiative> add_initiative_review_comment(App& app, std::string project_id, std::string initiative_id,
                                                    std::string body, std::optional<std::string> file,
                                                    std::optional<std::uint32_t> line,
                                                    std::optional<std::uint32_t> end_line,
                                                    std::optional<domain::ReviewSeverity> severity,
                                                    std::optional<domain::ReviewCommentKind> kind,
                                                    std::optional<std::vector<domain::ReviewRange>> ranges) {
  // Checked before the ledger is opened, so a body of spaces is refused without even looking up
  // the initiative.
  std::string said = calvorine_core::util::trim(body);
  if (said.empty()) return std::unexpected(StoreError::other("a finding needs something said"));
  // One time serves both the creation event, if one is needed, and the comment, so the two never
  // differ by the work between them.
  const std::int64_t now = now_millis();
  auto added = with_checked_ledger(app.state(), project_id, [&](sqlite::Connection& c) -> CmdResult<Initiative> {
    const Initiative initiative = CV_TRY(initiatives::get_initiative_by_id(c, initiative_id));
    // Must stay ahead of the append below; if it fails, the comment is not written.
    CV_TRY_VOID(record_if_carried(c, initiative, now));
    payload::InitiativeReviewCommentAdded comment;
    comment.initiative_id = initiative.id;
    comment.comment_id = domain::Event::new_id();
    // The closure moves `said`, `file` and `ranges` out of the enclosing call, so it can do its
    // work only once; a second run would find them emptied.
    comment.body = std::move(said);
    comment.file = std::move(file);
    comment.line = line;
    comment.end_line = end_line;
    comment.kind = kind.value_or(domain::ReviewCommentKind::Change);
    comment.severity = severity_for(comment.kind, severity);
    comment.ranges = normalized_ranges(std::move(ranges));
    CV_TRY_VOID(events::append_project_event(c, domain::Actor::user(), comment, now));
    // Read again because `initiative` was loaded before the append and lacks the new comment.
    return initiatives::get_initiative_by_id(c, initiative.id);
  });
  // Only a success is announced; an error from the lookup or an append goes back to the caller
  // without a notification.
  if (added) notify_local_change(project_id);
  return added;
}

CmdResult<Initiative> set_initiative_review_comment_status(App& app, std::string project_id,
                                                           std::string initiative_id, std::string comment_id,
                                                           domain::ReviewCommentStatus status) {
  const std::int64_t now = now_millis();
  auto changed = with_checked_ledger(app.state(), project_id, [&](sqlite::Connection& c) -> CmdResult<Initiative> {
    const Initiative initiative = CV_TRY(initiatives::get_initiative_by_id(c, initiative_id));
    // Looks the id up before writing, so an unknown one leaves no event on the stream. The
    // initiative needs no recording here, since `add_initiative_review_comment` does that before
    // it adds a finding.
    const bool has = std::any_of(initiative.review_findings.begin(), initiative.review_findings.end(),
                                 [&](const domain::ReviewFinding& f) { return f.comment_id == comment_id; });
    if (!has) return std::unexpected(StoreError::other("no finding " + comment_id + " on this Initiative"));
    // The present status is not compared, so setting the same status again makes another append.
    CV_TRY_VOID(events::append_project_event(
        c, domain::Actor::user(), payload::InitiativeReviewCommentStatusChanged{initiative.id, comment_id, status}, now));
    return initiatives::get_initiative_by_id(c, initiative.id);
  });
  if (changed) notify_local_change(project_id);
  return changed;
}

CmdResult<std::vector<domain::ReviewFinding>> add_initiative_review_comment_command(
    App& app, std::string project_id, std::string initiative_id, std::string body, std::optional<std::string> file,
    std::optional<std::uint32_t> line, std::optional<std::uint32_t> end_line,
    std::optional<domain::ReviewSeverity> severity, std::optional<domain::ReviewCommentKind> kind,
    std::optional<std::vector<domain::ReviewRange>> ranges) {
  // Checks, append and notification all happen in the called function; only the shape of the
  // answer changes here.
  return findings_of(add_initiative_review_comment(app, std::move(project_id), std::move(initiative_id),
                                                   std::move(body), std::move(file), line, end_line, severity, kind,
                                                   std::move(ranges)));
}

CmdResult<std::vector<domain::ReviewFinding>> set_initiative_review_comment_status_command(
    App& app, std::string project_id, std::string initiative_id, std::string comment_id,
    domain::ReviewCommentStatus status) {
  return findings_of(set_initiative_review_comment_status(app, std::move(project_id), std::move(initiative_id),
                                                          std::move(comment_id), status));
}

CmdResult<std::vector<review_queue::ReviewQueueEntry>> review_queue_command(App& app, std::string project_id) {
  // Reads and appends nothing, so no local change is announced.
  return with_checked_ledger(app.state(), project_id,
                             [](sqlite::Connection& c) { return review_queue::review_queue(c); });
}

CmdResult<void> rebuild_projections(App& app, std::string project_id) {
  auto& state = app.state();
  auto rebuilt = with_checked_ledger(state, project_id,
                                     [](sqlite::Connection& c) { return events::rebuild_projections(c); });
  // Returning here keeps the vector index untouched when the projections could not be rebuilt.
  if (!rebuilt) return rebuilt;
  // Forgetting comes first so that the next call starts over instead of keeping the earlier
  // filling. Both run after the ledger call has returned, when the rebuilt projections are in
  // place.
  state.forget_vector_index(project_id);
  state.ensure_vector_index(project_id);
  return {};
}

}  // namespace calvorine_lib::commands
