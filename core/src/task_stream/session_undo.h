// Which of a person's own field edits of this session can be taken back or redone next, worked out
// afresh from one task's events, and the payloads that do it. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "domain/event_payload.h"

namespace calvorine_core::task_stream {

// What can be taken back (undo, next on top) and reversed (redo, next on top) for one field, and
// the position of the latest event, by anyone, that set it.
struct FieldHistory {
  std::vector<std::string> undo;
  std::vector<std::string> redo;
  std::size_t last = 0;
};

// A field name ("title", … "assignee") and the event to take back, or the edit_undone to reverse.
struct Candidate {
  std::string field;
  std::string event_id;
  bool operator==(const Candidate&) const = default;
};

struct Candidates {
  std::optional<Candidate> undo;
  std::optional<Candidate> redo;
  bool operator==(const Candidates&) const = default;
};

// What the next undo or redo would append.
struct UndoOffer {
  std::string field;
  std::string event_id;
  domain::EventPayload payload;  // edit_undone or edit_redone
  bool operator==(const UndoOffer&) const = default;
};

// Only title, description, state, priority, due_date, start_date, reminder and assignee take
// part. Session edits are the events of the user written under `replica_id` at or after
// `session_started_at` (ms since the epoch). `events` is one task stream in replay order.
Candidates session_undo(std::span<const domain::Event> events, std::string_view replica_id,
                        std::int64_t session_started_at);
std::optional<UndoOffer> next_undo(std::span<const domain::Event> events, std::string_view replica_id,
                                   std::int64_t session_started_at);
std::optional<UndoOffer> next_redo(std::span<const domain::Event> events, std::string_view replica_id,
                                   std::int64_t session_started_at);

// The edit_undone that takes the event `event_id` back to the field's value just before it; none
// for an unknown id, an edit_undone, an event that sets no field, or a stream that does not fold.
std::optional<domain::payload::EditUndone> undo_payload(std::span<const domain::Event> events,
                                                        std::string_view event_id);
// The edit_redone that reverses the edit_undone `event_id` with the value its reverted edit set;
// none when it is no edit_undone or its reverted event is not in the stream.
std::optional<domain::payload::EditRedone> redo_payload(std::span<const domain::Event> events,
                                                        std::string_view event_id);

}  // namespace calvorine_core::task_stream
