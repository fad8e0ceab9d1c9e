// The parse cache of one repository ("index.sqlite3" in the git common directory): which blobs are
// parsed under which analyzer, with their symbols and imports, and the blame runs kept beside them.
// A Cache owns one connection and serves one thread at a time; other connections and processes
// share the file through the write-ahead log.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "language/language.h"
#include "store/sqlite.h"
#include "tags/tags.h"

namespace calvorine_index::cache {

namespace sqlite = calvorine_core::store::sqlite;

inline constexpr const char* kSchemaVersion = "3";

// What `store` takes for one parsed blob; refers to data the indexing run owns.
struct Parsed {
  const std::string& blob;
  const std::string& analyzer;  // fingerprint
  const std::string& pack;
  language::Language language;
  const tags::Extracted& extracted;
};

// One file's symbols packed in some 30 bytes each instead of the 250 a tags::Symbol takes: what the
// graph holds of every file between reading its rows once and walking it. Made by a Packer and
// unpacked on one thread at a time.
class PackedSymbols {
 public:
  class Packer;
  // The symbols in the order they were added; none for a pack that does not read back whole.
  std::optional<std::vector<tags::Symbol>> unpack() const;
  std::size_t bytes() const { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t count_ = 0;  // for the unpacked list's size
};

class PackedSymbols::Packer {
 public:
  void add(const tags::Symbol& s);
  // The pack, without the room kept for more.
  PackedSymbols done() &&;

 private:
  PackedSymbols out_;
  // Kept between two adds so that each packs its positions as small differences.
  std::size_t last_start_byte_ = 0, last_start_line_ = 0;
  // The kinds met so far, packed as their place in this list after their first time.
  std::vector<std::string> kinds_;
};

// The lines from `first` to `last` were last changed by `commit`.
struct AuthorRun {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::string commit;
  bool operator==(const AuthorRun&) const = default;
};

class Cache {
 public:
  // Creates the folder and the file when missing; a file that is not a database, or is corrupt,
  // is set aside and the cache starts empty (it only holds what can be parsed again).
  static sqlite::Result<Cache> open(const std::string& path);
  // Sets up the schema on a freshly opened connection (drops the parse tables of another version).
  static sqlite::Result<Cache> init(sqlite::Connection connection);

  sqlite::Result<bool> has(const std::string& blob, const std::string& analyzer);
  // One transaction for the whole list; a failure leaves none of it stored.
  sqlite::Result<void> store(const std::vector<Parsed>& batch);
  sqlite::Result<std::optional<tags::Extracted>> load(const std::string& blob, const std::string& analyzer);
  // The same, its symbols cut to the definitions and the references naming impl blocks (kind
  // "implementation"), in the same order: what the graph holds of every file at once, read without
  // making the rest only to drop it. Given `whole`, every symbol of the file, the outline's among
  // them, is packed into it in the same pass over its rows; without, the rest is not read.
  sqlite::Result<std::optional<tags::Extracted>> load_outline(const std::string& blob, const std::string& analyzer,
                                                              PackedSymbols* whole = nullptr);
  sqlite::Result<std::optional<std::vector<AuthorRun>>> author_runs(const std::string& path, const std::string& commit);
  sqlite::Result<void> store_author_runs(const std::string& path, const std::string& commit,
                                         const std::vector<AuthorRun>& runs);

  // Another connection on the same file, for reading on another thread while this one is idle;
  // none for a cache set up on a given connection.
  sqlite::Result<std::optional<Cache>> reader() const;

  sqlite::Connection& connection() { return conn_; }
  // The file it was opened on; empty for a cache set up on a given connection.
  const std::string& path() const { return path_; }

 private:
  explicit Cache(sqlite::Connection conn) : conn_(std::move(conn)) {}
  sqlite::Result<std::optional<tags::Extracted>> load_with(const std::string& blob, const std::string& analyzer,
                                                           const char* symbols_sql, PackedSymbols* whole = nullptr);
  // The parse's row id and its has_error value, if it is stored.
  sqlite::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> parse_row(const std::string& blob,
                                                                                const std::string& analyzer);
  sqlite::Connection conn_;
  std::string path_;
};

// Copies the write-ahead log back into the file on a thread and a connection of its own each time it
// is poked, so that a run of batches does not pay for it between two stores. While one exists the
// cache's own commits leave the log alone. Created, poked and destroyed on the thread that holds
// the cache, while no store runs on it.
class Checkpointer {
 public:
  // None for a cache without a file of its own.
  static sqlite::Result<std::optional<Checkpointer>> beside(Cache& cache);
  Checkpointer(Checkpointer&&) noexcept;
  Checkpointer& operator=(Checkpointer&&) = delete;
  ~Checkpointer();  // stops the thread and gives the cache its own checkpoints back
  // A batch was committed: checkpoint once more, without waiting for it.
  void poke();

 private:
  struct State;
  explicit Checkpointer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The text form of blame runs: "first last commit\n" per run.
std::string format_runs(const std::vector<AuthorRun>& runs);
std::vector<AuthorRun> parse_runs(const std::string& text);

}  // namespace calvorine_index::cache
