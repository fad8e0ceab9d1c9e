#include "tracker/promote.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

#include "refusal_texts/texts_trackers.h"
#include "domain/project_config.h"
#include "json/record.h"
#include "tracker/feedback.h"
#include "tracker/github.h"
#include "tracker/github_fields.h"
#include "tracker/ledger_ops.h"
#include "tracker/people.h"
#include "tracker/service.h"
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

// How the tracker service compares labels: trimmed, ASCII letters lowered, nothing else touched.
std::string fold(std::string_view label) { return calvorine_core::util::ascii_lower(trim(label)); }

std::vector<std::string> strings_of(const json::Value* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& v : list->as_array()) {
    if (v.is_string()) out.push_back(v.as_string());
  }
  return out;
}

// A member of a record written as an object, or by position in its array form.
const json::Value* member(const json::Value& record, std::string_view key, std::size_t position) {
  if (record.is_object()) return record.find(key);
  if (record.is_array() && position < record.as_array().size()) return &record.as_array()[position];
  return nullptr;
}

// The connection's state mapping as far as a draft needs it: each entry's labels by its key, and
// the labels never synced.
struct MappingView {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  std::vector<std::string> excluded;

  explicit MappingView(const json::Value& mapping) {
    if (const json::Value* e = member(mapping, "entries", 0); e != nullptr && e->is_object()) {
      for (const auto& [key, target] : e->as_object()) entries.emplace_back(key, strings_of(member(target, "labels", 1)));
    }
    excluded = strings_of(member(mapping, "excludedLabels", 2));
  }

  bool is_managed(std::string_view label) const {
    const std::string f = fold(label);
    if (f.empty()) return false;
    for (const auto& [key, labels] : entries) {
      for (const auto& l : labels) {
        if (fold(l) == f) return true;
      }
    }
    return false;
  }

  bool is_excluded(std::string_view label) const {
    const std::string f = fold(label);
    if (f.empty()) return false;
    return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& x) { return fold(x) == f; });
  }

  const std::vector<std::string>* labels_of(std::string_view state) const {
    for (const auto& [key, labels] : entries) {
      if (key == state) return &labels;
    }
    return nullptr;
  }
};

StoreError refusal(std::string text) { return StoreError::other(std::move(text)); }

// The backend of one connection, opened for one promotion.
class Backend {
 public:
  // A stored text that is no reference, a missing gh or a missing Feedback key refuse.
  static CmdResult<Backend> open(const TrackerSettings& settings) {
    auto ref = TrackerRef::parse(settings.tracker_ref);
    if (!ref) return std::unexpected(refusal(texts::unreachable_tracker(settings.tracker_ref)));
    if (ref->kind == TrackerRef::Kind::Feedback) {
      auto fb = feedback::FeedbackTracker::create(*ref);
      if (!fb) return std::unexpected(refusal(std::move(fb).error()));
      return Backend(std::move(*ref), std::move(*fb));
    }
    // The client checks owner/name, so the repository never reaches gh as an option.
    auto gh = github::GithubClient::create(ref->reference);
    if (!gh) return std::unexpected(refusal(std::move(gh).error()));
    Backend backend(std::move(*ref), std::move(*gh));
    backend.fields_ = fields::of_tracker_mapping(settings.mapping);
    return backend;
  }

  const TrackerRef& ref() const { return ref_; }

  std::expected<std::vector<std::string>, std::string> missing_labels(const std::vector<std::string>& names) const {
    if (const auto* gh = std::get_if<github::GithubClient>(&impl_)) return github::missing_labels(*gh, names);
    return std::get<feedback::FeedbackTracker>(impl_).missing_labels(names);
  }

  // One by one in order; the first failure ends it and the labels made before it stay.
  std::expected<void, std::string> create_labels(const std::vector<NewLabel>& labels) const {
    const auto* gh = std::get_if<github::GithubClient>(&impl_);
    if (gh == nullptr) return std::get<feedback::FeedbackTracker>(impl_).create_labels(labels);
    for (const auto& l : labels) {
      auto made = gh->create_label(l.name, l.color);
      if (!made) return made;
    }
    return {};
  }

  std::expected<RemoteIssue, std::string> create(const IssueDraft& draft) const {
    const auto* gh = std::get_if<github::GithubClient>(&impl_);
    if (gh == nullptr) return std::get<feedback::FeedbackTracker>(impl_).create(draft);
    auto issue = gh->create_issue(draft.title, draft.body, draft.labels, draft.assignees);
    if (!issue) return std::unexpected(std::move(issue).error());
    // The issue is open now: fields it could not take are logged, the promotion goes on.
    github::fields::FieldChanges changes;
    if (draft.priority != calvorine_core::domain::Priority::None) changes.priority = draft.priority;
    if (draft.due_date) changes.due_date = draft.due_date;
    if (changes.priority || changes.due_date) {
      if (auto written = github::fields::write_fields(*gh, fields_, issue->number, changes); !written) {
        std::cerr << "tracker: opened issue " << issue->number << " but could not set its fields: " << written.error()
                  << std::endl;
      }
    }
    RemoteIssue remote = service::remote_issue_of(*issue);
    remote.fields = github::fields::read_fields(*gh, fields_, issue->number).fields;
    return remote;
  }

 private:
  template <class Impl>
  Backend(TrackerRef ref, Impl impl) : ref_(std::move(ref)), impl_(std::move(impl)) {}

  TrackerRef ref_;
  std::variant<github::GithubClient, feedback::FeedbackTracker> impl_;
  fields::FieldMapping fields_;  // GitHub only: where priority and due date go
};

json::Array folded_set(const std::vector<std::string>& items) {
  std::set<std::string> kept;
  for (const auto& i : items) {
    std::string f = fold(i);
    if (!f.empty()) kept.insert(std::move(f));
  }
  json::Array out;
  for (const auto& k : kept) out.emplace_back(k);
  return out;
}

// What the link's first reconcile compares against: the issue as opened, with the task's assignee
// and the comments the issue already has marked as seen.
json::Value first_snapshot(const RemoteIssue& issue, const Task& task) {
  std::set<std::string> seen;
  for (const auto& c : issue.comments) {
    if (!c.id.empty()) seen.insert(c.id);
    if (!c.url.empty()) seen.insert(c.url);
  }
  json::Array seen_list;
  for (const auto& s : seen) seen_list.emplace_back(s);
  return json::Value::object({
      {"title", json::Value(issue.title)},
      {"body", json::Value(issue.body)},
      {"open", json::Value(issue.open)},
      {"labels", json::Value(folded_set(issue.labels))},
      {"assignees", json::Value(folded_set(issue.assignees))},
      {"fields", to_value(issue.fields)},
      {"localAssignee", task.assignee ? json::Value(*task.assignee) : json::Value()},
      {"updatedAt", json::Value(issue.updated_at.value_or(0))},
      {"seenComments", json::Value(std::move(seen_list))},
      {"pushedComments", json::Value(json::Object{})},
  });
}

}  // namespace

namespace sync {

IssueDraft draft_for(const TrackerSettings& settings, const Task& task) {
  const MappingView mapping(settings.mapping);
  IssueDraft d;
  d.title = task.title;
  d.body = task.description;
  for (const auto& l : task.labels) {
    if (fold(l).empty() || mapping.is_managed(l) || mapping.is_excluded(l)) continue;
    d.labels.push_back(l);
  }
  // A blank state label would only make the tracker refuse the whole issue.
  if (const auto* state_labels = mapping.labels_of(calvorine_core::domain::to_string(task.state))) {
    for (const auto& l : *state_labels) {
      if (!fold(l).empty()) d.labels.push_back(l);
    }
  }
  // Only a known handle is assigned; nobody and a person without a handle leave the issue
  // unassigned, and so does an entry mapped to a blank handle, which the tracker would refuse.
  const auto who = people::PeopleMapping::from_stored(settings.people).handle_for(task.assignee);
  if (who.kind == people::HandleLookup::Case::Handle && !trim(who.handle).empty()) d.assignees.push_back(who.handle);
  d.due_date = task.due_date;
  d.priority = task.priority;
  return d;
}

}  // namespace sync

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
    const std::string key = calvorine_core::domain::label_key(name);
    NewLabel l{name, std::nullopt};
    for (const auto& have : labels) {
      if (calvorine_core::domain::label_key(have.name) != key) continue;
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
  const Backend backend = CV_TRY(Backend::open(settings));
  const IssueDraft draft = sync::draft_for(settings, task);
  // Labels that cannot be checked are taken as present: the issue is still opened.
  auto missing = backend.missing_labels(draft.labels);
  if (missing && !missing->empty()) {
    if (!create_missing_labels) {
      return PromoteOutcome{
          PromoteOutcome::MissingLabels{backend.ref().text(), backend.ref().reference, std::move(*missing)}};
    }
    const auto definitions = CV_TRY(labels_to_create(state, project_id, *missing));
    if (auto made = backend.create_labels(definitions); !made) return std::unexpected(refusal(std::move(made).error()));
  }
  auto issue = backend.create(draft);
  if (!issue) return std::unexpected(refusal(std::move(issue).error()));

  // The issue is open now; a failing link leaves it there unlinked (promoting again opens another).
  const std::int64_t now = commands::now_millis();
  const std::string ref = backend.ref().text();
  Task linked = CV_TRY(ledger_ops::link_issue(state, project_id, task.id, ref, issue->key, issue->url, false, now));
  CV_TRY_VOID(
      ledger_ops::save_first_snapshot(state, project_id, task.id, ref, issue->key, first_snapshot(*issue, linked), now));
  return PromoteOutcome{PromoteOutcome::Promoted{std::move(linked)}};
}

}  // namespace service

}  // namespace calvorine_lib::tracker
