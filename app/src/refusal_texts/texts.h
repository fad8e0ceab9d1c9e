// Every refusal text the task, template, comment, attachment and label commands and their bindings
// answer, in one place so that wording changes happen once. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "refusal_texts/texts_links.h"
#include "task_values/due_dates.h"

namespace calvorine_lib::commands::texts {

inline std::string join3(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s += a;
  s += b;
  s += c;
  return s;
}

// ---- Binding frame ------------------------------------------------------------------------
// state_not_managed, call_interrupted and read_interrupted are shared with the other half of the
// command bindings and live in texts_links.h.

// A command whose work threw: the call answers this and the program goes on.
inline std::string command_failed(std::string_view command, std::string_view what) {
  return join3(join3("command ", command, " failed: "), what, "");
}
inline constexpr std::string_view kOutOfMemory = "out of memory";
inline constexpr std::string_view kUnknownFailure = "an unknown error";

inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return join3(join3("command ", command, " expected a value for key "), key, " but the IPC call used a bytes payload");
}

// ---- Field edits --------------------------------------------------------------------------

inline std::string not_a_date(std::string_view text, std::string_view field_words) {
  return calvorine_core::task_values::due::not_a_date(text, field_words);
}
inline constexpr std::string_view kDueDateWords = "a due date";
inline constexpr std::string_view kStartDateWords = "a start date";

// ---- Workflow state and undo --------------------------------------------------------------

inline constexpr std::string_view kCircuitWorking = "this task's circuit is still working";
inline constexpr std::string_view kSessionRunning = "this task's agent session is still running";
inline constexpr std::string_view kPuttingOnHold = "putting it on hold";
inline constexpr std::string_view kMarkingDone = "marking it done";
inline constexpr std::string_view kCanceling = "canceling it";
// work_in_flight(what, doing) is shared and lives in texts_links.h.
inline constexpr std::string_view kStoppedOnHold = "stopped because the task was put on hold";
inline constexpr std::string_view kStoppedDone = "stopped because the task was marked done";
inline constexpr std::string_view kStoppedCanceled = "stopped because the task was canceled";
inline constexpr std::string_view kUndoInFlight =
    "the status can't be changed back or forward while work is in flight on this task \u2014 stop it first";

// ---- Templates ----------------------------------------------------------------------------

inline constexpr std::string_view kTemplateGone = "that template no longer exists";
inline constexpr std::string_view kTemplateNotReadBack = "the template could not be read back";
inline constexpr std::string_view kNewTemplateName = "New template";
inline std::string skipping_template(std::string_view why) { return join3("skipping unreadable task template: ", why, ""); }

// ---- Comments -----------------------------------------------------------------------------

inline std::string could_not_comment(std::string_view task_id, std::string_view why) {
  return join3(join3("could not comment on task ", task_id, ": "), why, "");
}

// ---- Attachments --------------------------------------------------------------------------

// The limit in whole megabytes when it is some, in bytes otherwise.
inline std::string attachment_too_large(std::uint64_t limit) {
  constexpr std::uint64_t kMb = 1024 * 1024;
  const std::string size = limit % kMb == 0 && limit > 0 ? std::to_string(limit / kMb) + " MB" : std::to_string(limit) + " bytes";
  return "the file is larger than the attachment limit of " + size;
}
// Above `inline_limit` bytes a file is only sent as a download, never as one answer.
inline std::string too_large_to_read_here(std::uint64_t inline_limit) {
  return "the file is larger than " + std::to_string(inline_limit / (1024 * 1024)) +
         " MB, too large to read here; download it from the task panel";
}
inline std::string not_a_file(std::string_view path) { return join3("source path is not a file: ", path, ""); }
inline std::string not_base64(std::string_view why) { return join3("attachment contents are not base64: ", why, ""); }
inline std::string attachment_not_found(std::string_view id) { return join3("attachment '", id, "' not found"); }
inline std::string no_free_name(std::string_view name) {
  return join3("there is no free name left for '", name, "' on this task \u2014 rename the file and attach it again");
}
inline std::string left_over_file(std::string_view path, std::string_view why) {
  return join3(join3("could not remove the detached file ", path, ": "), why, "");
}
inline std::string unsafe_stored_name(std::string_view name) {
  return join3("the stored attachment name '", name, "' is not a safe file name");
}

}  // namespace calvorine_lib::commands::texts
