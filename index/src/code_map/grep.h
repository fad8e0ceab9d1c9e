// Literal text search over one commit, read from git grep while it runs and bounded in hits and in
// lines, and the fingerprints of what notes point at (line ranges, files, the whole tree). Any
// thread; each call owns its git processes and shares nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace calvorine_index::code_map {

// Keys "path", "line", "text".
struct CodeMapTextHit {
  std::string path;
  std::uint32_t line = 0;
  std::string text;
  bool operator==(const CodeMapTextHit&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CodeMapTextHit)

// Keys "hits", "total", "capped".
struct CodeMapTextSearch {
  std::vector<CodeMapTextHit> hits;
  std::uint64_t total = 0;
  bool capped = false;
  bool operator==(const CodeMapTextSearch&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(CodeMapTextSearch)

// A whole repository (empty path), a whole file or directory (no start), or lines start..end of a
// file. Read from {"path", "start", "end"} or [path, start, end].
struct NoteSpan {
  std::string path;
  std::optional<std::uint32_t> start;
  std::optional<std::uint32_t> end;
  bool operator==(const NoteSpan&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(NoteSpan)

inline constexpr std::size_t kMaxHits = 300;
inline constexpr std::uint64_t kMaxGrepLines = 10'000;
inline constexpr std::size_t kHitWindow = 200;

// The query as one fixed string at the commit, case ignored unless it has an upper-case letter.
// Errors: "could not run git grep: {}", "git grep failed: {}", or the read or wait error's text.
std::expected<CodeMapTextSearch, std::string> grep_at(const std::string& repo, const std::string& commit,
                                                      const std::string& query);
// The line's text trimmed, or a window of about 200 bytes from 50 before the first match
// (`column`, 1-based) with "…" where it was cut.
std::string shape_hit(std::string_view text, std::uint64_t column);
// Whether the text holds a letter with the Unicode upper-case property.
bool has_uppercase(std::string_view text);

// One answer per span: the 64-bit FNV-1a of a line range, the object id of a path, the root tree's
// id for the empty path; none when there is nothing there or git fails.
std::vector<std::optional<std::string>> note_fingerprints(const std::string& repo, const std::string& commit,
                                                          const std::vector<NoteSpan>& spans);
std::uint64_t fnv1a64(std::string_view bytes);

}  // namespace calvorine_index::code_map
