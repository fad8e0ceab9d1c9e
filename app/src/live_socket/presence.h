// The application's side of the live sockets: what each nudge and roster becomes (an engine woken,
// an event to the windows, the roster, identity and clock skew kept in memory), the sockets as the
// sync manager drives them, and the presence commands. Any thread; each map has its mutex.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "lib/app.h"
#include "live_socket/live_socket.h"
#include "store/error.h"
#include "sync_manager/manager.h"

namespace calvorine_lib::live_socket {

// A project's presence as the page reads it.
struct PresenceSnapshot {
  std::vector<PresenceMember> members;
  std::optional<std::string> self_user_id;
  std::optional<std::string> self_device_id;
  std::optional<std::int64_t> clock_skew_ms;
  PresenceChannel channel;
};
// {"members", "selfUserId", "selfDeviceId", "clockSkewMs", "channel"}, in that order, nulls written.
void write_json(std::string& out, const PresenceSnapshot& s);
calvorine_core::json::Value to_value(const PresenceSnapshot& s);

// What the sockets hear, kept and passed on: "events" wakes the project's engine, the rest go to
// the windows once an emitter is set. Called on the sockets' threads.
class PresenceBoard final : public NudgeSink {
 public:
  using Wake = std::function<void(const std::string& project_id)>;
  using Emit = std::function<void(std::string_view event, const calvorine_core::json::Value& payload)>;
  // What wakes a project's engine, and what sends an event to every window; none do nothing.
  void set_wake(Wake wake);
  void set_emitter(Emit emit);

  void events(const std::string& project_id) override;
  void drafts() override;
  void notifications() override;
  void presence(const std::string& project_id, std::vector<PresenceMember> members) override;
  void identity(const std::string& server_url, const std::string& user_id,
                const std::optional<std::string>& device_id) override;
  void clock_skew(const std::string& server_url, std::int64_t skew_ms) override;

  std::vector<PresenceMember> roster(const std::string& project_id);
  void forget_roster(const std::string& project_id);
  std::optional<std::pair<std::string, std::optional<std::string>>> identity_of(const std::string& canonical_url);
  std::optional<std::int64_t> skew_of(const std::string& canonical_url);

 private:
  void emit(std::string_view event, const calvorine_core::json::Value& payload);
  std::mutex hooks_mu_;  // guards wake_ and emit_
  Wake wake_;
  Emit emit_;
  std::mutex presence_mu_;  // guards rosters_
  std::map<std::string, std::vector<PresenceMember>> rosters_;
  std::mutex identities_mu_;  // guards identities_
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> identities_;
  std::mutex skews_mu_;  // guards skews_
  std::map<std::string, std::int64_t> skews_;
};

// The live sockets and their board, as the sync manager's live channel: it registers each project
// whose engine runs, hands on renewed tokens and stops them all at exit.
class LivePresence final : public sync_manager::LiveChannel {
 public:
  explicit LivePresence(Timings timings = {});
  PresenceBoard& board() { return *board_; }

  void register_project(const std::string& project_id, const std::string& cloud_project_id,
                        const std::string& server_url, const std::string& token) override;
  // Also forgets the project's roster, as stopping its sync does.
  void unregister_project(const std::string& project_id) override;
  void update_token(const std::string& server_url, const std::string& token) override;
  void stop_all() override;

  void announce(const std::string& project_id, const std::optional<std::string>& task_id,
                const std::optional<std::string>& editing);
  // `server_url` is the project's bound server, none when it has no binding.
  PresenceSnapshot snapshot(const std::string& project_id, const std::optional<std::string>& server_url);

 private:
  std::shared_ptr<PresenceBoard> board_;
  NudgeSockets sockets_;
};

// The process's one set of live sockets, built on first use, waking engines through the sync
// manager's nudge; start-up hands it to the sync manager and attaches the windows.
std::shared_ptr<LivePresence> live_presence();
// Events to every window of the application from now on.
void attach_windows(App& app);

// The page's commands: who is on which task of the project, and this user's own intent there.
std::expected<PresenceSnapshot, calvorine_core::store::StoreError> presence_snapshot(App& app, std::string project_id);
std::expected<void, calvorine_core::store::StoreError> announce_presence(App& app, std::string project_id,
                                                                         std::optional<std::string> task_id,
                                                                         std::optional<std::string> editing);

}  // namespace calvorine_lib::live_socket
