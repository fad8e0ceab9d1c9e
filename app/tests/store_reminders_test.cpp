/*
 * Exercises which task reminders are due on a given day and how shown ones are remembered. The
 * pure part, owed, takes dated tasks, a day and a callback that says whether a key was already
 * shown, and returns the reminders in display order. The stored part records those keys per
 * project, drops old ones and reads dated tasks out of a ledger database. Both halves meet in
 * sent_key, which joins task, due date and kind, so a new date or kind counts as a new reminder.
 */
#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "registry/reminders.h"

namespace calvorine_lib::store::reminders {
namespace {

using calvorine_test::RegistryTest;

const ReminderProject kProject{"p-1", "ABC", "Alpha"};

// Number and title are fixed because these tests tell tasks apart by id. Without days, a task gets
// no reminder ahead of its due date.
DatedTask task(std::string id, std::string due, std::optional<std::int64_t> days = std::nullopt) {
  return DatedTask{std::move(id), 1, "title", std::move(due), days};
}

// Flattens each reminder to id:kind:days, so one comparison covers selection, kind and order. The
// set plays the part of the stored keys.
std::vector<std::string> owed_ids(const std::vector<DatedTask>& tasks, std::string_view day,
                                  const std::set<std::string>& shown = {}) {
  std::vector<std::string> out;
  for (const DueReminder& r : owed(kProject, tasks, day, [&](const std::string& k) { return shown.contains(k); })) {
    out.push_back(r.task_id + ":" + r.kind + ":" + std::to_string(r.days_until));
  }
  return out;
}

TEST(RemindersOwed, KindsAndOrder) {
  const std::vector<DatedTask> tasks = {
      task("ahead3", "2024-05-12", 3), task("ahead1", "2024-05-12", 1), task("ahead0", "2024-05-12", 0),
      task("noCount", "2024-05-12"),   task("today", "2024-05-10", 0),  task("late", "2024-05-01"),
      task("ahead2b", "2024-05-12", 2), task("bad", "2024-5-12", 3),
  };
  // The day is 10 May. ahead3 and ahead2b are due on the 12th, two days away, and their windows of
  // three and two days have opened; ahead1 opens on the 11th, and ahead0 and noCount have no early
  // reminder. late is nine days past. The date "2024-5-12" is not in the padded form and is
  // skipped. Overdue comes first, then today, then ahead, where equal days keep the input order.
  EXPECT_EQ(owed_ids(tasks, "2024-05-10"),
            (std::vector<std::string>{"late:overdue:-9", "today:today:0", "ahead3:ahead:2", "ahead2b:ahead:2"}));
  EXPECT_TRUE(owed_ids(tasks, "not a day").empty());
}

TEST(RemindersOwed, ShownOnceThenOverdueOnce) {
  const std::vector<DatedTask> tasks = {task("t", "2024-05-10")};
  EXPECT_TRUE(owed_ids(tasks, "2024-05-10", {sent_key("t", "2024-05-10", "today")}).empty());
  // The kind is part of the key, so having shown "today" on the 10th does not hold back "overdue"
  // on the 11th.
  EXPECT_EQ(owed_ids(tasks, "2024-05-11", {sent_key("t", "2024-05-10", "today")}),
            (std::vector<std::string>{"t:overdue:-1"}));
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and d would be one of them.
  EXPECT_EQ(sent_key("t", "d", "k"), "t\x1f" "d\x1f" "k");
}

class RemindersStore : public RegistryTest {};

TEST_F(RemindersStore, RecordsAreRememberedAndPrunedAfter180Days) {
  // A span of 180 days is 15,552,000,000 milliseconds, so this value keeps the cut-off above zero.
  const std::int64_t now = 20'000'000'000;
  std::vector<DueReminder> shown = owed(kProject, {task("t1", "2024-05-10"), task("t2", "2024-05-01")}, "2024-05-10",
                                        [](const std::string&) { return false; });
  ASSERT_TRUE(record_sent(db(), shown, now - kKeepMillis));
  ASSERT_TRUE(record_sent(db(), {shown[0]}, now));  // already remembered: keeps its first time
  EXPECT_EQ(sent_keys(db(), "p-1").value(),
            (std::set<std::string>{sent_key("t1", "2024-05-10", "today"), sent_key("t2", "2024-05-01", "overdue")}));
  EXPECT_TRUE(sent_keys(db(), "p-2").value().empty());

  // Moves t1 one millisecond past the limit while t2 sits exactly on it. Pruning must remove the
  // first and keep the second.
  exec("UPDATE reminders_sent SET sent_at = sent_at - 1 WHERE task_id = 't1'");
  ASSERT_TRUE(prune(db(), now));
  EXPECT_EQ(sent_keys(db(), "p-1").value(), (std::set<std::string>{sent_key("t2", "2024-05-01", "overdue")}));
}

TEST_F(RemindersStore, DatedTasksSkipsClosedAndUndatedTasks) {
  // A ledger's task_state as far as the query reads it.
  auto ledger = sqlite::Connection::open((dir_ / "ledger.db").string(), sqlite::OpenOptions{});
  ASSERT_TRUE(ledger) << ledger.error().display();
  ASSERT_TRUE(ledger->exec(
      "CREATE TABLE task_state (id TEXT PRIMARY KEY, number INTEGER NOT NULL, title TEXT NOT NULL, "
      "state TEXT NOT NULL, data TEXT NOT NULL);"
      "INSERT INTO task_state VALUES ('a', 1, 'A', 'todo', '{\"dueDate\":\"2024-05-12\",\"remindDaysBefore\":3}');"
      "INSERT INTO task_state VALUES ('b', 2, 'B', 'done', '{\"dueDate\":\"2024-05-12\"}');"
      "INSERT INTO task_state VALUES ('c', 3, 'C', 'canceled', '{\"dueDate\":\"2024-05-12\"}');"
      "INSERT INTO task_state VALUES ('d', 4, 'D', 'todo', '{\"title\":\"D\"}');"
      "INSERT INTO task_state VALUES ('e', 5, 'E', 'backlog', '{\"dueDate\":\"2024-06-01\",\"remindDaysBefore\":null}');"));
  auto tasks = dated_tasks(*ledger);
  ASSERT_TRUE(tasks) << tasks.error().display();
  // Two of the five rows remain. b and c have due dates but are closed, and d has no due date. The
  // null remindDaysBefore of e reads as no value.
  EXPECT_EQ(*tasks, (std::vector<DatedTask>{{"a", 1, "A", "2024-05-12", 3}, {"e", 5, "E", "2024-06-01", std::nullopt}}));

  ASSERT_TRUE(ledger->exec("INSERT INTO task_state VALUES ('f', 6, 'F', 'todo', '{\"dueDate\":20240512}');"));
  // A due date that is a number makes the whole read fail; the task is not silently left out.
  EXPECT_FALSE(dated_tasks(*ledger));
}

TEST(RemindersJson, FieldsInOrder) {
  EXPECT_EQ(calvorine_core::json::to_text(DueReminder{"p", "K", "N", "t", 3, "T", "2024-05-10", "today", 0}),
            R"({"projectId":"p","projectKey":"K","projectName":"N","taskId":"t","taskNumber":3,"taskTitle":"T",)"
            R"("dueDate":"2024-05-10","kind":"today","daysUntil":0})");
}

}  // namespace
}  // namespace calvorine_lib::store::reminders
