#include "store/sqlite_pool.h"

#include <sys/stat.h>

#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace calvorine_core::store::sqlite {

struct ConnectionPool::Core final : detail::ConnectionHome {
  explicit Core(std::size_t limit) : max_idle(limit) {}

  void take_back(Connection&& conn) override {
    // The list node is made, and any evicted one let go, outside the lock: every call of every
    // agent passes through here, so nothing under the lock allocates or frees.
    std::list<Connection> held;
    held.push_back(std::move(conn));
    std::list<Connection> evicted;
    // A transaction left open would carry its locks and half-done writes into the next call.
    const bool reusable = !held.front().in_transaction() && max_idle > 0;
    {
      std::lock_guard lock(mutex);
      const auto gen = generations.find(held.front().pool_->path);
      const std::uint64_t current = gen == generations.end() ? 0 : gen->second;
      if (reusable && held.front().pool_->generation == current) {
        if (idle.size() >= max_idle) evicted.splice(evicted.end(), idle, idle.begin());
        idle.splice(idle.end(), held);
      }
    }
    // Closed outside the lock: closing a WAL connection may checkpoint.
    for (Connection& c : evicted) c.pool_.reset();
    for (Connection& c : held) c.pool_.reset();
  }

  const std::size_t max_idle;
  mutable std::mutex mutex;  // guards idle and generations
  std::list<Connection> idle;  // least recently returned first; a list, so no element is ever moved onto another
  std::map<std::string, std::uint64_t> generations;
};

ConnectionPool::ConnectionPool(std::size_t max_idle) : core_(std::make_shared<Core>(max_idle)) {}

ConnectionPool::~ConnectionPool() {
  std::list<Connection> idle;
  {
    std::lock_guard lock(core_->mutex);
    idle.swap(core_->idle);
  }
  for (Connection& c : idle) c.pool_.reset();
}

std::optional<ConnectionPool::FileId> ConnectionPool::identity(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<ConnectionPool::FileId> ConnectionPool::file_of(const Connection& conn) {
  if (!conn.pool_) return std::nullopt;
  return FileId{conn.pool_->device, conn.pool_->inode};
}

std::optional<Connection> ConnectionPool::take(const std::string& path) {
  const std::optional<FileId> now = identity(path);
  // Nodes leave the idle list by splicing, and are freed after the lock is let go.
  std::list<Connection> stale;
  std::list<Connection> found;
  {
    std::lock_guard lock(core_->mutex);
    auto& idle = core_->idle;
    // The most recently returned first: its pages are the warmest. The walk ends at the first one
    // to the same file, so a busy path costs one step instead of a pass over every idle connection
    // under the lock; a stale one further back is dropped when a walk reaches it, or as the oldest.
    for (auto it = idle.rbegin(); it != idle.rend();) {
      auto here = std::next(it).base();
      if (here->pool_->path != path) {
        ++it;
        continue;
      }
      const bool same_file = now && here->pool_->device == now->device && here->pool_->inode == now->inode;
      if (same_file) {
        found.splice(found.end(), idle, here);
        break;
      }
      auto after = std::next(here);
      stale.splice(stale.end(), idle, here);
      it = std::make_reverse_iterator(after);
    }
  }
  for (Connection& c : stale) c.pool_.reset();
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

void ConnectionPool::adopt(const std::string& path, std::optional<FileId> before, Connection& conn) {
  const std::optional<FileId> after = identity(path);
  // Opened while the file was swapped: which file it holds is unknown, so it is not kept.
  if (!after || (before && *before != *after)) return;
  auto tag = std::make_unique<detail::PoolTag>();
  tag->home = core_;
  tag->path = path;
  tag->device = after->device;
  tag->inode = after->inode;
  {
    std::lock_guard lock(core_->mutex);
    auto gen = core_->generations.find(path);
    tag->generation = gen == core_->generations.end() ? 0 : gen->second;
  }
  conn.pool_ = std::move(tag);
}

void ConnectionPool::close_path(const std::string& path) {
  std::vector<Connection> closing;
  {
    std::lock_guard lock(core_->mutex);
    ++core_->generations[path];
    auto& idle = core_->idle;
    for (auto it = idle.begin(); it != idle.end();) {
      if (it->pool_->path != path) {
        ++it;
        continue;
      }
      closing.push_back(std::move(*it));
      it = idle.erase(it);
    }
  }
  for (Connection& c : closing) c.pool_.reset();
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->idle.size();
}

}  // namespace calvorine_core::store::sqlite
