/*
 * Carries a project's dealings with its connected trackers: listing and importing offered issues,
 * sweeping linked tasks, managing connections, and answering remote reads and searches. A call
 * picks its connection or reference, branches on the kind, Feedback or GitHub, where the two
 * differ, and turns backend errors into `StoreError`. Both import paths meet in `import_remote`,
 * which creates the task, links it and stores the first snapshot. Sweeps and `sync_task` later
 * compare against the stored snapshot through `reconcile_one`. The registry and ledger callbacks
 * written here make no backend call, so a slow tracker is not waited for inside them.
 */
#include "tracker/service.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include "tracker/github_commands.h"
#include "refusal_texts/texts_trackers.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "lib/process.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"
#include "tracker/claim.h"
#include "tracker/reconcile_task.h"
#include "tracker_feedback/feedback.h"
#include "tracker_github/github.h"
#include "tracker_github/pull_requests.h"
#include "tracker_github/github_fields.h"
#include "tracker_github/github_tracker.h"
#include "tracker/snapshot.h"
#include "tracker/sync.h"
#include "tracker_records/ledger_ops.h"
#include "tracker/people.h"
#include "tracker_records/steps.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::tracker::service::SyncReport;
using calvorine_lib::tracker::service::TrackerOffer;
// A specialisation has to be declared before its first use, so both records stand ahead of the
// codec lines further down. The quoted names are the JSON keys: renaming a member leaves them as
// they are, while changing a string changes the JSON.
template <>
constexpr auto record<TrackerOffer> = record_def(
    "TrackerOffer", field("tracker", &TrackerOffer::tracker), field("key", &TrackerOffer::key),
    field("url", &TrackerOffer::url), field("title", &TrackerOffer::title), field("summary", &TrackerOffer::summary),
    field("labels", &TrackerOffer::labels), field("assignees", &TrackerOffer::assignees),
    field("updatedAt", &TrackerOffer::updated_at), field("author", &TrackerOffer::author),
    field("createdAt", &TrackerOffer::created_at), field("viewerAssigned", &TrackerOffer::viewer_assigned),
    field("otherAssignees", &TrackerOffer::other_assignees), field("viewerMentioned", &TrackerOffer::viewer_mentioned));
template <>
constexpr auto record<SyncReport> =
    record_def("SyncReport", field("updated", &SyncReport::updated), field("examined", &SyncReport::examined),
               field("problems", &SyncReport::problems), field("at", &SyncReport::at));
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::service {

CALVORINE_JSON_RECORD_IMPL(TrackerOffer)
CALVORINE_JSON_RECORD_IMPL(SyncReport)

namespace events = calvorine_core::store::events;
namespace json = calvorine_core::json;
namespace texts = commands::texts;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using commands::StoreError;
namespace sqlite = calvorine_core::store::sqlite;

namespace {

StoreError refusal(std::string_view text) { return StoreError::other(std::string(text)); }

// The repository of a GitHub connection, checked as owner/name before it goes near gh.
CmdResult<std::string> github_repo_of(std::string_view ref) {
  auto parsed = TrackerRef::parse(ref);
  if (!parsed || parsed->kind != TrackerRef::Kind::GitHub) {
    return std::unexpected(refusal(texts::takes_no_issues(display_of(ref))));
  }
  if (!github::is_repo_name(parsed->reference)) return std::unexpected(refusal(texts::bad_github_repo(parsed->reference)));
  return parsed->reference;
}

// An unreadable reference counts as not Feedback, so a caller that goes on to `client_of` gets the
// refusal from there.
bool is_feedback(std::string_view ref) {
  auto parsed = TrackerRef::parse(ref);
  return parsed && parsed->kind == TrackerRef::Kind::Feedback;
}

// The Feedback backend of a stored "feedback:server" reference, with the key this machine keeps for it.
CmdResult<feedback::FeedbackTracker> feedback_of(std::string_view ref) {
  auto parsed = TrackerRef::parse(ref);
  if (!parsed || parsed->kind != TrackerRef::Kind::Feedback) return std::unexpected(not_connected(ref));
  auto tracker = feedback::FeedbackTracker::create(*parsed);
  if (!tracker) return std::unexpected(StoreError::other(std::move(tracker).error()));
  return std::move(*tracker);
}

// A backend's error text as the service's free-text error.
template <class T>
CmdResult<T> from_backend(feedback::FeedbackResult<T> r) {
  if (!r) return std::unexpected(StoreError::other(std::move(r).error()));
  // A void result has no value to move out, and the other branch would not compile for it, hence
  // `if constexpr`.
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

CmdResult<github::GithubClient> client_of(std::string_view ref) {
  const std::string repo = CV_TRY(github_repo_of(ref));
  auto client = github::GithubClient::create(repo);
  if (!client) return std::unexpected(StoreError::other(std::move(client).error()));
  return std::move(*client);
}


// The viewer's login for the assigned and mentioned searches; empty when gh cannot tell.
std::string viewer_login() { return github::viewer_login().value_or(""); }

// A mapping's labels folded for comparison: trimmed, ASCII letters lowered.
std::string fold_label(std::string_view label) { return calvorine_core::util::ascii_lower(calvorine_core::util::trim(label)); }

// True for a label the connection's mapping manages (a state label) or excludes from syncing.
bool mapping_skips(const json::Value& mapping, std::string_view label) {
  // Both sides are folded, so " In Progress " is skipped by a mapping that lists "in progress". A
  // blank label matches nothing, even if a list holds a blank entry.
  const std::string folded = fold_label(label);
  if (folded.empty()) return false;
  // Entries of the wrong type are passed over rather than refused, so a partly malformed mapping
  // still applies where it can be read.
  auto listed = [&](const json::Value* list) {
    if (list == nullptr || !list->is_array()) return false;
    for (const auto& item : list->as_array()) {
      if (item.is_string() && fold_label(item.as_string()) == folded) return true;
    }
    return false;
  };
  if (!mapping.is_object()) return false;
  if (const json::Value* entries = mapping.find("entries"); entries != nullptr && entries->is_object()) {
    for (const auto& [state, target] : entries->as_object()) {
      if (target.is_object() && listed(target.find("labels"))) return true;
    }
  }
  return listed(mapping.find("excludedLabels"));
}

CmdResult<std::vector<TrackerSettings>> connections_of(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) { return store::tracker::list_settings(reg, project_id); });
}

// Keys of the project's tasks linked to this tracker.
CmdResult<std::set<std::string>> linked_keys(AppState& state, const std::string& project_id, const std::string& ref) {
  return commands::with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<std::set<std::string>> {
    std::set<std::string> keys;
    // Subtasks have a listing of their own and may carry a link too; without the second pass their
    // issues would be offered again.
    for (auto* list : {&events::list_tasks, &events::list_all_subtasks}) {
      for (const auto& t : CV_TRY((*list)(conn))) {
        if (t.tracker && t.tracker->tracker == ref) keys.insert(t.tracker->key);
      }
    }
    return keys;
  });
}

CmdResult<std::int64_t> issue_number(std::string_view key) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), n);
  // The whole text must be a positive number: "42" gives 42, while "", "42a", "+42", "0" and a
  // number beyond 64 bits are refused.
  if (ec != std::errc() || end != key.data() + key.size() || n <= 0) return std::unexpected(refusal(texts::no_such_offer(key)));
  return n;
}

// One connection's offer rows, each issue once. An issue a later search finds again is not listed
// twice; found again by the search for mentions, its row says the viewer is mentioned.
class OfferRows {
 public:
  explicit OfferRows(std::set<std::string> skip) : skip_(std::move(skip)) {}

  // True when a row is to be built for the key: neither linked, dismissed nor built already.
  bool wants(const std::string& key, store::tracker::OfferReason reason) {
    if (skip_.contains(key)) return false;
    auto built = built_.find(key);
    if (built == built_.end()) return true;
    // Asking also changes state here: a row built by an earlier search gets its mention mark
    // although the caller adds nothing. Ask before moving the issue's key away.
    if (reason == store::tracker::OfferReason::Mentioned) rows_[built->second].viewer_mentioned = true;
    return false;
  }
  void add(TrackerOffer row) {
    // The position is recorded before the push, when the size is still the new row's index. An
    // index stays valid when the vector grows, as a pointer would not, and the key has to be
    // copied before the row is moved.
    built_.emplace(row.key, rows_.size());
    rows_.push_back(std::move(row));
  }
  // Empties the rows but not the index over them, so this has to be the last call on an
  // `OfferRows`.
  std::vector<TrackerOffer> take() { return std::move(rows_); }

 private:
  std::set<std::string> skip_;
  std::map<std::string, std::size_t> built_;
  std::vector<TrackerOffer> rows_;
};

// Whether an assignee is the viewer: trimmed, equal ignoring ASCII case; nobody is an empty viewer.
bool is_viewer(std::string_view assignee, std::string_view viewer) {
  // Only the assignee is trimmed here; the viewer has to come trimmed, as `offers_for` passes it.
  return !viewer.empty() && calvorine_core::util::ascii_equal_ignore_case(calvorine_core::util::trim(assignee), viewer);
}

// The offers of a Feedback connection: the server has no accounts, so nobody is the viewer.
CmdResult<std::vector<TrackerOffer>> feedback_offers(const TrackerSettings& settings, std::set<std::string> skip) {
  const auto searches = settings.offer_searches("");
  if (searches.empty()) return std::vector<TrackerOffer>{};
  auto tracker = CV_TRY(feedback_of(settings.tracker_ref));
  OfferRows rows(std::move(skip));
  for (const auto& [reason, query] : searches) {
    auto found = CV_TRY(from_backend(tracker.search_open(query, 100)));
    for (auto& issue : found) {
      if (!rows.wants(issue.key, reason)) continue;
      TrackerOffer o;
      o.tracker = settings.tracker_ref;
      o.key = std::move(issue.key);
      o.url = std::move(issue.url);
      o.title = std::move(issue.title);
      o.summary = summarize(issue.body);
      o.labels = std::move(issue.labels);
      // The list is copied here and moved on the next line; the other order would copy an emptied
      // list. With no viewer, every assignee counts as another person.
      o.other_assignees = issue.assignees;
      o.assignees = std::move(issue.assignees);
      o.updated_at = issue.updated_at;
      o.author = std::move(issue.author);
      o.created_at = issue.created_at;
      o.viewer_mentioned = reason == store::tracker::OfferReason::Mentioned;
      rows.add(std::move(o));
    }
  }
  return rows.take();
}

// The issue's assignees as its snapshot records them: trimmed, blanks dropped, ASCII lower-cased,
// sorted and unique. The import takes its local assignee from this form, as later pulls do.
std::vector<std::string> recorded_assignees(const std::vector<std::string>& assignees) {
  // The set gives order and uniqueness in one go: " Bob ", "alice", "BOB" and "" become "alice",
  // "bob".
  std::set<std::string> kept;
  for (const auto& a : assignees) {
    std::string folded = calvorine_core::util::ascii_lower(calvorine_core::util::trim(a));
    if (!folded.empty()) kept.insert(std::move(folded));
  }
  return {kept.begin(), kept.end()};
}

// Makes the task of a fetched issue, with its downloaded attachments (file name, bytes), links it
// as adopted and keeps the first snapshot. The task's state is not taken from the issue.
CmdResult<Task> import_remote(AppState& state, const std::string& project_id, const TrackerSettings& settings,
                              const RemoteIssue& issue, std::vector<std::pair<std::string, std::string>> files) {
  // Asked only for its error: an import with attachments fails here, before any write, when there
  // is no data directory to be had.
  if (!files.empty()) CV_TRY(commands::core_data_dir());
  const std::int64_t now = commands::now_millis();
  const bool cloud = CV_TRY(steps::cloud_linked(state, project_id));
  ledger_ops::IssueImport import;
  import.title = issue.title;
  import.body = issue.body;
  import.labels = issue.labels;
  import.reporter = issue.reporter;
  // Only a field holding a value is taken over; an empty or unreadable one leaves the new task's own.
  if (const auto* p = issue.fields.priority.get()) import.priority = *p;
  if (const auto* d = issue.fields.due_date.get()) import.due_date = *d;
  import.assignee =
      people::PeopleMapping::from_stored(settings.people).local_for_any(recorded_assignees(issue.assignees));
  // The mapping is copied into the callback by value, so the check does not depend on `settings`
  // living as long as `import`.
  const json::Value mapping = settings.mapping;
  import.skips_label = [mapping](std::string_view label) { return mapping_skips(mapping, label); };
  import.attachments = std::move(files);
  import.cloud = cloud;
  import.now = now;
  const std::string id = CV_TRY(ledger_ops::import_issue(state, project_id, import));
  auto task = CV_TRY(ledger_ops::link_issue(state, project_id, id, settings.tracker_ref, issue.key, issue.url, true));
  // The snapshot is taken from the issue and not from the new task, so it states what the tracker
  // held at import. The local assignee is added by hand because the issue alone does not say which
  // person the people mapping chose.
  snapshot::Snapshot first_seen = snapshot::Snapshot::of(issue, nullptr);
  first_seen.local_assignee = import.assignee;
  // Comments present at import are noted as seen under both their id and their address, whichever
  // are not blank.
  for (const auto& c : issue.comments) {
    if (!c.id.empty()) first_seen.seen_comments.insert(c.id);
    if (!c.url.empty()) first_seen.seen_comments.insert(c.url);
  }
  const json::Value first = to_value(first_seen);
  CV_TRY_VOID(ledger_ops::save_first_snapshot(state, project_id, id, settings.tracker_ref, issue.key, first, now));
  return task;
}

CmdResult<Task> accept_feedback(AppState& state, const std::string& project_id, const TrackerSettings& settings,
                                const std::string& key) {
  auto tracker = CV_TRY(feedback_of(settings.tracker_ref));
  RemoteIssue issue = CV_TRY(from_backend(tracker.fetch(key)));
  // Every attachment is downloaded before anything is written.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& attachment : issue.attachments) {
    files.emplace_back(attachment.name, CV_TRY(from_backend(tracker.attachment(issue.key, attachment))));
  }
  return import_remote(state, project_id, settings, issue, std::move(files));
}

// Connects the canonical reference; an existing connection of exactly that text is answered as stored.
CmdResult<TrackerSettings> bind_reference(AppState& state, const std::string& project_id, const TrackerRef& ref) {
  const std::string text = ref.text();
  // An existing connection keeps its mapping and other settings; binding fresh ones over it would
  // put the starting values in their place.
  for (auto& c : CV_TRY(connections_of(state, project_id))) {
    if (c.tracker_ref == text) return std::move(c);
  }
  TrackerSettings settings = TrackerSettings::new_for(text);
  // The final false differs from `bind`, which passes true for a project's first GitHub
  // connection.
  CV_TRY_VOID(ledger_ops::bind(state, project_id, settings, ref.kind, ref.reference, false));
  return settings;
}

}  // namespace

// For example "github:owner/name" shows as "GitHub · owner/name"; text that does not parse is
// shown as it stands, so a refusal can still name it.
std::string display_of(std::string_view tracker_ref) {
  auto parsed = TrackerRef::parse(tracker_ref);
  if (!parsed) return std::string(tracker_ref);
  return std::string(parsed->kind == TrackerRef::Kind::GitHub ? "GitHub" : "Feedback") + " \u00b7 " + parsed->reference;
}

StoreError not_connected(std::string_view tracker_ref) { return refusal(texts::not_connected(display_of(tracker_ref))); }

CmdResult<TrackerSettings> resolve(AppState& state, const std::string& project_id,
                                   const std::optional<std::string>& tracker_ref) {
  auto connections = CV_TRY(connections_of(state, project_id));
  // A blank reference counts as none given. The match below is on exact text, so apart from outer
  // white space the caller's spelling must be the stored one.
  const std::string wanted = tracker_ref ? calvorine_core::util::trim(*tracker_ref) : std::string();
  if (!wanted.empty()) {
    for (auto& c : connections) {
      if (c.tracker_ref == wanted) return std::move(c);
    }
    return std::unexpected(not_connected(wanted));
  }
  if (connections.empty()) return std::unexpected(refusal(texts::kNoTracker));
  // With several connections and none named the call refuses instead of taking the first: the same
  // key can name a different issue on each tracker, and accepting or dismissing would hit the
  // wrong one.
  if (connections.size() > 1) return std::unexpected(refusal(texts::kSeveralTrackers));
  return std::move(connections.front());
}

CmdResult<std::vector<TrackerOffer>> offers_for(AppState& state, const std::string& project_id,
                                                const std::string& tracker_ref) {
  auto settings = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::tracker::get_settings(reg, project_id, tracker_ref); }));
  if (!settings) return std::unexpected(not_connected(tracker_ref));
  auto dismissed = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::tracker::dismissed(reg, project_id, tracker_ref); }));
  // Linked and dismissed keys are gathered afresh on each call, so an issue imported or dismissed
  // since the last listing is gone from this one.
  std::set<std::string> skip = CV_TRY(linked_keys(state, project_id, tracker_ref));
  skip.insert(dismissed.begin(), dismissed.end());
  if (is_feedback(tracker_ref)) return feedback_offers(*settings, std::move(skip));
  // Made before the filter is looked at, so a connection with a bad repository name is refused
  // even when it has no search to run.
  auto client = CV_TRY(client_of(tracker_ref));
  using store::tracker::OfferFilter;
  // Without a search nothing is asked of gh; with one, the viewer is read under every filter, so
  // that an issue assigned to the person says so whichever search found it.
  if (settings->offer_filter == OfferFilter::None ||
      (settings->offer_filter == OfferFilter::Label && calvorine_core::util::trim(settings->offer_query).empty()))
    return std::vector<TrackerOffer>{};
  // An empty login does not stop the listing: it goes to the searches as it is, and every assignee
  // then counts as somebody else.
  const std::string login = calvorine_core::util::trim(viewer_login());
  OfferRows rows(std::move(skip));
  for (const auto& [reason, query] : settings->offer_searches(login)) {
    auto found = client.search_open_issues(query, 100);
    if (!found) return std::unexpected(StoreError::other(std::move(found).error()));
    for (const auto& issue : *found) {
      const std::string key = std::to_string(issue.number);
      if (!rows.wants(key, reason)) continue;
      TrackerOffer o;
      o.tracker = tracker_ref;
      o.key = key;
      o.url = issue.url;
      o.title = issue.title;
      o.summary = summarize(issue.body);
      for (const auto& l : issue.labels) o.labels.push_back(l.name);
      for (const auto& a : issue.assignees) {
        o.assignees.push_back(a.login);
        if (is_viewer(a.login, login)) o.viewer_assigned = true;
        else o.other_assignees.push_back(a.login);
      }
      o.updated_at = github::types::parse_rfc3339_millis(issue.updated_at);
      o.author = issue.author.value_or("");
      o.created_at = github::types::parse_rfc3339_millis(issue.created_at);
      o.viewer_mentioned = reason == store::tracker::OfferReason::Mentioned;
      rows.add(std::move(o));
    }
  }
  return rows.take();
}

// One unreachable tracker does not hide the others' offers. With two connections and one failing,
// the answer is the other's list; with both failing, it is the first error; with no connection, it
// is an empty list.
CmdResult<std::vector<TrackerOffer>> offers(AppState& state, const std::string& project_id) {
  auto connections = CV_TRY(connections_of(state, project_id));
  std::vector<TrackerOffer> all;
  std::optional<StoreError> first_failure;
  bool any_ok = false;
  for (const auto& c : connections) {
    auto some = offers_for(state, project_id, c.tracker_ref);
    if (!some) {
      std::cerr << texts::could_not_list_offers(c.tracker_ref, some.error().display()) << std::endl;
      if (!first_failure) first_failure = some.error();
      continue;
    }
    // A connection that answers with no offers counts as a success too, so a failure elsewhere is
    // then only logged.
    any_ok = true;
    for (auto& o : *some) all.push_back(std::move(o));
  }
  if (!any_ok && first_failure) return std::unexpected(std::move(*first_failure));
  return all;
}

CmdResult<Task> accept_offer(AppState& state, const std::string& project_id, const std::optional<std::string>& tracker_ref,
                             const std::string& key) {
  auto settings = CV_TRY(resolve(state, project_id, tracker_ref));
  const std::string& ref = settings.tracker_ref;
  if (is_feedback(ref)) return accept_feedback(state, project_id, settings, key);
  auto client = CV_TRY(client_of(ref));
  const std::int64_t number = CV_TRY(issue_number(key));
  auto fetched = client.get_issue(number);
  if (!fetched) return std::unexpected(StoreError::other(std::move(fetched).error()));
  RemoteIssue issue = remote_issue_of(*fetched);
  // The custom fields are asked for separately from the issue, as the mapping sets them out. This
  // has to come before the import, which takes priority and due date from `issue.fields`.
  issue.fields = github::fields::read_fields(client, tracker::fields::of_tracker_mapping(settings.mapping), number).fields;
  return import_remote(state, project_id, settings, issue, {});
}

CmdResult<void> dismiss_offer(AppState& state, const std::string& project_id,
                              const std::optional<std::string>& tracker_ref, const std::string& key) {
  auto settings = CV_TRY(resolve(state, project_id, tracker_ref));
  // A Feedback report is dismissed on its server first; if the server refuses, nothing is recorded.
  if (is_feedback(settings.tracker_ref)) {
    auto tracker = CV_TRY(feedback_of(settings.tracker_ref));
    CV_TRY_VOID(from_backend(tracker.dismiss(key)));
  }
  const std::int64_t now = commands::now_millis();
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    // Replacing lets the same issue be dismissed again: a row that clashes on a unique key gives
    // way to the new one with the new time.
    auto st = CV_TRY(reg.connection().prepare(
        "INSERT OR REPLACE INTO tracker_dismissals (project_id, tracker_ref, issue_key, at) VALUES (?1, ?2, ?3, ?4)"));
    CV_TRY_VOID(st.bind(1, project_id));
    CV_TRY_VOID(st.bind(2, settings.tracker_ref));
    // The key is stored as given; `offers_for` hides an issue only when this text equals the key
    // it builds.
    CV_TRY_VOID(st.bind(3, key));
    CV_TRY_VOID(st.bind(4, now));
    CV_TRY(st.step());
    return {};
  });
}

CmdResult<void> restore_offers(AppState& state, const std::string& project_id,
                               const std::optional<std::string>& tracker_ref) {
  // Unlike in `dismiss_offer`, no connection is looked up: a named reference goes straight to the
  // registry, and a blank or absent one means all the project's connections rather than the single
  // one.
  const std::string wanted = tracker_ref ? calvorine_core::util::trim(*tracker_ref) : std::string();
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    if (!wanted.empty()) return store::tracker::undismiss_all(reg, project_id, wanted);
    for (const auto& c : CV_TRY(store::tracker::list_settings(reg, project_id))) {
      CV_TRY_VOID(store::tracker::undismiss_all(reg, project_id, c.tracker_ref));
    }
    return {};
  });
}

namespace {

// The window a changed-since query reaches back before the last sweep, so changes made while
// that sweep ran are asked for again.
constexpr std::int64_t kSweepOverlapMs = 60'000;

// A backend's pull request as the refresh compares it; numbers that name none are not asked for.
PrFetch fetch_through(const Tracker& tracker) {
  // The callback holds the tracker by reference and must not outlive it; `sweep_one` uses both
  // within one pass.
  return [&tracker](std::int64_t number) -> CmdResult<std::optional<PrPoll>> {
    if (number <= 0) return std::optional<PrPoll>();
    auto answer = tracker.pull_request(std::to_string(number));
    if (!answer) return std::unexpected(StoreError::other(std::move(answer).error()));
    // Success without a value stays apart from an error: the backend answered, but with no pull
    // request for this number.
    if (!*answer) return std::optional<PrPoll>();
    return std::optional<PrPoll>(PrPoll{(*answer)->state, (*answer)->review, (*answer)->checks});
  };
}

bool has_open_pull_request(const Task& task) {
  return std::ranges::any_of(task.pull_requests, [](const auto& pr) {
    // A pull request without a status counts as open, so that it can get its first one. Once every
    // one of a task's has a status other than open, the sweep no longer asks about them.
    return !pr.status || pr.status->state == calvorine_core::domain::PrState::Open;
  });
}

// One connection's pass: the linked tasks whose issue changed since the last pass or that have
// something to push are reconciled, the pull requests on its repository refreshed, and the pass's
// start stored as the connection's `lastSweptAt`. A store failure aborts the pass.
CmdResult<SyncReport> sweep_one(AppState& state, const std::string& project_id, const TrackerSettings& connection,
                                const std::vector<Task>& tasks) {
  SyncReport report;
  auto opened = tracker_for(connection);
  if (!opened) return std::unexpected(StoreError::other(std::move(opened).error()));
  const Tracker& tracker = **opened;
  // Taken before the tracker is asked, because it becomes `lastSweptAt`: an issue changed while
  // this pass runs is later than it and so falls into the next window.
  const std::int64_t started = commands::now_millis();
  const std::string text = tracker.tracker_ref().text();

  std::vector<const Task*> linked;
  std::vector<const Task*> with_prs;
  for (const auto& t : tasks) {
    if (t.tracker && t.tracker->tracker == text) linked.push_back(&t);
    // Independent of the link: an unlinked task with a pull request qualifies as well, and the
    // refresh is handed the tracker's reference along with the task.
    if (has_open_pull_request(t)) with_prs.push_back(&t);
  }
  if (!linked.empty() || !with_prs.empty()) {
    // Never swept: every linked issue counts as changed.
    std::optional<std::set<std::string>> changed;
    // A last sweep at 1,000,000 ms asks for changes since 940,000 ms, so an issue changed within
    // that minute may be examined by two sweeps.
    const std::int64_t since = connection.last_swept_at - kSweepOverlapMs;
    if (connection.last_swept_at > 0 && since != 0) {
      auto listed = tracker.changed_since(since);
      if (!listed) {
        // Asked again next time: `lastSweptAt` stays where it was.
        report.problems.push_back("could not list changes: " + listed.error());
        return report;
      }
      // An empty set and no set differ: empty means that the tracker reported no change, none that
      // every linked task is due.
      changed.emplace();
      for (const auto& issue : *listed) changed->insert(issue.key);
    }
    const sync::SyncContext ctx = sync::context(tracker, connection);
    for (const Task* task : linked) {
      const std::string& key = task->tracker->key;
      // This copy only feeds the push plan. `reconcile_one` reads the snapshot again under its
      // claim, as another pass may have stored a newer one meanwhile.
      const auto stored_json = CV_TRY(ledger_ops::read_snapshot(state, project_id, task->id));
      snapshot::Snapshot stored;
      if (stored_json) {
        if (auto read = snapshot::Snapshot::from_stored(*stored_json)) stored = std::move(*read);
      }
      // Either side's change is enough: if issue 7 is not in the changed set but its task has an
      // edit still to be pushed, the plan is not empty and the task is reconciled.
      const bool due = !changed || changed->contains(key) || !sync::plan_push(ctx, *task, stored).is_empty();
      if (!due) continue;
      // Counted before the attempt, so a task whose reconcile fails or finds the claim taken is
      // still among the examined.
      ++report.examined;
      auto pulled = reconcile_one(state, project_id, connection, tracker, *task, key);
      if (!pulled) {
        report.problems.push_back(key + ": " + pulled.error().display());
        continue;
      }
      if (*pulled) report.updated.push_back(task->id);
    }
    const PrFetch fetch = fetch_through(tracker);
    for (const Task* task : with_prs) {
      auto refreshed = refresh_pull_requests(state, project_id, *task, tracker.tracker_ref(), fetch);
      if (!refreshed) {
        report.problems.push_back("pull requests: " + refreshed.error().display());
        continue;
      }
      // The page shows the new status as it shows a pulled change.
      if (*refreshed) report.updated.push_back(task->id);
    }
  }
  // Reached with no linked task and no pull request as well, so the time moves on though the
  // tracker was not asked.
  CV_TRY_VOID(ledger_ops::mark_swept(state, project_id, text, started));
  return report;
}

}  // namespace

CmdResult<SyncReport> sweep(AppState& state, const std::string& project_id, const std::vector<TrackerSettings>& connections) {
  SyncReport report;
  report.at = commands::now_millis();
  if (connections.empty()) return report;
  // Read once and shared by all the passes: a task changed by an earlier connection's pass is seen
  // by the later ones as it was before.
  const auto tasks = CV_TRY(ledger_ops::every_task(state, project_id));
  const bool several = connections.size() > 1;
  for (const auto& c : connections) {
    const std::string label = display_of(c.tracker_ref);
    auto one = sweep_one(state, project_id, c, tasks);
    if (!one) {
      report.problems.push_back(label + ": " + one.error().display());
      continue;
    }
    report.updated.insert(report.updated.end(), one->updated.begin(), one->updated.end());
    report.examined += one->examined;
    // With one connection a problem stands alone, as "12: ..."; with several it reads "GitHub ·
    // owner/name: 12: ...", so that equal keys on two trackers can be told apart.
    for (auto& p : one->problems) report.problems.push_back(several ? label + ": " + p : std::move(p));
  }
  // `unique` drops only neighbours, so the sort must come first. A task is listed twice when both
  // its issue and its pull requests brought something: b, a, b becomes a, b.
  std::ranges::sort(report.updated);
  report.updated.erase(std::unique(report.updated.begin(), report.updated.end()), report.updated.end());
  return report;
}

CmdResult<SyncReport> sync_project(AppState& state, const std::string& project_id) {
  auto connections = CV_TRY(connections_of(state, project_id));
  // An explicit sync without a connection is refused, where `sweep` by itself would answer with an
  // empty report.
  if (connections.empty()) return std::unexpected(refusal(texts::kNoTracker));
  return sweep(state, project_id, connections);
}

CmdResult<Task> sync_task(AppState& state, const std::string& project_id, const std::string& task_id) {
  const Task task = CV_TRY(ledger_ops::read_task(state, project_id, task_id));
  if (!task.tracker) return task;
  const auto settings = CV_TRY(ledger_ops::settings_for(state, project_id, task.tracker->tracker));
  if (!settings) return std::unexpected(not_connected(task.tracker->tracker));
  auto tracker = tracker_for(*settings);
  if (!tracker) return std::unexpected(StoreError::other(std::move(tracker).error()));
  // The answer is dropped, as false can mean either that nothing was pulled or that the claim is
  // held elsewhere; reading the task again below gives its current state in both cases.
  CV_TRY(reconcile_one(state, project_id, *settings, **tracker, task, task.tracker->key));
  return ledger_ops::read_task(state, project_id, task_id);
}

void spawn_sync_task(const std::string& project_id, const std::string& task_id) {
  try {
    // The thread outlives this call, so it holds copies of both ids and no reference to the
    // application's state; `reconcile_detached` opens stores of its own. The true asks for a full
    // reconcile, which goes ahead even with nothing to push.
    std::thread([project_id, task_id] {
      auto r = reconcile_detached(project_id, task_id, true);
      if (!r) std::cerr << "tracker: could not sync " << task_id << ": " << r.error().display() << std::endl;
    }).detach();
  } catch (const std::system_error& e) {
    // Nobody waits for this sync; the next sweep reconciles the task.
    std::cerr << "tracker: could not sync " << task_id << ": " << e.what() << std::endl;
  }
}

CmdResult<TrackerSettings> connect_feedback(AppState& state, const std::string& project_id, const std::string& key) {
  const std::string trimmed = calvorine_core::util::trim(key);
  const std::string server = CV_TRY(from_backend(feedback::host_of(trimmed)));
  // An unknown project fails here, before the key is sent anywhere or stored.
  CV_TRY(steps::read_project(state, project_id));
  const TrackerRef ref{TrackerRef::Kind::Feedback, server};
  // Made from the key just given, since `feedback_of` works with the stored one and there need not
  // be one yet.
  const auto tracker = feedback::FeedbackTracker::with_key(ref, trimmed);
  CV_TRY_VOID(from_backend(tracker.check()));
  // The order matters: a key that fails the check is neither saved nor connected, and once the
  // connection exists its key is already in place.
  CV_TRY_VOID(from_backend(feedback::keys::save(server, trimmed)));
  return bind_reference(state, project_id, ref);
}

namespace {

// The reference the agents' reads go to: the first connection, else the configured GitHub repository.
CmdResult<std::optional<std::string>> read_ref(AppState& state, const std::string& project_id) {
  auto connections = CV_TRY(connections_of(state, project_id));
  // Reads settle for the first connection where `resolve` would refuse several, so an agent need
  // not name one.
  if (!connections.empty()) return std::optional<std::string>(connections.front().tracker_ref);
  auto repo = CV_TRY(state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_github_repo(reg.connection(), project_id); }));
  if (!repo || calvorine_core::util::trim(*repo).empty()) return std::optional<std::string>();
  // Built through `TrackerRef` so that the text has the canonical form, which `linked_tasks`
  // compares with the links exactly.
  return std::optional<std::string>(TrackerRef{TrackerRef::Kind::GitHub, calvorine_core::util::trim(*repo)}.text());
}

// The project's tasks linked to the tracker, by issue key.
CmdResult<std::map<std::string, LinkedTask>> linked_tasks(AppState& state, const std::string& project_id,
                                                          const std::string& ref) {
  return commands::with_checked_ledger(
      state, project_id, [&](sqlite::Connection& conn) -> CmdResult<std::map<std::string, LinkedTask>> {
        std::map<std::string, LinkedTask> out;
        for (auto* list : {&events::list_tasks, &events::list_all_subtasks}) {
          for (const auto& t : CV_TRY((*list)(conn))) {
            // Tasks come before subtasks and the first holder of a key wins, so when two tasks
            // link one issue the hit names the one listed first.
            if (!t.tracker || t.tracker->tracker != ref || out.contains(t.tracker->key)) continue;
            LinkedTask linked;
            if (t.number > 0) linked.number = t.number;
            linked.id = t.id;
            linked.state = t.state;
            out.emplace(t.tracker->key, std::move(linked));
          }
        }
        return out;
      });
}

RemoteHit hit_of(const RemoteIssue& issue, const std::map<std::string, LinkedTask>& linked) {
  RemoteHit hit;
  hit.key = issue.key;
  hit.title = issue.title;
  hit.summary = summarize(issue.body);
  hit.url = issue.url;
  hit.labels = issue.labels;
  hit.open = issue.open;
  hit.updated_at = issue.updated_at;
  // An issue without a linked task leaves `linked` unset, which is how a reader tells the two
  // apart.
  if (auto it = linked.find(issue.key); it != linked.end()) hit.linked = it->second;
  return hit;
}

template <class T>
CmdResult<T> from_gh(github::GhResult<T> r) {
  if (!r) return std::unexpected(StoreError::other(std::move(r).error()));
  return std::move(*r);
}

// The open issues (or, with `all`, every issue) of the reference matching `query`, as the backend ranks them.
CmdResult<std::vector<RemoteIssue>> find_issues(const std::string& ref, const std::string& query, std::uint32_t limit,
                                                bool all) {
  std::vector<RemoteIssue> out;
  if (is_feedback(ref)) {
    auto tracker = CV_TRY(feedback_of(ref));
    return from_backend(all ? tracker.search(query, limit) : tracker.search_open(query, limit));
  }
  auto client = CV_TRY(client_of(ref));
  auto issues = CV_TRY(from_gh(all ? client.search_all_issues(query, limit) : client.search_open_issues(query, limit)));
  for (const auto& i : issues) out.push_back(remote_issue_of(i));
  return out;
}

}  // namespace

CmdResult<std::optional<RemoteDetail>> get_remote(AppState& state, const std::string& project_id, const std::string& key) {
  const auto ref = CV_TRY(read_ref(state, project_id));
  // An empty answer means that the project has no tracker to read from; an issue that cannot be
  // fetched is an error instead.
  if (!ref) return std::optional<RemoteDetail>();
  RemoteIssue issue;
  if (is_feedback(*ref)) {
    auto tracker = CV_TRY(feedback_of(*ref));
    issue = CV_TRY(from_backend(tracker.fetch(calvorine_core::util::trim(key))));
  } else {
    // Only a positive issue number goes near gh.
    const std::string k = calvorine_core::util::trim(key);
    // One leading "#" is dropped: "#42" and "42" ask for the same issue, while "##42" fails the
    // number check that follows.
    const std::string digits = k.starts_with("#") ? k.substr(1) : k;
    const std::int64_t number = CV_TRY(issue_number(digits));
    auto client = CV_TRY(client_of(*ref));
    issue = remote_issue_of(CV_TRY(from_gh(client.get_issue(number))));
  }
  const auto linked = CV_TRY(linked_tasks(state, project_id, *ref));
  RemoteDetail detail;
  detail.hit = hit_of(issue, linked);
  detail.label = display_of(*ref);
  detail.body = issue.body;
  detail.assignees = issue.assignees;
  detail.comments = issue.comments;
  return std::optional<RemoteDetail>(std::move(detail));
}

CmdResult<std::optional<RemoteListing>> list_open_remote(AppState& state, const std::string& project_id,
                                                         const std::string& query, std::uint32_t limit) {
  const auto ref = CV_TRY(read_ref(state, project_id));
  if (!ref) return std::optional<RemoteListing>();
  auto issues = CV_TRY(find_issues(*ref, query, limit, false));
  // Newest first, whatever order the backend answered in.
  std::stable_sort(issues.begin(), issues.end(), [](const RemoteIssue& a, const RemoteIssue& b) {
    // An issue without an update time is ranked by its creation, and one with neither as 0, which
    // puts it last. Equal times keep the backend's order, as the sort is stable.
    return a.updated_at.value_or(a.created_at.value_or(0)) > b.updated_at.value_or(b.created_at.value_or(0));
  });
  // Cut after sorting, so that the newest are kept should the backend answer with more than was
  // asked for.
  if (issues.size() > limit) issues.resize(limit);
  const auto linked = CV_TRY(linked_tasks(state, project_id, *ref));
  RemoteListing listing;
  listing.label = display_of(*ref);
  listing.query = query;
  for (const auto& i : issues) listing.issues.push_back(hit_of(i, linked));
  return std::optional<RemoteListing>(std::move(listing));
}

CmdResult<std::optional<RemoteSearch>> search_remote(AppState& state, const std::string& project_id,
                                                     const std::string& query, std::uint32_t limit) {
  const auto ref = CV_TRY(read_ref(state, project_id));
  if (!ref) return std::optional<RemoteSearch>();
  RemoteSearch search;
  search.label = display_of(*ref);
  search.query = query;
  // The true includes closed issues, unlike in `list_open_remote`.
  auto issues = CV_TRY(find_issues(*ref, query, limit, true));
  const auto words = calvorine_core::util::words(query);
  if (issues.empty() && words.size() > 1) {
    // Nothing holds every word: each word on its own, first finds first, each issue once.
    std::set<std::string> seen;
    // With a limit of 3, if "login" finds 1 and 2 and "crash" finds 2 and 5, the result is 1, 2,
    // 5. The limit counts the joined list, so early words can fill it.
    for (const auto& word : words) {
      for (auto& i : CV_TRY(find_issues(*ref, std::string(word), limit, true))) {
        if (issues.size() >= limit) break;
        if (seen.insert(i.key).second) issues.push_back(std::move(i));
      }
    }
    // Set even when the single words find nothing either: it tells how the search was done, not
    // whether it helped.
    search.loosened = true;
  }
  const auto linked = CV_TRY(linked_tasks(state, project_id, *ref));
  for (const auto& i : issues) search.hits.push_back(hit_of(i, linked));
  return std::optional<RemoteSearch>(std::move(search));
}

std::string summarize(std::string_view body) {
  constexpr std::size_t kShown = 140;
  std::string_view rest = body;
  while (!rest.empty()) {
    // On the last line `nl` is `npos`: `substr` then takes all that is left, and the rest becomes
    // empty, which ends the loop.
    const auto nl = rest.find('\n');
    std::string line = calvorine_core::util::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.starts_with("<!--")) continue;
    // If cutting at 140 characters removes nothing, the line is short enough and is returned
    // whole.
    if (calvorine_core::util::cut_chars(line, kShown).size() == line.size()) return line;
    // The line starts with no white space, so trimming the cut only takes it off its end.
    const std::string cut = calvorine_core::util::trim(calvorine_core::util::cut_chars(line, kShown - 1));
    // A line of 200 characters gives at most 139 of them and the ellipsis, which keeps the result
    // within the 140 shown.
    return cut + "\u2026";
  }
  return std::string();
}

std::optional<std::string> closes_line(const Task& task) {
  // Unlinked tasks and Feedback links give nothing; a GitHub link with key 42 gives "Closes #42",
  // the wording by which GitHub closes an issue from a pull request.
  if (!task.tracker || !task.tracker->tracker.starts_with("github:")) return std::nullopt;
  return "Closes #" + task.tracker->key;
}

CmdResult<TrackerSettings> bind(AppState& state, const std::string& project_id, const std::string& tracker_ref) {
  auto ref = TrackerRef::parse(calvorine_core::util::trim(tracker_ref));
  if (!ref) return std::unexpected(refusal(texts::not_a_tracker_reference(tracker_ref)));
  // A repository that is no owner/name (one starting with "-" above all) would reach gh at every
  // later call as something it could read as an option: refused before it is stored.
  if (ref->kind == TrackerRef::Kind::GitHub && !github::is_repo_name(ref->reference)) {
    return std::unexpected(refusal(texts::bad_github_repo(ref->reference)));
  }
  CV_TRY(steps::read_project(state, project_id));
  const std::string text = ref->text();
  bool had_github = false;
  for (auto& c : CV_TRY(connections_of(state, project_id))) {
    // Connecting the same reference again answers the stored connection with its settings and
    // writes nothing.
    if (c.tracker_ref == text) return std::move(c);
    auto other = TrackerRef::parse(c.tracker_ref);
    // Only GitHub connections count, so a project with just a Feedback server still passes true
    // below for its first repository.
    had_github = had_github || (other && other->kind == TrackerRef::Kind::GitHub);
  }
  TrackerSettings settings = TrackerSettings::new_for(text);
  CV_TRY_VOID(ledger_ops::bind(state, project_id, settings, ref->kind, ref->reference, !had_github));
  return settings;
}

CmdResult<void> unbind(AppState& state, const std::string& project_id, const std::string& tracker_ref) {
  // The connection goes first: otherwise the check for other users of the key below would find
  // this very one, and the key would stay.
  CV_TRY_VOID(ledger_ops::unbind(state, project_id, tracker_ref));
  auto ref = TrackerRef::parse(tracker_ref);
  if (!ref || ref->kind != TrackerRef::Kind::Feedback) return {};
  // The key is shared by every project of this machine on that server.
  if (CV_TRY(ledger_ops::connected_anywhere(state, tracker_ref))) return {};
  return from_backend(feedback::keys::forget(ref->reference));
}

CmdResult<void> save_settings(AppState& state, const std::string& project_id, const TrackerSettings& settings) {
  if (!TrackerRef::parse(settings.tracker_ref)) {
    return std::unexpected(refusal(texts::not_a_tracker_reference(settings.tracker_ref)));
  }
  if (!settings.mapping.is_object()) return std::unexpected(refusal(texts::kMappingNotObject));
  // Saving does not make a connection; that is left to `bind` and `connect_feedback`.
  auto stored = CV_TRY(ledger_ops::settings_for(state, project_id, settings.tracker_ref));
  if (!stored) return std::unexpected(not_connected(settings.tracker_ref));
  TrackerSettings next = settings;
  // Derived from the reference at each save, so whatever capabilities the caller sent are ignored.
  next.capabilities = store::tracker::capabilities_of(next.tracker_ref);
  // A people mapping that is no object is replaced by the empty one, whereas such a field mapping
  // is refused above.
  if (!next.people.is_object()) next.people = store::tracker::empty_people();
  return ledger_ops::save_settings(state, project_id, next);
}

CmdResult<std::vector<TrackerSettings>> connected(AppState& state, const std::string& project_id) {
  return ledger_ops::connected(state, project_id);
}

CmdResult<Task> unlink(AppState& state, const std::string& project_id, const std::string& task_id) {
  Task task = CV_TRY(ledger_ops::read_task(state, project_id, task_id));
  if (!task.tracker) return task;
  const auto link = *task.tracker;
  Task after = CV_TRY(ledger_ops::unlink(state, project_id, task_id, link.tracker, link.key));
  // Dropped only once the task is unlinked: a failed unlink keeps the snapshot, which a task that
  // is still linked needs for its next comparison.
  CV_TRY_VOID(ledger_ops::drop_snapshot(state, project_id, task_id));
  return after;
}

// The string pieces join into one JSON text, so the commas at their ends belong to it. Here "done"
// and "canceled" are the closed states, and of these two only "canceled" has a label, "wontfix".
// The labels listed under the states are the ones `mapping_skips` reports as managed.
JsonText default_tracker_mapping() {
  // The registry's starting mapping with no excluded labels, in the order a mapping is written.
  return JsonText{
      R"({"entries":{"backlog":{"open":true,"labels":[]},"canceled":{"open":false,"labels":["wontfix"]},)"
      R"("done":{"open":false,"labels":[]},"in_progress":{"open":true,"labels":["in progress"]},)"
      R"("in_review":{"open":true,"labels":["in review"]},"needs_attention":{"open":true,"labels":["blocked"]},)"
      R"("on_hold":{"open":true,"labels":["on hold"]},"todo":{"open":true,"labels":[]}},)"
      R"("fields":{"priorityField":"Priority","priorityOptions":{"high":"High","low":"Low","medium":"Medium",)"
      R"("urgent":"Urgent"},"dueDateField":"Due date"},"excludedLabels":[]})"};
}

}  // namespace calvorine_lib::tracker::service
