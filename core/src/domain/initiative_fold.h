// The folded initiatives of the project stream, an initiative's history and its review comments as task events.
// Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/actor.h"
#include "domain/case_records.h"
#include "domain/event.h"
#include "domain/handoff.h"
#include "domain/initiative_records.h"
#include "domain/initiative_values.h"
#include "domain/plan_records.h"
#include "domain/review.h"
#include "task_values/workflow.h"

namespace calvorine_core::domain {

// One initiative of the list.
struct InitiativeEntry {
  std::string id;                           // the id it was created (or carried over) with
  std::vector<std::string> ids;             // every id that maps to it
  std::string name;                         // as last given, trimmed
  std::optional<std::size_t> merged_into;   // the entry a rename merged it into
  Initiative initiative;                    // as built so far
  // The newest verdict per criterion, the newest last; `verdicts` is derived from it at the end.
  std::vector<std::pair<SuccessCriterion, CriterionVerdict>> verdict_records;

  bool merged() const { return merged_into.has_value(); }
  // The initiative with one verdict per success criterion, in criterion order.
  Initiative finish() const;

  bool operator==(const InitiativeEntry&) const = default;
};

// The initiatives in the order they appeared, and which entry each initiative id names.
// Mapping an id again (a new creation under it, a merge) moves it to the later entry.
struct InitiativeFold {
  std::vector<InitiativeEntry> entries;
  std::map<std::string, std::size_t, std::less<>> by_id;

  // The entry `id` maps to.
  std::optional<std::size_t> entry_of(std::string_view id) const;
  // The first unmerged entry whose name has the same initiative_key as `name`.
  std::optional<std::size_t> by_name(std::string_view name) const;
  std::optional<std::size_t> find_by_name(std::string_view name) const { return by_name(name); }
  // Appends an entry for `initiative` and maps its id to it; returns the entry's index.
  std::size_t push(Initiative initiative);
  // A new entry for a name known only from use (Initiative::carried_over); the caller has
  // checked that no entry bears the name.
  std::size_t add_carried_over(std::string_view name);
  // The entry bearing `name`, carried over first when none does; none for a blank name.
  std::optional<std::size_t> ensure_carried_over(std::string_view name);
  // `initiative_created`: a blank name creates nothing; a name an entry already bears makes
  // `initiative_id` another id of that entry (state and landing flag ignored).
  void create(std::string_view initiative_id, std::string_view name,
              InitiativeState state = InitiativeState::Active, bool land_as_it_goes = false);
  // `initiative_renamed`: a blank name or an unknown id changes nothing; a name another entry
  // bears merges this entry into that one.
  void rename(std::string_view initiative_id, std::string_view name);

  // Applies one initiative event of the project stream; every other kind, and the initiative
  // kinds that are not folded, change nothing.
  void apply(const Event& event);
  // The unmerged initiatives, finished, sorted stably by initiative_key of their names.
  std::vector<Initiative> finish() const;

 private:
  // Maps `id` to entry `to`, taking it off the entry it named before.
  void map_id(std::string_view id, std::size_t to);
};

// `groups` with each id trimmed, blank and repeated ids of a group dropped, and groups left
// with fewer than two ids dropped.
std::vector<std::vector<std::string>> clean_groups(const std::vector<std::vector<std::string>>& groups);

// The events of initiative `initiative_id` (with those of initiatives merged into it), copied
// whole, in the order given; empty when the id names no initiative. `project_events` is the
// project stream in replay order.
std::vector<Event> initiative_history(std::span<const Event> project_events, std::string_view initiative_id);

// Each initiative review-comment event of `events` as the matching task-level review-comment
// event on stream `stream_id`, in order; every other event is dropped.
std::vector<Event> initiative_review_events(std::span<const Event> events, std::string_view stream_id);

}  // namespace calvorine_core::domain
