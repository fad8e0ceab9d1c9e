// The set of live sockets, one per canonical server URL, and the projects each one carries.
#include <cstdio>

#include "live_socket/live_socket.h"
#include "sync/server_url.h"

namespace calvorine_lib::live_socket {

NudgeSockets::NudgeSockets(std::shared_ptr<NudgeSink> sink, Timings timings)
    : sink_(std::move(sink)), timings_(timings) {}

NudgeSockets::~NudgeSockets() { stop_all(); }

// Projects on the same canonical URL share one connection. The projects map goes from cloud id to
// local id, so registering a known cloud id again overwrites its local id, and the call still
// refreshes the token and subscribes.
void NudgeSockets::register_project(const std::string& project_id, const std::string& cloud_project_id,
                                    const std::string& server_url, const std::string& token) {
  const std::string canonical = calvorine_core::sync::canonical_server_url(server_url);
  const auto socket_url = socket_url_for(canonical);
  if (!socket_url) {
    std::fprintf(stderr, "no nudge socket for %s: cannot derive a ws URL from %s\n", project_id.c_str(),
                 server_url.c_str());
    return;
  }
  std::lock_guard lock(servers_mu_);
  auto it = servers_.find(canonical);
  if (it == servers_.end()) {
    // Token and project are in place before the socket starts, so its callback has a token to
    // return from the first call on.
    Server s;
    s.cells = std::make_shared<SocketCells>();
    s.token = std::make_shared<std::pair<std::mutex, std::string>>();
    s.token->second = token;
    {
      std::lock_guard cells_lock(s.cells->projects_mu);
      s.cells->projects[cloud_project_id] = project_id;
    }
    // The callback holds its own share of the token cell, not a reference to `s`, which is about
    // to be moved into the map. It reads the cell at each call, so a token stored later is the one
    // a reconnect gets.
    auto cell = s.token;
    s.socket = LiveSocket::start(
        canonical, *socket_url,
        [cell] {
          std::lock_guard token_lock(cell->first);
          return cell->second;
        },
        sink_, s.cells, timings_);
    it = servers_.emplace(canonical, std::move(s)).first;
  }
  Server& s = it->second;
  {
    // A running connection keeps its token until it reconnects.
    std::lock_guard token_lock(s.token->first);
    s.token->second = token;
  }
  {
    std::lock_guard cells_lock(s.cells->projects_mu);
    s.cells->projects[cloud_project_id] = project_id;
  }
  s.socket->subscribe(cloud_project_id);
}

// Works in two passes. If server A carries only this project and server B carries it with another,
// A is taken out and stopped while B stays connected and merely unsubscribes.
void NudgeSockets::unregister(const std::string& project_id) {
  std::vector<Server> closing;
  {
    std::lock_guard lock(servers_mu_);
    // Emptied servers are noted here and taken out after the loop, since removing the entry the
    // loop stands on would break its step to the next.
    std::vector<std::string> empty;
    for (auto& [url, s] : servers_) {
      std::lock_guard cells_lock(s.cells->projects_mu);
      for (auto p = s.cells->projects.begin(); p != s.cells->projects.end();) {
        if (p->second != project_id) {
          ++p;
          continue;
        }
        {
          std::lock_guard intents_lock(s.cells->intents_mu);
          s.cells->intents.erase(p->first);
        }
        s.socket->unsubscribe(p->first);
        // Erased last, because the intent's removal and the unsubscribe above still read the cloud
        // id from this entry.
        p = s.cells->projects.erase(p);
      }
      if (s.cells->projects.empty()) empty.push_back(url);
    }
    for (const auto& url : empty) {
      auto node = servers_.extract(url);
      closing.push_back(std::move(node.mapped()));
    }
  }
  // Joined outside the lock: a socket's close may take up to a second.
  for (auto& s : closing) s.socket->stop();
}

void NudgeSockets::update_token(const std::string& server_url, const std::string& token) {
  const std::string canonical = calvorine_core::sync::canonical_server_url(server_url);
  std::lock_guard lock(servers_mu_);
  auto it = servers_.find(canonical);
  if (it == servers_.end()) return;
  {
    // Stored before token_changed(), so a socket that reacts by asking for its token gets the new
    // one.
    std::lock_guard token_lock(it->second.token->first);
    it->second.token->second = token;
  }
  it->second.socket->token_changed();
}

PresenceChannel NudgeSockets::channel(const std::string& project_id) {
  std::lock_guard lock(servers_mu_);
  for (auto& [url, s] : servers_) {
    std::lock_guard cells_lock(s.cells->projects_mu);
    for (const auto& [cloud, local] : s.cells->projects)
      if (local == project_id) return s.cells->channel_now();
  }
  return PresenceChannel::off();
}

void NudgeSockets::announce(const std::string& project_id, const std::optional<std::string>& task_id,
                            const std::optional<std::string>& editing) {
  // Both members may be absent, and such an intent is stored and sent like the others.
  const PresenceIntent intent{task_id, editing};
  std::lock_guard lock(servers_mu_);
  for (auto& [url, s] : servers_) {
    // The cloud ids are copied out so that projects_mu is released before intents_mu is taken and
    // presence() is called.
    std::vector<std::string> clouds;
    {
      std::lock_guard cells_lock(s.cells->projects_mu);
      for (const auto& [cloud, local] : s.cells->projects)
        if (local == project_id) clouds.push_back(cloud);
    }
    for (const auto& cloud : clouds) {
      {
        std::lock_guard intents_lock(s.cells->intents_mu);
        auto found = s.cells->intents.find(cloud);
        // Announcing the same task twice in a row signals the socket once; a changed task or
        // editing value signals it again.
        if (found != s.cells->intents.end() && found->second == intent) continue;
        s.cells->intents[cloud] = intent;
      }
      s.socket->presence(cloud);
    }
  }
}

void NudgeSockets::stop_all() {
  // Emptying the map under the lock and stopping outside it keeps other callers from waiting on
  // the closes. A second call finds nothing to stop, so the destructor may follow an explicit
  // stop.
  std::map<std::string, Server> taken;
  {
    std::lock_guard lock(servers_mu_);
    taken.swap(servers_);
  }
  for (auto& [url, s] : taken) s.socket->stop();
}

}  // namespace calvorine_lib::live_socket
