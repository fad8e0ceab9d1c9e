// Event payload kinds of comments, read receipts, code references and attachments.
// Plain values; built by whoever records the change, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "domain/notes.h"

namespace calvorine_core::domain::payload {

// `comment_added`: a comment was added to the task: its id, its text, and optionally whether it
// is a question or an answer.
struct CommentAdded {
  static constexpr std::size_t kIndex = 62;
  std::string comment_id;
  std::string body;
  std::optional<CommentKind> kind;
  bool operator==(const CommentAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommentAdded)

// `comment_deleted`: the comment with this id was deleted.
struct CommentDeleted {
  static constexpr std::size_t kIndex = 63;
  std::string comment_id;
  bool operator==(const CommentDeleted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommentDeleted)

// `comment_retracted`: a comment was retracted;
struct CommentRetracted {
  static constexpr std::size_t kIndex = 64;
  std::string comment_event_id;
  bool operator==(const CommentRetracted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommentRetracted)

// `comment_unretracted`: a retraction was undone;
struct CommentUnretracted {
  static constexpr std::size_t kIndex = 65;
  std::string retraction_event_id;
  bool operator==(const CommentUnretracted&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommentUnretracted)

// `comment_flagged`: the comment with this id was flagged.
struct CommentFlagged {
  static constexpr std::size_t kIndex = 66;
  std::string comment_id;
  bool operator==(const CommentFlagged&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CommentFlagged)

// `read_receipt`: the comments with the listed ids were read, and, when `description` is true, so
// was the task's description.
struct ReadReceipt {
  static constexpr std::size_t kIndex = 67;
  std::vector<std::string> comments;
  bool description = false;
  bool operator==(const ReadReceipt&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReadReceipt)

// `code_ref_added`: a reference from the task into code was added.
struct CodeRefAdded {
  static constexpr std::size_t kIndex = 68;
  CodeRef code_ref{};
  bool operator==(const CodeRefAdded&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CodeRefAdded)

// `code_ref_removed`: the task's references into code with this repository, path and symbol were
// removed;
struct CodeRefRemoved {
  static constexpr std::size_t kIndex = 69;
  std::string repo;
  std::string path;
  std::optional<std::string> symbol;
  bool operator==(const CodeRefRemoved&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(CodeRefRemoved)

// `referenced_by`: another task, named by its id, number and title, refers to this task,
// optionally together with a comment id.
struct ReferencedBy {
  static constexpr std::size_t kIndex = 70;
  std::string task_id;
  std::int64_t number = 0;
  std::string title;
  std::optional<std::string> comment_id;
  bool operator==(const ReferencedBy&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(ReferencedBy)

// `file_attached`: a file was attached to the task.
struct FileAttached {
  static constexpr std::size_t kIndex = 94;
  Attachment attachment{};
  bool operator==(const FileAttached&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FileAttached)

// `file_detached`: the attachment with this id was removed from the task;
struct FileDetached {
  static constexpr std::size_t kIndex = 95;
  std::string attachment_id;
  bool operator==(const FileDetached&) const = default;
};
CALVORINE_JSON_PAYLOAD_CODEC(FileDetached)

}  // namespace calvorine_core::domain::payload
