/*
 * Turns Linear issues into tasks in a project's ledger and later brings those tasks back in line
 * with their issues. The commands build a client from the stored key and fetch first; those that
 * write enter the ledger pass only afterwards, so no request is waited for inside it. Issue and
 * task are tied together by the title alone: the import puts the identifier in brackets at its
 * front, and the bulk import and both refreshes read it back from there. A task that loses this
 * prefix is no longer matched. The create and sync steps append events on the connection they are
 * given.
 */
#include "tracker_linear/linear_commands.h"

#include <map>
#include <optional>
#include <set>

#include "tasks/branch.h"
#include "refusal_texts/texts_trackers.h"
#include "domain/payloads/task_fields.h"
#include "domain/project_config.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "registry/registry_settings.h"
#include "store/settings.h"
#include "tracker_records/steps.h"
#include "tracker_records/command_refusal.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace steps = tracker::steps;
using calvorine_core::domain::Actor;
using calvorine_core::domain::TaskState;
using calvorine_core::domain::label_key;

namespace {

std::string lower(std::string_view s) { return calvorine_core::util::lower_full(s); }
bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Must stay in the form linear_identifier_from_title reads back, because later runs recognise the
// task by it: ABC-42 with the title "Fix login" gives "[ABC-42] Fix login".
std::string title_for(const LinearIssue& issue) { return "[" + issue.identifier + "] " + issue.title; }

// The key and the endpoint, read under the registry lock; the key never leaves this function but
// inside the client.
CmdResult<linear::LinearClient> client_for(AppState& state, const std::string& project_id) {
  auto secrets = secrets::default_store();
  if (!secrets) return std::unexpected(refusal(secrets.error().display()));
  std::optional<std::string> key;
  std::optional<std::string> endpoint;
  // A failed lookup leaves the lambda with its error, and the outer macro then leaves client_for,
  // so the client is never built from a half-finished read. Both values land in the locals
  // outside, which lets the client be built after the registry callback has returned.
  CV_TRY_VOID(state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    key = CV_TRY(store::registry::get_linear_api_key(reg, **secrets, project_id));
    endpoint = CV_TRY(store::registry::get_app_setting(reg, std::string(linear::kEndpointSetting)));
    return {};
  }));
  // Catches a key that is absent or empty, to answer with the text about a missing key. A key of
  // blanks alone passes here and is refused by create with its own message.
  if (!key || key->empty()) return std::unexpected(refusal(texts::kNoLinearKey));
  auto client = linear::LinearClient::create(std::move(*key), endpoint.value_or(std::string(linear::kDefaultEndpoint)));
  if (!client) return std::unexpected(refusal(client.error()));
  return std::move(*client);
}

// Unwraps a client result inside CV_TRY: the value is moved out, and a plain error string becomes
// the refusal the commands return, worded as a Linear API error.
template <class T>
CmdResult<T> from_linear(linear::LinearResult<T>&& r) {
  if (!r) return std::unexpected(refusal(texts::linear_api_error(r.error())));
  return std::move(*r);
}

// A null color and an empty one both count as no color, so a label is added with the default in
// either case.
std::string color_of(const linear::types::LinearLabel& l) {
  if (l.color && !l.color->empty()) return *l.color;
  return std::string(texts::kDefaultLabelColor);
}

}  // namespace

// For "[ABC-42] Fix login" the bracket closes at index 7, so six characters from index 1 are
// taken: "ABC-42". The content is not checked to be an identifier; "[] x" gives an empty string,
// which is still a value and not none.
std::optional<std::string> linear_identifier_from_title(std::string_view title) {
  if (!title.starts_with('[')) return std::nullopt;
  const auto close = title.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(title.substr(1, close - 1));
}

// Linear's state type decides first, and the name counts only to refine "started" or when the type
// is none of those listed. None comes back only for an issue without a state, which callers take
// as "leave the task's state alone"; an unrecognised state becomes Backlog.
std::optional<TaskState> linear_state_to_task_state(const std::optional<linear::LinearState>& state) {
  if (!state) return std::nullopt;
  const std::string type = lower(state->type);
  const std::string name = lower(state->name);
  if (type == "triage" || type == "backlog") return TaskState::Backlog;
  if (type == "unstarted") return TaskState::Todo;
  if (type == "started") return contains(name, "review") ? TaskState::InReview : TaskState::InProgress;
  if (type == "completed") return TaskState::Done;
  if (type == "canceled" || type == "cancelled") return TaskState::Canceled;
  // From here the name decides, and the first match wins, so the order matters: "Review on hold"
  // is OnHold and not InReview.
  if (contains(name, "hold")) return TaskState::OnHold;
  if (contains(name, "review")) return TaskState::InReview;
  if (contains(name, "progress")) return TaskState::InProgress;
  if (contains(name, "done") || contains(name, "complete")) return TaskState::Done;
  if (contains(name, "cancel")) return TaskState::Canceled;
  if (contains(name, "todo") || contains(name, "to do")) return TaskState::Todo;
  return TaskState::Backlog;
}

// Only picks among the initiatives the project's config already has: an unknown project name adds
// none, and a missing or blank one does not clear what the task holds. False means nothing was
// appended.
CmdResult<bool> set_linear_initiative(sqlite::Connection& conn, const Task& task,
                                      const std::optional<std::string>& project_name, const Actor& actor,
                                      std::int64_t now) {
  if (!project_name || calvorine_core::util::trim(*project_name).empty()) return false;
  auto config = CV_TRY(events::project_config(conn));
  const std::string wanted = calvorine_core::domain::initiative_key(*project_name);
  for (const auto& initiative : config.initiatives) {
    if (calvorine_core::domain::initiative_key(initiative.name) != wanted) continue;
    // Compared with the config's exact spelling, not by key, so a task holding another spelling of
    // the same name is moved to the configured one. The event likewise carries the config's name
    // and not Linear's.
    if (task.initiative && *task.initiative == initiative.name) return false;
    CV_TRY_VOID(steps::append(conn, task.id, actor, payload::InitiativeChanged{initiative.name}, now));
    return true;
  }
  return false;
}

// Appends the creation first, since the later steps need the new task's id, then description,
// state, initiative, labels and comments. An error returns at once and undoes nothing here; what
// becomes of the events already appended is up to the caller's pass or append group.
CmdResult<std::string> create_task_from_linear_issue(sqlite::Connection& conn, const LinearIssue& issue,
                                                     std::int64_t now, bool cloud) {
  const Actor user = Actor::user();
  auto created = CV_TRY(events::create_task_inner(conn, user, title_for(issue), std::nullopt, std::nullopt, now, cloud));
  const std::string id = created.task.id;
  // Written even when empty, so every imported task's history starts with the issue's text.
  CV_TRY_VOID(steps::set_description(conn, id, user, issue.description.value_or(""), now));
  // An issue without a state, or one that maps to Backlog, gets no state event and leaves the task
  // in the state it was created with.
  if (auto s = linear_state_to_task_state(issue.state); s && *s != TaskState::Backlog) {
    CV_TRY_VOID(steps::set_state(conn, id, *s == TaskState::InProgress ? Actor::system() : user, *s, now));
  }
  CV_TRY(set_linear_initiative(conn, created.task, issue.project, user, now));
  for (const auto& l : issue.labels) CV_TRY_VOID(steps::add_label(conn, id, user, l.name, color_of(l), now));
  // Each comment a millisecond after the one before, so they keep their order on every machine.
  std::int64_t at = now;
  for (const auto& c : issue.comments) {
    const std::string author = c.author.value_or(std::string(texts::kUnknownAuthor));
    // The stamp is used before it is raised: with three comments they carry now, now + 1 and now +
    // 2.
    CV_TRY_VOID(steps::add_comment(conn, id, user, "**" + author + "** (from Linear):\n" + c.body, at++));
  }
  return id;
}

// Compares the issue with the task as the caller read it and appends an event only for what
// differs, so a task that already matches yields false. Comments are not compared or added here;
// they come over only when the task is created.
CmdResult<bool> sync_task_from_linear_issue(sqlite::Connection& conn, const store::registry::Project& project,
                                            const Task& task, const LinearIssue& issue, std::int64_t now) {
  const Actor system = Actor::system();
  bool changed = false;
  const std::string title = title_for(issue);
  if (task.title != title) {
    // The branch keeps the name it has now, or the rename would move the work off it.
    if (auto pin = branch_to_pin(project, task, title)) CV_TRY_VOID(pin_if_unchanged(conn, task.id, task.title, *pin, now));
    CV_TRY_VOID(steps::append(conn, task.id, system, payload::TitleChanged{title}, now));
    changed = true;
  }
  // A description removed in Linear reads as empty text, so it also empties the task's
  // description.
  const std::string description = issue.description.value_or("");
  if (task.description != description) {
    CV_TRY_VOID(steps::set_description(conn, task.id, system, description, now));
    changed = true;
  }
  if (auto s = linear_state_to_task_state(issue.state); s && *s != task.state) {
    CV_TRY_VOID(steps::set_state(conn, task.id, system, *s, now));
    changed = true;
  }
  if (CV_TRY(set_linear_initiative(conn, task, issue.project, system, now))) changed = true;
  // Labels are compared by label_key on both sides. With "Bug" and "UI" on the task and "Bug" and
  // "API" on the issue, "API" is added and "UI" removed.
  std::set<std::string> have;
  for (const auto& l : task.labels) have.insert(label_key(l));
  std::set<std::string> want;
  for (const auto& l : issue.labels) {
    const std::string k = label_key(l.name);
    want.insert(k);
    if (have.contains(k)) continue;
    CV_TRY_VOID(steps::add_label(conn, task.id, system, l.name, color_of(l), now));
    // Keeps a second label with the same key in this issue from being added again.
    have.insert(k);
    changed = true;
  }
  // The issue's label set wins: a label put on the task by hand goes too unless the issue has it.
  // Removal passes the task's own spelling, not the key.
  for (const auto& l : task.labels) {
    if (want.contains(label_key(l))) continue;
    CV_TRY_VOID(steps::remove_label(conn, task.id, system, l, now));
    changed = true;
  }
  return changed;
}

CmdResult<tracker::JsonText> search_linear_issues(AppState& state, std::string project_id, std::string query) {
  auto client = CV_TRY(client_for(state, project_id));
  auto issues = CV_TRY(from_linear(client.search_issues(query)));
  return linear::types::issues_json(issues);
}

CmdResult<Task> import_linear_issue(AppState& state, std::string project_id, std::string issue_id) {
  auto client = CV_TRY(client_for(state, project_id));
  auto issue = CV_TRY(from_linear(client.get_issue(issue_id)));
  const std::int64_t now = now_millis();
  const bool cloud = CV_TRY(steps::cloud_linked(state, project_id));
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    const std::string id = CV_TRY(create_task_from_linear_issue(conn, issue, now, cloud));
    return events::get_task(conn, id);
  });
}

CmdResult<std::uint64_t> import_all_linear_issues(AppState& state, std::string project_id) {
  auto client = CV_TRY(client_for(state, project_id));
  auto issues = CV_TRY(from_linear(client.list_all_issues()));
  const std::int64_t now = now_millis();
  const bool cloud = CV_TRY(steps::cloud_linked(state, project_id));
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<std::uint64_t> {
    // Starts with the identifiers of the tasks already in the ledger and grows with each issue
    // taken, so one set skips both earlier imports and repeats within the fetched list.
    std::set<std::string> imported;
    for (const auto& t : CV_TRY(events::list_tasks(conn))) {
      if (auto id = linear_identifier_from_title(t.title)) imported.insert(std::move(*id));
    }
    // A hundred issues' tasks commit at once instead of each of their events on its own; a failed
    // import keeps the hundreds before, and a second run takes up the rest.
    constexpr std::uint64_t kIssuesPerCommit = 100;
    std::optional<events::AppendGroup> group;
    std::uint64_t count = 0;
    for (const auto& issue : issues) {
      if (!imported.insert(issue.identifier).second) continue;
      // Opened only when an issue is really going to be created, so a run with nothing new starts
      // no group.
      if (!group) group.emplace(CV_TRY(events::AppendGroup::begin(conn)));
      CV_TRY(create_task_from_linear_issue(conn, issue, now, cloud));
      // Counts created tasks, not fetched issues. With 250 new ones the group commits at 100 and
      // at 200, and the last 50 are left for the commit after the loop.
      if (++count % kIssuesPerCommit != 0) continue;
      CV_TRY_VOID(group->commit());
      group.reset();
    }
    if (group) CV_TRY_VOID(group->commit());
    return count;
  });
}

CmdResult<Task> sync_linear_issue(AppState& state, std::string project_id, std::string issue_id) {
  auto client = CV_TRY(client_for(state, project_id));
  auto issue = CV_TRY(from_linear(client.get_issue(issue_id)));
  const std::int64_t now = now_millis();
  auto project = CV_TRY(steps::read_project(state, project_id));
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<Task> {
    for (const auto& t : CV_TRY(events::list_tasks(conn))) {
      // Matches on the identifier in the fetched issue, not on the id the caller passed. A title
      // without the prefix gives none, which never equals a string, so such tasks are passed over.
      if (linear_identifier_from_title(t.title) != issue.identifier) continue;
      CV_TRY(sync_task_from_linear_issue(conn, project, t, issue, now));
      // Read again because t is the state from before the refresh.
      return events::get_task(conn, t.id);
    }
    return std::unexpected(refusal(texts::not_imported_yet(issue.identifier)));
  });
}

CmdResult<std::uint64_t> sync_all_linear_issues(AppState& state, std::string project_id) {
  auto client = CV_TRY(client_for(state, project_id));
  auto issues = CV_TRY(from_linear(client.list_all_issues()));
  std::map<std::string, LinearIssue> by_identifier;
  // std::move is only a cast here, so the identifier is still whole when the key is looked up and
  // copied. If an identifier comes twice, the later issue replaces the earlier.
  for (auto& issue : issues) by_identifier.insert_or_assign(issue.identifier, std::move(issue));
  const std::int64_t now = now_millis();
  auto project = CV_TRY(steps::read_project(state, project_id));
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& conn) -> CmdResult<std::uint64_t> {
    std::uint64_t count = 0;
    for (const auto& t : CV_TRY(events::list_tasks(conn))) {
      auto id = linear_identifier_from_title(t.title);
      if (!id) continue;
      auto it = by_identifier.find(*id);
      if (it == by_identifier.end()) continue;
      // Counts only tasks that got an event. Unlike the single refresh, the loop goes on after a
      // match, so each task carrying the same identifier is refreshed.
      if (CV_TRY(sync_task_from_linear_issue(conn, project, t, it->second, now))) ++count;
    }
    return count;
  });
}

}  // namespace calvorine_lib::commands
