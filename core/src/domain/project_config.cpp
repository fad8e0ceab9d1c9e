/*
 * Folds a project's event stream into one configuration and supplies the name keys, colour choice
 * and remote cleaning that go with it. The main loop handles settings, the default circuit,
 * repositories, tours and probe checks itself, and hands what is left to the label and initiative
 * folds. Those two keep their own state until the stream ends, and only then give their lists.
 * Labels and repositories are matched by a normalised key, so capitals and outer white space never
 * make two names differ.
 */
#include "domain/project_config.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>

#include "json/record.h"
#include "util/text.h"

namespace calvorine_core::json {

template <>
constexpr auto record<domain::Label> = record_def("Label",
    field("id", &domain::Label::id),
    field("name", &domain::Label::name),
    field("color", &domain::Label::color),
    field("description", &domain::Label::description).omit_none().or_default(),
    field("agentBriefing", &domain::Label::agent_briefing).omit_none().or_default());

// Neither key has an omit rule, so a missing name is written as null.
template <>
constexpr auto record<domain::DefaultCircuitRef> = record_def("DefaultCircuitRef",
    field("circuitId", &domain::DefaultCircuitRef::circuit_id),
    field("name", &domain::DefaultCircuitRef::name));

template <>
constexpr auto record<domain::Tour> = record_def("Tour",
    field("id", &domain::Tour::id),
    field("subject", &domain::Tour::subject),
    field("stops", &domain::Tour::stops),
    field("tips", &domain::Tour::tips).omit_empty().or_default(),
    field("recordedAt", &domain::Tour::recorded_at),
    field("by", &domain::Tour::by).omit_none().or_default());

template <>
constexpr auto record<domain::ProbeCheck> = record_def("ProbeCheck",
    field("id", &domain::ProbeCheck::id),
    field("subject", &domain::ProbeCheck::subject),
    field("probe", &domain::ProbeCheck::probe),
    field("reading", &domain::ProbeCheck::reading),
    field("summary", &domain::ProbeCheck::summary),
    field("places", &domain::ProbeCheck::places),
    field("tips", &domain::ProbeCheck::tips).omit_empty().or_default(),
    field("recordedAt", &domain::ProbeCheck::recorded_at),
    field("by", &domain::ProbeCheck::by).omit_none().or_default());

}  // namespace calvorine_core::json

namespace calvorine_core::domain {

CALVORINE_JSON_RECORD_IMPL(Label)
CALVORINE_JSON_RECORD_IMPL(DefaultCircuitRef)
CALVORINE_JSON_RECORD_IMPL(Tour)
CALVORINE_JSON_RECORD_IMPL(ProbeCheck)

namespace {

// Entries must stay lower-case: next_label_color compares them directly with colours already
// lower-cased by label_key.
constexpr std::array<std::string_view, 8> kPalette = {"#3b82f6", "#8b5cf6", "#ec4899", "#f59e0b",
                                                      "#10b981", "#06b6d4", "#ef4444", "#6366f1"};

using util::trimmed_or_none;

// A label while the stream is folded.
struct LabelEntry {
  std::string id;
  std::string name;
  std::string key;  // label_key(name), kept so that no lookup recomputes it
  std::string color;
  std::optional<std::string> description;
  std::optional<std::string> agent_briefing;
  // Tells a briefing that was cleared from one that was never set; both leave agent_briefing
  // empty.
  bool briefing_set = false;
  bool guides_agent = false;
  // A deleted entry keeps its key and details, so creating the same name again can bring it back.
  bool deleted = false;
  bool merged = false;
};

// Builds the labels from their events. Entries are only appended and never erased, because both
// maps hold indices into the vector; deletion and merging just set flags. Several ids may lead to
// one entry, and no id leads to a merged one.
class LabelFold {
 public:
  void apply(const EventPayload& p) {
    if (const auto* created = p.get_if<payload::LabelCreated>()) return create(*created);
    if (const auto* renamed = p.get_if<payload::LabelRenamed>()) return rename(*renamed);
    if (const auto* recolored = p.get_if<payload::LabelRecolored>()) {
      // An unknown id is ignored here and in the branches below. A deleted label can still be
      // edited, and description and briefing changes show if it comes back.
      if (LabelEntry* e = find(recolored->label_id)) e->color = recolored->color;
      return;
    }
    if (const auto* described = p.get_if<payload::LabelDescribed>()) {
      if (LabelEntry* e = find(described->label_id)) e->description = trimmed_or_none(described->description);
      return;
    }
    if (const auto* guidance = p.get_if<payload::LabelAgentGuidanceSet>()) {
      if (LabelEntry* e = find(guidance->label_id)) e->guides_agent = guidance->guides_agent;
      return;
    }
    if (const auto* briefing = p.get_if<payload::LabelAgentBriefingSet>()) {
      LabelEntry* e = find(briefing->label_id);
      if (e == nullptr) return;
      e->briefing_set = true;
      e->agent_briefing = trimmed_or_none(briefing->briefing);
      return;
    }
    if (const auto* deleted = p.get_if<payload::LabelDeleted>()) {
      if (LabelEntry* e = find(deleted->label_id)) e->deleted = true;
    }
  }

  std::vector<Label> finish() const {
    std::vector<std::pair<std::string, Label>> keyed;
    for (const LabelEntry& e : entries_) {
      if (e.deleted || e.merged) continue;
      // Filled by position; the briefing starts as none and is settled below.
      Label label{e.id, e.name, e.color, e.description, std::nullopt};
      // An explicit briefing, even a cleared one, outranks the older guidance flag.
      if (e.briefing_set) {
        label.agent_briefing = e.agent_briefing;
      } else if (e.guides_agent) {
        // Read at the end of the stream, so a description changed after the flag was set still
        // reaches the briefing.
        label.agent_briefing = e.description;
      }
      keyed.emplace_back(e.key, std::move(label));
    }
    // Sorts by key, not by shown name: "alpha" comes before "Zeta", although a byte comparison of
    // the names would put the capital first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Label> out;
    out.reserve(keyed.size());
    for (auto& [key, label] : keyed) out.push_back(std::move(label));
    return out;
  }

 private:
  // The pointer lasts only until create appends an entry, which may move the whole vector.
  LabelEntry* find(const std::string& id) {
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : &entries_[it->second];
  }

  // The unmerged entry (deleted ones included) whose name has `key`. Creating and renaming keep
  // the keys of unmerged entries distinct, so there is at most one.
  std::optional<std::size_t> by_key(const std::string& key) const {
    const auto it = keys_.find(key);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }

  void create(const payload::LabelCreated& p) {
    std::string key = label_key(p.name);
    // A label of the same name, even a deleted one, takes the id on and comes back.
    if (const auto existing = by_key(key)) {
      // Only the colour and the deleted flag change. If id a made "Bug" and id b now creates " bug
      // ", the label keeps id a and the name "Bug", takes b's colour, and answers to both ids.
      LabelEntry& e = entries_[*existing];
      e.color = p.color;
      e.deleted = false;
      ids_[p.label_id] = *existing;
      return;
    }
    // Both maps take the size before the push, which is the index the new entry is about to get.
    ids_[p.label_id] = entries_.size();
    keys_.emplace(key, entries_.size());
    LabelEntry e;
    e.id = p.label_id;
    e.name = util::trim(p.name);
    e.key = std::move(key);
    e.color = p.color;
    entries_.push_back(std::move(e));
  }

  void rename(const payload::LabelRenamed& p) {
    std::string name = util::trim(p.name);
    if (name.empty()) return;
    const auto found = ids_.find(p.label_id);
    if (found == ids_.end()) return;
    const std::size_t self = found->second;
    std::string key = label_key(name);
    const auto other = by_key(key);
    LabelEntry& entry = entries_[self];
    // The key is free or already this label's own. Going from "bug" to "Bug" leaves the key alone
    // and changes only the shown name.
    if (!other || *other == self) {
      if (key != entry.key) {
        // The old key must be erased while entry.key still holds it; the move below overwrites it.
        keys_.erase(entry.key);
        keys_.emplace(key, self);
        entry.key = std::move(key);
      }
      entry.name = std::move(name);
      return;
    }
    // Renamed onto another label's name: the two become that label.
    for (auto& [id, index] : ids_) {
      if (index == self) index = *other;
    }
    // Frees the old name, so a later creation with it starts a new label.
    keys_.erase(entry.key);
    entry.merged = true;
  }

  std::vector<LabelEntry> entries_;
  std::unordered_map<std::string, std::size_t> ids_;
  std::unordered_map<std::string, std::size_t> keys_;  // label_key → its unmerged entry
};

std::optional<std::string> agent_of(const Actor& actor) {
  // An empty "by" is left out, as a non-agent's is.
  if (actor.kind() != Actor::Kind::Agent || actor.id().empty()) return std::nullopt;
  return actor.id();
}

template <class Record>
bool holds_id(const std::vector<Record>& records, const std::string& id) {
  return std::any_of(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
}

}  // namespace

// Trims again because a Label can also be filled in without going through the fold.
std::optional<std::string> Label::agent_guidance() const { return trimmed_or_none(agent_briefing); }

std::string label_key(std::string_view name) {
  // Most names are ASCII, and every fold compares keys over and over: for ASCII, Unicode white
  // space is exactly tab to carriage return and space, and the full lower-case mapping is A-Z to a-z.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return util::lower_full(util::trim(name));
  const auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end && white(name[begin])) ++begin;
  while (end > begin && white(name[end - 1])) --end;
  // For " Bug Fix " begin is 1 and end is 8, giving "bug fix"; inner spaces stay. A blank name
  // leaves begin equal to end and gives an empty key.
  std::string key(name.substr(begin, end - begin));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool labels_eq(std::string_view a, std::string_view b) { return label_key(a) == label_key(b); }

std::string next_label_color(std::span<const Label> labels) {
  std::vector<std::string> taken;
  taken.reserve(labels.size());
  // label_key serves here as a plain trim and lower-casing, so a label coloured "#3B82F6" takes
  // the first palette entry and the second is offered.
  for (const Label& l : labels) taken.push_back(label_key(l.color));
  for (const std::string_view colour : kPalette) {
    if (std::find(taken.begin(), taken.end(), colour) == taken.end()) return std::string(colour);
  }
  return std::string(kPalette.front());
}

std::optional<std::string> ProjectConfig::setting(std::string_view key) const {
  // The map's std::less<> lets find take the view without building a string.
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

bool ProjectConfig::mentions(std::string_view key) const { return settings.find(key) != settings.end(); }

std::optional<RepoBinding> ProjectConfig::repo(std::string_view name) const {
  const std::string key = repo_key(name);
  for (const RepoBinding& r : repos) {
    if (repo_key(r.name) == key) return r;
  }
  return std::nullopt;
}

std::string remote_without_credentials(std::string_view remote) {
  std::string t = util::trim(remote);
  const std::size_t scheme_end = t.find("://");
  // Without "://" there is no authority to search, so a form such as "user@host:path" keeps its
  // user name.
  if (scheme_end == std::string::npos) return t;
  const std::size_t authority = scheme_end + 3;
  // The first slash ends the authority, which keeps any "@" in the path out of the search.
  std::size_t rest = t.find('/', authority);
  if (rest == std::string::npos) rest = t.size();
  // An empty authority has nothing to remove, and searching from rest - 1 would start inside the
  // "://".
  if (rest == authority) return t;
  const std::size_t at = t.rfind('@', rest - 1);
  if (at == std::string::npos || at < authority) return t;
  return t.substr(0, authority) + t.substr(at + 1);
}

ProjectConfig fold_project(std::span<const Event> events) {
  LabelFold labels;
  InitiativeFold initiatives;
  ProjectConfig out;
  // Keyed by repo_key, so a later binding of the same name replaces the earlier one and the map's
  // order becomes the order of the result.
  std::map<std::string, RepoBinding> repos;

  for (const Event& e : events) {
    const EventPayload& p = e.payload;
    if (const auto* changed = p.get_if<payload::ProjectSettingChanged>()) {
      out.settings.insert_or_assign(changed->key, changed->value);
      continue;
    }
    if (const auto* circuit = p.get_if<payload::DefaultCircuitChanged>()) {
      // Stays true when the event carries no circuit id, which tells a cleared default from one
      // never set.
      out.default_circuit_mentioned = true;
      out.default_circuit.reset();
      if (circuit->circuit_id) out.default_circuit = DefaultCircuitRef{*circuit->circuit_id, circuit->name};
      continue;
    }
    if (const auto* bound = p.get_if<payload::RepoBindingSet>()) {
      std::string key = repo_key(bound->name);
      if (key.empty()) continue;
      RepoBinding binding{util::trim(bound->name), std::nullopt, trimmed_or_none(bound->default_branch)};
      if (const auto remote = trimmed_or_none(bound->remote)) binding.remote = remote_without_credentials(*remote);
      // The whole binding is replaced: no remote in the event clears an earlier one.
      repos.insert_or_assign(std::move(key), std::move(binding));
      continue;
    }
    if (const auto* tour = p.get_if<payload::TourRecorded>()) {
      // An event that occurs twice in the stream is recorded once, and the first occurrence wins.
      if (holds_id(out.tours, e.id)) continue;
      out.tours.push_back(Tour{e.id, tour->subject, tour->stops, tour->tips, e.timestamp, agent_of(e.actor)});
      continue;
    }
    if (const auto* probe = p.get_if<payload::ProbeVerified>()) {
      if (holds_id(out.probe_checks, e.id)) continue;
      out.probe_checks.push_back(ProbeCheck{e.id, probe->subject, probe->probe, probe->reading, probe->summary,
                                            probe->places, probe->tips, e.timestamp, agent_of(e.actor)});
      continue;
    }
    // Both folds see each remaining event; the label fold does nothing with kinds it doesn't know.
    labels.apply(p);
    initiatives.apply(e);
  }

  out.labels = labels.finish();
  out.initiatives = initiatives.finish();
  out.repos.reserve(repos.size());
  for (auto& [key, binding] : repos) out.repos.push_back(std::move(binding));
  return out;
}

}  // namespace calvorine_core::domain
