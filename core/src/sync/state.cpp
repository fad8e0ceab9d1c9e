/*
 * Renders a sync status twice over: as a JSON value and as text appended to a buffer. Both forms
 * take the name from `status_name` and choose the further members by kind, so a change to one must
 * be made in the other too.
 */
#include "sync/state.h"

#include "json/write.h"

namespace calvorine_core::sync::state {

namespace {

const char* status_name(SyncStatus::Kind k) {
  switch (k) {
    case SyncStatus::Kind::Synced: return "synced";
    case SyncStatus::Kind::Syncing: return "syncing";
    case SyncStatus::Kind::Offline: return "offline";
    case SyncStatus::Kind::Unauthorized: return "unauthorized";
    case SyncStatus::Kind::Forbidden: return "forbidden";
    case SyncStatus::Kind::Error: return "error";
    case SyncStatus::Kind::Disabled: return "disabled";
  }
  // Reached only by a value outside the enumeration. With no default case, a compiler can warn
  // when a new kind lacks its name.
  return "error";
}

}  // namespace

json::Value to_value(const SyncStatus& s) {
  json::Object members{{"status", json::Value(status_name(s.kind))}};
  if (s.kind == SyncStatus::Kind::Synced) members.emplace_back("lastSyncedAt", json::Value(s.last_synced_at));
  if (s.kind == SyncStatus::Kind::Forbidden)
    members.emplace_back("accountEmail", s.account_email ? json::Value(*s.account_email) : json::Value());
  if (s.kind == SyncStatus::Kind::Error) members.emplace_back("message", json::Value(s.message));
  // An unauthorized status with no retry time yields the status alone, even if it holds a message.
  if (s.kind == SyncStatus::Kind::Unauthorized && s.retry_at) {
    members.emplace_back("message", json::Value(s.message));
    members.emplace_back("retryAt", json::Value(*s.retry_at));
  }
  return json::Value::object(std::move(members));
}

// Appends to `out` without clearing it. The flag to `write_key` is false for the first key and
// true for the later ones, as no separator is written here.
void write_json(std::string& out, const SyncStatus& s) {
  // "status" first, as the page and the command answers show it.
  out += '{';
  json::write_key(out, "status", false);
  json::write_string(out, status_name(s.kind));
  if (s.kind == SyncStatus::Kind::Synced) {
    json::write_key(out, "lastSyncedAt", true);
    json::write_i64(out, s.last_synced_at);
  }
  if (s.kind == SyncStatus::Kind::Forbidden) {
    json::write_key(out, "accountEmail", true);
    if (s.account_email) json::write_string(out, *s.account_email);
    else out += "null";
  }
  if (s.kind == SyncStatus::Kind::Error) {
    json::write_key(out, "message", true);
    json::write_string(out, s.message);
  }
  if (s.kind == SyncStatus::Kind::Unauthorized && s.retry_at) {
    json::write_key(out, "message", true);
    json::write_string(out, s.message);
    json::write_key(out, "retryAt", true);
    json::write_i64(out, *s.retry_at);
  }
  out += '}';
}

}  // namespace calvorine_core::sync::state
