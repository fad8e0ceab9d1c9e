#include "task_tools/decoded_tasks.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <utility>

#include "json/write.h"
#include "store/commit_mark.h"
#include "store/events_tasks.h"
#include "store/sqlite_pool.h"

namespace calvorine_machine::mcp::tools {

namespace events = calvorine_core::store::events;
using calvorine_core::store::sqlite::ConnectionPool;

namespace {

// The row, the ledger's newest event and the pending number in one statement: one step decides
// whether an entry still holds.
constexpr const char* kRead =
    "SELECT data, coalesce((SELECT max(rowid) FROM events), 0), "
    "EXISTS(SELECT 1 FROM pending_numbers WHERE task_id = ?1) FROM task_state WHERE id = ?1";

// The device and inode of the file at `path`, for the calling thread. A look-up of the path on
// every call made the many agents reading at once queue on its directory entries (each look-up
// takes a reference to them), so a thread keeps a descriptor of the file it found there and asks
// that file whether it still has a name: a ledger renamed over or removed has none, and then the
// path is looked up again. A folder above it moved away with the file is not seen; nothing here
// moves them, and the program's open connections would go on with the moved file too.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_now_at(const std::string& path) {
  struct Held {
    std::string path;
    int fd = -1;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  };
  thread_local Held held;
  auto identity = [](const struct stat& st) {
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  };
  struct stat st{};
  if (held.fd >= 0 && held.path == path && ::fstat(held.fd, &st) == 0 && st.st_nlink > 0) return identity(st);
  if (held.fd >= 0) ::close(std::exchange(held.fd, -1));
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    return std::nullopt;
  }
  held.path = path;
  held.fd = fd;
  return identity(st);
}

// Whether `path` names the file of `device` and `inode` now.
bool names_file(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

// A read's stamp for eviction: the monotonic clock, which readers share without writing to it.
std::uint64_t read_stamp() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::expected<std::shared_ptr<const DecodedTask>, StoreError> decode(Connection& conn, const std::string& data) {
  auto made = std::make_shared<DecodedTask>();
  made->task = CV_TRY(events::hydrate_task(conn, data));
  made->agent = CV_TRY(agent_json(made->task));
  const json::Value* comments = made->agent.find("comments");
  const bool commented = comments != nullptr && comments->is_array() && !comments->as_array().empty();
  if (!commented && made->task.labels.empty() && made->task.review_findings.empty()) {
    made->reply = calvorine_core::json::to_string_pretty(made->agent);
  }
  return std::shared_ptr<const DecodedTask>(std::move(made));
}

}  // namespace

// One ledger file's watch: connections of its own that only ever ask `PRAGMA data_version`, whose
// answer changes when any other connection, of this process or another, committed to the file.
// The epoch counts the looks, on any of them, that saw such a change (a connection's first look
// counts as one). Every connection's first successful look after a commit sees it, so a look that
// began after a commit answers a greater epoch than any look that ended before it: an equal epoch
// means no commit between the two looks. Each caller looks on a connection no other caller uses at
// that moment, so a looker whose thread is held up (a busy machine preempts it) holds up no one else.
//
// Once an eye has the write-ahead log open, looks read the log's index header instead, from the
// file's "-shm" file mapped read-only: every commit of any connection rewrites it before the commit
// returns, and readers of the ledger see a commit only once its copy there is whole. Each of those
// PRAGMA looks began a read transaction, and with many agents reading at once they queued on
// SQLite's locks of the shared memory; reading the header takes no lock. A header that is not
// whole or not of the known version counts as a change. The mapped file stays the one in use: the
// eyes hold their shared lock on the ledger for as long as they are open, and a connection of
// another process closes the log for good (unlinking "-shm") only while it holds the ledger alone.
class LedgerWatch {
 public:
  LedgerWatch(Connection first, std::string path, std::uint64_t device, std::uint64_t inode)
      : path_(std::move(path)), device_(device), inode_(inode) {
    eyes_[0] = std::make_unique<Eye>(std::move(first));
    count_.store(1, std::memory_order_release);
  }
  LedgerWatch(const LedgerWatch&) = delete;
  LedgerWatch& operator=(const LedgerWatch&) = delete;
  ~LedgerWatch() {
    if (header_map_ != nullptr) ::munmap(header_map_, kHeaderMapBytes);
  }

  // The epoch of a look that began after this call did; none when that look failed or every
  // connection was in use. Never waits for one: a looker preempted while it holds its connection
  // would hold up whoever waited, and the caller can always check on a connection of its own.
  std::optional<std::uint64_t> fresh_epoch() {
    if (const unsigned char* header = header_.load(std::memory_order_acquire)) return look_header(header);
    Eye* eye = nullptr;
    while (eye == nullptr) {
      const std::size_t n = count_.load(std::memory_order_acquire);
      for (std::size_t i = 0; i < n && eye == nullptr; ++i) {
        if (!eyes_[i]->busy.exchange(true, std::memory_order_acquire)) eye = eyes_[i].get();
      }
      if (eye != nullptr) break;
      if (n >= kEyes) return std::nullopt;
      eye = grow(n);
      // Another caller added one meanwhile, or the file is not the one watched: look again once.
      if (eye == nullptr && count_.load(std::memory_order_acquire) == n) return std::nullopt;
    }
    std::optional<std::uint64_t> epoch = look(*eye);
    if (epoch && !header_tried_.load(std::memory_order_acquire)) epoch = map_header(*eye, *epoch);
    eye->busy.store(false, std::memory_order_release);
    return epoch;
  }

 private:
  struct Eye {
    explicit Eye(Connection c) : conn(std::move(c)) {}
    std::atomic<bool> busy{false};
    // Owned by whoever set `busy`.
    Connection conn;
    bool known = false;
    std::int64_t version = 0;
  };
  // Enough for the callers that look at once; past them a caller waits for a free one.
  static constexpr std::size_t kEyes = 8;
  // The log index's header: two copies of 48 bytes, the second written first, each beginning with
  // its format version (native byte order) and holding an "initialized" byte at offset 12.
  static constexpr std::size_t kHeaderBytes = 48;
  static constexpr std::uint32_t kHeaderVersion = 3007000;
  static constexpr std::size_t kHeaderMapBytes = 2 * kHeaderBytes;

  // Whether the path still names the watched file.
  bool still_watched() const { return names_file(path_, device_, inode_); }

  static std::uint32_t word_at(const unsigned char* at) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(at), __ATOMIC_ACQUIRE);
  }

  // The header's epoch: the same as the last header look's when the header is whole and unchanged
  // since, one more otherwise.
  std::uint64_t look_header(const unsigned char* header) {
    const std::optional<std::uint64_t> h = whole_header(header);
    if (h && seen_.load(std::memory_order_acquire) == *h) return epoch_.load(std::memory_order_acquire);
    // The epoch moves on before the header is marked seen: a look that finds it seen then answers
    // at least this epoch.
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    if (h) seen_.store(*h, std::memory_order_release);
    return epoch_.load(std::memory_order_acquire);
  }

  // A fingerprint of the header when both copies agree, are of the known version and initialized;
  // none while a commit is writing it or it is not in use. Never 0.
  static std::optional<std::uint64_t> whole_header(const unsigned char* header) {
    // As SQLite's readers do: the first copy, then the second; a commit writes them the other way.
    std::array<std::uint32_t, kHeaderBytes / 4> first{};
    std::array<std::uint32_t, kHeaderBytes / 4> second{};
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = word_at(header + 4 * i);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = word_at(header + kHeaderBytes + 4 * i);
    if (first != second || first[0] != kHeaderVersion || __atomic_load_n(header + 12, __ATOMIC_ACQUIRE) == 0) {
      return std::nullopt;
    }
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint32_t w : first) h = (h ^ w) * 1099511628211ull;
    return h == 0 ? 1 : h;
  }

  // Maps the header once an eye has looked (its connection then holds the log open, so no other
  // process starts the shared memory afresh and cuts the file short under the mapping). Tried once,
  // by a caller holding `eye`, whose look answered `epoch`. The header is read before the eye looks
  // again: that look's epoch covers every commit the header shows, so the header looks that follow
  // go on from it without counting one more change.
  std::optional<std::uint64_t> map_header(Eye& eye, std::uint64_t epoch) {
    std::lock_guard lock(grow_mu_);
    if (header_tried_.load(std::memory_order_relaxed)) return epoch;
    // Settled unless a commit was writing the header just then: a later look tries again.
    header_tried_.store(true, std::memory_order_release);
    if (!still_watched()) return epoch;
    const int fd = ::open((path_ + "-shm").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return epoch;
    struct stat st{};
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(kHeaderMapBytes) && still_watched()) {
      at = ::mmap(nullptr, kHeaderMapBytes, PROT_READ, MAP_SHARED, fd, 0);
    }
    // The mapping holds the file open by itself.
    ::close(fd);
    if (at == MAP_FAILED) return epoch;
    const auto* header = static_cast<const unsigned char*>(at);
    const bool known = word_at(header) == kHeaderVersion;
    const std::optional<std::uint64_t> read = known ? whole_header(header) : std::nullopt;
    const std::optional<std::uint64_t> again = read ? look(eye) : std::nullopt;
    if (!again) {
      ::munmap(at, kHeaderMapBytes);
      if (known && !read) header_tried_.store(false, std::memory_order_release);
      return read ? again : std::optional(epoch);
    }
    seen_.store(*read, std::memory_order_release);
    header_map_ = at;
    header_.store(header, std::memory_order_release);
    return again;
  }

  // Another connection, taken already, when none was added since the caller counted `n` and the
  // path still names the watched file; none otherwise (the caller looks again for a free one).
  Eye* grow(std::size_t n) {
    std::lock_guard lock(grow_mu_);
    if (count_.load(std::memory_order_relaxed) != n) return nullptr;
    calvorine_core::store::sqlite::OpenOptions options;
    options.wal = false;  // the file is in WAL already; the watch never writes
    options.create = false;
    if (!still_watched()) return nullptr;
    auto opened = Connection::open(path_, options);
    if (!opened || !still_watched()) return nullptr;
    eyes_[n] = std::make_unique<Eye>(std::move(*opened));
    eyes_[n]->busy.store(true, std::memory_order_relaxed);
    count_.store(n + 1, std::memory_order_release);
    return eyes_[n].get();
  }

  // Only the caller that set the eye's `busy` runs this.
  std::optional<std::uint64_t> look(Eye& eye) {
    const auto version = calvorine_core::store::sqlite::data_version(eye.conn);
    if (!version) {
      // What changed meanwhile is unknown: this connection's next look counts as a change.
      eye.known = false;
      return std::nullopt;
    }
    if (!eye.known || *version != eye.version) epoch_.fetch_add(1, std::memory_order_acq_rel);
    eye.known = true;
    eye.version = *version;
    return epoch_.load(std::memory_order_acquire);
  }

  const std::string path_;
  const std::uint64_t device_;
  const std::uint64_t inode_;
  std::atomic<std::uint64_t> epoch_{0};
  // Slot i is set once, under grow_mu_, before count_ passes i; never changed after.
  std::array<std::unique_ptr<Eye>, kEyes> eyes_;
  std::atomic<std::size_t> count_{0};
  std::mutex grow_mu_;  // guards adding to eyes_ and mapping the header
  // Set once under grow_mu_ before header_ names the mapping; unmapped only when the watch goes.
  void* header_map_ = nullptr;
  std::atomic<const unsigned char*> header_{nullptr};
  std::atomic<bool> header_tried_{false};
  std::atomic<std::uint64_t> seen_{0};  // the fingerprint of the last whole header a look saw
};

std::expected<void, StoreError> DecodedTasks::read_row(Connection& conn, std::string_view task_id, Slot& slot) {
  auto stmt = CV_TRY(conn.prepare(kRead));
  CV_TRY_VOID(stmt.bind(1, task_id));
  if (!CV_TRY(stmt.step())) return std::unexpected(StoreError::task_not_found(std::string(task_id)));
  slot.data = CV_TRY(stmt.column_text(0));
  slot.newest_event = CV_TRY(stmt.column_i64(1));
  slot.number_pending = CV_TRY(stmt.column_i64(2)) != 0;
  return {};
}

bool DecodedTasks::same_state(const Slot& held, const Slot& now) {
  return held.newest_event == now.newest_event && held.number_pending == now.number_pending && held.data == now.data;
}

std::expected<std::shared_ptr<const DecodedTask>, StoreError> DecodedTasks::held_reply(Connection& conn,
                                                                                      std::string_view task_id) {
  const std::optional<ConnectionPool::FileId> file = ConnectionPool::file_of(conn);
  // Inside a transaction the caller's snapshot decides; outside a pool nothing is kept anyway.
  if (!file || conn.in_transaction()) return nullptr;
  auto held = find(Key{file->device, file->inode, std::string(task_id)});
  if (!held || !held->decoded->reply) return nullptr;
  std::optional<std::uint64_t> epoch;
  if (auto watch = watch_of(conn, file->device, file->inode)) epoch = watch->fresh_epoch();
  // No commit since the look that last found the entry current: nothing it shows has changed.
  if (epoch && *epoch == held->current_at.load(std::memory_order_acquire)) return held->decoded;
  Slot now;
  CV_TRY_VOID(read_row(conn, task_id, now));
  if (!same_state(*held, now)) return nullptr;
  // The look ended before the statement began, so the entry is current as of that look: a commit
  // after it, which the statement may not have seen, gives every later look another epoch.
  if (epoch) held->current_at.store(*epoch, std::memory_order_release);
  return held->decoded;
}

std::shared_ptr<const DecodedTask> DecodedTasks::unchanged_reply(const std::string& path, std::string_view task_id) {
  const std::optional<std::pair<std::uint64_t, std::uint64_t>> file = file_now_at(path);
  if (!file) return nullptr;
  const auto [device, inode] = *file;
  // A request thread serves one agent at a time, which reads its own task again and again.
  struct Found {
    std::uint64_t instance = 0;
    std::uint64_t changes = 0;
    Key key;
    std::shared_ptr<const Slot> slot;
    LedgerWatch* watch = nullptr;  // lives as long as this does
    // Only a watch made before can answer (a file never checked on a connection has no current
    // entry), and only for an entry that carries its whole reply.
    bool answers = false;
  };
  thread_local Found last;
  // Read before the tables: a change after this read moves the count on, so what is found never
  // stands for longer than the tables it was found in.
  const std::uint64_t changes = changes_.load(std::memory_order_acquire);
  if (last.instance != instance_ || last.changes != changes || last.key.device != device ||
      last.key.inode != inode || last.key.task_id != task_id) {
    Found now{instance_, changes, Key{device, inode, std::string(task_id)}, nullptr, nullptr, false};
    {
      // One shared lock for both.
      std::shared_lock lock(mutex_);
      if (auto entry = index_.find(now.key); entry != index_.end()) now.slot = entry->second;
      if (auto watched = watches_.find({device, inode}); watched != watches_.end()) now.watch = watched->second.get();
    }
    now.answers = now.slot && now.slot->decoded->reply && now.watch != nullptr;
    last = std::move(now);
  }
  if (!last.answers) return nullptr;
  last.slot->read_at.store(read_stamp(), std::memory_order_relaxed);
  const std::optional<std::uint64_t> epoch = last.watch->fresh_epoch();
  if (!epoch || *epoch != last.slot->current_at.load(std::memory_order_acquire)) return nullptr;
  return last.slot->decoded;
}

std::shared_ptr<LedgerWatch> DecodedTasks::watch_of(Connection& conn, std::uint64_t device, std::uint64_t inode) {
  const std::pair<std::uint64_t, std::uint64_t> file{device, inode};
  {
    std::shared_lock lock(mutex_);
    if (auto it = watches_.find(file); it != watches_.end()) return it->second;
  }
  // Opened outside the lock, on the path the pooled connection names, and kept only when that
  // path is still the file the entries were keyed by before and after the open.
  std::shared_ptr<LedgerWatch> made;
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  const std::string path = name != nullptr ? name : "";
  if (!path.empty() && names_file(path, device, inode)) {
    calvorine_core::store::sqlite::OpenOptions options;
    options.wal = false;  // the file is in WAL already; the watch never writes
    options.create = false;
    auto opened = Connection::open(path, options);
    if (opened && names_file(path, device, inode)) {
      made = std::make_shared<LedgerWatch>(std::move(*opened), path, device, inode);
    }
  }
  std::unique_lock lock(mutex_);
  auto [it, inserted] = watches_.try_emplace(file, std::move(made));
  if (inserted) changes_.fetch_add(1, std::memory_order_release);
  return it->second;
}

std::expected<std::shared_ptr<const DecodedTask>, StoreError> DecodedTasks::read(Connection& conn,
                                                                                std::string_view task_id) {
  auto slot = std::make_shared<Slot>();
  CV_TRY_VOID(read_row(conn, task_id, *slot));
  const std::optional<ConnectionPool::FileId> file = ConnectionPool::file_of(conn);
  std::optional<Key> key;
  if (file) key = Key{file->device, file->inode, std::string(task_id)};
  if (key) {
    if (auto held = find(*key); held && same_state(*held, *slot)) return held->decoded;
  }
  slot->decoded = CV_TRY(decode(conn, slot->data));
  auto decoded = slot->decoded;
  // Kept only when read in a read snapshot: outside one the hydrating reads may see a later ledger
  // than the row did, and a write transaction's rows may still be rolled back.
  const bool snapshot = sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_READ;
  if (key && snapshot && decoded->task.upstream_depends_on.empty()) keep(std::move(*key), std::move(slot));
  return decoded;
}

std::shared_ptr<const DecodedTasks::Slot> DecodedTasks::find(const Key& key) {
  std::shared_lock lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  it->second->read_at.store(read_stamp(), std::memory_order_relaxed);
  return it->second;
}

void DecodedTasks::keep(Key key, std::shared_ptr<const Slot> slot) {
  std::shared_ptr<const Slot> dropped;  // let go outside the lock
  slot->read_at.store(read_stamp(), std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  if (capacity_ == 0) return;
  changes_.fetch_add(1, std::memory_order_release);
  if (auto it = index_.find(key); it != index_.end()) {
    dropped = std::exchange(it->second, std::move(slot));
    return;
  }
  if (index_.size() >= capacity_) {
    // A pass over the entries, only when a new one is made while full: far rarer than reads.
    auto oldest = std::min_element(index_.begin(), index_.end(), [](const auto& a, const auto& b) {
      return a.second->read_at.load(std::memory_order_relaxed) < b.second->read_at.load(std::memory_order_relaxed);
    });
    dropped = std::move(oldest->second);
    index_.erase(oldest);
  }
  index_.try_emplace(std::move(key), std::move(slot));
}

std::size_t DecodedTasks::size() const {
  std::shared_lock lock(mutex_);
  return index_.size();
}

DecodedTasks& DecodedTasks::shared() {
  static auto* tasks = new DecodedTasks();
  return *tasks;
}

}  // namespace calvorine_machine::mcp::tools
