/*
 * Works out which due-date reminders a day still owes, and remembers the shown ones so that they
 * do not come up again. The tasks come from a project's ledger through dated_tasks, the keys of
 * shown reminders from the registry through sent_keys. owed joins the two without touching a
 * database, asking its callback about each key. Once reminders are shown, record_sent stores them,
 * and prune drops old rows.
 */
#include "registry/reminders.h"

#include <algorithm>

#include "json/record.h"
#include "task_values/due_dates.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::store::reminders::DueReminder> = [] {
  using R = calvorine_lib::store::reminders::DueReminder;
  return record_def("DueReminder", field("projectId", &R::project_id), field("projectKey", &R::project_key),
                    field("projectName", &R::project_name), field("taskId", &R::task_id),
                    field("taskNumber", &R::task_number), field("taskTitle", &R::task_title),
                    field("dueDate", &R::due_date), field("kind", &R::kind), field("daysUntil", &R::days_until));
}();
}  // namespace calvorine_core::json

namespace calvorine_lib::store::reminders {

CALVORINE_JSON_RECORD_IMPL(DueReminder)

namespace due = calvorine_core::task_values::due;

// The due date is part of the key, so a task moved to another date can be reminded again, and each
// kind counts apart for one date. The separator keeps the parts from running together: "a" with
// "bc" differs from "ab" with "c".
std::string sent_key(std::string_view task_id, std::string_view due_date, std::string_view kind) {
  std::string key(task_id);
  key += '\x1f';
  key += due_date;
  key += '\x1f';
  key += kind;
  return key;
}

// json_extract gives NULL both for a missing dueDate and for a JSON null, so one test leaves out
// both.
Result<std::vector<DatedTask>> dated_tasks(sqlite::Connection& ledger) {
  auto st = CV_TRY(ledger.prepare(
      "SELECT id, number, title, json_extract(data, '$.dueDate'), json_extract(data, '$.remindDaysBefore') "
      "FROM task_state WHERE state NOT IN ('done', 'canceled') AND json_extract(data, '$.dueDate') IS NOT NULL"));
  std::vector<DatedTask> out;
  while (CV_TRY(st.step())) {
    DatedTask t;
    t.id = CV_TRY(st.column_text(0));
    t.number = CV_TRY(st.column_i64(1));
    t.title = CV_TRY(st.column_text(2));
    t.due_date = CV_TRY(st.column_text(3));
    t.remind_days_before = CV_TRY(st.column_optional_i64(4));
    out.push_back(std::move(t));
  }
  return out;
}

Result<std::set<std::string>> sent_keys(sqlite::Connection& db, const std::string& project_id) {
  auto st = CV_TRY(db.prepare("SELECT task_id, due_date, kind FROM reminders_sent WHERE project_id = ?1"));
  CV_TRY_VOID(st.bind(1, project_id));
  std::set<std::string> out;
  while (CV_TRY(st.step())) {
    const std::string task = CV_TRY(st.column_text(0));
    const std::string due_date = CV_TRY(st.column_text(1));
    const std::string kind = CV_TRY(st.column_text(2));
    out.insert(sent_key(task, due_date, kind));
  }
  return out;
}

std::vector<DueReminder> owed(const ReminderProject& project, const std::vector<DatedTask>& tasks,
                              std::string_view day, const std::function<bool(const std::string&)>& was_shown) {
  std::vector<DueReminder> out;
  for (const DatedTask& t : tasks) {
    const auto kind = due::reminder_due(t.due_date, t.remind_days_before, day);
    if (!kind) continue;
    const std::string kind_text(due::to_string(*kind));
    if (was_shown(sent_key(t.id, t.due_date, kind_text))) continue;
    const auto days = due::days_until(t.due_date, day);
    // A task without a day count is left out, since the count is both shown and sorted on.
    if (!days) continue;
    out.push_back(DueReminder{project.id, project.key, project.name, t.id, t.number, t.title, t.due_date, kind_text,
                              *days});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DueReminder& a, const DueReminder& b) { return a.days_until < b.days_until; });
  return out;
}

// Opens no transaction of its own: after a failure part way, the earlier rows stay unless the
// caller holds one.
Result<void> record_sent(sqlite::Connection& db, const std::vector<DueReminder>& shown, std::int64_t now) {
  for (const DueReminder& r : shown) {
    auto st = CV_TRY(db.prepare(
        "INSERT OR IGNORE INTO reminders_sent (project_id, task_id, due_date, kind, sent_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    CV_TRY_VOID(st.bind_all(r.project_id, r.task_id, r.due_date, r.kind, now));
    CV_TRY(st.step());
  }
  return {};
}

// A row sent exactly kKeepMillis before `now` stays. Once a row is gone, sent_keys no longer
// returns its key, so the same reminder can be owed again.
Result<void> prune(sqlite::Connection& db, std::int64_t now) {
  auto st = CV_TRY(db.prepare("DELETE FROM reminders_sent WHERE sent_at < ?1"));
  CV_TRY_VOID(st.bind(1, now - kKeepMillis));
  CV_TRY(st.step());
  return {};
}

}  // namespace calvorine_lib::store::reminders
