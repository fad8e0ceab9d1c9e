// The index's git access at revisions: one-shot commands, the common directory, the tree listing
// and the long-running blob reader. Any thread for the free functions; a BlobReader serves one
// thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace calvorine_index::git {

// git ran and did not succeed: the arguments after "-C <repo>" joined by spaces, and git's trimmed
// standard error.
struct Failed {
  std::string args;
  std::string stderr_text;
};
// git could not be started, or a pipe to it failed: the operating system's text.
struct Io {
  std::string message;
};

class GitError {
 public:
  GitError(Failed f) : v_(std::move(f)) {}
  GitError(Io io) : v_(std::move(io)) {}
  const Failed* failed() const { return std::get_if<Failed>(&v_); }
  const Io* io() const { return std::get_if<Io>(&v_); }
  // "git {args}: {stderr}" or "git: {message}".
  std::string display() const;

 private:
  std::variant<Failed, Io> v_;
};

template <class T>
using Result = std::expected<T, GitError>;

// One regular file of a revision.
struct Entry {
  std::string path;  // as git lists it, invalid UTF-8 replaced by U+FFFD
  std::string blob;  // object id, hexadecimal
  std::uint64_t size = 0;
  bool operator==(const Entry&) const = default;
};

// What one run's output may bring into memory.
inline constexpr std::size_t kMaxOutput = 256 * 1024 * 1024;
// What one blob read may bring into memory: a larger object is read past in small pieces.
inline constexpr std::uint64_t kMaxBlobBytes = 4 * 1024 * 1024;

// One answer of the blob reader.
struct Blob {
  // The blob's bytes; absent for an id git lacks, an object that is not a blob, or a blob past
  // kMaxBlobBytes.
  std::optional<std::string> bytes;
  // A blob past kMaxBlobBytes: its size as git gives it; none of its bytes were kept.
  std::optional<std::uint64_t> too_large;
};

// Runs git -C <repo> <args...> with empty input and no time limit; its standard output, decoded.
// Output past kMaxOutput fails the run.
Result<std::string> run(const std::string& repo, const std::vector<std::string>& args);
// The repository's git common directory (absolute as git says it, or joined to `repo`).
Result<std::string> common_dir(const std::string& repo);
// Every regular blob of the revision (no symbolic links, no submodules), pack fixtures removed.
Result<std::vector<Entry>> ls_tree(const std::string& repo, const std::string& revision);
// The records of `ls-tree -r -z --long --full-tree` output, before fixture removal.
std::vector<Entry> parse_ls_tree(const std::string& output);
// The list without the entries inside the "fixture/" folder beside an "analyzer.yaml".
std::vector<Entry> without_pack_fixtures(std::vector<Entry> entries);
// True when `revision` can be handed to git as one without reading as an option.
bool usable_revision(const std::string& revision);
// The full commit id a revision names; "git rev-parse {rev}: `{rev}` names no commit" for one
// that names none or could read as an option (which never reaches git).
Result<std::string> commit_id(const std::string& repo, const std::string& revision);

// One `git cat-file --batch` process answering blob requests in turn. Move-only; dropping it
// kills and reaps git.
class BlobReader {
 public:
  static Result<BlobReader> start(const std::string& repo);
  BlobReader(BlobReader&&) noexcept;
  BlobReader& operator=(BlobReader&&) noexcept;
  ~BlobReader();

  // The blob, or its size alone when it is past kMaxBlobBytes. After an error the reader is out
  // of step and must be dropped.
  Result<Blob> read(const std::string& blob_id);

 private:
  struct State;
  explicit BlobReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace calvorine_index::git
