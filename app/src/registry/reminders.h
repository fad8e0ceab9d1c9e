// Due-date reminders: the dated open tasks of a ledger, the reminders a day owes them, and the record of
// those already shown (`reminders_sent`). Free functions over the caller's connections; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "registry/registry.h"

namespace calvorine_lib::store::reminders {

// An open task with a due date, as read from a ledger's task_state.
struct DatedTask {
  std::string id;
  std::int64_t number = 0;
  std::string title;
  std::string due_date;
  std::optional<std::int64_t> remind_days_before;
  bool operator==(const DatedTask&) const = default;
};

// The project a reminder belongs to.
struct ReminderProject {
  std::string id;
  std::string key;
  std::string name;
};

// One reminder to show.
struct DueReminder {
  std::string project_id;
  std::string project_key;
  std::string project_name;
  std::string task_id;
  std::int64_t task_number = 0;
  std::string task_title;
  std::string due_date;
  std::string kind;  // "ahead", "today" or "overdue"
  std::int64_t days_until = 0;
  bool operator==(const DueReminder&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DueReminder)

// How long a shown reminder is remembered: 180 days.
inline constexpr std::int64_t kKeepMillis = 15'552'000'000;

// task id, U+001F, due date, U+001F, kind.
std::string sent_key(std::string_view task_id, std::string_view due_date, std::string_view kind);

// On a project's ledger: the tasks neither done nor canceled that have a due date, in query order.
Result<std::vector<DatedTask>> dated_tasks(sqlite::Connection& ledger);
Result<std::set<std::string>> sent_keys(sqlite::Connection& db, const std::string& project_id);
// The reminders `day` owes the tasks and `was_shown` does not know, by days until due (stable).
std::vector<DueReminder> owed(const ReminderProject& project, const std::vector<DatedTask>& tasks,
                              std::string_view day, const std::function<bool(const std::string&)>& was_shown);
// Remembers the reminders as shown at `now`; one already remembered keeps its first time.
Result<void> record_sent(sqlite::Connection& db, const std::vector<DueReminder>& shown, std::int64_t now);
// Forgets records strictly older than 180 days before `now`.
Result<void> prune(sqlite::Connection& db, std::int64_t now);

}  // namespace calvorine_lib::store::reminders
