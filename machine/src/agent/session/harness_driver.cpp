#include "agent/session/harness_driver.h"

#include "harness/preflight.h"

namespace calvorine_machine::agent::session {

namespace {

harness::McpAccess mcp_of(const McpAccess& m) { return harness::McpAccess{m.url, m.token}; }

std::vector<std::filesystem::path> paths_of(const std::vector<std::string>& dirs) {
  return std::vector<std::filesystem::path>(dirs.begin(), dirs.end());
}

}  // namespace

harness::SessionSpec HarnessDriver::to_harness(const SessionSpec& s) {
  harness::SessionSpec out;
  out.session_id = s.session_id;
  out.add_dirs = paths_of(s.add_dirs);
  out.extra_dirs = paths_of(s.read_only_dirs);
  out.prompt = s.prompt;
  out.fork_from = s.fork_from;
  out.model = s.model;
  out.effort = s.effort;
  out.mcp = mcp_of(s.mcp);
  out.resume = s.resume;
  out.plan_mode = s.plan;
  out.skip_approvals = s.skip_permissions;
  out.ignore_project_settings = s.user_settings_only;
  return out;
}

harness::HeadlessSpec HarnessDriver::to_harness(const HeadlessSpec& s) {
  harness::HeadlessSpec out;
  out.dirs = paths_of(s.add_dirs);
  out.prompt = s.prompt;
  out.model = s.model;
  out.effort = s.effort;
  out.mcp = mcp_of(s.mcp);
  if (!s.session_id.empty()) out.session_id = s.session_id;
  out.web = s.allow_web;
  out.read_only = s.read_only;
  return out;
}

harness::ConversationSpec HarnessDriver::to_harness(const ConversationSpec& s) {
  harness::ConversationSpec out;
  out.session_id = s.session_id;
  out.prompt = s.prompt;
  out.mcp = mcp_of(s.mcp);
  out.model = s.model;
  return out;
}

std::string HarnessDriver::cli_name() const { return std::string(harness_->cli_name()); }
std::string HarnessDriver::install_hint() const { return std::string(harness_->install_hint()); }
std::optional<std::filesystem::path> HarnessDriver::cli_path() const { return harness_->cli_path(); }
bool HarnessDriver::caller_chosen_session_id() const { return harness_->capabilities().caller_chosen_session_id; }
bool HarnessDriver::native_sandbox() const { return harness_->capabilities().native_sandbox; }
void HarnessDriver::prepare() const { harness_->prepare(); }

std::vector<std::string> HarnessDriver::interactive_argv(const SessionSpec& spec) const {
  return harness_->interactive_argv(to_harness(spec));
}

bool HarnessDriver::reviews_own_approvals(const SessionSpec& spec) const {
  return harness_->reviews_own_approvals(to_harness(spec));
}

bool HarnessDriver::resume_lost(std::string_view output) const { return harness_->resume_lost(output); }

std::vector<std::string> HarnessDriver::headless_argv(const HeadlessSpec& spec) const {
  return harness_->headless_argv(to_harness(spec));
}

std::vector<std::string> HarnessDriver::conversation_argv(const ConversationSpec& spec) const {
  return harness_->conversation_argv(to_harness(spec));
}

EnvPairs HarnessDriver::spawn_env(const McpAccess& mcp, const harness::RunConfig& run) const {
  return harness::spawn_env(*harness_, mcp_of(mcp), run);
}

std::optional<StreamItem> HarnessDriver::parse_stream_line(const calvorine_core::json::Value& line) const {
  auto event = harness_->parse_stream_line(line);
  if (!event) return std::nullopt;
  using K = harness::StreamEvent::Kind;
  StreamItem::Kind kind = StreamItem::Kind::Error;
  switch (event->kind) {
    case K::SessionId: kind = StreamItem::Kind::SessionId; break;
    case K::Delta: kind = StreamItem::Kind::TextDelta; break;
    case K::Message: kind = StreamItem::Kind::Message; break;
    case K::Tool: kind = StreamItem::Kind::ToolUse; break;
    case K::Result: kind = StreamItem::Kind::Result; break;
    case K::Error: kind = StreamItem::Kind::Error; break;
  }
  return StreamItem{kind, std::move(event->text)};
}

std::vector<ToolDetail> HarnessDriver::parse_tool_details(const calvorine_core::json::Value& line) const {
  std::vector<ToolDetail> out;
  for (auto& d : harness_->parse_tool_details(line)) {
    if (d.kind == harness::ToolDetail::Kind::Call) out.emplace_back(ToolInput{std::move(d.id), std::move(d.name), std::move(d.summary)});
    else out.emplace_back(ToolOutput{std::move(d.id), std::move(d.text), d.is_error});
  }
  return out;
}

}  // namespace calvorine_machine::agent::session
