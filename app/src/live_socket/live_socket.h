// The live socket to each cloud server: nudges that wake a project's sync, and who is on which task.
// `NudgeSockets` and `LiveSocket` may be called from any thread; sinks are called on a socket's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace calvorine_lib::live_socket {

// One session's presence on a project, as the service lists it.
struct PresenceMember {
  std::string user_id;
  std::optional<std::string> device_id;
  std::optional<std::string> task_id;
  std::optional<std::string> editing;
  std::int64_t since = 0;
  bool operator==(const PresenceMember&) const = default;
};
// "userId", "deviceId", "taskId", "editing", "since"; the optional ones left out when none.
CALVORINE_JSON_RECORD_CODEC(PresenceMember)
// The same member with its keys ascending, as the windows' event carries it.
calvorine_core::json::Value event_value(const PresenceMember& m);

// What this user is doing in one project; an absent field equals only an absent field.
struct PresenceIntent {
  std::optional<std::string> task_id;
  std::optional<std::string> editing;
  bool operator==(const PresenceIntent&) const = default;
};

// The state of the live channel of a project, written with "state" first.
struct PresenceChannel {
  enum class State { Off, Connecting, Live, Refused, Unreachable, Failed };
  State state = State::Off;
  std::uint16_t status = 0;  // Refused
  std::string message;       // Unreachable, Failed

  static PresenceChannel off() { return {}; }
  static PresenceChannel connecting() { return {State::Connecting, 0, {}}; }
  static PresenceChannel live() { return {State::Live, 0, {}}; }
  static PresenceChannel refused(std::uint16_t status) { return {State::Refused, status, {}}; }
  static PresenceChannel unreachable(std::string m) { return {State::Unreachable, 0, std::move(m)}; }
  static PresenceChannel failed(std::string m) { return {State::Failed, 0, std::move(m)}; }
  bool operator==(const PresenceChannel&) const = default;
};
void write_json(std::string& out, const PresenceChannel& c);
calvorine_core::json::Value to_value(const PresenceChannel& c);

// The receiving side of every socket. Called on a socket's thread, one message at a time: must
// be safe from any thread and return quickly. Project ids here are local ones.
class NudgeSink {
 public:
  virtual ~NudgeSink() = default;
  virtual void events(const std::string& project_id) = 0;
  virtual void drafts() = 0;
  virtual void notifications() = 0;
  virtual void presence(const std::string& project_id, std::vector<PresenceMember> members) = 0;
  virtual void identity(const std::string& server_url, const std::string& user_id,
                        const std::optional<std::string>& device_id) = 0;
  virtual void clock_skew(const std::string& server_url, std::int64_t skew_ms) = 0;
};

// What a socket and its owner share; each cell is locked only to copy or store a value.
struct SocketCells {
  std::mutex projects_mu;  // guards projects
  std::map<std::string, std::string> projects;  // cloud project id -> local project id
  std::mutex intents_mu;  // guards intents
  std::map<std::string, PresenceIntent> intents;  // by cloud project id
  std::mutex channel_mu;  // guards channel
  PresenceChannel channel = PresenceChannel::connecting();

  void set_channel(PresenceChannel c);
  PresenceChannel channel_now();
};

// "wss://host/path/ws" for "https://host/path", "ws://…" for "http://…"; none for any other URL
// or one with nothing after the scheme. `canonical` is the canonical server URL.
std::optional<std::string> socket_url_for(std::string_view canonical);

// The one-line text that reports a crash of a socket's thread (its first non-blank line,
// at most 200 characters and "…").
std::string panic_message(const std::optional<std::string>& what);

// Reads one server frame and tells the sink what it says (unreadable frames are dropped).
void on_message(SocketCells& cells, const std::string& server_url, NudgeSink& sink, std::string_view text);
// The text frames the client sends.
std::string subscribe_text(const std::string& cloud_project_id);
std::string unsubscribe_text(const std::string& cloud_project_id);
std::string presence_text(SocketCells& cells, const std::string& cloud_project_id);

// Milliseconds since the Unix epoch; none when the clock reads before it.
std::optional<std::int64_t> now_millis();

// The timings of one socket; tests shorten them.
struct Timings {
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{60'000};
  std::chrono::milliseconds refused_backoff{300'000};
  std::chrono::milliseconds handshake_limit{20'000};
  std::chrono::milliseconds keep_alive{45'000};
  std::chrono::milliseconds silence_limit{150'000};
};

// One server's live socket on a thread of its own: connects, subscribes every project of the
// cells and announces its presence, listens, pings, reconnects with a growing back-off.
class LiveSocket {
 public:
  using TokenProvider = std::function<std::string()>;
  // Starts the thread at once; the channel starts as "connecting".
  static std::unique_ptr<LiveSocket> start(std::string server_url, std::string socket_url, TokenProvider token,
                                           std::shared_ptr<NudgeSink> sink, std::shared_ptr<SocketCells> cells,
                                           Timings timings = {});
  ~LiveSocket();
  LiveSocket(const LiveSocket&) = delete;
  LiveSocket& operator=(const LiveSocket&) = delete;

  // Commands after a change of the cells' tables; sent while live, else dropped at the next connect.
  void subscribe(const std::string& cloud_project_id);
  void unsubscribe(const std::string& cloud_project_id);
  void presence(const std::string& cloud_project_id);
  // The token changed: a live connection closes and reconnects with it, a wait ends at once.
  void token_changed();
  // Sends a close frame while live (waiting at most a second for it) and joins the thread.
  void stop();

  class Impl;

 private:
  explicit LiveSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One live socket per canonical server URL, shared by the projects bound to that server.
class NudgeSockets {
 public:
  explicit NudgeSockets(std::shared_ptr<NudgeSink> sink, Timings timings = {});
  ~NudgeSockets();

  void register_project(const std::string& project_id, const std::string& cloud_project_id,
                        const std::string& server_url, const std::string& token);
  void unregister(const std::string& project_id);
  void update_token(const std::string& server_url, const std::string& token);
  PresenceChannel channel(const std::string& project_id);
  void announce(const std::string& project_id, const std::optional<std::string>& task_id,
                const std::optional<std::string>& editing);
  void stop_all();

 private:
  struct Server {
    std::shared_ptr<SocketCells> cells;
    std::shared_ptr<std::pair<std::mutex, std::string>> token;  // first guards second
    std::unique_ptr<LiveSocket> socket;
  };
  std::shared_ptr<NudgeSink> sink_;
  Timings timings_;
  std::mutex servers_mu_;  // guards servers_
  std::map<std::string, Server> servers_;  // by canonical server URL
};

}  // namespace calvorine_lib::live_socket
