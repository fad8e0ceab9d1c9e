/*
 * Runs one language server as a child process and exchanges JSON-RPC messages with it over pipes.
 * `spawn` starts the process and three detached threads: one writes the queue to standard input,
 * one keeps the tail of standard error, one runs the shared read loop on standard output. The
 * threads own `Queue` or `Shared` through shared pointers and never touch `Server`. Editor
 * messages wait in `pending` until `initialized` is set, then go through the `outbox` sender.
 * `stop` takes this down in order: mark stopped, shutdown and exit, drop the senders so the queue
 * closes, then reap or kill the child.
 */
#include "editor/lsp/server.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "git/names.h"
#include "process_groups/process_group.h"

namespace calvorine_machine::editor::lsp::server {

namespace json = calvorine_core::json;
namespace proc = calvorine_core::process;

namespace {

// As text: the editor reads its members in the order they are written.
std::string status_event(const Shared& shared, const Status& status, const std::optional<json::Value>& caps) {
  std::string out;
  write_json(out, StatusEvent{shared.key, std::string(shared.spec.id), std::string(shared.spec.name), shared.root,
                              status, caps});
  return out;
}

// Takes the messages off the queue and writes them until the queue closes or a write fails;
// leaving closes the server's standard input.
void write_queue(std::shared_ptr<Queue> queue, int stdin_fd) {
  BufWriter writer(stdin_fd);
  for (;;) {
    std::unique_lock lock(queue->mutex);
    // Also wakes when the last sender goes. Items are tested before leaving, so messages queued
    // ahead of that moment are still written: with two items and no senders, both go out and the
    // third pass returns.
    queue->wake.wait(lock, [&] { return !queue->items.empty() || queue->senders == 0; });
    if (queue->items.empty()) return;
    json::Value message = std::move(queue->items.front());
    queue->items.pop_front();
    // Writing to a pipe can block while the process is not reading. With the lock still held,
    // `Sender::send` would block too, and `Server::send` calls it while holding `Shared::mutex`.
    lock.unlock();
    if (!write_message(writer, message)) {
      lock.lock();
      // From here on `Sender::send` discards messages, so the queue cannot grow with nobody left
      // to take from it.
      queue->receiver_gone = true;
      queue->items.clear();
      return;
    }
  }
}

// Keeps the last lines the server wrote to standard error, draining the pipe to its end whatever
// comes, so the server never blocks on a full pipe.
void collect_stderr(std::shared_ptr<Shared> shared, int stderr_fd) {
  BufReader reader(stderr_fd);
  std::string line;
  for (;;) {
    line.clear();
    auto got = reader.read_line(line);
    if (!got || *got == 0) break;
    // Takes off one line ending of either kind: "warning\r\n" is kept as "warning". A last line
    // without a newline is kept as it is.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::lock_guard lock(shared->mutex);
    auto& tail = shared->state.stderr_tail;
    if (tail.size() >= kStderrLines) tail.pop_front();
    tail.push_back(::calvorine_machine::git::lossy_utf8(line));
  }
  {
    std::lock_guard lock(shared->mutex);
    // Set after a read error as well as at the end. Changing it under the mutex means a thread
    // that tests it before waiting on `changed` cannot miss the notification.
    shared->state.stderr_ended = true;
  }
  shared->changed.notify_all();
}

void read_output(std::shared_ptr<Shared> shared, int stdout_fd) {
  BufReader reader(stdout_fd);
  shared->read_loop(reader);
}

}  // namespace

// Every live `Sender` counts for one, and the writer ends when the count is zero and the queue is
// empty. The queue must not be null, since its mutex is locked here.
Sender::Sender(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  ++queue_->senders;
}

// Delegates so that the copy is counted. A defaulted copy would share the queue uncounted, and the
// two destructors would then lower the count twice for one increment. No move constructor exists,
// so moving a sender copies it.
Sender::Sender(const Sender& other) : Sender(other.queue_) {}

Sender::~Sender() {
  {
    std::lock_guard lock(queue_->mutex);
    --queue_->senders;
  }
  // `queue_` is still held here, so the condition variable outlives this call even if the writer
  // has already left.
  queue_->wake.notify_all();
}

void Sender::send(json::Value message) const {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return;
    queue_->items.push_back(std::move(message));
  }
  queue_->wake.notify_all();
}

Shared::Shared(std::string key_, std::string root_, const servers::ServerSpec& spec_, std::shared_ptr<host::Host> host_)
    : key(std::move(key_)), root(std::move(root_)), spec(spec_), host(std::move(host_)) {}

// Setting an equal status again is silent. The capabilities are copied under the same lock as the
// change, and the event is sent after unlocking, so the host is not called with `mutex` held.
void Shared::set_status(const Status& status) {
  std::optional<json::Value> caps;
  {
    std::lock_guard lock(mutex);
    if (state.status == status) return;
    state.status = status;
    caps = state.capabilities;
  }
  changed.notify_all();
  host->emit_text(kStatusEvent, status_event(*this, status, caps));
}

void Shared::relay(const json::Value& message) {
  host->emit(kMessageEvent, json::Value::object({{"serverKey", key}, {"message", message}}));
}

void end_process(std::unique_ptr<proc::Child> child) {
  if (!child) return;
  // The group is signalled before the child is waited for, because reaping the leader frees its
  // pid, which is also the group's id. The wait after the kill is limited to five seconds.
  process::kill_group(static_cast<std::uint32_t>(child->pid()));
  (void)child->signal(SIGKILL);
  (void)child->wait_for(std::chrono::seconds(5));
}

// Keeps a reference to `spec`, not a copy, so the entry must outlive the server and its threads.
// `Shared` is built last, from the members, because the parameters have been moved from by then.
Server::Server(std::string key, const servers::ServerSpec& spec, std::string location, std::string root,
               std::string root_path, std::shared_ptr<host::Host> host, bool repo_programs)
    : key_(std::move(key)),
      location_(std::move(location)),
      root_(std::move(root)),
      root_path_(std::move(root_path)),
      spec_(spec),
      repo_programs_(repo_programs) {
  std::error_code ec;
  // The alias is set only when resolving links gives a different path: a root "/a/link" pointing
  // to "/a/real" gets the alias "/a/real". If the path cannot be resolved, the error code is set
  // instead of an exception thrown, and the alias stays empty.
  const auto canonical = std::filesystem::canonical(root_path_, ec);
  if (!ec) {
    std::string text = ::calvorine_machine::git::lossy_utf8(canonical.string());
    if (text != root_path_) root_alias_ = std::move(text);
  }
  shared_ = std::make_shared<Shared>(key_, root_, spec_, std::move(host));
}

std::shared_ptr<Server> Server::create(std::string key, const servers::ServerSpec& spec, std::string location,
                                       std::string root, std::string root_path, std::shared_ptr<host::Host> host,
                                       bool repo_programs) {
  // The constructor is private, so `std::make_shared` could not call it.
  return std::shared_ptr<Server>(new Server(std::move(key), spec, std::move(location), std::move(root),
                                            std::move(root_path), std::move(host), repo_programs));
}

json::Value Server::initialize_request(bool repo_programs) const {
  const std::string uri = file_uri(root_path_);
  // Adds the refusal of later, dynamic registration to one feature's members, so the server has to
  // announce that feature in its answer to `initialize`.
  auto no_dynamic = [](json::Object more) {
    more.emplace_back("dynamicRegistration", false);
    return json::Value::object(std::move(more));
  };
  // Only UTF-16 is offered, so columns count UTF-16 code units: a character outside the basic
  // plane, such as an emoji, takes two.
  json::Value capabilities = json::Value::object({
      {"general", json::Value::object({{"positionEncodings", json::Array{"utf-16"}}})},
      {"textDocument",
       json::Value::object({
           {"synchronization", no_dynamic({{"didSave", true}})},
           {"hover", no_dynamic({{"contentFormat", json::Array{"markdown", "plaintext"}}})},
           {"definition", no_dynamic({{"linkSupport", true}})},
           {"publishDiagnostics",
            json::Value::object({{"relatedInformation", false},
                                 {"tagSupport", json::Value::object({{"valueSet", json::Array{1, 2}}})}})},
       })},
      {"window", json::Value::object({{"workDoneProgress", true}})},
      {"workspace", json::Value::object({{"configuration", true}, {"workspaceFolders", true}})},
  });
  // The root is given as a path, a URI and a workspace folder, because servers differ in which of
  // these they read.
  json::Value params = json::Value::object({
      {"processId", static_cast<std::int64_t>(::getpid())},
      {"clientInfo", json::Value::object({{"name", "Calvorine"}})},
      {"rootPath", root_path_},
      {"rootUri", uri},
      {"workspaceFolders", json::Array{json::Value::object({{"uri", uri}, {"name", root_}})}},
      {"initializationOptions", spec_.initialization_options(root_path_, repo_programs)},
      {"capabilities", std::move(capabilities)},
  });
  return json::Value::object(
      {{"jsonrpc", "2.0"}, {"id", kInitializeId}, {"method", "initialize"}, {"params", std::move(params)}});
}

// An empty answer means either that the process was started or that the server was stopped in the
// meantime; in both cases the caller has no status to set.
std::optional<Status> Server::spawn(servers::Resolution resolution) {
  if (auto* status = std::get_if<Status>(&resolution)) {
    // A server stopped while its program was looked for stays stopped.
    std::lock_guard lock(shared_->mutex);
    if (shared_->state.stopped) return std::nullopt;
    return *status;
  }
  auto& launch = std::get<servers::Launch>(resolution);

  proc::Command command;
  command.argv.push_back(launch.program.string());
  for (auto& arg : launch.args) command.argv.push_back(arg);
  command.env = launch.env;
  command.cwd = launch.cwd.string();
  command.stdin_mode = proc::Stdin::pipe;
  command.stderr_mode = proc::Stderr::pipe;
  command.new_group = true;
  auto started = proc::Child::start(command);
  if (!started) return Status::crashed(started.error().message());
  auto child = std::make_unique<proc::Child>(std::move(*started));

  auto queue = std::make_shared<Queue>();
  // Must exist before the writer thread starts. With an empty queue and no senders, that thread
  // would return at once and close the server's standard input.
  Sender sender(queue);
  std::thread(write_queue, queue, child->release_stdin()).detach();
  std::thread(collect_stderr, shared_, child->release_stderr()).detach();
  const int stdout_fd = child->release_stdout();

  {
    std::unique_lock lock(shared_->mutex);
    // `stop` may have run while the process was starting, and it found no child to end, so that is
    // done here. The lock is released first because `end_process` can wait for seconds, and the
    // output descriptor is closed by hand because no reader owns it yet. Otherwise `outbox` and
    // `child` are stored under one lock, so `stop` sees both or neither.
    if (shared_->state.stopped) {
      lock.unlock();
      ::close(stdout_fd);
      end_process(std::move(child));
      return std::nullopt;
    }
    shared_->state.outbox.emplace(sender);
    shared_->state.child = std::move(child);
  }
  // Started only now, so the reader finds `outbox` and `child` already in the state.
  std::thread(read_output, shared_, stdout_fd).detach();
  // Goes straight to the queue. `Server::send` holds editor messages in `pending` while
  // `initialized` is false, so they cannot overtake this request.
  sender.send(initialize_request(launch.repo_programs));
  return std::nullopt;
}

void Server::send(json::Value message) {
  std::lock_guard lock(shared_->mutex);
  auto& state = shared_->state;
  const json::Value* method = message.find("method");
  const json::Value* params = message.find("params");
  const json::Value* doc = params ? params->find("textDocument") : nullptr;
  const json::Value* uri = doc ? doc->find("uri") : nullptr;
  // Documents are tracked even while the message itself is held back, so `claim` knows what is
  // open. The pointers lead into `message`, so they are used before it is moved away.
  if (method && method->is_string() && uri && uri->is_string()) {
    if (method->as_string() == "textDocument/didOpen") state.open_documents.insert(uri->as_string());
    else if (method->as_string() == "textDocument/didClose") state.open_documents.erase(uri->as_string());
  }
  // Before the handshake messages are held in order; after a stop, or without an outbox, they are
  // dropped. The lock order is `Shared::mutex`, then the queue's mutex, and the writer takes only
  // the second.
  if (state.initialized) {
    if (state.outbox) state.outbox->send(std::move(message));
  } else if (!state.stopped) {
    state.pending.push_back(std::move(message));
  }
}

void Server::claim(const std::string& client) {
  std::lock_guard lock(shared_->mutex);
  auto& state = shared_->state;
  if (state.owner == client) return;
  state.owner = client;
  // The new owner starts with no open documents. If the previous owner had two open on an
  // initialized server, two didClose messages follow. Before the handshake, clearing `pending` has
  // already discarded the didOpen messages, so there is nothing to close.
  auto documents = std::exchange(state.open_documents, {});
  state.pending.clear();
  if (!state.outbox || !state.initialized) return;
  for (const auto& uri : documents) {
    state.outbox->send(json::Value::object({
        {"jsonrpc", "2.0"},
        {"method", "textDocument/didClose"},
        {"params", json::Value::object({{"textDocument", json::Value::object({{"uri", uri}})}})},
    }));
  }
}

ServerInfo Server::info() const {
  std::lock_guard lock(shared_->mutex);
  return ServerInfo{key_,        std::string(spec_.id),  std::string(spec_.name),     root_,
                    root_path_,  root_alias_,            shared_->state.status,       shared_->state.capabilities};
}

Status Server::status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state.status;
}

void Server::stop() {
  std::optional<Sender> sender;
  bool was_initialized = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto& state = shared_->state;
    if (state.stopped) return;
    state.stopped = true;
    // A copy, so that the messages below can be sent without holding the mutex.
    if (state.outbox) sender.emplace(*state.outbox);
    was_initialized = state.initialized;
  }
  if (sender && was_initialized) {
    sender->send(json::Value::object({{"jsonrpc", "2.0"}, {"id", kShutdownId}, {"method", "shutdown"}}));
    {
      std::unique_lock lock(shared_->mutex);
      // Waiting releases the mutex, which lets the reader record the answer. The result is
      // ignored: `exit` is sent whether or not the answer came in time.
      shared_->changed.wait_for(lock, std::chrono::milliseconds(800), [&] { return shared_->state.shutdown_answered; });
    }
    sender->send(json::Value::object({{"jsonrpc", "2.0"}, {"method", "exit"}}));
  }
  // Once this copy and the outbox are gone, the writer finishes what is queued, `exit` included,
  // and closes standard input.
  sender.reset();
  std::unique_ptr<proc::Child> child;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->state.outbox.reset();
    // Moved out under the lock, so only one thread gets to end the child, and the polling below
    // runs unlocked.
    child = std::move(shared_->state.child);
  }
  if (child) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    for (;;) {
      auto ended = child->try_wait();
      if (ended && *ended) break;
      // A failed check is treated like a missed deadline and leads to the kill. Polling every 20
      // ms gives about forty checks in the 800 ms.
      if (!ended || std::chrono::steady_clock::now() >= deadline) {
        end_process(std::move(child));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  shared_->set_status(Status::stopped());
}

}  // namespace calvorine_machine::editor::lsp::server
