// The agent-program interface (one driver each for Claude Code, Codex and pi), the fixed facts each
// driver declares, and the registry that turns a name or an id into a driver. Any thread: drivers hold no state.
//
// The room `machine/src/harness` as a whole owns the harness interface and its one driver
// registry: the claude, codex and pi drivers with their command lines, settings files, streams,
// quotas, sign-in, preflight, skills, an agent run's configuration and which model names may reach
// a command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "harness/harness_id.h"
#include "harness/quota.h"
#include "harness/records.h"
#include "json/value.h"
#include "data_dir/transcripts.h"

namespace calvorine_machine::harness {

// One agent program. The drivers are stateless singletons that live for the whole run; callers
// hold them as `const Harness&`. The operations keep this fixed order in every driver.
class Harness {
 public:
  using Path = std::filesystem::path;
  virtual ~Harness() = default;

  virtual HarnessId id() const = 0;
  // The name people see ("Claude Code", "Codex", "pi").
  virtual std::string_view display_name() const = 0;
  // The command searched for on PATH.
  virtual std::string_view cli_name() const = 0;
  // The cached program discovery of `cli_name`; none when not found.
  virtual std::optional<Path> cli_path() const;
  // One sentence, appended to the not-found message.
  virtual std::string_view install_hint() const = 0;
  virtual Capabilities capabilities() const = 0;
  virtual PlanTool plan_tool() const = 0;
  virtual const std::vector<InstallMethod>& install_methods() const = 0;
  // The shell command a person runs to sign the program in.
  virtual std::string_view login_command() const = 0;
  // The arguments that make the program report its sign-in state; none when it has no such command.
  virtual std::optional<std::vector<std::string>> auth_status_argv() const = 0;
  virtual Credentials read_auth_status(const AuthProbe& probe) const = 0;
  virtual const std::vector<std::string>& setup_notes() const = 0;
  // The reading one parsed stream line carries, observed at `now_ms`.
  virtual std::optional<quota::Quota> read_quota(const calvorine_core::json::Value& line, std::int64_t now_ms) const = 0;
  // A reading from the files the program keeps, without running it.
  virtual std::optional<quota::Quota> quota_at_rest(std::int64_t now_ms) const = 0;
  virtual std::optional<quota::QuotaProbe> quota_probe() const = 0;
  // In display order.
  virtual const std::vector<ModelAlias>& model_aliases() const = 0;
  // In display order.
  virtual const std::vector<EffortLevel>& effort_levels() const = 0;
  virtual ModelVendor model_vendor() const = 0;
  virtual std::string_view api_key_env_var() const = 0;
  // The variable that moves the program's configuration home; none when it has none.
  virtual std::optional<std::string_view> config_home_env_var() const = 0;
  // The configuration home used when nothing else is chosen; none when the program has none.
  virtual std::optional<Path> default_config_home() const = 0;
  // What the program needs to reach the tool server; empty when it gets it otherwise.
  virtual EnvPairs run_env(const McpAccess& mcp) const = 0;
  // The model for quick one-shot asks; none when the driver names none.
  virtual std::optional<std::string_view> quick_model() const = 0;
  // One-time set-up before a start; cheap after the first call, never fails (problems go to stderr).
  virtual void prepare() const = 0;
  // The id of the session the program started in `cwd` since `started`, for programs that do not report it.
  virtual std::optional<std::string> discover_session_id(const Path& cwd,
                                                         std::chrono::system_clock::time_point started) const = 0;
  virtual std::vector<std::string> interactive_argv(const SessionSpec& spec) const = 0;
  // Whether the program decides its own permission requests in that session, so none reach a person.
  virtual bool reviews_own_approvals(const SessionSpec& spec) const = 0;
  virtual std::vector<std::string> headless_argv(const HeadlessSpec& spec) const = 0;
  virtual std::vector<std::string> conversation_argv(const ConversationSpec& spec) const = 0;
  // The whole command line, the program's path first.
  virtual std::vector<std::string> pop_out_argv(const PopOutSpec& spec) const = 0;
  virtual std::optional<StreamEvent> parse_stream_line(const calvorine_core::json::Value& line) const = 0;
  virtual std::vector<ToolDetail> parse_tool_details(const calvorine_core::json::Value& line) const = 0;
  // True exactly when `live_transcript_path` finds a file; the file is not opened.
  virtual bool session_exists(std::string_view session_id) const;
  // Whether the text says that a session to be resumed no longer exists.
  virtual bool resume_lost(std::string_view text) const = 0;
  virtual std::optional<Path> live_transcript_path(std::string_view session_id) const = 0;
  virtual std::vector<Path> subagent_transcript_paths(std::string_view session_id) const = 0;
  // The marker of the line's place in the transcript; none for lines without one.
  virtual std::optional<std::string> line_cursor(std::string_view line) const = 0;
  virtual std::optional<store::transcripts::TranscriptMessage> parse_transcript_line(std::string_view line) const = 0;
  // The token counts recorded in a session's transcript text, per model in order first met.
  virtual store::transcripts::UsageList sum_usage(std::string_view text) const = 0;
  virtual std::vector<SkillRoot> skill_roots(const std::vector<Path>& repos,
                                             const std::optional<Path>& home) const = 0;
};

// Every operation of the interface, declared as the overrides of one driver.
#define CALVORINE_HARNESS_OVERRIDES                                                                             \
  HarnessId id() const override;                                                                               \
  std::string_view display_name() const override;                                                              \
  std::string_view cli_name() const override;                                                                  \
  std::string_view install_hint() const override;                                                              \
  Capabilities capabilities() const override;                                                                  \
  PlanTool plan_tool() const override;                                                                         \
  const std::vector<InstallMethod>& install_methods() const override;                                          \
  std::string_view login_command() const override;                                                             \
  std::optional<std::vector<std::string>> auth_status_argv() const override;                                   \
  Credentials read_auth_status(const AuthProbe& probe) const override;                                         \
  const std::vector<std::string>& setup_notes() const override;                                                \
  std::optional<quota::Quota> read_quota(const calvorine_core::json::Value& line, std::int64_t now_ms)          \
      const override;                                                                                          \
  std::optional<quota::Quota> quota_at_rest(std::int64_t now_ms) const override;                               \
  std::optional<quota::QuotaProbe> quota_probe() const override;                                               \
  const std::vector<ModelAlias>& model_aliases() const override;                                               \
  const std::vector<EffortLevel>& effort_levels() const override;                                              \
  ModelVendor model_vendor() const override;                                                                   \
  std::string_view api_key_env_var() const override;                                                           \
  std::optional<std::string_view> config_home_env_var() const override;                                        \
  std::optional<Path> default_config_home() const override;                                                    \
  EnvPairs run_env(const McpAccess& mcp) const override;                                                       \
  std::optional<std::string_view> quick_model() const override;                                                \
  void prepare() const override;                                                                               \
  std::optional<std::string> discover_session_id(const Path& cwd,                                              \
                                                 std::chrono::system_clock::time_point started) const override; \
  std::vector<std::string> interactive_argv(const SessionSpec& spec) const override;                           \
  bool reviews_own_approvals(const SessionSpec& spec) const override;                                          \
  std::vector<std::string> headless_argv(const HeadlessSpec& spec) const override;                             \
  std::vector<std::string> conversation_argv(const ConversationSpec& spec) const override;                     \
  std::vector<std::string> pop_out_argv(const PopOutSpec& spec) const override;                                \
  std::optional<StreamEvent> parse_stream_line(const calvorine_core::json::Value& line) const override;        \
  std::vector<ToolDetail> parse_tool_details(const calvorine_core::json::Value& line) const override;          \
  bool resume_lost(std::string_view text) const override;                                                      \
  std::optional<Path> live_transcript_path(std::string_view session_id) const override;                        \
  std::vector<Path> subagent_transcript_paths(std::string_view session_id) const override;                     \
  std::optional<std::string> line_cursor(std::string_view line) const override;                                \
  std::optional<store::transcripts::TranscriptMessage> parse_transcript_line(std::string_view line)            \
      const override;                                                                                          \
  store::transcripts::UsageList sum_usage(std::string_view text) const override;                               \
  std::vector<SkillRoot> skill_roots(const std::vector<Path>& repos, const std::optional<Path>& home)          \
      const override;

// The driver of an id; the registry is indexed by HarnessId.
const Harness& driver(HarnessId id);

// Names most specific first (say an explicit choice, the task's, the project's). The first and
// second count only when, trimmed, they are exactly "claude", "codex" or "pi"; the third decides
// by itself: "pi" or "codex" trimmed, anything else Claude. With nothing decided, Claude.
HarnessId resolve(const std::optional<std::string>& first, const std::optional<std::string>& second,
                  const std::optional<std::string>& third);
const Harness& resolve_harness(const std::optional<std::string>& first, const std::optional<std::string>& second,
                               const std::optional<std::string>& third);
// Trimmed "codex" or "pi" gives that driver; anything else, and no name, Claude.
const Harness& named(const std::optional<std::string>& name);
// The driver that ran `session_id` of a task: the harness of the latest "session_started" at or
// before the last event naming the session (its start, or the assignment of its id); Claude when
// no event names it. Ids compare byte for byte.
const Harness& for_session(const std::vector<calvorine_core::domain::Event>& events, std::string_view session_id);

}  // namespace calvorine_machine::harness
