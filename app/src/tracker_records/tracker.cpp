/*
 * Converts tracker kinds to and from text and holds the small rules of the patch records, such as
 * when a due date clears and when a patch has nothing to write.
 */
#include "tracker_records/tracker.h"

#include "util/text.h"

namespace calvorine_lib::tracker {

std::string_view kind_text(TrackerKind kind) { return kind == TrackerKind::GitHub ? "github" : "feedback"; }

std::string_view kind_label(TrackerKind kind) { return kind == TrackerKind::GitHub ? "GitHub" : "Feedback"; }

// Accepts what kind_text and kind_label produce, so " GitHub " and "github" both give GitHub.
std::optional<TrackerKind> parse_kind(std::string_view text) {
  const std::string kind = calvorine_core::util::ascii_lower(calvorine_core::util::trim(text));
  if (kind == "github") return TrackerKind::GitHub;
  if (kind == "feedback") return TrackerKind::Feedback;
  return std::nullopt;
}

std::string tracker_label(const TrackerRef& ref) {
  return std::string(kind_label(ref.kind)) + " \u00b7 " + ref.reference;
}

DueDatePatch DueDatePatch::set(std::string_view date) {
  std::string trimmed = calvorine_core::util::trim(date);
  if (trimmed.empty()) return clear();
  return {Kind::Set, std::move(trimmed)};
}

// Presence counts, not content: a title set to an empty string or a due date set to Clear still
// makes the patch non-empty.
bool IssuePatch::is_empty() const {
  return add_labels.empty() && remove_labels.empty() && add_assignees.empty() && remove_assignees.empty() && !title &&
         !body && due_date.is_leave() && !open && !priority;
}

}  // namespace calvorine_lib::tracker
