/*
 * Passes the session code's driver calls on to a full harness driver; beyond forwarding, it turns
 * the names into owned strings and reads two flags out of the capabilities record. driver_for
 * picks the adapter for a program id, and callers may keep the reference it gives because the
 * adapters are static.
 */
#include "agent/session/harness_driver.h"

#include "harness/preflight.h"

namespace calvorine_machine::agent::session {

std::string HarnessDriver::cli_name() const { return std::string(harness_->cli_name()); }
std::string HarnessDriver::install_hint() const { return std::string(harness_->install_hint()); }
std::optional<std::filesystem::path> HarnessDriver::cli_path() const { return harness_->cli_path(); }
bool HarnessDriver::caller_chosen_session_id() const { return harness_->capabilities().caller_chosen_session_id; }
bool HarnessDriver::native_sandbox() const { return harness_->capabilities().native_sandbox; }
void HarnessDriver::prepare() const { harness_->prepare(); }

std::vector<std::string> HarnessDriver::interactive_argv(const SessionSpec& spec) const {
  return harness_->interactive_argv(spec);
}

bool HarnessDriver::reviews_own_approvals(const SessionSpec& spec) const {
  return harness_->reviews_own_approvals(spec);
}

bool HarnessDriver::resume_lost(std::string_view output) const { return harness_->resume_lost(output); }

std::vector<std::string> HarnessDriver::headless_argv(const HeadlessSpec& spec) const {
  return harness_->headless_argv(spec);
}

std::vector<std::string> HarnessDriver::conversation_argv(const ConversationSpec& spec) const {
  return harness_->conversation_argv(spec);
}

// Built by the harness namespace's free function, not by a method of the wrapped driver, so a
// change to how the pairs are put together belongs there.
EnvPairs HarnessDriver::spawn_env(const McpAccess& mcp, const harness::RunConfig& run) const {
  return harness::spawn_env(*harness_, mcp, run);
}

std::optional<StreamItem> HarnessDriver::parse_stream_line(const calvorine_core::json::Value& line) const {
  return harness_->parse_stream_line(line);
}

std::vector<ToolDetail> HarnessDriver::parse_tool_details(const calvorine_core::json::Value& line) const {
  return harness_->parse_tool_details(line);
}

const AgentDriver& driver_for(harness::HarnessId id) {
  // The first call builds all three adapters, whichever id it asks for; the language runs that
  // construction once even when threads race to it.
  static const HarnessDriver claude(harness::driver(harness::HarnessId::Claude));
  static const HarnessDriver codex(harness::driver(harness::HarnessId::Codex));
  static const HarnessDriver pi(harness::driver(harness::HarnessId::Pi));
  switch (id) {
    case harness::HarnessId::Codex:
      return codex;
    case harness::HarnessId::Pi:
      return pi;
    case harness::HarnessId::Claude:
      // Leaves the switch for the return below, which also answers a value outside the three
      // cases.
      break;
  }
  return claude;
}

}  // namespace calvorine_machine::agent::session
