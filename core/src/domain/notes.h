// Task notes and code references: comments and their kinds, pointers into code, attachments,
// line ranges. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/actor.h"
#include "json/codec.h"

namespace calvorine_core::domain {

enum class CommentKind : std::uint8_t { Question, Answer };
CALVORINE_JSON_ENUM(CommentKind, "question", "answer")

// All five keys always written; symbol, authoredSha and lineHint null when none.
struct CodeRef {
  std::string repo{};
  std::string path{};
  std::optional<std::string> symbol{};
  std::optional<std::string> authored_sha{};
  std::optional<std::uint32_t> line_hint{};
  bool operator==(const CodeRef&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CodeRef)

struct Attachment {
  std::string id{};
  std::string filename{};
  std::string content_type{};
  std::uint64_t size = 0;
  std::int64_t attached_at = 0;
  bool operator==(const Attachment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Attachment)

struct LineRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const LineRange&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(LineRange)

// One comment on a task; a deleted comment stays in the list with "deletedAt" set.
struct Comment {
  std::string id{};
  std::string body{};
  Actor author{};
  std::optional<std::string> author_user_id{};
  std::int64_t created_at = 0;
  std::optional<CommentKind> kind{};
  std::optional<std::int64_t> deleted_at{};
  std::optional<std::int64_t> seen_at{};
  std::optional<std::int64_t> flagged_at{};
  bool operator==(const Comment&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Comment)

}  // namespace calvorine_core::domain
