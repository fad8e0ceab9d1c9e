// Portable task bundles: the text form of a task with its sub-task tree, labels, comments, code
// references and attached files ("calvorine.task-bundle", version 1), the export from a ledger,
// the import into another, and the copy and paste commands around them. The format functions
// are pure; export and import run on a ledger connection the caller lends (under the state's
// lock); the commands take that lock per step. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/common.h"
#include "domain/notes.h"
#include "json/codec.h"
#include "task_values/workflow.h"

namespace calvorine_lib::commands {

namespace task_bundle {

using calvorine_core::domain::CodeRef;
using calvorine_core::domain::CommentKind;
using calvorine_core::domain::Priority;
using calvorine_core::domain::TaskState;

inline constexpr std::string_view BUNDLE_FORMAT = "calvorine.task-bundle";
inline constexpr std::uint32_t BUNDLE_VERSION = 1;
inline constexpr std::size_t MAX_BUNDLE_TASKS = 1000;
inline constexpr std::size_t MAX_BUNDLE_DEPTH = 32;
inline constexpr std::uint64_t MAX_ATTACHMENT_BYTES = 8 * 1024 * 1024;
inline constexpr std::uint64_t MAX_BUNDLE_ATTACHMENT_BYTES = 24 * 1024 * 1024;
inline constexpr std::string_view DEFAULT_LABEL_COLOR = "#6b7280";

struct BundleSource {
  std::string project_key;
  std::string project_name;
  bool operator==(const BundleSource&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BundleSource)

struct BundledLabel {
  std::string name;
  std::string color;
  std::optional<std::string> description;
  bool operator==(const BundledLabel&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BundledLabel)

struct BundledComment {
  std::string author;
  std::int64_t created_at = 0;
  std::string body;
  std::optional<CommentKind> kind;
  bool operator==(const BundledComment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BundledComment)

struct BundledAttachment {
  std::string filename;
  std::string content_type;
  std::uint64_t size = 0;
  std::optional<std::string> data;  // standard Base64 of the bytes, when they were carried
  bool operator==(const BundledAttachment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BundledAttachment)

struct BundledTask {
  std::string source_id;
  std::string source_ref;
  std::string title;
  std::string description;
  TaskState state = TaskState::Backlog;
  Priority priority = Priority::None;
  std::optional<std::string> due_date;
  std::optional<std::string> start_date;
  std::optional<std::int64_t> remind_days_before;
  std::optional<std::string> initiative;
  std::vector<BundledLabel> labels;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> model_reason;
  std::optional<std::string> harness;
  std::vector<BundledComment> comments;
  std::vector<CodeRef> code_refs;
  std::vector<BundledAttachment> attachments;
  std::vector<std::string> depends_on;  // source ids of tasks of the same bundle
  std::vector<std::string> left_behind;
  std::vector<BundledTask> subtasks;
  bool operator==(const BundledTask&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(BundledTask)

struct TaskBundle {
  std::string format{BUNDLE_FORMAT};
  std::uint32_t version = BUNDLE_VERSION;
  std::int64_t exported_at = 0;
  BundleSource source;
  BundledTask task;
  bool operator==(const TaskBundle&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskBundle)

// Pretty-printed, two spaces per level, keys in declared order, empty lists left out.
std::string to_text(const TaskBundle& bundle);
// The pasted text as a bundle, or the refusal that tells the person why not.
CmdResult<TaskBundle> parse(std::string_view text);

// The text a comment travels under: the person's name or "Someone", "{name}’s agent" or
// "An agent", the product's name for the system, the tracker's id.
std::string byline(const calvorine_core::domain::Comment& comment, const std::optional<std::string>& name);
// "YYYY-MM-DD" in UTC, or "an unknown date" outside the years -9999 to 9999.
std::string calendar_date(std::int64_t millis);

struct ExportContext {
  std::string project_id;
  std::string project_key;
  std::string project_name;
  std::function<std::string(const calvorine_core::domain::Comment&)> comment_byline;
  std::function<std::string(const std::string& user_id)> person_name;
  std::int64_t exported_at = 0;
};
// Reads the task and its sub-tree (attachment bytes from the data directory); writes nothing.
CmdResult<TaskBundle> export_task(sqlite::Connection& conn, const ExportContext& context, const std::string& task_id);

struct ImportTarget {
  std::string project_id;
  std::int64_t now = 0;
  bool cloud = false;
};
struct ImportOutcome {
  std::string top_task_id;
  std::uint64_t created = 0;
  std::vector<std::string> left_behind;  // "{sourceRef}: {note}"
};
// Creates every task of the bundle with what it carries; events appended before a failure stay.
CmdResult<ImportOutcome> import(sqlite::Connection& conn, const ImportTarget& target, const TaskBundle& bundle);

}  // namespace task_bundle

struct PasteTaskResult {
  Task task;
  std::uint64_t created = 0;
  std::vector<std::string> left_behind;
};
CALVORINE_JSON_RECORD_CODEC(PasteTaskResult)

CmdResult<std::string> copy_task_bundle(AppState& state, const std::string& project_id, const std::string& task_id);
CmdResult<PasteTaskResult> paste_task_bundle(AppState& state, const std::string& project_id, const std::string& text);

}  // namespace calvorine_lib::commands
