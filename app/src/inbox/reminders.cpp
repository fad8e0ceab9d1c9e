/*
 * Collects the due-date reminders owed on a given day from every unarchived project, leaves out
 * those already sent, and records the rest before returning them. Task dates come from each
 * project's ledger, while the sent keys live in the registry, so each project takes two separate
 * holds of the state.
 */
#include "inbox/reminders.h"

#include <algorithm>

#include "refusal_texts/texts_links.h"
#include "task_values/due_dates.h"

namespace calvorine_lib::commands {

namespace reminders = store::reminders;

std::expected<std::vector<reminders::DueReminder>, std::string> take_due_reminders_in(AppState& state,
                                                                                     const std::string& today) {
  if (!calvorine_core::task_values::due::parse(today)) return std::unexpected(texts::not_a_date(today));
  auto projects = list_projects(state);
  if (!projects) return std::unexpected(projects.error().display());
  std::vector<reminders::DueReminder> out;
  for (const auto& p : *projects) {
    if (p.archived) continue;
    auto dated = with_project_ledger(state, p.id, [](sqlite::Connection& c) { return reminders::dated_tasks(c); });
    // A project whose ledger or sent keys cannot be read is skipped, so one damaged project does
    // not silence the others.
    if (!dated || dated->empty()) continue;
    auto sent = state.with_registry([&](store::Registry& reg) { return reminders::sent_keys(reg, p.id); });
    if (!sent) continue;
    auto owed = reminders::owed({p.id, p.key, p.name}, *dated, today,
                                [&](const std::string& key) { return sent->count(key) > 0; });
    out.insert(out.end(), owed.begin(), owed.end());
  }
  // Ascending order puts -3 before 0 before 2; equal days keep the project order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.days_until < b.days_until; });
  if (out.empty()) return out;
  const std::int64_t now = store::registry::now_millis();
  // Recording comes before the return: if it fails, the caller gets the error and no reminders.
  auto recorded = state.with_registry([&](store::Registry& reg) -> LinkResult<void> {
    CV_TRY_VOID(reminders::record_sent(reg, out, now));
    return reminders::prune(reg, now);
  });
  if (!recorded) return std::unexpected(recorded.error().display());
  return out;
}

std::expected<std::vector<reminders::DueReminder>, std::string> take_due_reminders(AppState& state,
                                                                                  const std::string& today) {
  return take_due_reminders_in(state, today);
}

}  // namespace calvorine_lib::commands
