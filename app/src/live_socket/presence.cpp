/*
 * Keeps the latest roster, identity and clock skew that the sockets report, and turns their
 * reports into engine wakes and window events. Sockets call into PresenceBoard, which LivePresence
 * shares with them, and snapshot() joins what the board remembers with the state of the project's
 * channel. Rosters are keyed by local project id, identity and skew by server URL. Events sent
 * before an emitter is set are dropped, but rosters and skews are stored first, so a later
 * snapshot still shows them.
 */
#include "live_socket/presence.h"

#include "json/write.h"
#include "registry/projects.h"
#include "shell/shell.h"
#include "state/state.h"
#include "sync/server_url.h"

namespace calvorine_lib::live_socket {

namespace json = calvorine_core::json;

namespace {

// The member in its own writer's key order (a value built the usual way would sort the keys).
json::Value member_in_order(const PresenceMember& m) {
  // An absent optional leaves its key out, while the snapshot around it writes null. A member with
  // a task but no device and no editing gives userId, taskId, since.
  json::Object out{{"userId", json::Value(m.user_id)}};
  if (m.device_id) out.emplace_back("deviceId", json::Value(*m.device_id));
  if (m.task_id) out.emplace_back("taskId", json::Value(*m.task_id));
  if (m.editing) out.emplace_back("editing", json::Value(*m.editing));
  out.emplace_back("since", json::Value(m.since));
  return json::Value(std::move(out));
}

}  // namespace

json::Value to_value(const PresenceSnapshot& s) {
  json::Array members;
  for (const auto& m : s.members) members.push_back(member_in_order(m));
  // In the page's order, not sorted: a plain object would put "channel" first.
  return json::Value(json::Object{
      {"members", json::Value(std::move(members))},
      {"selfUserId", s.self_user_id ? json::Value(*s.self_user_id) : json::Value()},
      {"selfDeviceId", s.self_device_id ? json::Value(*s.self_device_id) : json::Value()},
      {"clockSkewMs", s.clock_skew_ms ? json::Value(*s.clock_skew_ms) : json::Value()},
      {"channel", to_value(s.channel)},
  });
}

void write_json(std::string& out, const PresenceSnapshot& s) { json::write_value(out, to_value(s)); }

// ---- The board ----

void PresenceBoard::set_wake(Wake wake) {
  std::lock_guard lock(hooks_mu_);
  wake_ = std::move(wake);
}

void PresenceBoard::set_emitter(Emit emit) {
  std::lock_guard lock(hooks_mu_);
  emit_ = std::move(emit);
}

void PresenceBoard::emit(std::string_view event, const json::Value& payload) {
  // The hook is copied under the lock and called outside it, so a slow emitter doesn't hold up
  // set_wake() or set_emitter(), and may itself call them.
  Emit e;
  {
    std::lock_guard lock(hooks_mu_);
    e = emit_;
  }
  if (e) e(event, payload);
}

void PresenceBoard::events(const std::string& project_id) {
  // Copied and called as in emit(), which keeps the sync manager's nudge from running under
  // hooks_mu_.
  Wake w;
  {
    std::lock_guard lock(hooks_mu_);
    w = wake_;
  }
  if (w) w(project_id);
}

// The payload is an empty object, so the event's name is all that a window learns from it.
void PresenceBoard::drafts() { emit("drafts://nudge", json::Value::object({})); }
void PresenceBoard::notifications() { emit("notifications://nudge", json::Value::object({})); }

void PresenceBoard::presence(const std::string& project_id, std::vector<PresenceMember> members) {
  // Built first, because `members` is moved into the map below. The new roster replaces the old
  // one whole and is stored before the event goes out, so a window that answers with a snapshot
  // reads at least this roster.
  json::Array listed;
  for (const auto& m : members) listed.push_back(event_value(m));
  {
    std::lock_guard lock(presence_mu_);
    rosters_[project_id] = std::move(members);
  }
  emit("presence://updated",
       json::Value::object({{"members", json::Value(std::move(listed))}, {"projectId", json::Value(project_id)}}));
}

// The URL is used as the key just as given, so it must be the canonical one for snapshot() to find
// the entry. A later report replaces the earlier one, and no event is sent.
void PresenceBoard::identity(const std::string& server_url, const std::string& user_id,
                             const std::optional<std::string>& device_id) {
  std::lock_guard lock(identities_mu_);
  identities_[server_url] = {user_id, device_id};
}

void PresenceBoard::clock_skew(const std::string& server_url, std::int64_t skew_ms) {
  {
    std::lock_guard lock(skews_mu_);
    skews_[server_url] = skew_ms;
  }
  emit("clock://skew", json::Value::object({{"serverUrl", json::Value(server_url)}, {"skewMs", json::Value(skew_ms)}}));
}

// Returns a copy, so the caller can use it without the lock. An unknown project and one with
// nobody present look the same.
std::vector<PresenceMember> PresenceBoard::roster(const std::string& project_id) {
  std::lock_guard lock(presence_mu_);
  auto it = rosters_.find(project_id);
  return it == rosters_.end() ? std::vector<PresenceMember>{} : it->second;
}

void PresenceBoard::forget_roster(const std::string& project_id) {
  std::lock_guard lock(presence_mu_);
  rosters_.erase(project_id);
}

// The outer optional is empty when no identity was reported for the server, the inner one when the
// user is known but came without a device id.
std::optional<std::pair<std::string, std::optional<std::string>>> PresenceBoard::identity_of(
    const std::string& canonical_url) {
  std::lock_guard lock(identities_mu_);
  auto it = identities_.find(canonical_url);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

// Empty means no skew was reported, which differs from a reported skew of 0.
std::optional<std::int64_t> PresenceBoard::skew_of(const std::string& canonical_url) {
  std::lock_guard lock(skews_mu_);
  auto it = skews_.find(canonical_url);
  if (it == skews_.end()) return std::nullopt;
  return it->second;
}

// ---- The live channel ----

LivePresence::LivePresence(Timings timings) : board_(std::make_shared<PresenceBoard>()), sockets_(board_, timings) {}

void LivePresence::register_project(const std::string& project_id, const std::string& cloud_project_id,
                                    const std::string& server_url, const std::string& token) {
  sockets_.register_project(project_id, cloud_project_id, server_url, token);
}

void LivePresence::unregister_project(const std::string& project_id) {
  // The sockets go first: were the roster forgotten before the unsubscribe, one arriving in
  // between would put it back. Identity and skew stay, as they belong to the server and not to the
  // project.
  sockets_.unregister(project_id);
  board_->forget_roster(project_id);
}

void LivePresence::update_token(const std::string& server_url, const std::string& token) {
  sockets_.update_token(server_url, token);
}

void LivePresence::stop_all() { sockets_.stop_all(); }

void LivePresence::announce(const std::string& project_id, const std::optional<std::string>& task_id,
                            const std::optional<std::string>& editing) {
  sockets_.announce(project_id, task_id, editing);
}

// Each part is read under its own lock, one after another, so a report arriving midway can show in
// one part and not in another. Without a server URL the self ids and the skew stay empty and are
// written as null.
PresenceSnapshot LivePresence::snapshot(const std::string& project_id, const std::optional<std::string>& server_url) {
  PresenceSnapshot s;
  s.members = board_->roster(project_id);
  s.channel = sockets_.channel(project_id);
  if (!server_url) return s;
  const std::string canonical = calvorine_core::sync::canonical_server_url(*server_url);
  if (auto who = board_->identity_of(canonical)) {
    s.self_user_id = who->first;
    s.self_device_id = who->second;
  }
  s.clock_skew_ms = board_->skew_of(canonical);
  return s;
}

std::shared_ptr<LivePresence> live_presence() {
  // A static local is initialized once even when several threads arrive together. The wake is set
  // inside the initializer, so no caller can register a project before nudges have somewhere to
  // go.
  static const std::shared_ptr<LivePresence> one = [] {
    auto made = std::make_shared<LivePresence>();
    made->board().set_wake([](const std::string& project_id) { sync_manager::manager().nudge(project_id); });
    return made;
  }();
  return one;
}

void attach_windows(App& app) {
  // The board lives as long as the process and keeps this raw pointer, so the shell must outlive
  // the events sent through it. Calling again replaces the emitter.
  shell::Shell* shell = &app.shell();
  live_presence()->board().set_emitter(
      [shell](std::string_view event, const json::Value& payload) { shell->emit_all(event, payload); });
}

// ---- Commands ----

std::expected<PresenceSnapshot, calvorine_core::store::StoreError> presence_snapshot(App& app, std::string project_id) {
  auto binding = app.state().with_registry(
      [&](store::Registry& reg) { return store::registry::get_cloud_binding(reg, project_id); });
  // A failed registry read is an error, but a project without a binding is not: it gets a snapshot
  // with no server part.
  if (!binding) return std::unexpected(std::move(binding).error());
  std::optional<std::string> server;
  if (*binding) server = (*binding)->second;
  return live_presence()->snapshot(project_id, server);
}

std::expected<void, calvorine_core::store::StoreError> announce_presence(App& /*app*/, std::string project_id,
                                                                         std::optional<std::string> task_id,
                                                                         std::optional<std::string> editing) {
  // Success says nothing about delivery. A project that no socket carries has its intent neither
  // sent nor kept for a later registration.
  live_presence()->announce(project_id, task_id, editing);
  return {};
}

}  // namespace calvorine_lib::live_socket
