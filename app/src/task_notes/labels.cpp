/*
 * Turns the app's label requests into reads and writes of one project's ledger. Edits of a label's
 * definition run inside `with_checked_ledger` with a time stamp taken before the ledger is asked
 * for, while putting a label on a task or taking it off goes through `append_user` as an event
 * payload. Errors travel back in the result, except in the name lookup for prompts, which has no
 * error to give and falls back to bare names. The push count also needs the registry, since the
 * push cursor is kept there and not in the ledger.
 */
#include "task_notes/labels.h"

#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/labels.h"
#include "registry/registry_settings.h"

namespace calvorine_lib::commands {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;

CmdResult<std::vector<Label>> list_labels(AppState& state, std::string project_id) {
  return with_checked_ledger(state, project_id, [](sqlite::Connection& c) { return events::list_labels(c); });
}

CmdResult<Label> create_label(AppState& state, std::string project_id, std::string name, std::string color) {
  const std::int64_t now = now_millis();
  return with_checked_ledger(state, project_id,
                             [&](sqlite::Connection& c) { return events::create_label(c, name, color, now); });
}

CmdResult<std::uint64_t> rename_label(AppState& state, std::string project_id, std::string label_id, std::string name) {
  const std::int64_t now = now_millis();
  auto moved = with_checked_ledger(state, project_id,
                                   [&](sqlite::Connection& c) { return events::rename_label(c, label_id, name, now); });
  if (!moved) return std::unexpected(std::move(moved).error());
  // The store returns what it moved; only the number goes back, as a fixed 64-bit type that does
  // not vary with the platform's `size_t`.
  return static_cast<std::uint64_t>(moved->size());
}

CmdResult<void> recolor_label(AppState& state, std::string project_id, std::string label_id, std::string color) {
  const std::int64_t now = now_millis();
  return with_checked_ledger(state, project_id,
                             [&](sqlite::Connection& c) { return events::recolor_label(c, label_id, color, now); });
}

CmdResult<void> describe_label(AppState& state, std::string project_id, std::string label_id,
                            std::optional<std::string> description) {
  const std::int64_t now = now_millis();
  // An absent description reaches the store as absent; it is not turned into an empty text here.
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return events::describe_label(c, label_id, description, now);
  });
}

CmdResult<void> set_label_agent_briefing(AppState& state, std::string project_id, std::string label_id,
                                      std::optional<std::string> briefing) {
  const std::int64_t now = now_millis();
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& c) {
    return events::set_label_agent_briefing(c, label_id, briefing, now);
  });
}

CmdResult<void> delete_label(AppState& state, std::string project_id, std::string label_id) {
  const std::int64_t now = now_millis();
  return with_checked_ledger(state, project_id,
                             [&](sqlite::Connection& c) { return events::delete_label(c, label_id, now); });
}

CmdResult<Task> add_label(AppState& state, std::string project_id, std::string task_id, std::string label) {
  // The spelling is settled before the event is built, so the task carries the project's own form
  // of the name. A failed lookup ends the call with nothing appended.
  auto spelling = with_checked_ledger(state, project_id,
                                      [&](sqlite::Connection& c) { return events::canonical_label_name(c, label); });
  if (!spelling) return std::unexpected(std::move(spelling).error());
  payload::LabelAdded p;
  p.label = std::move(*spelling);
  return append_user(state, project_id, task_id, p);
}

CmdResult<Task> remove_label(AppState& state, std::string project_id, std::string task_id, std::string label) {
  payload::LabelRemoved p;
  p.label = std::move(label);
  return append_user(state, project_id, task_id, p);
}

std::vector<Label> resolve_labels(AppState& state, std::string_view project_id, const std::vector<std::string>& names) {
  std::vector<Label> out;
  // No names, no ledger access.
  if (names.empty()) return out;
  auto labels = with_checked_ledger(state, project_id, [](sqlite::Connection& c) { return events::list_labels(c); });
  // A ledger that cannot be read counts as one without labels, so each name then takes the unknown
  // branch below and the caller still gets one entry per name.
  const std::vector<Label> known = labels ? std::move(*labels) : std::vector<Label>{};
  out.reserve(names.size());
  for (const std::string& name : names) {
    // Both sides are compared by key, not by spelling. The first definition with the key wins, and
    // a name given twice gives two entries.
    const std::string key = calvorine_core::domain::label_key(name);
    const Label* match = nullptr;
    for (const Label& l : known) {
      if (calvorine_core::domain::label_key(l.name) == key) {
        match = &l;
        break;
      }
    }
    if (match != nullptr) {
      out.push_back(*match);
    } else {
      // Keeps the caller's spelling; the other fields stay at their defaults.
      Label unknown;
      unknown.name = name;
      out.push_back(std::move(unknown));
    }
  }
  return out;
}

CmdResult<std::int64_t> pending_push_count(AppState& state, std::string project_id) {
  // A registry connection of its own, so the cursor read does not wait on the state's lock.
  auto reg = store::registry::open();
  if (!reg) return std::unexpected(std::move(reg).error());
  const auto cursor = CV_TRY(store::registry::get_push_cursor(*reg, project_id));
  // The return type is spelled out because `CV_TRY` may leave the lambda with an error while the
  // last line returns a count.
  return with_checked_ledger(state, project_id, [&](sqlite::Connection& c) -> CmdResult<std::int64_t> {
    // The replica id lets the count tell events made on this machine from those that were pulled.
    const std::string replica = CV_TRY(events::ensure_replica_id(c));
    return events::count_local_events_after_cursor(c, cursor, replica);
  });
}

}  // namespace calvorine_lib::commands
