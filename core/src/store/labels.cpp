/*
 * Keeps the project's labels and the names tasks carry in step. The labels themselves come from
 * the project config and change only through appended project events, while tasks hold label
 * names, not ids. That is why a rename has to follow up with events on the tasks. Names are
 * matched through label_key, so spellings that differ only in case are one label, and the two task
 * scans share scan_task_labels.
 */
#include "store/labels.h"

#include <set>

#include "domain/actor.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/task_fields.h"
#include "json/record.h"
#include "store/events.h"
#include "store/settings.h"
#include "util/text.h"
#include "util/uuid.h"

namespace calvorine_core::json {

// Lets the scan decode just the labels of a stored task instead of a whole domain::Task.
template <>
constexpr auto record<store::events::LabelsOnly> =
    record_def("LabelsOnly", field("labels", &store::events::LabelsOnly::labels).or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::store::events {

CALVORINE_JSON_RECORD_IMPL(LabelsOnly)

namespace {

// The functions that edit a label by id call this first, so an unknown id ends in label_not_found
// before any event is appended. It returns a copy because the list is local.
Result<domain::Label> label_by_id(sqlite::Connection& conn, std::string_view label_id) {
  const auto labels = CV_TRY(list_labels(conn));
  for (const domain::Label& label : labels)
    if (label.id == label_id) return label;
  return std::unexpected(StoreError::label_not_found(std::string(label_id)));
}

using util::trimmed_or_none;

Result<void> append_user(sqlite::Connection& conn, const domain::EventPayload& payload, std::int64_t time) {
  CV_TRY(append_project_event(conn, domain::Actor::user(), payload, time));
  return {};
}

// Calls `visit(id, labels)` for every task_state row, in the table's order.
template <class F>
Result<void> scan_task_labels(sqlite::Connection& conn, F&& visit) {
  // The visitor runs while this statement is still open, so visitors here only collect in memory
  // and leave writing until the scan is over. A row that doesn't decode ends the scan with an
  // error.
  auto stmt = CV_TRY(conn.prepare("SELECT id, data FROM task_state"));
  while (CV_TRY(stmt.step())) {
    std::string id = CV_TRY(stmt.column_text(0));
    const auto view = CV_TRY(json::from_text<LabelsOnly>(CV_TRY(stmt.column_text(1))));
    visit(std::move(id), view.labels);
  }
  return {};
}

}  // namespace

Result<std::vector<domain::Label>> list_labels(sqlite::Connection& conn) {
  auto config = CV_TRY(project_config(conn));
  return std::move(config.labels);
}

Result<std::optional<domain::Label>> get_label_by_name(sqlite::Connection& conn, std::string_view name) {
  const std::string key = domain::label_key(name);
  auto labels = CV_TRY(list_labels(conn));
  for (domain::Label& label : labels)
    if (domain::label_key(label.name) == key) return std::optional<domain::Label>(std::move(label));
  return std::optional<domain::Label>{};
}

// With a label "Bug" in the project, "bug" gives "Bug". A name no label has comes back trimmed,
// and no label is created for it.
Result<std::string> canonical_label_name(sqlite::Connection& conn, std::string_view name) {
  auto found = CV_TRY(get_label_by_name(conn, name));
  if (found) return std::move(found->name);
  return util::trim(name);
}

// When the name is already taken, the existing label is returned with its own colour: the given
// one is ignored and no event is appended.
Result<domain::Label> create_label(sqlite::Connection& conn, std::string_view name, std::string_view color,
                                   std::int64_t time) {
  if (auto found = CV_TRY(get_label_by_name(conn, name))) return std::move(*found);
  domain::Label label{util::new_uuid_v4(), util::trim(name), std::string(color), std::nullopt, std::nullopt};
  CV_TRY_VOID(append_user(conn, domain::payload::LabelCreated{label.id, label.name, label.color}, time));
  return label;
}

// Returns the ids of the tasks whose labels were rewritten. Renaming "bug" to "defect" with two
// tasks carrying it appends one project event and four task events, and returns both ids. The list
// is empty when no task needed rewriting, even if the label itself was renamed.
Result<std::vector<std::string>> rename_label(sqlite::Connection& conn, std::string_view label_id,
                                              std::string_view new_name, std::int64_t time) {
  const auto labels = CV_TRY(list_labels(conn));
  const domain::Label* label = nullptr;
  for (const domain::Label& l : labels)
    if (l.id == label_id) {
      label = &l;
      break;
    }
  if (!label) return std::unexpected(StoreError::label_not_found(std::string(label_id)));
  const std::string old_name = label->name;
  const std::string name = util::trim(new_name);
  if (name.empty()) return std::unexpected(StoreError::other("a label needs a name"));
  const std::string new_key = domain::label_key(name);
  for (const domain::Label& other : labels) {
    // The label's own entry is passed over, otherwise changing "bug" to "Bug" would be refused as
    // a clash with itself.
    if (other.id == label->id || domain::label_key(other.name) != new_key) continue;
    return std::unexpected(
        StoreError::other("\"" + other.name + "\" is already a label \xe2\x80\x94 labels ignore capitalisation"));
  }
  // An exact match, case included, appends nothing.
  if (name == old_name) return std::vector<std::string>{};
  CV_TRY_VOID(append_user(conn, domain::payload::LabelRenamed{label->id, name}, time));
  // A change of case or surrounding blanks only: the tasks keep the names they carry.
  if (domain::labels_eq(old_name, name)) return std::vector<std::string>{};
  // Looked up by the old name, which the tasks still carry although the label is already renamed.
  // The list is complete before the first append, so no scan is open while events are written.
  auto tasks = CV_TRY(tasks_carrying_label(conn, old_name));
  for (const std::string& task_id : tasks) {
    CV_TRY(append_event(conn, task_id, domain::Actor::system(), domain::payload::LabelRemoved{old_name}, time));
    CV_TRY(append_event(conn, task_id, domain::Actor::system(), domain::payload::LabelAdded{name}, time));
  }
  return tasks;
}

// The colour is recorded as given, neither trimmed nor checked here.
Result<void> recolor_label(sqlite::Connection& conn, std::string_view label_id, std::string_view color,
                           std::int64_t time) {
  const auto label = CV_TRY(label_by_id(conn, label_id));
  return append_user(conn, domain::payload::LabelRecolored{label.id, std::string(color)}, time);
}

// A missing description is recorded as none, which replaces the earlier text; the briefing below
// works the same way.
Result<void> describe_label(sqlite::Connection& conn, std::string_view label_id,
                            const std::optional<std::string>& description, std::int64_t time) {
  const auto label = CV_TRY(label_by_id(conn, label_id));
  return append_user(conn, domain::payload::LabelDescribed{label.id, trimmed_or_none(description)}, time);
}

Result<void> set_label_agent_briefing(sqlite::Connection& conn, std::string_view label_id,
                                      const std::optional<std::string>& briefing, std::int64_t time) {
  const auto label = CV_TRY(label_by_id(conn, label_id));
  return append_user(conn, domain::payload::LabelAgentBriefingSet{label.id, trimmed_or_none(briefing)}, time);
}

// Appends only the project event; unlike rename_label, it appends nothing to the tasks that carry
// the name.
Result<void> delete_label(sqlite::Connection& conn, std::string_view label_id, std::int64_t time) {
  const auto label = CV_TRY(label_by_id(conn, label_id));
  return append_user(conn, domain::payload::LabelDeleted{label.id}, time);
}

Result<std::vector<std::string>> tasks_carrying_label(sqlite::Connection& conn, std::string_view name) {
  const std::string key = domain::label_key(name);
  std::vector<std::string> ids;
  CV_TRY_VOID(scan_task_labels(conn, [&](std::string id, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
      // The first match ends the visit, so a task carrying both "Bug" and "bug" is listed once,
      // and its id, moved out on the next line, isn't used again.
      if (domain::label_key(label) != key) continue;
      ids.push_back(std::move(id));
      return;
    }
  }));
  return ids;
}

// The map is keyed by label_key, not by the displayed name, so look counts up with the same key.
// It's built from the tasks alone: a label no task carries has no entry.
Result<std::map<std::string, std::int64_t>> label_use_counts(sqlite::Connection& conn) {
  std::map<std::string, std::int64_t> counts;
  CV_TRY_VOID(scan_task_labels(conn, [&](std::string, const std::vector<std::string>& labels) {
    // The set makes each task count once per key, so "Bug" and "bug" on one task add 1, not 2.
    std::set<std::string> keys;
    for (const std::string& label : labels) {
      std::string key = domain::label_key(label);
      if (!key.empty()) keys.insert(std::move(key));
    }
    for (const std::string& key : keys) ++counts[key];
  }));
  return counts;
}

}  // namespace calvorine_core::store::events
