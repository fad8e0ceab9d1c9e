// A project's shared configuration folded from its project stream (labels, initiatives, shared
// settings, default circuit, repository bindings, tours, probe checks), name keys and remote cleaning.
// Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/case_records.h"
#include "domain/event.h"
#include "domain/initiative_fold.h"
#include "domain/review.h"
#include "json/codec.h"

namespace calvorine_core::domain {

// A project label. Its JSON leaves `description` and `agentBriefing` out when absent.
struct Label {
  std::string id;
  std::string name;   // trimmed, capitalisation kept
  std::string color;  // exactly as the last writer gave it
  std::optional<std::string> description;     // trimmed, never blank
  std::optional<std::string> agent_briefing;  // trimmed, never blank

  // The standing instruction for agents: the briefing trimmed; none when absent or blank.
  std::optional<std::string> agent_guidance() const;

  bool operator==(const Label&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Label)

// The comparison key of a label, initiative or repository name: trimmed of Unicode white
// space, then fully lower-cased (not case-folded: "STRASSE" and "straße" differ).
std::string label_key(std::string_view name);
inline std::string initiative_key(std::string_view name) { return label_key(name); }
inline std::string repo_key(std::string_view name) { return label_key(name); }
// True when the two names have byte-equal keys.
bool labels_eq(std::string_view a, std::string_view b);

// The first palette colour no given label uses (colours compared trimmed and lower-cased);
// the first palette colour when all are taken.
std::string next_label_color(std::span<const Label> labels);

// A project's default circuit: {"circuitId":…,"name":…}, `name` null when absent.
struct DefaultCircuitRef {
  std::string circuit_id;
  std::optional<std::string> name;
  bool operator==(const DefaultCircuitRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(DefaultCircuitRef)

// The shared binding of a repository name to its remote and default branch.
struct RepoBinding {
  std::string name;                           // trimmed
  std::optional<std::string> remote;          // credentials removed, never blank
  std::optional<std::string> default_branch;  // trimmed, never blank
  bool operator==(const RepoBinding&) const = default;
};

// A tour through changes, as recorded on the project stream.
struct Tour {
  std::string id;  // the recording event's id
  ChangesSubject subject{};
  std::vector<TourStop> stops;
  std::vector<CaseTip> tips;
  std::int64_t recorded_at = 0;
  std::optional<std::string> by;  // the recording agent; none for any other actor
  bool operator==(const Tour&) const = default;
};
// Written for the interface: "tips" left out when empty, "by" when none.
CALVORINE_JSON_RECORD_CODEC(Tour)

// A probe verification, as recorded on the project stream.
struct ProbeCheck {
  std::string id;  // the recording event's id
  ChangesSubject subject{};
  std::string probe;
  std::string reading;
  std::string summary;
  std::vector<ProbePlace> places;
  std::vector<CaseTip> tips;
  std::int64_t recorded_at = 0;
  std::optional<std::string> by;
  bool operator==(const ProbeCheck&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ProbeCheck)

// The folded configuration. It has no JSON form; callers hand its parts on.
struct ProjectConfig {
  std::vector<Label> labels;             // live labels, by label_key of the name (stable)
  std::vector<Initiative> initiatives;   // unmerged initiatives, by initiative_key (stable)
  // Every key ever set with its last value; a cleared key stays with no value.
  std::map<std::string, std::optional<std::string>, std::less<>> settings;
  std::optional<DefaultCircuitRef> default_circuit;
  bool default_circuit_mentioned = false;  // some default_circuit_changed was folded
  std::vector<RepoBinding> repos;          // one per repo_key, in key byte order
  std::vector<Tour> tours;                 // stream order
  std::vector<ProbeCheck> probe_checks;    // stream order

  // The value under exactly `key`; none when never set or cleared.
  std::optional<std::string> setting(std::string_view key) const;
  // Whether the stream ever set `key`, whatever the value.
  bool mentions(std::string_view key) const;
  // The binding whose name has the same repo_key as `name`.
  std::optional<RepoBinding> repo(std::string_view name) const;

  bool operator==(const ProjectConfig&) const = default;
};

// Folds the project stream's events, taken in the order given (clock order). Never fails;
// kinds it does not fold are passed over.
ProjectConfig fold_project(std::span<const Event> events);

// `remote` trimmed, with any user name and password removed from the authority of a
// "scheme://" URL. Equals the trimmed input exactly when nothing was removed.
std::string remote_without_credentials(std::string_view remote);

}  // namespace calvorine_core::domain
