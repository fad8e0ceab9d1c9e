/*
 * Replays one task's events into undo and redo stacks of event ids, a pair for each field, then
 * picks the most recently set field that still has something to offer. `next_undo` and `next_redo`
 * take that candidate and build its payload, reading values from the events or from a fold of the
 * stream. Nothing is kept between calls, so a result holds only for the events it was worked out
 * from.
 */
#include "task_stream/session_undo.h"

#include <algorithm>
#include <map>

#include "domain/task.h"
#include "task_stream/fold.h"

namespace calvorine_core::task_stream {

namespace {

using domain::Event;
using domain::FieldValue;

// These are compared with `domain::field_name` as text, so a name spelt differently here would
// silently take its field out of undo.
constexpr std::string_view kUndoable[] = {"title",      "description", "state",    "priority",
                                          "due_date",   "start_date",  "reminder", "assignee"};

bool is_undoable(FieldValue::Field field) {
  const std::string_view name = domain::field_name(field);
  return std::find(std::begin(kUndoable), std::end(kUndoable), name) != std::end(kUndoable);
}

bool is_session_edit(const Event& e, std::string_view replica_id, std::int64_t session_started_at) {
  return e.actor.kind() == domain::Actor::Kind::User && e.replica_id == replica_id &&
         e.timestamp >= session_started_at;
}

void clear(FieldHistory& h) {
  h.undo.clear();
  h.redo.clear();
}

// The candidate of the history with the greatest `last` among those whose chosen list is not empty.
std::optional<Candidate> latest(const std::map<FieldValue::Field, FieldHistory>& histories,
                                std::vector<std::string> FieldHistory::*list) {
  const FieldHistory* best = nullptr;
  FieldValue::Field best_field{};
  for (const auto& [field, h] : histories) {
    if ((h.*list).empty()) continue;
    if (best && best->last >= h.last) continue;
    best = &h;
    best_field = field;
  }
  if (!best) return std::nullopt;
  return Candidate{std::string(domain::field_name(best_field)), (best->*list).back()};
}

}  // namespace

Candidates session_undo(std::span<const Event> events, std::string_view replica_id, std::int64_t session_started_at) {
  std::map<FieldValue::Field, FieldHistory> histories;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    const auto value = FieldValue::set_by(e.payload);
    if (!value || !is_undoable(value->field)) continue;
    FieldHistory& h = histories[value->field];
    // Set before the session test, so an event by somebody else also counts as the latest one; the
    // comparison with the folded task below reads the event at this position.
    h.last = i;
    if (!is_session_edit(e, replica_id, session_started_at)) {
      // An edit from another actor, replica or earlier session empties both stacks, since taking
      // back an older edit would wipe out this newer value.
      clear(h);
      continue;
    }
    if (const auto* undone = e.payload.get_if<domain::payload::EditUndone>()) {
      // Only an undo of the top entry can be followed. Any other means the stacks no longer match
      // the order of the edits, so the field starts over with nothing to offer.
      if (h.undo.empty() || h.undo.back() != undone->reverted_event_id) {
        clear(h);
        continue;
      }
      h.undo.pop_back();
      h.redo.push_back(e.id);
      continue;
    }
    if (const auto* redone = e.payload.get_if<domain::payload::EditRedone>()) {
      if (h.redo.empty() || h.redo.back() != redone->undone_event_id) {
        clear(h);
        continue;
      }
      h.redo.pop_back();
      // The redo's own id goes on the stack, not the first edit's. After edits a and b, undo is
      // [a, b]; an edit_undone u of b leaves undo [a] and redo [u]; an edit_redone r of u leaves
      // undo [a, r] and redo empty.
      h.undo.push_back(e.id);
      continue;
    }
    h.undo.push_back(e.id);
    // A new edit leaves the undone values behind, so they can no longer be redone.
    h.redo.clear();
  }

  // A field whose value moved since its latest event (another kind of event changed it) offers nothing.
  if (const auto task = fold_task(events)) {
    for (auto& [field, h] : histories) {
      const auto set = FieldValue::set_by(events[h.last].payload);
      if (!set || !(*set == set->read_from(*task))) clear(h);
    }
  }

  return Candidates{latest(histories, &FieldHistory::undo), latest(histories, &FieldHistory::redo)};
}

std::optional<UndoOffer> next_undo(std::span<const Event> events, std::string_view replica_id,
                                   std::int64_t session_started_at) {
  const auto candidates = session_undo(events, replica_id, session_started_at);
  if (!candidates.undo) return std::nullopt;
  auto payload = undo_payload(events, candidates.undo->event_id);
  // A candidate can still come to nothing: a stream that does not fold skips the comparison in
  // `session_undo`, and there is then no earlier value to go back to.
  if (!payload) return std::nullopt;
  return UndoOffer{candidates.undo->field, candidates.undo->event_id, std::move(*payload)};
}

std::optional<UndoOffer> next_redo(std::span<const Event> events, std::string_view replica_id,
                                   std::int64_t session_started_at) {
  const auto candidates = session_undo(events, replica_id, session_started_at);
  if (!candidates.redo) return std::nullopt;
  auto payload = redo_payload(events, candidates.redo->event_id);
  if (!payload) return std::nullopt;
  return UndoOffer{candidates.redo->field, candidates.redo->event_id, std::move(*payload)};
}

namespace {

std::size_t find_event(std::span<const Event> events, std::string_view id) {
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i].id == id) return i;
  return events.size();
}

}  // namespace

std::optional<domain::payload::EditUndone> undo_payload(std::span<const Event> events, std::string_view event_id) {
  const std::size_t at = find_event(events, event_id);
  if (at == events.size()) return std::nullopt;
  // An undo is reversed by a redo, never taken back by another undo.
  if (events[at].payload.get_if<domain::payload::EditUndone>()) return std::nullopt;
  const auto set = FieldValue::set_by(events[at].payload);
  if (!set) return std::nullopt;
  // Folding only the events before this one gives the field as it stood then, whoever set it. If
  // events 3 and 7 alone set the title, undoing 7 folds events 0 to 6 and finds the title from 3.
  const auto before = fold_task(events.first(at));
  if (!before) return std::nullopt;
  return domain::payload::EditUndone{std::string(event_id), set->read_from(*before)};
}

std::optional<domain::payload::EditRedone> redo_payload(std::span<const Event> events, std::string_view event_id) {
  const std::size_t at = find_event(events, event_id);
  if (at == events.size()) return std::nullopt;
  const auto* undone = events[at].payload.get_if<domain::payload::EditUndone>();
  if (!undone) return std::nullopt;
  const std::size_t reverted = find_event(events, undone->reverted_event_id);
  if (reverted == events.size()) return std::nullopt;
  auto set = FieldValue::set_by(events[reverted].payload);
  if (!set) return std::nullopt;
  // The value comes straight from the reverted event, so no fold is needed here.
  return domain::payload::EditRedone{std::string(event_id), std::move(*set)};
}

}  // namespace calvorine_core::task_stream
