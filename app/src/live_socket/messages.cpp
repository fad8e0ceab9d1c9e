// The live socket's wire: the frames the client sends, the reading of the server's frames, the
// presence records and the channel state's JSON form.
#include <chrono>
#include <cstdio>
#include <limits>

#include "json/record.h"
#include "json/source.h"
#include "json/write.h"
#include "live_socket/live_socket.h"

namespace calvorine_core::json {
namespace ls = calvorine_lib::live_socket;
// The four text fields and the number are tied to their wire names here, and both directions use
// this table: on_message decodes rosters through it. The three optional fields carry omit_none, so
// a member without a task has no "taskId" key rather than a null one.
template <>
constexpr auto record<ls::PresenceMember> =
    record_def("PresenceMember", field("userId", &ls::PresenceMember::user_id),
               field("deviceId", &ls::PresenceMember::device_id).omit_none(),
               field("taskId", &ls::PresenceMember::task_id).omit_none(),
               field("editing", &ls::PresenceMember::editing).omit_none(),
               field("since", &ls::PresenceMember::since).or_default());
}  // namespace calvorine_core::json

namespace calvorine_lib::live_socket {

namespace json = calvorine_core::json;

CALVORINE_JSON_RECORD_IMPL(PresenceMember)

json::Value event_value(const PresenceMember& m) {
  // Members are added out of key order, "since" before "deviceId". The ascending order promised in
  // the header comes from Value::object, so don't swap it for the plain constructor that to_value
  // uses to keep its own order.
  json::Object members{{"userId", json::Value(m.user_id)}, {"since", json::Value(m.since)}};
  if (m.device_id) members.emplace_back("deviceId", json::Value(*m.device_id));
  if (m.task_id) members.emplace_back("taskId", json::Value(*m.task_id));
  if (m.editing) members.emplace_back("editing", json::Value(*m.editing));
  return json::Value::object(std::move(members));
}

namespace {

std::string_view state_name(PresenceChannel::State s) {
  switch (s) {
    case PresenceChannel::State::Off: return "off";
    case PresenceChannel::State::Connecting: return "connecting";
    case PresenceChannel::State::Live: return "live";
    case PresenceChannel::State::Refused: return "refused";
    case PresenceChannel::State::Unreachable: return "unreachable";
    case PresenceChannel::State::Failed: return "failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new state lacks a name.
  return "off";
}

// An absent field becomes a default Value, so its key is still written; event_value, by contrast,
// leaves such keys out.
json::Value or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }

std::string text_of(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

// The last member of that key in held content (as a sorted object keeps it); nullptr when none.
const json::Value* held_member(const json::Value& held, std::string_view key) {
  if (!held.is_object()) return nullptr;
  // The loop doesn't stop at the first match, so a repeated key yields its last value:
  // {"type":"a","type":"b"} reads as "b". The pointer leads into `held` and is good only while
  // that value lives unchanged.
  const json::Value* found = nullptr;
  for (const auto& [k, v] : held.as_object())
    if (k == key) found = &v;
  return found;
}

// A missing key and a value that isn't a string both give none, so callers can't tell them apart.
std::optional<std::string> held_text(const json::Value& held, std::string_view key) {
  const json::Value* v = held_member(held, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Returns a copy, so the lock is already released when on_message calls the sink. None means the
// cloud project isn't in the table, and its frame is then dropped.
std::optional<std::string> local_project(SocketCells& cells, const std::string& cloud_project_id) {
  std::lock_guard lock(cells.projects_mu);
  auto it = cells.projects.find(cloud_project_id);
  if (it == cells.projects.end()) return std::nullopt;
  return it->second;
}

}  // namespace

json::Value to_value(const PresenceChannel& c) {
  // Kept in this order on purpose: "state" comes first whatever the other key is.
  json::Object members{{"state", json::Value(state_name(c.state))}};
  // "status" is written for Refused alone and "message" for the two states below; the other states
  // carry just "state".
  if (c.state == PresenceChannel::State::Refused) members.emplace_back("status", json::Value(unsigned{c.status}));
  if (c.state == PresenceChannel::State::Unreachable || c.state == PresenceChannel::State::Failed)
    members.emplace_back("message", json::Value(c.message));
  return json::Value(std::move(members));
}

void write_json(std::string& out, const PresenceChannel& c) { json::write_value(out, to_value(c)); }

void SocketCells::set_channel(PresenceChannel c) {
  std::lock_guard lock(channel_mu);
  channel = std::move(c);
}

PresenceChannel SocketCells::channel_now() {
  // The return value is copied before the lock is released, so the caller's state can't change
  // under it.
  std::lock_guard lock(channel_mu);
  return channel;
}

std::optional<std::string> socket_url_for(std::string_view canonical) {
  std::string_view scheme;
  std::string_view rest;
  if (canonical.starts_with("https://")) {
    scheme = "wss";
    rest = canonical.substr(8);
  } else if (canonical.starts_with("http://")) {
    scheme = "ws";
    rest = canonical.substr(7);
  } else {
    return std::nullopt;
  }
  if (rest.empty()) return std::nullopt;
  return std::string(scheme) + "://" + std::string(rest) + "/ws";
}

std::string panic_message(const std::optional<std::string>& what) {
  const std::string text = what.value_or("it panicked, with nothing to say for itself");
  std::string line;
  std::size_t at = 0;
  // `at` may equal the size, where substr still gives an empty view instead of throwing. The step
  // past `end` then ends the loop. Text with nothing but blank lines leaves `line` empty; the
  // stock sentence stands in only when `what` is none.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view l = std::string_view(text).substr(at, end - at);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t' || l.front() == '\r' || l.front() == '\v' || l.front() == '\f'))
      l.remove_prefix(1);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r' || l.back() == '\v' || l.back() == '\f'))
      l.remove_suffix(1);
    if (!l.empty()) {
      line = std::string(l);
      break;
    }
    at = end + 1;
  }
  // Counted in code points: a byte that does not continue a UTF-8 sequence starts one.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // True at the first byte of the 201st code point, so the cut never splits a valid character,
    // and a line of exactly 200 is returned whole without "…".
    if (chars == 200) return line.substr(0, i) + "…";
    ++chars;
  }
  return line;
}

std::optional<std::int64_t> now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Tested before the cast, because duration_cast truncates toward zero and would turn half a
  // millisecond before the epoch into 0.
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string subscribe_text(const std::string& cloud_project_id) {
  return text_of(json::Value::object({{"projectId", json::Value(cloud_project_id)}, {"type", json::Value("subscribe")}}));
}

std::string unsubscribe_text(const std::string& cloud_project_id) {
  return text_of(
      json::Value::object({{"projectId", json::Value(cloud_project_id)}, {"type", json::Value("unsubscribe")}}));
}

std::string presence_text(SocketCells& cells, const std::string& cloud_project_id) {
  PresenceIntent intent;
  {
    // The intent is copied under the lock and turned into text after it. A project with no entry
    // still gets a frame, with both fields empty.
    std::lock_guard lock(cells.intents_mu);
    if (auto it = cells.intents.find(cloud_project_id); it != cells.intents.end()) intent = it->second;
  }
  return text_of(json::Value::object({{"editing", or_null(intent.editing)},
                                      {"projectId", json::Value(cloud_project_id)},
                                      {"taskId", or_null(intent.task_id)},
                                      {"type", json::Value("presence")}}));
}

void on_message(SocketCells& cells, const std::string& server_url, NudgeSink& sink, std::string_view text) {
  auto parsed = json::parse_held(text);
  if (!parsed || !parsed->is_object()) return;
  const json::Value& frame = *parsed;
  const auto type = held_text(frame, "type");
  if (!type) return;
  if (*type == "presence") {
    const auto cloud = held_text(frame, "projectId");
    if (!cloud) return;
    const auto project = local_project(cells, *cloud);
    if (!project) return;
    const json::Value* members = held_member(frame, "members");
    // The roster is decoded as a whole: if decoding fails, the sink hears nothing and the failure
    // is logged under the local project id.
    auto roster = json::from_held<std::vector<PresenceMember>>(members != nullptr ? *members : json::Value());
    if (!roster) {
      std::fprintf(stderr, "nudge socket: unreadable roster for %s: %s\n", project->c_str(),
                   roster.error().display().c_str());
      return;
    }
    sink.presence(*project, std::move(*roster));
    return;
  }
  if (*type == "nudge") {
    const auto subject = held_text(frame, "subject");
    if (!subject) return;
    if (*subject == "events") {
      const auto cloud = held_text(frame, "projectId");
      if (!cloud) return;
      if (auto project = local_project(cells, *cloud)) sink.events(*project);
    } else if (*subject == "drafts") {
      // Drafts and notifications nudges need no project, so "projectId" isn't read for them. An
      // unknown subject falls through and is ignored.
      sink.drafts();
    } else if (*subject == "notifications") {
      sink.notifications();
    }
    return;
  }
  if (*type == "ready") {
    // Without a "userId" no identity is reported, but the clock check below still runs.
    if (const auto user = held_text(frame, "userId")) sink.identity(server_url, *user, held_text(frame, "deviceId"));
    const json::Value* t = held_member(frame, "serverTime");
    std::optional<std::int64_t> server_time;
    if (t != nullptr && t->kind() == json::Kind::I64) server_time = t->as_i64();
    // An unsigned time is taken only if it fits a signed 64-bit number, since the cast would
    // otherwise turn it negative. Times of any other kind, such as text, are ignored.
    if (t != nullptr && t->kind() == json::Kind::U64 &&
        t->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      server_time = static_cast<std::int64_t>(t->as_u64());
    const auto now = now_millis();
    std::int64_t skew = 0;
    // Local time minus server time: 10500 here against 10000 there gives 500, so a positive skew
    // means this clock is ahead. The builtin returns true on overflow, as with a hugely negative
    // server time, and then nothing is reported.
    if (server_time && now && !__builtin_sub_overflow(*now, *server_time, &skew)) sink.clock_skew(server_url, skew);
    return;
  }
  if (*type == "error") {
    // An error frame is only logged; neither the sink nor the channel state is touched.
    const std::string message = held_text(frame, "message").value_or("refused");
    const std::string code = held_text(frame, "code").value_or("unknown");
    std::fprintf(stderr, "nudge socket: %s (%s)\n", message.c_str(), code.c_str());
  }
}

}  // namespace calvorine_lib::live_socket
