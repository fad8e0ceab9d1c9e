/*
 * Opens a tracker issue for a local task and links the two. promote first settles everything it
 * can locally (the task, then the connection), then asks the tracker about labels, creates the
 * issue, and finally records the link and the first snapshot. Two outcomes are questions instead
 * of results: ChooseTracker and MissingLabels both return before an issue exists, and the caller
 * answers by calling again with a tracker reference or with create_missing_labels set. Refusals
 * and failures come back as errors, not as outcomes.
 */
#include "tracker/promote.h"

#include <algorithm>
#include <utility>

#include "refusal_texts/texts_trackers.h"
#include "domain/project_config.h"
#include "json/record.h"
#include "tracker_github/github_tracker.h"
#include "tracker_records/ledger_ops.h"
#include "tracker/service.h"
#include "tracker/snapshot.h"
#include "tracker/sync.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::tracker::service::PromoteOutcome;
using calvorine_lib::tracker::service::TrackerChoice;
template <>
constexpr auto record<TrackerChoice> = record_def("TrackerChoice", field("tracker", &TrackerChoice::tracker),
                                                  field("display", &TrackerChoice::display));
template <>
constexpr auto record<PromoteOutcome::Promoted> =
    record_def("variant PromoteOutcome::Promoted", field("task", &PromoteOutcome::Promoted::task));
template <>
constexpr auto record<PromoteOutcome::MissingLabels> = record_def(
    "variant PromoteOutcome::MissingLabels", field("tracker", &PromoteOutcome::MissingLabels::tracker),
    field("container", &PromoteOutcome::MissingLabels::container),
    field("labels", &PromoteOutcome::MissingLabels::labels));
template <>
constexpr auto record<PromoteOutcome::ChooseTracker> =
    record_def("variant PromoteOutcome::ChooseTracker", field("trackers", &PromoteOutcome::ChooseTracker::trackers));
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker {

namespace json = calvorine_core::json;
namespace texts = commands::texts;
using calvorine_core::util::trim;
using commands::StoreError;
using store::tracker::TrackerSettings;

namespace {

StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// What the link's first reconcile compares against: the issue as opened, with the task's assignee
// and the comments the issue already has marked as seen.
snapshot::Snapshot first_snapshot(const RemoteIssue& issue, const Task& task) {
  // The remote side comes from the issue as the tracker returned it; the local assignee is then
  // filled in from the task, since the issue alone does not hold it.
  snapshot::Snapshot first = snapshot::Snapshot::of(issue, nullptr);
  first.local_assignee = task.assignee;
  for (const auto& c : issue.comments) {
    // The id and the URL each go in as a separate entry, so a comment that has both can be
    // recognised by either. Empty ones are skipped, or a blank entry would stand for a comment
    // that has no id or URL.
    if (!c.id.empty()) first.seen_comments.insert(c.id);
    if (!c.url.empty()) first.seen_comments.insert(c.url);
  }
  return first;
}

}  // namespace

namespace service {

CALVORINE_JSON_RECORD_IMPL(TrackerChoice)
CALVORINE_JSON_RECORD_IMPL(PromoteOutcome::Promoted)
CALVORINE_JSON_RECORD_IMPL(PromoteOutcome::MissingLabels)
CALVORINE_JSON_RECORD_IMPL(PromoteOutcome::ChooseTracker)
namespace {
constexpr std::string_view kOutcomeTags[] = {"promoted", "missingLabels", "chooseTracker"};
constexpr json::TaggedDef kOutcomeDef{"kind", "PromoteOutcome", kOutcomeTags};
}  // namespace
CALVORINE_JSON_TAGGED_IMPL(PromoteOutcome, kOutcomeDef)

CmdResult<std::vector<NewLabel>> labels_to_create(AppState& state, const std::string& project_id,
                                                  const std::vector<std::string>& names) {
  const auto labels = CV_TRY(ledger_ops::project_labels(state, project_id));
  std::vector<NewLabel> out;
  for (const auto& name : names) {
    // Names are compared by label_key, but the new label keeps the name exactly as it was passed
    // in.
    const std::string key = calvorine_core::domain::label_key(name);
    NewLabel l{name, std::nullopt};
    for (const auto& have : labels) {
      if (calvorine_core::domain::label_key(have.name) != key) continue;
      // The first project label with the same key decides the colour, and the search stops there.
      // A name that matches none keeps no colour but is still returned, so the result has one
      // label per name, in the same order.
      l.color = have.color;
      break;
    }
    out.push_back(std::move(l));
  }
  return out;
}

CmdResult<PromoteOutcome> promote(AppState& state, const std::string& project_id, const std::string& task_id,
                                  const std::optional<std::string>& tracker_ref, bool create_missing_labels) {
  const Task task = CV_TRY(ledger_ops::read_task(state, project_id, task_id));
  // These checks come before any tracker call, so a task that is already linked or has a blank
  // title is refused without opening an issue.
  if (task.tracker) return std::unexpected(refusal(texts::already_tracked(task.tracker->key)));
  if (trim(task.title).empty()) return std::unexpected(refusal(std::string(texts::kPromoteNeedsTitle)));

  // The connection: the named one (matched exactly after trimming), else the only one that takes
  // new issues; with several the user chooses.
  const std::string named = tracker_ref ? trim(*tracker_ref) : std::string();
  TrackerSettings settings;
  if (!named.empty()) {
    settings = CV_TRY(resolve(state, project_id, named));
    if (!settings.capabilities.create) return std::unexpected(refusal(texts::takes_no_issues(display_of(named))));
  } else {
    auto all = CV_TRY(ledger_ops::connected(state, project_id));
    if (all.empty()) return std::unexpected(refusal(std::string(texts::kNoTracker)));
    // The empty test is made before and after this filter so that having no connection and having
    // none that takes new issues get different refusals. With three connections of which one can
    // create, that one is used without asking; with two that can, the user gets both to choose
    // from.
    std::erase_if(all, [](const TrackerSettings& s) { return !s.capabilities.create; });
    if (all.empty()) return std::unexpected(refusal(std::string(texts::kNoTrackerTakesIssues)));
    if (all.size() > 1) {
      PromoteOutcome::ChooseTracker choose;
      for (const auto& s : all) choose.trackers.push_back(TrackerChoice{s.tracker_ref, display_of(s.tracker_ref)});
      return PromoteOutcome{std::move(choose)};
    }
    settings = std::move(all.front());
  }

  // From here on the tracker is asked; no step below holds the state's lock while it answers.
  auto opened = tracker_for(settings);
  if (!opened) return std::unexpected(refusal(std::move(opened).error()));
  // Borrowed from what opened holds, so opened has to live until the last tracker call.
  const Tracker& tracker = **opened;
  // Built once, so the labels checked below are the same ones the issue is created with.
  const IssueDraft draft = sync::draft_for(sync::context(tracker, settings), task);
  // Labels that cannot be checked are taken as present: the issue is still opened.
  auto missing = tracker.missing_labels(draft.labels);
  if (missing && !missing->empty()) {
    // Returning here leaves the tracker untouched: neither labels nor an issue have been created
    // yet.
    if (!create_missing_labels) {
      return PromoteOutcome{PromoteOutcome::MissingLabels{tracker.tracker_ref().text(), tracker.tracker_ref().reference,
                                                          std::move(*missing)}};
    }
    const auto definitions = CV_TRY(labels_to_create(state, project_id, *missing));
    // Labels are made before the issue that carries them; if that fails, promote stops and no
    // issue is opened.
    if (auto made = tracker.create_labels(definitions); !made) return std::unexpected(refusal(std::move(made).error()));
  }
  auto issue = tracker.create(draft);
  if (!issue) return std::unexpected(refusal(std::move(issue).error()));

  // The issue is open now; a failing link leaves it there unlinked (promoting again opens another).
  const std::int64_t now = commands::now_millis();
  const std::string ref = tracker.tracker_ref().text();
  // The task returned by the link step replaces the one read at the start: both the snapshot's
  // assignee and the Promoted outcome come from it. The link and the snapshot share one timestamp.
  Task linked = CV_TRY(ledger_ops::link_issue(state, project_id, task.id, ref, issue->key, issue->url, false, now));
  // Saved under the same reference and issue key as the link, and only after it succeeded. An
  // error here is returned instead of Promoted, although the issue is already open.
  CV_TRY_VOID(ledger_ops::save_first_snapshot(state, project_id, task.id, ref, issue->key,
                                              to_value(first_snapshot(*issue, linked)), now));
  return PromoteOutcome{PromoteOutcome::Promoted{std::move(linked)}};
}

}  // namespace service

}  // namespace calvorine_lib::tracker
