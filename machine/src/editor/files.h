// The editor's file access over one root: the file tree git knows, one file read for display
// (text, an image as Base64, or why not), a save guarded by the SHA-256 of what the editor read,
// and the absolute path of an existing entry. No state; any thread (blocks on git and the disk).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editor/roots.h"
#include "json/codec.h"

namespace calvorine_machine::editor::files {

// Files larger than this are answered "tooLarge" without a byte read.
inline constexpr std::uint64_t kTextLimit = 5'242'880;
inline constexpr std::uint64_t kImageLimit = 20'971'520;
// A NUL within this many leading bytes makes a file binary.
inline constexpr std::size_t kNulWindow = 8'000;

enum class EntryKind { File, Symlink, Repo };
CALVORINE_JSON_ENUM(EntryKind, "file", "symlink", "repo")

struct TreeEntry {
  std::string path;
  EntryKind kind = EntryKind::File;
  bool operator==(const TreeEntry&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TreeEntry)

// Tagged by "kind".
struct ReadOutcome {
  struct Text {
    std::string content;
    std::string hash;
    std::uint64_t size = 0;
    bool operator==(const Text&) const = default;
  };
  struct Image {
    std::string mime;
    std::uint64_t size = 0;
    std::string hash;
    std::string data;  // Base64 of the whole file
    bool operator==(const Image&) const = default;
  };
  struct Binary {
    std::uint64_t size = 0;
    std::string hash;
    bool operator==(const Binary&) const = default;
  };
  struct NotUtf8 {
    std::uint64_t size = 0;
    std::string hash;
    bool operator==(const NotUtf8&) const = default;
  };
  struct TooLarge {
    std::uint64_t size = 0;
    std::uint64_t limit = 0;
    bool operator==(const TooLarge&) const = default;
  };
  struct Missing {
    bool operator==(const Missing&) const = default;
  };
  struct NotAFile {
    bool operator==(const NotAFile&) const = default;
  };
  std::variant<Text, Image, Binary, NotUtf8, TooLarge, Missing, NotAFile> v;
  bool operator==(const ReadOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::Text)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::Image)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::Binary)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::NotUtf8)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::TooLarge)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::Missing)
CALVORINE_JSON_RECORD_CODEC(ReadOutcome::NotAFile)
CALVORINE_JSON_CODEC(ReadOutcome)

// Tagged by "kind".
struct WriteOutcome {
  struct Written {
    std::string hash;
    bool operator==(const Written&) const = default;
  };
  struct Conflict {
    std::optional<std::string> current;  // null when the file is gone
    bool operator==(const Conflict&) const = default;
  };
  std::variant<Written, Conflict> v;
  bool operator==(const WriteOutcome&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(WriteOutcome::Written)
CALVORINE_JSON_RECORD_CODEC(WriteOutcome::Conflict)
CALVORINE_JSON_CODEC(WriteOutcome)

// SHA-256 as 64 lower-case hexadecimal digits.
std::string content_hash(std::string_view bytes);
// Whether the text after the path's last "." names an image format.
bool looks_like_image(std::string_view path);
// The content decides: an image by its first bytes, then the NUL test, then UTF-8.
ReadOutcome classify(std::string bytes);

Result<std::vector<TreeEntry>> list_tree(const Root& root);
Result<ReadOutcome> read_file(const Root& root, std::string_view path);
// Written only when the file's present hash equals `expected` (both absent: a new file).
Result<WriteOutcome> write_file(const Root& root, std::string_view path, std::string_view content,
                                const std::optional<std::string>& expected);
Result<std::filesystem::path> locate(const Root& root, std::string_view path);

}  // namespace calvorine_machine::editor::files
