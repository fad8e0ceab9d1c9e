// The payload union of events: every kind of change, its tag, its stream and its JSON forms.
// Plain value (a deep copy on copy); copied, written and read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/codec.h"
#include "domain/payloads/task_fields.h"
#include "domain/payloads/coordination.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/commits_checks.h"
#include "domain/payloads/project_level.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"

namespace calvorine_core::domain {

template <class K>
concept PayloadKind = requires { { K::kIndex } -> std::convertible_to<std::size_t>; };

// One of the 155 kinds of `payload::`, by its index (`K::kIndex`, the declaration order). The kind
// is held on the heap behind a per-kind table of operations, so that no translation unit has to
// instantiate a 155-way union.
class EventPayload {
 public:
  static constexpr std::size_t kKinds = 155;

  EventPayload();  // a task_created with default fields
  template <PayloadKind K>
  EventPayload(K kind) : index_(K::kIndex), kind_(new K(std::move(kind))) {}
  EventPayload(const EventPayload& other);
  EventPayload(EventPayload&& other) noexcept : index_(other.index_), kind_(other.kind_) { other.kind_ = nullptr; }
  EventPayload& operator=(const EventPayload& other);
  EventPayload& operator=(EventPayload&& other) noexcept;
  ~EventPayload();

  std::size_t index() const { return index_; }
  // The kind's snake_case tag, as in "type" of its JSON and the ledger's `type` column.
  std::string_view type_name() const;
  // Kinds of the project stream ("__project__"); all others belong on a task's stream.
  bool on_project_stream() const { return belongs_on_project_stream(index_); }
  static bool belongs_on_project_stream(std::size_t index) { return index >= 105 || index == 44 || index == 45; }

  template <PayloadKind K>
  const K* get_if() const { return index_ == K::kIndex ? static_cast<const K*>(kind_) : nullptr; }
  template <PayloadKind K>
  K* get_if() { return index_ == K::kIndex ? static_cast<K*>(kind_) : nullptr; }
  // The held kind, untyped (for the per-kind tables).
  const void* raw() const { return kind_; }

  bool operator==(const EventPayload& other) const;

  // For the payload readers only: takes ownership of a kind that the per-kind table of
  // event_payload.cpp made for `index`.
  static EventPayload adopt(std::size_t index, void* kind);

 private:
  friend json::Result<void> read_json(json::Source& src, EventPayload& out);
  EventPayload(std::size_t index, void* kind) : index_(index), kind_(kind) {}
  void release();

  std::size_t index_;
  void* kind_;  // owned; null only after a move
};

// The 155 tags in declaration order.
std::span<const std::string_view> payload_tags();

// Writes {"type":tag, fields…}; never fails.
void write_json(std::string& out, const EventPayload& p);
// The same entries as a value (keys sorted, "type" among them).
json::Value to_value(const EventPayload& p);
// Reads the object form (tag anywhere) or the array form (tag first) in any setting.
json::Result<void> read_json(json::Source& src, EventPayload& out);

// The payload reader: a whole text, whitespace allowed around it, nothing else after it.
json::Result<EventPayload> read_payload(std::string_view text);
std::string write_payload(const EventPayload& p);

}  // namespace calvorine_core::domain
