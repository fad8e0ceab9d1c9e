/*
 * Keeps running language servers in a map by location, root and server id, and starts and stops
 * them on threads of their own. ensure finds or creates an entry, and start then resolves and
 * spawns the program in the background. attach and release count the editors of a location, and
 * the last release leaves a sleeping thread that stops the location's servers if nobody returned.
 * The stops by location, directory or for all go through stop_where, which removes entries under
 * the lock and stops the servers after releasing it.
 */
#include "editor/lsp/registry.h"

#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace calvorine_machine::editor::lsp::registry {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;

namespace {

// Whole components: /a/b holds /a/b and /a/b/c, not /a/bc.
bool path_under(const fs::path& path, const fs::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    // A path such as /a/b/ ends in an empty component, which must not be compared, or /a/b/c would
    // not count as lying under it.
    if (d->empty() && std::next(d) == dir.end()) return true;  // a trailing slash
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

// Written by set_server_dirs and copied by the global registry's resolver at each start.
struct ServerDirs {
  std::mutex mutex;
  std::vector<fs::path> dirs;  // guarded by mutex
};

ServerDirs& server_dirs() {
  static ServerDirs kept;
  return kept;
}

}  // namespace

std::chrono::seconds idle_from_env(const char* value) {
  constexpr std::chrono::seconds kDefault{300};
  if (!value) return kDefault;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The largest 64-bit value has 20 digits, so longer text falls back to the default, even when it
  // is only padded with zeros.
  if (text.empty() || text.size() > 20) return kDefault;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefault;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n never wraps. With n at 1844674407370955161 a next digit of 5
    // just fits, and 6 gives the default.
    if (n > (UINT64_MAX - digit) / 10) return kDefault;
    n = n * 10 + digit;
  }
  // Far beyond any idle time a person means; keeps the clock arithmetic from overflowing.
  constexpr std::uint64_t kLongest = 100ull * 365 * 24 * 3600;
  // The cap is 3153600000 s, about 3.15e18 ns, which still fits a signed 64-bit count. A value of
  // 0 is accepted and makes the idle stop follow the last release at once.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(n, kLongest)));
}

std::string server_key(std::string_view location, std::string_view root, std::string_view server_id) {
  std::string key(location);
  // The zero byte keeps the parts apart: without it, "a" with "bc" and "ab" with "c" would give
  // the same key.
  key += '\0';
  key += root;
  key += '\0';
  key += server_id;
  return key;
}

Registry::Registry(std::chrono::milliseconds idle, servers::ServerResolver resolver)
    : resolver_(std::move(resolver)), idle_(idle) {}

// The constructor is private so that a registry is made here, owned by a shared_ptr; start and
// release call shared_from_this, which needs such an owner.
std::shared_ptr<Registry> Registry::create(std::chrono::milliseconds idle, servers::ServerResolver resolver) {
  return std::shared_ptr<Registry>(new Registry(idle, std::move(resolver)));
}

std::optional<ServerInfo> Registry::ensure(const std::string& location, const RootRef& root, std::string_view language,
                                           const std::string& client, std::shared_ptr<host::Host> sink) {
  const servers::ServerSpec* spec = servers::for_language(language);
  if (!spec) return std::nullopt;
  const std::string key = server_key(location, root.name, spec->id);
  std::shared_ptr<server::Server> created;
  ServerInfo info;
  {
    std::lock_guard lock(servers_mutex);
    auto it = servers_.find(key);
    // Lookup and insertion happen under one lock, so two callers asking for the same key share one
    // server. Only a stopped server is replaced; one in any other state, a crash included, is
    // handed back as it is.
    if (it != servers_.end() && it->second->status().kind != Status::Kind::stopped) {
      it->second->claim(client);
      return it->second->info();
    }
    created = server::Server::create(key, *spec, location, root.name, root.path, std::move(sink), root.repo_programs);
    created->claim(client);
    servers_[key] = created;
  }
  // Runs after the lock is released and returns at once, so the info given back may describe a
  // server that is not yet running.
  start(created);
  return created->info();
}

void Registry::start(const std::shared_ptr<server::Server>& server) {
  std::thread([self = shared_from_this(), server]() mutable {
    const fs::path root = server->root_path();
    servers::Resolution resolution = self->resolver_(server->spec(), root, server->repo_programs());
    // The registry is needed only for its resolver; letting go here means that a spawn in progress
    // does not keep it alive.
    self.reset();
    if (auto status = server->spawn(std::move(resolution))) server->shared().set_status(*status);
  }).detach();
}

void Registry::attach(const std::string& location) {
  std::lock_guard lock(clients_mutex);
  auto& entry = clients_[location];
  ++entry.count;
  // The new generation makes an idle thread left by an earlier release do nothing when it wakes.
  ++entry.generation;
}

void Registry::release(const std::string& location) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(clients_mutex);
    auto it = clients_.find(location);
    if (it == clients_.end()) return;
    const std::size_t old = it->second.count;
    it->second.count = old > 0 ? old - 1 : 0;
    generation = ++it->second.generation;
    // Other editors remain, so no idle stop is armed. From 2 the count falls to 1 and this
    // returns; from 1 it falls to 0 and the thread below starts.
    if (old >= 2) return;
  }
  std::thread([self = shared_from_this(), location, generation] {
    std::this_thread::sleep_for(self->idle_);
    bool removed = false;
    {
      std::lock_guard lock(self->clients_mutex);
      auto it = self->clients_.find(location);
      // Both tests are needed. After attach, release, attach, release the generations are 1 to 4
      // and the count is 0 again: the first thread holds 2 and gives up, and only the second,
      // holding 4, stops the servers after its full wait.
      if (it != self->clients_.end() && it->second.count == 0 && it->second.generation == generation) {
        self->clients_.erase(it);
        removed = true;
      }
    }
    // stop_location takes servers_mutex, so it waits until clients_mutex is released.
    if (removed) self->stop_location(location);
  }).detach();
}

std::shared_ptr<server::Server> Registry::find(const std::string& key) const {
  std::lock_guard lock(servers_mutex);
  auto it = servers_.find(key);
  // The shared_ptr keeps the server alive for the caller even if another thread removes it from
  // the map meanwhile.
  return it == servers_.end() ? nullptr : it->second;
}

bool Registry::send(const std::string& key, json::Value message) {
  auto server = find(key);
  if (!server) return false;
  server->send(std::move(message));
  return true;
}

std::optional<ServerInfo> Registry::restart(const std::string& key, const std::string& client) {
  std::shared_ptr<server::Server> old;
  {
    std::lock_guard lock(servers_mutex);
    auto it = servers_.find(key);
    if (it == servers_.end()) return std::nullopt;
    old = std::move(it->second);
    servers_.erase(it);
  }
  // Blocks, so it runs without the lock, and it comes before the new start so that the two
  // processes do not overlap.
  old->stop();
  auto fresh = server::Server::create(old->key(), old->spec(), old->location(), old->root(), old->root_path(), old->host(),
                                      old->repo_programs());
  fresh->claim(client);
  {
    std::lock_guard lock(servers_mutex);
    servers_[key] = fresh;
  }
  start(fresh);
  return fresh->info();
}

std::size_t Registry::stop_where(const std::function<bool(const server::Server&)>& selected) {
  std::vector<std::shared_ptr<server::Server>> removed;
  {
    std::lock_guard lock(servers_mutex);
    for (auto it = servers_.begin(); it != servers_.end();) {
      // The test runs under servers_mutex, so it must not call back into a method that takes that
      // lock.
      if (selected(*it->second)) {
        removed.push_back(std::move(it->second));
        it = servers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<std::thread> stops;
  stops.reserve(removed.size());
  // One thread for each server, so the wait is about that of the slowest stop and not the sum. All
  // are joined, so every selected server's stop has finished on return.
  for (auto& server : removed) stops.emplace_back([server] { server->stop(); });
  for (auto& t : stops) t.join();
  return removed.size();
}

std::size_t Registry::stop_location(const std::string& location) {
  return stop_where([&](const server::Server& s) { return s.location() == location; });
}

std::size_t Registry::stop_under(const fs::path& dir) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  // A directory that no longer exists has no canonical form; then only the path as given is
  // compared.
  const bool has_canonical = !ec;
  return stop_where([&](const server::Server& s) {
    if (path_under(fs::path(s.root_path()), dir)) return true;
    return has_canonical && s.root_alias() && path_under(fs::path(*s.root_alias()), canonical);
  });
}

std::size_t Registry::stop_all() {
  return stop_where([](const server::Server&) { return true; });
}

void set_server_dirs(std::vector<fs::path> dirs) {
  auto& kept = server_dirs();
  std::lock_guard lock(kept.mutex);
  kept.dirs = std::move(dirs);
}

std::shared_ptr<Registry> global() {
  // Built once, on the first call, so later changes to the environment variable have no effect.
  static const std::shared_ptr<Registry> kGlobal = Registry::create(
      idle_from_env(std::getenv("CALVORINE_LSP_IDLE_SECS")),
      [](const servers::ServerSpec& spec, const fs::path& root, bool repo_programs) {
        std::vector<fs::path> dirs;
        {
          auto& kept = server_dirs();
          std::lock_guard lock(kept.mutex);
          // Copied so that the lock is not held while the program is searched for; a new list
          // applies from the next start.
          dirs = kept.dirs;
        }
        return servers::resolve(spec, root, repo_programs, dirs);
      });
  return kGlobal;
}

}  // namespace calvorine_machine::editor::lsp::registry
