// The one place that knows which language servers run: one server per editor location, root and
// catalogue entry, shared by every editor that asks; the editors attached to each location, whose
// last release arms an idle stop; restarts; and stops by location, by directory and at exit.
// Any thread: `servers_mutex` guards the servers and `clients_mutex` the attachments, never held
// together; a server's own lock is only ever taken after `servers_mutex`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "editor/lsp/server.h"
#include "editor/lsp/servers.h"
#include "editor/lsp/status.h"
#include "host/services.h"

namespace calvorine_machine::editor::lsp::registry {

// One folder of an editor location as the registry needs it.
struct RootRef {
  std::string name;
  std::string path;
  bool repo_programs = false;  // the person allowed the repository's own programs to run
};

// The idle time from `CALVORINE_LSP_IDLE_SECS` (digits, one leading "+"), 300 s otherwise.
std::chrono::seconds idle_from_env(const char* value);

// "{location}\0{root}\0{server id}".
std::string server_key(std::string_view location, std::string_view root, std::string_view server_id);

class Registry : public std::enable_shared_from_this<Registry> {
 public:
  static std::shared_ptr<Registry> create(std::chrono::milliseconds idle, servers::ServerResolver resolver);

  // The server for the root and language, started when there is none (or only a stopped one);
  // none when no catalogue entry serves the language. Returns before discovery and the start run.
  std::optional<ServerInfo> ensure(const std::string& location, const RootRef& root, std::string_view language,
                                   const std::string& client, std::shared_ptr<host::Host> sink);
  void attach(const std::string& location);
  void release(const std::string& location);
  bool send(const std::string& key, calvorine_core::json::Value message);
  // Stops the server (blocking) and starts a fresh one for the same root and entry.
  std::optional<ServerInfo> restart(const std::string& key, const std::string& client);
  std::size_t stop_location(const std::string& location);
  std::size_t stop_under(const std::filesystem::path& dir);
  std::size_t stop_all();

  std::shared_ptr<server::Server> find(const std::string& key) const;

 private:
  Registry(std::chrono::milliseconds idle, servers::ServerResolver resolver);
  void start(const std::shared_ptr<server::Server>& server);
  std::size_t stop_where(const std::function<bool(const server::Server&)>& selected);

  struct Clients {
    std::size_t count = 0;
    std::uint64_t generation = 0;
  };

  mutable std::mutex servers_mutex;
  std::map<std::string, std::shared_ptr<server::Server>> servers_;  // guarded by servers_mutex
  std::mutex clients_mutex;
  std::map<std::string, Clients> clients_;  // guarded by clients_mutex
  const servers::ServerResolver resolver_;
  const std::chrono::milliseconds idle_;
};

// The process-wide registry: discovery as the resolver (with the folders of `server_dirs` searched
// after the PATH) and the idle time of `CALVORINE_LSP_IDLE_SECS`.
std::shared_ptr<Registry> global();

// Folders searched for a server program after the PATH, for every later start of the global
// registry's servers (the installed server's folder from the settings).
void set_server_dirs(std::vector<std::filesystem::path> dirs);

}  // namespace calvorine_machine::editor::lsp::registry
