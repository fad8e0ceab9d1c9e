/*
 * Counts the waits of each session and of the whole process in one shared table, and ties each
 * counted wait to a WaitSlot. take raises both counts and keeps the session key in the slot; the
 * destructor uses that key to lower them again. An empty key marks a slot that holds no count,
 * because it was refused or moved from.
 */
#include "tool_server/wait_bounds.h"

#include <map>
#include <mutex>
#include <utility>

namespace calvorine_machine::mcp {

namespace {

struct Table {
  std::mutex mu;  // guards the fields below
  std::map<std::string, std::size_t, std::less<>> per_session;
  std::size_t total = 0;
  std::size_t max_per_session = kMaxWaitsPerSession;
  std::size_t max_total = kMaxWaits;
};

Table& table() {
  static auto* t = new Table();
  return *t;
}

}  // namespace

WaitSlot WaitSlot::take(const std::string& project_id, const std::string& task_id) {
  std::string session = project_id + "/" + task_id;
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (t.total >= t.max_total) return WaitSlot(std::string());
  std::size_t& own = t.per_session[session];
  if (own >= t.max_per_session) {
    // The lookup above inserts a zero entry for a new session. With a per-session limit of 0 it is
    // refused at once, and no slot would later erase that entry.
    if (own == 0) t.per_session.erase(session);
    return WaitSlot(std::string());
  }
  ++own;
  ++t.total;
  return WaitSlot(std::move(session));
}

// The exchange empties the source, so its destructor does not give the same place back a second
// time.
WaitSlot::WaitSlot(WaitSlot&& other) noexcept : session_(std::exchange(other.session_, std::string())) {}

WaitSlot::~WaitSlot() {
  if (session_.empty()) return;
  Table& t = table();
  std::lock_guard lock(t.mu);
  --t.total;
  auto it = t.per_session.find(session_);
  if (it != t.per_session.end() && --it->second == 0) t.per_session.erase(it);
}

// Places already held stay counted: with 5 held and the session limit lowered to 3, new ones are
// refused until 3 are given back.
void set_wait_limits(std::size_t per_session, std::size_t overall) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.max_per_session = per_session;
  t.max_total = overall;
}

}  // namespace calvorine_machine::mcp
