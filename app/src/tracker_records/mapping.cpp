/*
 * Translates between a task's local state and the open flag and labels of an issue, in both
 * directions, and moves that table to and from JSON. patch_for_state goes from a state to the
 * changes an issue needs, while state_from_issue scores the entries against an issue to find a
 * state. Both compare labels only in the form fold_label gives, so case and surrounding blanks
 * don't matter. The managed labels are worked out from the entries on every call, so there is no
 * cached copy to refresh after an entry changes.
 */
#include "tracker_records/mapping.h"

#include <algorithm>
#include <set>

#include "json/record.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_lib::tracker::mapping::StateTarget;
using calvorine_lib::tracker::mapping::TrackerMapping;
// Unlike labels, open is given no default here: a missing label list reads as empty, but a target
// has to say whether the issue is open.
template <>
constexpr auto record<StateTarget> = record_def("StateTarget", field("open", &StateTarget::open),
                                                field("labels", &StateTarget::labels).or_default());
// An empty exclusion list is left out when writing, and or_default brings it back as empty when
// reading.
template <>
constexpr auto record<TrackerMapping> =
    record_def("TrackerMapping", field("entries", &TrackerMapping::entries).or_default(),
               field("fields", &TrackerMapping::fields).or_default(),
               field("excludedLabels", &TrackerMapping::excluded_labels).or_default().omit_empty());
}  // namespace calvorine_core::json

namespace calvorine_lib::tracker::mapping {

CALVORINE_JSON_RECORD_IMPL(StateTarget)
CALVORINE_JSON_RECORD_IMPL(TrackerMapping)

void write_json(std::string& out, const StateEntries& v) {
  out += '{';
  bool first = true;
  // The map iterates in key order, so equal entries produce the same text.
  for (const auto& [key, target] : v) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, key);
    out += ':';
    write_json(out, target);
  }
  out += '}';
}

json::Value to_value(const StateEntries& v) {
  json::Object members;
  members.reserve(v.size());
  for (const auto& [key, target] : v) members.emplace_back(key, to_value(target));
  return json::Value(std::move(members));
}

json::Result<void> read_json(json::Source& src, StateEntries& out) {
  const json::Next next = CV_TRY(src.peek());
  if (next != json::Next::Object) return std::unexpected(json::invalid_type(src, next, "a map"));
  CV_TRY_VOID(src.begin_object());
  // Cleared only after the type check, so a value that is no object leaves out untouched. A
  // failure further on leaves the entries read up to that point.
  out.clear();
  std::string key;
  while (CV_TRY(src.next_key(key))) {
    // A new target for each key keeps one state's labels from carrying over into the next.
    StateTarget target;
    auto r = read_json(src, target);
    if (!r) {
      src.locate(r.error());
      return r;
    }
    // A state given twice keeps the later value.
    out.insert_or_assign(std::move(key), std::move(target));
  }
  return {};
}

std::string fold_label(std::string_view label) {
  return calvorine_core::util::ascii_lower(calvorine_core::util::trim(label));
}

namespace {

std::vector<std::string> folded_all(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  out.reserve(labels.size());
  for (const auto& l : labels) out.push_back(fold_label(l));
  return out;
}

bool holds(const std::vector<std::string>& folded, std::string_view label) {
  return std::ranges::find(folded, label) != folded.end();
}

StateTarget target(bool open, std::vector<std::string> labels) { return StateTarget{open, std::move(labels)}; }

}  // namespace

TrackerMapping TrackerMapping::from_pairs(const std::vector<std::pair<TaskState, StateTarget>>& pairs) {
  TrackerMapping m;
  for (const auto& [state, t] : pairs) m.entries.insert_or_assign(std::string(to_string(state)), t);
  return m;
}

TrackerMapping TrackerMapping::defaults() {
  return from_pairs({
      {TaskState::Backlog, target(true, {})},
      {TaskState::Todo, target(true, {})},
      {TaskState::InProgress, target(true, {"in progress"})},
      {TaskState::InReview, target(true, {"in review"})},
      {TaskState::NeedsAttention, target(true, {"blocked"})},
      {TaskState::OnHold, target(true, {"on hold"})},
      {TaskState::Done, target(false, {})},
      {TaskState::Canceled, target(false, {"wontfix"})},
  });
}

TrackerMapping TrackerMapping::from_stored(const json::Value& stored) {
  auto read = json::from_value<TrackerMapping>(stored);
  // The fallback is all or nothing: one unreadable part also gives up the stored field mapping and
  // excluded labels, since defaults() fills in entries only.
  if (!read) return defaults();
  return std::move(*read);
}

std::vector<std::string> TrackerMapping::managed_labels() const {
  // The set both sorts and removes duplicates; is_managed and patch_for_state run binary searches
  // on the result and depend on that order.
  std::set<std::string> folded;
  for (const auto& [key, t] : entries) {
    for (const auto& label : t.labels) {
      std::string f = fold_label(label);
      if (!f.empty()) folded.insert(std::move(f));
    }
  }
  return {folded.begin(), folded.end()};
}

bool TrackerMapping::is_managed(std::string_view label) const {
  const std::string f = fold_label(label);
  if (f.empty()) return false;
  const auto managed = managed_labels();
  return std::ranges::binary_search(managed, f);
}

bool TrackerMapping::is_excluded(std::string_view label) const {
  const std::string f = fold_label(label);
  // Without this, a blank label would match a blank item in the list.
  if (f.empty()) return false;
  return std::ranges::any_of(excluded_labels, [&](const std::string& item) { return fold_label(item) == f; });
}

// With the default table, moving an issue labelled "In Progress" and "bug" to in_review adds "in
// review" and removes "In Progress". "bug" stays, because no entry names it.
std::optional<StatePatch> TrackerMapping::patch_for_state(TaskState state,
                                                          const std::vector<std::string>& issue_labels) const {
  const auto entry = entries.find(std::string(to_string(state)));
  if (entry == entries.end()) return std::nullopt;
  StatePatch patch;
  patch.open = entry->second.open;
  std::vector<std::string> wanted;  // folded
  const std::vector<std::string> present = folded_all(issue_labels);
  for (const auto& label : entry->second.labels) {
    std::string trimmed = calvorine_core::util::trim(label);
    if (trimmed.empty()) continue;
    std::string f = calvorine_core::util::ascii_lower(trimmed);
    if (!holds(present, f)) patch.add.push_back(std::move(trimmed));
    // Recorded even when the issue already has the label, since the removal loop below spares what
    // is in wanted.
    wanted.push_back(std::move(f));
  }
  const auto managed = managed_labels();
  for (std::size_t i = 0; i < issue_labels.size(); ++i) {
    // folded_all keeps one item per label, blanks included, so index i names the same label in
    // both lists and the removal can use the issue's own spelling.
    const std::string& f = present[i];
    if (f.empty() || !std::ranges::binary_search(managed, f) || holds(wanted, f)) continue;
    patch.remove.push_back(issue_labels[i]);
  }
  return patch;
}

std::optional<TaskState> TrackerMapping::state_from_issue(bool open, const std::vector<std::string>& issue_labels,
                                                          TaskState present) const {
  const std::vector<std::string> have = folded_all(issue_labels);
  std::optional<TaskState> best;
  std::size_t best_score = 0;
  bool tie = false;
  for (const auto& [key, t] : entries) {
    const auto state = json::enum_named<TaskState>(key);
    if (!state || t.open != open) continue;
    std::size_t score = 0;
    bool all = true;
    for (const auto& label : t.labels) {
      const std::string f = fold_label(label);
      // Blank labels neither block a match nor raise the score.
      if (f.empty()) continue;
      if (!holds(have, f)) {
        all = false;
        break;
      }
      ++score;
    }
    if (!all) continue;
    if (!best || score > best_score) {
      best = state;
      best_score = score;
      // A better score makes an earlier tie among weaker entries irrelevant.
      tie = false;
    } else if (score == best_score) {
      tie = true;
    }
  }
  if (!best || tie || *best == present) return std::nullopt;
  return best;
}

}  // namespace calvorine_lib::tracker::mapping
