// Placing a task's touches on its workspace: which repository and file each concerns, which lines
// of the file as it is now, and which code definitions those lines cover. One mapper per task, used
// by one thread (the trail worker) only; it takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agent/trail.h"

namespace calvorine_machine::agent::trail {

// One tagged symbol of a file, as a code index reports it (1-based lines).
struct Symbol {
  bool definition = false;
  std::string name;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t name_line = 0;
};

// What the mapper needs of a repository's code index.
class SourceIndex {
 public:
  virtual ~SourceIndex() = default;
  // The symbols of `text` parsed as the file `path` (inside the repository); none when the index
  // cannot parse that kind of file.
  virtual std::optional<std::vector<Symbol>> extract_source(std::string_view path, std::string_view text) = 0;
};

// Opens the index of one repository folder; nullptr when it cannot be opened.
using IndexOpener = std::function<std::unique_ptr<SourceIndex>(const std::filesystem::path& repo_dir)>;

// (name, first line, last line, name line).
struct DefEntry {
  std::string name;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t name_line = 0;
  bool operator==(const DefEntry&) const = default;
};

// The names of the entries a range touches, each once; `named` matches by first or name line only.
std::vector<std::string> names_in(const std::vector<DefEntry>& entries, Range range, bool named);

class Mapper {
 public:
  // Files larger than this are not read: their steps keep no line clipping and no definitions.
  static constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaxCachedFiles = 2048;
  static constexpr std::size_t kMaxOpenIndexes = 16;
  // Read files are kept between calls (a search names the same files call after call) up to this
  // many bytes in all; a kept text is used again only while the file's stamp is unchanged.
  static constexpr std::size_t kMaxCachedTextBytes = 32 * 1024 * 1024;

  // What identifies one version of a file without reading it.
  struct Stamp {
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const Stamp&) const = default;
  };
  // A read file: its text (none when too large or not UTF-8) and its line count.
  struct Text {
    Stamp stamp;
    // The file had not changed for a while when it was read. A file written twice within one tick
    // of the file system's clock keeps its stamp, so only a settled text may be used again.
    bool settled = false;
    std::optional<std::string> text;
    std::uint32_t count = 0;
  };

  // Without an opener no repository has an index, and steps carry no definitions but a symbol the
  // touch named itself.
  explicit Mapper(std::filesystem::path workspace_root, IndexOpener opener = {});

  std::vector<Step> place(const std::vector<Touch>& touches, const std::filesystem::path& cwd, std::int64_t at);

  // The sorted definitions of one file (for `place`).
  std::vector<DefEntry> definitions(const std::filesystem::path& full, const std::string& repo, const std::string& path,
                                    std::string_view text);

  // How many times a file was parsed, for callers that watch the cache.
  std::size_t parses() const { return parses_; }

 private:
  struct CachedDefs {
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::vector<DefEntry> entries;
    std::list<std::string>::iterator order;
  };
  struct OpenIndex {
    std::unique_ptr<SourceIndex> index;  // null: opening failed
    std::list<std::string>::iterator order;
  };
  SourceIndex* index_of(const std::string& repo);
  // `definitions` for a file whose status is known (null: unknown, so nothing is cached).
  std::vector<DefEntry> definitions_as_of(const Stamp* stamp, const std::string& full, const std::string& repo,
                                          const std::string& path, std::string_view text);
  // The file's text as of `stamp`, read again only when the kept one is of another version.
  std::shared_ptr<const Text> text_of(const std::string& file, const Stamp& stamp);
  struct KeptText {
    std::shared_ptr<const Text> text;
    std::list<std::string>::iterator order;
  };

  std::filesystem::path root_;
  // The root as plain text when it is an absolute path of plain names, else empty: touches below
  // such a root are placed by string work, without the general path walk.
  std::string root_text_;
  IndexOpener opener_;
  // Least recently used first in each order list.
  std::unordered_map<std::string, CachedDefs> defs_;
  std::list<std::string> defs_order_;
  std::unordered_map<std::string, OpenIndex> indexes_;
  std::list<std::string> index_order_;
  std::unordered_map<std::string, KeptText> texts_;
  std::list<std::string> text_order_;
  std::size_t text_bytes_ = 0;
  std::size_t parses_ = 0;
};

}  // namespace calvorine_machine::agent::trail
