// One running language server: its child process (leader of its own process group) for one editor
// root and catalogue entry, the writer, standard-error and reader threads, the handshake, the
// owner's open documents, its status with the "editor://lsp-status" and "editor://lsp" events, and
// stopping. The registry and the editor command threads call `Server` from any thread; all that
// changes lives in `Shared::state`, guarded by `Shared::mutex`, which is never held while waiting
// on the process or emitting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor/lsp/framing.h"
#include "editor/lsp/servers.h"
#include "editor/lsp/status.h"
#include "host/services.h"
#include "json/value.h"
#include "process/spawn.h"

namespace calvorine_machine::editor::lsp::server {

// The request ids the client uses for itself: strings, so they never meet the editor's numbers.
inline constexpr const char* kInitializeId = "calvorine:initialize";
inline constexpr const char* kShutdownId = "calvorine:shutdown";
inline constexpr std::size_t kStderrLines = 30;

// The server's outbound queue: any number of senders, the writer thread its one receiver. It
// closes when the last sender goes; `mutex` guards all of it.
struct Queue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<calvorine_core::json::Value> items;  // guarded by mutex
  std::size_t senders = 0;                         // guarded by mutex
  bool receiver_gone = false;                      // guarded by mutex
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<Queue> queue);
  Sender(const Sender& other);
  Sender& operator=(const Sender&) = delete;
  ~Sender();
  // Dropped silently once the writer has stopped.
  void send(calvorine_core::json::Value message) const;

 private:
  std::shared_ptr<Queue> queue_;
};

struct Progress {
  std::string token;
  std::string title;
  std::optional<std::uint8_t> percent;
};

struct State {
  std::optional<Sender> outbox;  // present exactly while messages may reach the process
  std::vector<calvorine_core::json::Value> pending;  // editor messages held until the handshake
  std::deque<std::string> stderr_tail;               // the last kStderrLines lines, oldest first
  std::vector<Progress> progress;                    // active work-done progress, in begin order
  std::optional<std::string> owner;
  Status status;
  std::unique_ptr<calvorine_core::process::Child> child;
  std::optional<calvorine_core::json::Value> capabilities;
  std::set<std::string> open_documents;
  bool initialized = false;
  bool stopped = false;
  bool shutdown_answered = false;
  bool stderr_ended = false;  // the collector has read standard error to its end
};

// What the stderr collector and the reader share with the server.
class Shared {
 public:
  Shared(std::string key, std::string root, const servers::ServerSpec& spec, std::shared_ptr<host::Host> host);

  const std::string key;
  const std::string root;
  const servers::ServerSpec& spec;
  const std::shared_ptr<host::Host> host;

  mutable std::mutex mutex;
  State state;  // guarded by mutex
  std::condition_variable changed;

  // Stores the status and, when it changed, emits "editor://lsp-status"; takes `mutex` itself.
  void set_status(const Status& status);
  // Forwards one message of the server to the editor as "editor://lsp".
  void relay(const calvorine_core::json::Value& message);
  // The reader thread's body: runs until the server's output ends or cannot be read.
  void read_loop(BufReader& reader);

 private:
  void answer(const calvorine_core::json::Value& request);
  void progress(const calvorine_core::json::Value& notification);
  void handshake(const calvorine_core::json::Value& response);
  void end_of_output();
  Status status_after_progress() const;  // needs `mutex` held
};

class Server {
 public:
  static std::shared_ptr<Server> create(std::string key, const servers::ServerSpec& spec, std::string location,
                                        std::string root, std::string root_path, std::shared_ptr<host::Host> host,
                                        bool repo_programs = false);

  // Starts the resolved program with its threads and sends `initialize`; answers the status to set
  // when there is nothing to run (the resolution's own) or the program cannot start.
  std::optional<Status> spawn(servers::Resolution resolution);
  void send(calvorine_core::json::Value message);
  void claim(const std::string& client);
  ServerInfo info() const;
  Status status() const;
  // Shutdown (800 ms for its answer), exit, 800 ms for the process to end, then the group is
  // killed. Blocks; a second call does nothing.
  void stop();

  const std::string& key() const { return key_; }
  const std::string& location() const { return location_; }
  const std::string& root() const { return root_; }
  const std::string& root_path() const { return root_path_; }
  const std::optional<std::string>& root_alias() const { return root_alias_; }
  const servers::ServerSpec& spec() const { return spec_; }
  bool repo_programs() const { return repo_programs_; }
  const std::shared_ptr<host::Host>& host() const { return shared_->host; }
  Shared& shared() { return *shared_; }

 private:
  Server(std::string key, const servers::ServerSpec& spec, std::string location, std::string root,
         std::string root_path, std::shared_ptr<host::Host> host, bool repo_programs);
  calvorine_core::json::Value initialize_request(bool repo_programs) const;

  const std::string key_;
  const std::string location_;
  const std::string root_;
  const std::string root_path_;
  std::optional<std::string> root_alias_;
  const servers::ServerSpec& spec_;
  const bool repo_programs_;
  std::shared_ptr<Shared> shared_;
};

// The group of the server's process ended (terminate, 2 s, kill), the process itself killed and
// reaped: what is left of a server that is gone.
void end_process(std::unique_ptr<calvorine_core::process::Child> child);

}  // namespace calvorine_machine::editor::lsp::server
