// What the reader of a Review session is looking at on the review page (scope, file, ranges,
// claim, probe, trail) and what the agent draws on the reader's Code Map, with their JSON forms.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/case_records.h"
#include "domain/notes.h"
#include "json/codec.h"

namespace calvorine_machine::mcp::review {

// One numbered place of a probe.
struct ContextPlace {
  std::uint32_t n = 0;
  std::string anchor;
  std::string name;
  std::string role;
  std::string note;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  bool operator==(const ContextPlace&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContextPlace)

struct ContextProbe {
  std::string key;
  std::string name;
  std::string line;
  std::string checked;
  std::string reading;
  std::vector<ContextPlace> places;
  bool operator==(const ContextProbe&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContextProbe)

// The case claim the reader follows.
struct ContextClaim {
  std::string task_id;
  std::string case_revision;
  std::optional<std::uint32_t> evidence_index;
  std::optional<calvorine_core::domain::CaseSection> section;
  std::string text;
  bool operator==(const ContextClaim&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContextClaim)

struct ContextRange {
  std::string file;
  std::uint32_t line = 0;
  std::optional<std::uint32_t> end_line;
  bool operator==(const ContextRange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContextRange)

// One place on the reader's trail, oldest first in the trail.
struct ContextVisit {
  std::string path;
  std::optional<std::string> repo;
  std::optional<std::string> name;
  std::optional<std::uint32_t> line;
  std::string via;
  std::uint32_t seconds = 0;
  bool operator==(const ContextVisit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ContextVisit)

// Every key may be absent, so {} is a context (the Whole Scope, nothing selected).
struct ReviewContext {
  std::optional<std::string> scope;
  std::optional<std::string> repo;
  std::optional<std::string> slice_task_id;
  std::optional<std::string> commit;
  std::optional<std::string> file;
  std::vector<ContextRange> ranges;
  std::vector<ContextVisit> trail;
  std::optional<ContextClaim> claim;
  std::optional<ContextProbe> probe;
  bool operator==(const ReviewContext&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReviewContext)

struct OverlayAnchor {
  std::optional<std::string> repo;
  std::string path;
  std::optional<calvorine_core::domain::LineRange> range;
  std::string role;
  std::string note;
  bool operator==(const OverlayAnchor&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(OverlayAnchor)

struct SessionOverlay {
  std::string caption;
  std::optional<std::string> probe;
  std::vector<OverlayAnchor> anchors;
  std::int64_t drawn_at = 0;
  bool operator==(const SessionOverlay&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(SessionOverlay)

// Turns a task id into the label people and agents read.
using TaskLabeller = std::function<std::string(const std::string& task_id)>;

// The reader's view in one paragraph: "[Review page] The reader is looking at …", then the reading
// trail from where they are now back to where they started, when they have one.
std::string looking_at(const ReviewContext& context, const TaskLabeller& label);

}  // namespace calvorine_machine::mcp::review
