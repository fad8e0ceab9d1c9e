// Creating tasks, inheriting initiatives, and the read side of task_state.
#include <deque>
#include <optional>
#include <set>

#include "domain/payloads/task_fields.h"
#include "json/codec.h"

#include "store/commit_observer.h"
#include "store/events_internal.h"
#include "store/events_tasks.h"
#include "task_stream/fold.h"
#include "util/text.h"

namespace calvorine_core::store::events {

namespace {

// Copies every row's text out and resets the statement before hydrating, so this query is no
// longer being stepped while hydrate_task uses the same connection. The order of the result is the
// order of the SQL, and the first row that fails to hydrate fails the whole list.
Result<std::vector<domain::Task>> hydrate_all(Connection& conn, sqlite::Statement& stmt) {
  std::vector<std::string> rows;
  while (CV_TRY(stmt.step())) rows.push_back(CV_TRY(stmt.column_text(0)));
  stmt.reset();
  std::vector<domain::Task> out;
  out.reserve(rows.size());
  for (const auto& data : rows) out.push_back(CV_TRY(hydrate_task(conn, data)));
  return out;
}

Result<std::vector<domain::Task>> list_by(Connection& conn, const char* sql) {
  auto stmt = CV_TRY(conn.prepare(sql));
  return hydrate_all(conn, stmt);
}

}  // namespace

// ---- Creating tasks ----------------------------------------------------------------------------

Result<CreatedTask> create_task_inner(Connection& conn, const domain::Actor& actor, std::string_view title,
                                      const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, std::int64_t timestamp,
                                      bool cloud) {
  auto ctx = CV_TRY(detail::append_context(conn));
  const std::string task_id = domain::Event::new_id();
  // Inside a group of appends the task joins the group's transaction and its commit.
  const bool grouped = detail::group_open_on(conn);
  domain::Event created;
  {
    // The number, the event and the pending row commit together or not at all, so a number is
    // never lost to a task that does not exist, nor a provisional task left without its row.
    std::optional<sqlite::ImmediateTransaction> tx;
    // SQLite does not nest transactions, so one is begun only when no group is open. An immediate
    // one takes the write lock before the number is read, so no other writer can take the same
    // number before the commit.
    if (!grouped) tx.emplace(CV_TRY(sqlite::ImmediateTransaction::begin(conn)));
    const std::int64_t number = CV_TRY(cloud ? next_provisional_number(conn) : next_task_number(conn));
    domain::payload::TaskCreated payload;
    payload.number = number;
    payload.title = std::string(title);
    payload.parent_id = parent_id;
    payload.base_branch = base_branch;
    created = grouped ? CV_TRY(detail::append_grouped(conn, ctx, domain::Event::new_id(), task_id, actor,
                                                      domain::EventPayload(std::move(payload)), timestamp))
                      : CV_TRY(detail::append_in_transaction(conn, ctx, domain::Event::new_id(), task_id, actor,
                                                             domain::EventPayload(std::move(payload)), timestamp));
    if (cloud) {
      // The row marks the number as provisional. find_task_by_number reads this table to rank such
      // a task behind one whose number is settled.
      auto stmt = CV_TRY(conn.prepare("INSERT OR IGNORE INTO pending_numbers (task_id, provisional) VALUES (?1, ?2)"));
      CV_TRY_VOID(stmt.bind(1, task_id));
      CV_TRY_VOID(stmt.bind(2, number));
      CV_TRY_VOID(stmt.step());
    }
    if (tx) CV_TRY_VOID(tx->commit());
  }
  // Told only after the commit above. Inside a group nothing has been committed yet at this point,
  // so no notice is sent from here.
  if (!grouped) commit_observer::committed(conn, {task_id});
  // From here on the task exists; what fails later is reported beside it, never instead of it.
  CreatedTask result;
  if (parent_id) {
    if (auto inherited = inherit_initiative(conn, task_id, *parent_id, timestamp); !inherited) {
      result.warning = std::move(inherited.error());
    }
  }
  // The usual way out: the stored row is read back, so an initiative inherited just above shows in
  // the result. If the read fails, an earlier inheritance warning is kept in preference to the
  // read error.
  if (auto read = get_task(conn, task_id)) {
    result.task = std::move(*read);
    return result;
  } else if (!result.warning) {
    result.warning = std::move(read.error());
  }
  // The caller still gets a task when the row cannot be read: it is folded in memory from the
  // creation event alone, so it lacks an inherited initiative. The pending state lives in
  // pending_numbers and not in the event, hence the flag set by hand. If the fold fails too, the
  // task keeps its default fields apart from that flag.
  auto folded = task_stream::fold_task(std::span<const domain::Event>(&created, 1));
  if (folded) result.task = std::move(*folded);
  result.task.number_pending = cloud;
  return result;
}

Result<CreatedTask> create_task(Connection& conn, const domain::Actor& actor, std::string_view title,
                                const std::optional<std::string>& parent_id,
                                const std::optional<std::string>& base_branch, std::int64_t timestamp) {
  return create_task_inner(conn, actor, title, parent_id, base_branch, timestamp, false);
}

Result<CreatedTask> create_cloud_task(Connection& conn, const domain::Actor& actor, std::string_view title,
                                      const std::optional<std::string>& parent_id,
                                      const std::optional<std::string>& base_branch, std::int64_t timestamp) {
  return create_task_inner(conn, actor, title, parent_id, base_branch, timestamp, true);
}

Result<void> inherit_initiative(Connection& conn, std::string_view task_id, std::string_view parent_id,
                                std::int64_t timestamp) {
  // A missing parent changes nothing; a parent that fails to read for another reason is reported.
  const auto parent = CV_TRY(projected_task(conn, parent_id));
  // Trimming serves only the blank test; the initiative is passed on exactly as the parent stores
  // it. A parent without one leaves the task's own initiative alone and does not clear it.
  if (!parent || !parent->initiative || util::trim(*parent->initiative).empty()) return {};
  const auto task = CV_TRY(projected_task(conn, task_id));
  if (!task) return std::unexpected(StoreError::task_not_found(std::string(task_id)));
  // A task that already matches gets no event, but its subtasks are still walked below, since they
  // may differ from it.
  if (task->initiative != parent->initiative) {
    domain::payload::InitiativeChanged payload;
    payload.initiative = parent->initiative;
    CV_TRY_VOID(append_event(conn, task_id, domain::Actor::system(), domain::EventPayload(std::move(payload)),
                             timestamp));
  }
  return carry_initiative_down(conn, task_id, *parent->initiative, timestamp);
}

// Walks the subtasks breadth first and appends an event only where the initiative differs. The
// starting task is never changed here. An error ends the walk at once, and events already appended
// are not undone by this function.
Result<void> carry_initiative_down(Connection& conn, std::string_view task_id, const std::string& initiative,
                                   std::int64_t timestamp) {
  // Seeded with the starting task, so a parent loop leading back to it neither appends to it nor
  // walks it again.
  std::set<std::string, std::less<>> visited{std::string(task_id)};
  std::deque<std::string> queue{std::string(task_id)};
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    // The children are collected and the statement is closed with its block before append_event
    // writes on the same connection.
    std::vector<std::pair<std::string, std::optional<std::string>>> children;
    {
      auto stmt = CV_TRY(conn.prepare("SELECT id, initiative FROM task_state WHERE parent_id = ?1 ORDER BY number"));
      CV_TRY_VOID(stmt.bind(1, current));
      while (CV_TRY(stmt.step())) children.emplace_back(CV_TRY(stmt.column_text(0)), CV_TRY(stmt.column_optional_text(1)));
    }
    for (auto& [child, current_initiative] : children) {
      if (!visited.insert(child).second) continue;  // a stored parent loop
      // A child with no initiative counts as different, because an empty optional never equals a
      // string.
      if (current_initiative != initiative) {
        domain::payload::InitiativeChanged payload;
        payload.initiative = initiative;
        CV_TRY_VOID(append_event(conn, child, domain::Actor::system(), domain::EventPayload(std::move(payload)),
                                 timestamp));
      }
      // Queued even when the child already matched. With B matching and its subtask D not, B gets
      // no event but D does.
      queue.push_back(child);
    }
  }
  return {};
}

// ---- Queries -----------------------------------------------------------------------------------

Result<domain::Task> get_task(Connection& conn, std::string_view task_id) {
  std::string data;
  {
    auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE id = ?1"));
    CV_TRY_VOID(stmt.bind(1, task_id));
    // An unknown id is an error here, whereas find_task_by_number answers it with an empty
    // optional.
    if (!CV_TRY(stmt.step())) return std::unexpected(StoreError::task_not_found(std::string(task_id)));
    data = CV_TRY(stmt.column_text(0));
  }
  return hydrate_task(conn, data);
}

Result<std::vector<domain::Task>> list_tasks(Connection& conn) {
  return list_by(conn, "SELECT data FROM task_state WHERE parent_id IS NULL ORDER BY updated_at DESC");
}

Result<std::vector<domain::Task>> list_open_tasks(Connection& conn) {
  // Top-level tasks come first, latest update first, then subtasks by ascending number. The
  // negated time lets one ascending sort serve both: top-level tasks updated at 100 and 200 get
  // keys -100 and -200, so the order is 200, 100, then subtasks 3 and 7.
  auto stmt = CV_TRY(conn.prepare(
      "SELECT data FROM task_state WHERE state NOT IN (?1, ?2) ORDER BY parent_id IS NOT NULL, "
      "CASE WHEN parent_id IS NULL THEN -updated_at ELSE number END"));
  CV_TRY_VOID(stmt.bind(1, std::string_view("done")));
  CV_TRY_VOID(stmt.bind(2, std::string_view("canceled")));
  return hydrate_all(conn, stmt);
}

Result<std::vector<domain::Task>> list_subtasks(Connection& conn, std::string_view parent_id) {
  auto stmt = CV_TRY(conn.prepare("SELECT data FROM task_state WHERE parent_id = ?1 ORDER BY number ASC"));
  CV_TRY_VOID(stmt.bind(1, parent_id));
  return hydrate_all(conn, stmt);
}

Result<std::vector<domain::Task>> list_all_subtasks(Connection& conn) {
  return list_by(conn, "SELECT data FROM task_state WHERE parent_id IS NOT NULL ORDER BY number ASC");
}

Result<std::optional<domain::Task>> find_task_by_number(Connection& conn, std::int64_t number) {
  std::string data;
  {
    // Two tasks can share a number while one is provisional. EXISTS yields 0 for a task without a
    // pending row, so it sorts first even if created later; between equals the older wins. For
    // number 12, a settled task created at 500 beats a pending one created at 100.
    auto stmt = CV_TRY(conn.prepare(
        "SELECT data FROM task_state WHERE number = ?1 ORDER BY EXISTS(SELECT 1 FROM pending_numbers p "
        "WHERE p.task_id = task_state.id), created_at ASC LIMIT 1"));
    CV_TRY_VOID(stmt.bind(1, number));
    if (!CV_TRY(stmt.step())) return std::optional<domain::Task>();
    data = CV_TRY(stmt.column_text(0));
  }
  return std::optional<domain::Task>(CV_TRY(hydrate_task(conn, data)));
}

// Takes the earliest creation event in clock order, with replica and event id breaking ties, so
// the answer does not depend on the order in which rows were stored. A task with no creation event
// gives an empty optional.
Result<std::optional<domain::Actor>> creator_of(Connection& conn, std::string_view task_id) {
  auto stmt = CV_TRY(conn.prepare(
      "SELECT actor FROM events WHERE task_id = ?1 AND json_extract(payload, '$.type') = 'task_created' "
      "ORDER BY hlc_wall, hlc_counter, replica_id, id LIMIT 1"));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::optional<domain::Actor>();
  const std::string text = CV_TRY(stmt.column_text(0));
  return std::optional<domain::Actor>(CV_TRY(json::from_text<domain::Actor>(text)));
}

// Climbs from the descendant and compares stored parent ids. With C under B under A, asking about
// C and A looks at C (parent B), then at B (parent A), and answers true. A task is not its own
// ancestor unless the stored parents loop, and a missing row ends the climb with false.
Result<bool> is_ancestor(Connection& conn, std::string_view descendant_id, std::string_view ancestor_id) {
  // The walk needs only the stored parent ids, so it reads the cached rows without hydrating.
  auto current = CV_TRY(projected_task(conn, descendant_id));
  std::set<std::string, std::less<>> visited;
  while (current) {
    if (!visited.insert(current->id).second) return false;  // a loop in the stored parents
    if (!current->parent_id) return false;
    if (*current->parent_id == ancestor_id) return true;
    current = CV_TRY(projected_task(conn, *current->parent_id));
  }
  return false;
}

Result<Reparented> reparent(Connection& conn, std::string_view task_id, const domain::Actor& actor,
                            const std::optional<std::string>& new_parent_id, std::int64_t timestamp) {
  auto task = CV_TRY(get_task(conn, task_id));
  std::optional<domain::Task> parent;
  if (new_parent_id) {
    // Checked apart because is_ancestor starts at the parent and would not report a task as its
    // own ancestor.
    if (*new_parent_id == task_id) return std::unexpected(StoreError::other("a task cannot be its own parent"));
    parent = CV_TRY(get_task(conn, *new_parent_id));
    // The new parent is passed as the descendant: the move is refused when climbing from it
    // reaches the task being moved.
    if (CV_TRY(is_ancestor(conn, *new_parent_id, task_id))) {
      return std::unexpected(StoreError::other("task " + std::to_string(parent->number) + " is a descendant of task " +
                                               std::to_string(task.number) +
                                               ", so making it the parent would create a cycle"));
    }
  }
  // Two empty parents also compare equal, so detaching a top-level task appends nothing. This
  // comes after the checks, so an unknown parent is an error in every case.
  if (task.parent_id == new_parent_id) {
    return Reparented{std::move(task), std::move(parent), std::nullopt, false};
  }
  std::optional<std::string> previous = task.parent_id;
  domain::payload::ParentChanged payload;
  payload.parent_id = new_parent_id;
  CV_TRY_VOID(append_event(conn, task_id, actor, domain::EventPayload(std::move(payload)), timestamp));
  // Detaching skips this step, so the task keeps the initiative it had.
  if (new_parent_id) CV_TRY_VOID(inherit_initiative(conn, task_id, *new_parent_id, timestamp));
  // Read again because the copy from the start predates the events just appended.
  auto moved = CV_TRY(get_task(conn, task_id));
  return Reparented{std::move(moved), std::move(parent), std::move(previous), true};
}

}  // namespace calvorine_core::store::events
