// Outside agents' connections: a bearer token per connection with ready-made command lines for
// the claude and codex programs; project-wide ones are kept in the registry (the token itself in
// the credential store) and restored at start-up.
#include <utility>

#include "json/record.h"
#include "tool_server/tool_state.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/uuid.h"

namespace calvorine_core::json {
// The quoted names are the JSON keys, so renaming a C++ member leaves the JSON as it was, while
// editing a string changes it. The specialization stands ahead of its users because a template
// must be specialized before its first use.
template <>
constexpr auto record<calvorine_machine::mcp::ExternalConnection> = [] {
  using C = calvorine_machine::mcp::ExternalConnection;
  return record_def("ExternalConnection", field("token", &C::token), field("projectId", &C::project_id),
                    field("taskId", &C::task_id), field("command", &C::command),
                    field("codexCommand", &C::codex_command), field("url", &C::url), field("stale", &C::stale),
                    field("createdAt", &C::created_at), field("id", &C::id));
}();
}  // namespace calvorine_core::json

namespace calvorine_machine::mcp {

CALVORINE_JSON_RECORD_IMPL(ExternalConnection)

namespace {

// What listings show in place of the token: it is handed out once, when the connection is made.
constexpr std::string_view kHiddenToken = "<token shown once, when connected>";

// Works on its own copy, so the stored entry keeps its token. Both command lines embed the token,
// which is why they are rebuilt around the placeholder and clearing the token field alone would
// not do.
ExternalConnection without_secret(ExternalConnection c) {
  const bool project_wide = !c.task_id.has_value();
  c.command = claude_command(project_wide, c.url, std::string(kHiddenToken));
  c.codex_command = codex_command(c.url, std::string(kHiddenToken));
  c.token.clear();
  return c;
}

// A clock set before 1970 gives a negative time, which is stored as 0.
std::int64_t now_or_zero() {
  const std::int64_t now = calvorine_core::util::now_ms();
  return now < 0 ? 0 : now;
}

}  // namespace

// With project_wide false, url U and token T this gives: claude mcp add calvorine U --transport
// http --header "Authorization: Bearer T". A project-wide connection gets --scope user between the
// name and the url.
std::string claude_command(bool project_wide, const std::string& url, const std::string& token) {
  return std::string("claude mcp add calvorine") + (project_wide ? " --scope user" : "") + " " + url +
         " --transport http --header \"Authorization: Bearer " + token + "\"";
}

// The token travels in an environment variable and the configuration names only that variable, so
// the name must stay the same in both places.
std::string codex_command(const std::string& url, const std::string& token) {
  return "CALVORINE_TASK_TOKEN=" + token + " codex -c mcp_servers.calvorine.url=\"" + url +
         "\" -c mcp_servers.calvorine.bearer_token_env_var=\"CALVORINE_TASK_TOKEN\"" +
         " -c mcp_servers.calvorine.default_tools_approval_mode=\"approve\"";
}

ExternalConnection McpState::connect_external(const std::string& project_id, const std::string& task_id,
                                              const std::string& url) {
  ExternalConnection c;
  c.token = calvorine_core::util::new_uuid_v4();
  c.id = calvorine_core::util::new_uuid_v4();
  // The token is registered before the entry can appear in a listing, and before connections_mu_
  // is taken, so register_token does not run under that lock.
  register_token(c.token, TaskScope{project_id, task_id, std::nullopt, SessionKind::Full});
  c.project_id = project_id;
  c.task_id = task_id;
  c.url = url;
  c.command = claude_command(false, url, c.token);
  c.codex_command = codex_command(url, c.token);
  c.created_at = now_or_zero();
  std::lock_guard lock(connections_mu_);
  connections_.insert_or_assign(c.token, c);
  // Raised after the map has changed, so whoever sees the new count finds the new entry once it
  // holds the lock.
  token_changes_.fetch_add(1, std::memory_order_release);
  return c;
}

// The caller supplies token, id and creation time, so a kept connection can be put back with the
// values it had. Leaving task_id unset is what marks the entry as project-wide for the other
// methods here.
ExternalConnection McpState::connect_global(const std::string& project_id, const std::string& token,
                                            const std::string& scope_id, const std::string& url,
                                            std::int64_t created_at) {
  register_token(token, TaskScope{project_id, scope_id, std::nullopt, SessionKind::Global});
  ExternalConnection c;
  c.token = token;
  c.id = scope_id;
  c.project_id = project_id;
  c.url = url;
  c.command = claude_command(true, url, token);
  c.codex_command = codex_command(url, token);
  c.created_at = created_at;
  std::lock_guard lock(connections_mu_);
  connections_.insert_or_assign(token, c);
  token_changes_.fetch_add(1, std::memory_order_release);
  return c;
}

// Listings blank the token, so a caller holding only a listing passes the id instead. An unknown
// value changes nothing.
void McpState::disconnect_external(const std::string& token_or_id) {
  std::optional<ExternalConnection> gone;
  {
    std::lock_guard lock(connections_mu_);
    auto it = connections_.find(token_or_id);
    if (it == connections_.end()) {
      // The map is keyed by token, so an id needs a scan. An empty argument is kept from matching
      // an entry whose id is empty.
      it = std::find_if(connections_.begin(), connections_.end(),
                        [&](const auto& entry) { return !token_or_id.empty() && entry.second.id == token_or_id; });
    }
    if (it == connections_.end()) return;
    // Moved out before the erase, because the token and id are still needed once the lock is
    // released.
    gone.emplace(std::move(it->second));
    connections_.erase(it);
    token_changes_.fetch_add(1, std::memory_order_release);
  }
  revoke_token(gone->token);
  // Task connections are never in the registry records, so only an entry without a task id is
  // forgotten there.
  if (!gone->task_id && records_) records_->forget_global_connection(gone->id);
}

std::vector<ExternalConnection> McpState::external_connections_for(const std::string& task_id) {
  std::vector<ExternalConnection> out;
  std::shared_lock lock(connections_mu_);
  for (const auto& [token, c] : connections_) {
    // An unset task_id compares unequal to every string, so project-wide entries never show up
    // here.
    if (c.task_id == task_id) out.push_back(without_secret(c));
  }
  return out;
}

std::vector<ExternalConnection> McpState::global_connections_for(const std::string& project_id) {
  // Read before connections_mu_ is taken, so one address serves the whole listing and url() is not
  // called under the lock.
  const std::optional<std::string> current = url();
  std::vector<ExternalConnection> out;
  std::shared_lock lock(connections_mu_);
  for (const auto& [token, stored] : connections_) {
    if (stored.task_id || stored.project_id != project_id) continue;
    ExternalConnection c = stored;
    // Only the copy is changed. An entry made for port 4000 while the server now listens on 5000
    // is listed with 5000 and stale set, and the stored entry keeps 4000. Without a current
    // address the stored one is shown.
    if (current && c.url != *current) {
      c.url = *current;
      c.stale = true;
    }
    // Must follow the address change, since without_secret builds the command lines from c.url.
    out.push_back(without_secret(std::move(c)));
  }
  return out;
}

// Both command lines contain the address, so all three are replaced together under the lock. An
// unknown token is ignored.
void McpState::set_connection_url(const std::string& token, const std::string& url) {
  std::lock_guard lock(connections_mu_);
  auto it = connections_.find(token);
  if (it == connections_.end()) return;
  it->second.url = url;
  it->second.command = claude_command(!it->second.task_id.has_value(), url, it->second.token);
  it->second.codex_command = codex_command(url, it->second.token);
}

}  // namespace calvorine_machine::mcp
