// The running initiative list of the project stream, an initiative's history and its review comments as task events.
// Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"

namespace calvorine_core::domain {

// One initiative of the list.
struct InitiativeEntry {
  std::string id;                           // the id it was created (or carried over) with
  std::vector<std::string> ids;             // every id that maps to it, `id` first
  std::string name;                         // as last given
  std::optional<std::size_t> merged_into;   // the entry a rename merged it into
  bool operator==(const InitiativeEntry&) const = default;
};

// The initiatives in the order they appeared, and which entry each initiative id names.
// An id keeps the entry it was first given to unless a rename merges that entry away.
struct InitiativeFold {
  std::vector<InitiativeEntry> entries;
  std::map<std::string, std::size_t, std::less<>> by_id;

  // The entry `id` maps to.
  std::optional<std::size_t> entry_of(std::string_view id) const;
  // The unmerged entry whose name equals `name`, trimmed and compared case-insensitively.
  std::optional<std::size_t> find_by_name(std::string_view name) const;
  // A new entry for a name known only from use, id "initiative:" + the trimmed, lower-cased
  // name; the caller has checked that no entry bears the name.
  std::size_t add_carried_over(std::string_view name);
  // `initiative_created`: a blank name creates nothing; a name an entry already bears makes
  // `initiative_id` another id of that entry.
  void create(std::string_view initiative_id, std::string_view name);
  // `initiative_renamed`: a blank name or an unknown id changes nothing; a name another entry
  // bears merges this entry into that one.
  void rename(std::string_view initiative_id, std::string_view name);
};

// The events of initiative `initiative_id` (with those of initiatives merged into it), copied
// whole, in the order given; empty when the id names no initiative. `project_events` is the
// project stream in replay order.
std::vector<Event> initiative_history(std::span<const Event> project_events, std::string_view initiative_id);

// Each initiative review-comment event of `events` as the matching task-level review-comment
// event on stream `stream_id`, in order; every other event is dropped.
std::vector<Event> initiative_review_events(std::span<const Event> events, std::string_view stream_id);

}  // namespace calvorine_core::domain
