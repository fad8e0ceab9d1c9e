#include "harness/claude.h"

#include "agent/discovery.h"
#include "harness/claude_transcript.h"
#include "harness/lookups.h"
#include "json/write.h"

namespace calvorine_machine::harness::claude {

namespace json = calvorine_core::json;
using Path = std::filesystem::path;

namespace {

const std::string* string_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

// The text of a tool result's content: a string as is, else the "text" of its text blocks.
std::string content_text(const json::Value* content) {
  if (content == nullptr) return {};
  if (content->is_string()) return content->as_string();
  if (!content->is_array()) return {};
  std::string out;
  for (const auto& block : content->as_array()) {
    if (const auto* t = string_at(block, "text")) {
      if (!out.empty()) out += '\n';
      out += *t;
    }
  }
  return out;
}

}  // namespace

// The sign-in reading, the quota readers and probe, the four command lines and the skill roots of
// this driver come with the Claude session work; until then they answer nothing.
Credentials ClaudeHarness::read_auth_status(const AuthProbe& probe) const {
  return Credentials{std::nullopt, probe.summary(), std::nullopt};
}
std::optional<quota::Quota> ClaudeHarness::read_quota(const json::Value&, std::int64_t) const { return std::nullopt; }
std::optional<quota::Quota> ClaudeHarness::quota_at_rest(std::int64_t) const { return std::nullopt; }
std::optional<quota::QuotaProbe> ClaudeHarness::quota_probe() const { return std::nullopt; }
EnvPairs ClaudeHarness::run_env(const McpAccess&) const { return {}; }
void ClaudeHarness::prepare() const {}
std::optional<std::string> ClaudeHarness::discover_session_id(const Path&, std::chrono::system_clock::time_point) const {
  return std::nullopt;
}
std::vector<std::string> ClaudeHarness::interactive_argv(const SessionSpec&) const { return {}; }
bool ClaudeHarness::reviews_own_approvals(const SessionSpec&) const { return false; }
std::vector<std::string> ClaudeHarness::headless_argv(const HeadlessSpec&) const { return {}; }
std::vector<std::string> ClaudeHarness::conversation_argv(const ConversationSpec&) const { return {}; }
std::vector<std::string> ClaudeHarness::pop_out_argv(const PopOutSpec&) const { return {}; }
std::vector<SkillRoot> ClaudeHarness::skill_roots(const std::vector<Path>&, const std::optional<Path>&) const {
  return {};
}

std::optional<StreamEvent> ClaudeHarness::parse_stream_line(const json::Value& line) const {
  if (const auto* type = string_at(line, "type"); type != nullptr && *type == "result") {
    const auto* result = string_at(line, "result");
    return StreamEvent{StreamEvent::Kind::Result, result != nullptr ? *result : std::string()};
  }
  const json::Value* event = line.find("event");
  if (event == nullptr) return std::nullopt;
  const auto* etype = string_at(*event, "type");
  if (etype == nullptr) return std::nullopt;
  if (*etype == "content_block_delta") {
    const json::Value* delta = event->find("delta");
    const auto* text = delta != nullptr ? string_at(*delta, "text") : nullptr;
    if (text == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Delta, *text};
  }
  if (*etype == "content_block_start") {
    const json::Value* block = event->find("content_block");
    if (block == nullptr) return std::nullopt;
    const auto* btype = string_at(*block, "type");
    const auto* name = string_at(*block, "name");
    if (btype == nullptr || *btype != "tool_use" || name == nullptr) return std::nullopt;
    return StreamEvent{StreamEvent::Kind::Tool, *name};
  }
  return std::nullopt;
}

std::vector<ToolDetail> ClaudeHarness::parse_tool_details(const json::Value& line) const {
  std::vector<ToolDetail> out;
  const auto* type = string_at(line, "type");
  if (type == nullptr || (*type != "assistant" && *type != "user")) return out;
  const json::Value* message = line.find("message");
  const json::Value* content = message != nullptr ? message->find("content") : nullptr;
  if (content == nullptr || !content->is_array()) return out;
  static const json::Value kNull;
  for (const auto& block : content->as_array()) {
    const auto* btype = string_at(block, "type");
    if (btype == nullptr) continue;
    if (*type == "assistant" && *btype == "tool_use") {
      const auto* id = string_at(block, "id");
      const auto* name = string_at(block, "name");
      const json::Value* input = block.find("input");
      const std::string tool = name != nullptr ? *name : std::string();
      out.push_back(ToolDetail::call(id != nullptr ? *id : std::string(), tool,
                                     summarize_tool_input(tool, input != nullptr ? *input : kNull)));
    } else if (*type == "user" && *btype == "tool_result") {
      const auto* id = string_at(block, "tool_use_id");
      const json::Value* is_error = block.find("is_error");
      const bool error = is_error != nullptr && is_error->kind() == json::Kind::Bool && is_error->as_bool();
      out.push_back(ToolDetail::result(id != nullptr ? *id : std::string(),
                                       clip_tool_text(content_text(block.find("content")), kToolResultLimit), error));
    }
  }
  return out;
}

bool ClaudeHarness::resume_lost(std::string_view text) const {
  return text.find("No conversation found with session ID") != std::string_view::npos;
}

std::optional<Path> ClaudeHarness::live_transcript_path(std::string_view session_id) const {
  return agent::discovery::claude_session_file_path(std::string(session_id));
}

std::vector<Path> ClaudeHarness::subagent_transcript_paths(std::string_view session_id) const {
  return agent::discovery::claude_subagent_transcript_paths(std::string(session_id));
}

std::optional<std::string> ClaudeHarness::line_cursor(std::string_view line) const { return claude::line_cursor(line); }

std::optional<store::transcripts::TranscriptMessage> ClaudeHarness::parse_transcript_line(std::string_view line) const {
  return claude::parse_transcript_line(line);
}

store::transcripts::UsageList ClaudeHarness::sum_usage(std::string_view text) const { return claude::sum_usage(text); }

}  // namespace calvorine_machine::harness::claude
