// The agent-program interface (one driver each for Claude Code, Codex and pi), the fixed facts each
// driver declares, and the registry that turns a name or an id into a driver. Any thread: drivers hold no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/event.h"
#include "harness/harness_id.h"
#include "json/codec.h"

namespace calvorine_machine::harness {

// What an agent program supports; JSON has all fourteen keys, in this order, always.
struct Capabilities {
  bool caller_chosen_session_id = false;
  bool gui_approvals = false;
  bool plan_mode = false;
  bool tool_allowlist = false;
  bool session_allow_rules = false;
  bool hook_additional_context = false;
  bool subagents = false;
  // Read-only repositories are then fenced by the program itself, not by the application.
  bool native_sandbox = false;
  bool builtin_auto_mode = false;
  bool streaming_deltas = false;
  bool chat_git = false;
  // An agent configuration may give the program a configuration home of its own.
  bool config_home = false;
  bool reports_sub_agents = false;
  bool fork_session = false;
  bool operator==(const Capabilities&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Capabilities)

// How a planning agent hands its finished plan over: the program's own plan tool, or the tool server's.
enum class PlanTool : std::uint8_t { ExitPlanMode, SubmitPlan };

enum class ModelVendor : std::uint8_t { Anthropic, OpenAI };
CALVORINE_JSON_ENUM(ModelVendor, "anthropic", "openai")

// One way to install a program. JSON {"id","label","command","requires"}; "requires" is "" for nothing.
struct InstallMethod {
  std::string id;
  std::string label;
  std::string command;
  std::string prerequisite;  // `requires` is a keyword
  bool operator==(const InstallMethod&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(InstallMethod)

// A short model name the program accepts. JSON {"id","label","description"}.
struct ModelAlias {
  std::string id;
  std::string label;
  std::string description;
  bool operator==(const ModelAlias&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModelAlias)

// A reasoning-effort level. JSON {"id","label"}.
struct EffortLevel {
  std::string id;
  std::string label;
  bool operator==(const EffortLevel&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(EffortLevel)

// One agent program. The drivers are stateless singletons that live for the whole run; callers
// hold them as `const Harness&`. Operations that depend on the program's files or output join
// this interface with the code that reads them.
class Harness {
 public:
  virtual ~Harness() = default;

  virtual HarnessId id() const = 0;
  // The name people see ("Claude Code", "Codex", "pi").
  virtual std::string_view display_name() const = 0;
  // The command searched for on PATH.
  virtual std::string_view cli_name() const = 0;
  // One sentence, appended to the not-found message.
  virtual std::string_view install_hint() const = 0;
  virtual Capabilities capabilities() const = 0;
  virtual PlanTool plan_tool() const = 0;
  virtual const std::vector<InstallMethod>& install_methods() const = 0;
  // The shell command a person runs to sign the program in.
  virtual std::string_view login_command() const = 0;
  // The arguments that make the program report its sign-in state; none when it has no such command.
  virtual std::optional<std::vector<std::string>> auth_status_argv() const = 0;
  virtual const std::vector<std::string>& setup_notes() const = 0;
  // In display order.
  virtual const std::vector<ModelAlias>& model_aliases() const = 0;
  // In display order.
  virtual const std::vector<EffortLevel>& effort_levels() const = 0;
  virtual ModelVendor model_vendor() const = 0;
  virtual std::string_view api_key_env_var() const = 0;
  // The variable that moves the program's configuration home; none when it has none.
  virtual std::optional<std::string_view> config_home_env_var() const = 0;
  // The configuration home used when nothing else is chosen; none when the program has none.
  virtual std::optional<std::filesystem::path> default_config_home() const = 0;
  // The model for quick one-shot asks; none when the driver names none.
  virtual std::optional<std::string_view> quick_model() const = 0;
};

namespace claude {
class ClaudeHarness final : public Harness {
 public:
  HarnessId id() const override;
  std::string_view display_name() const override;
  std::string_view cli_name() const override;
  std::string_view install_hint() const override;
  Capabilities capabilities() const override;
  PlanTool plan_tool() const override;
  const std::vector<InstallMethod>& install_methods() const override;
  std::string_view login_command() const override;
  std::optional<std::vector<std::string>> auth_status_argv() const override;
  const std::vector<std::string>& setup_notes() const override;
  const std::vector<ModelAlias>& model_aliases() const override;
  const std::vector<EffortLevel>& effort_levels() const override;
  ModelVendor model_vendor() const override;
  std::string_view api_key_env_var() const override;
  std::optional<std::string_view> config_home_env_var() const override;
  // CLAUDE_CONFIG_DIR when set, else "~/.claude".
  std::optional<std::filesystem::path> default_config_home() const override;
  std::optional<std::string_view> quick_model() const override;
};
}  // namespace claude

namespace codex {
class CodexHarness final : public Harness {
 public:
  HarnessId id() const override;
  std::string_view display_name() const override;
  std::string_view cli_name() const override;
  std::string_view install_hint() const override;
  Capabilities capabilities() const override;
  PlanTool plan_tool() const override;
  const std::vector<InstallMethod>& install_methods() const override;
  std::string_view login_command() const override;
  std::optional<std::vector<std::string>> auth_status_argv() const override;
  const std::vector<std::string>& setup_notes() const override;
  const std::vector<ModelAlias>& model_aliases() const override;
  const std::vector<EffortLevel>& effort_levels() const override;
  ModelVendor model_vendor() const override;
  std::string_view api_key_env_var() const override;
  std::optional<std::string_view> config_home_env_var() const override;
  std::optional<std::filesystem::path> default_config_home() const override;
  std::optional<std::string_view> quick_model() const override;
};
}  // namespace codex

namespace pi {
class PiHarness final : public Harness {
 public:
  HarnessId id() const override;
  std::string_view display_name() const override;
  std::string_view cli_name() const override;
  std::string_view install_hint() const override;
  Capabilities capabilities() const override;
  PlanTool plan_tool() const override;
  const std::vector<InstallMethod>& install_methods() const override;
  std::string_view login_command() const override;
  std::optional<std::vector<std::string>> auth_status_argv() const override;
  const std::vector<std::string>& setup_notes() const override;
  const std::vector<ModelAlias>& model_aliases() const override;
  const std::vector<EffortLevel>& effort_levels() const override;
  ModelVendor model_vendor() const override;
  std::string_view api_key_env_var() const override;
  std::optional<std::string_view> config_home_env_var() const override;
  std::optional<std::filesystem::path> default_config_home() const override;
  std::optional<std::string_view> quick_model() const override;
};
}  // namespace pi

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
