/*
 * Holds the fixed facts about three command-line agents, such as their names, install and login
 * commands, capabilities and effort levels, and picks the driver that serves a given name or
 * session. Each driver is one static object that driver hands out by reference, so callers can
 * hold on to it without owning it. Names arrive as optional text through resolve, named or
 * for_session, and all of these settle on Claude when nothing recognisable is given. Adding an
 * agent means extending the name checks as well as the table in driver.
 */
#include "harness/harness.h"

#include <array>

#include "harness/claude.h"
#include "harness/codex/codex.h"
#include "harness/pi/pi.h"

#include "discovery/discovery.h"
#include "domain/payloads/sessions_runs.h"
#include "util/text.h"


namespace calvorine_machine::harness {

namespace {

// One shared empty list, because model_aliases returns a reference and needs an object that
// outlives the call.
const std::vector<ModelAlias>& no_aliases() {
  static const std::vector<ModelAlias> none;
  return none;
}

const std::vector<std::string>& no_notes() {
  static const std::vector<std::string> none;
  return none;
}

// Case-sensitive, and expects its input already trimmed. Unlike named, it reports an unknown name
// as nothing rather than as Claude, which lets resolve move on to its next source.
std::optional<HarnessId> exact_id(std::string_view trimmed) {
  if (trimmed == "claude") return HarnessId::Claude;
  if (trimmed == "codex") return HarnessId::Codex;
  if (trimmed == "pi") return HarnessId::Pi;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> Harness::cli_path() const {
  // The lookup goes by cli_name, so that string must be the executable's name and not the display
  // name.
  return discovery::cached_binary(std::string(cli_name()));
}

// A session exists when its transcript can be found. For Codex that walks the sessions folder on
// each call, so it is not a cheap test to repeat in a loop.
bool Harness::session_exists(std::string_view session_id) const {
  return live_transcript_path(session_id).has_value();
}

// ---- Claude Code ----------------------------------------------------------------------------------

namespace claude {

HarnessId ClaudeHarness::id() const { return HarnessId::Claude; }
std::string_view ClaudeHarness::display_name() const { return "Claude Code"; }
std::string_view ClaudeHarness::cli_name() const { return "claude"; }
std::string_view ClaudeHarness::install_hint() const {
  return "Install Claude Code and make sure it's on your PATH (or in ~/.local/bin), then try again.";
}
Capabilities ClaudeHarness::capabilities() const {
  // Designated initializers must follow the order in which the members are declared, and one left
  // out silently takes its default. A new capability should therefore be written out in all three
  // drivers.
  return Capabilities{.caller_chosen_session_id = true,
                      .gui_approvals = true,
                      .plan_mode = true,
                      .tool_allowlist = true,
                      .session_allow_rules = true,
                      .hook_additional_context = true,
                      .subagents = true,
                      .native_sandbox = false,
                      .builtin_auto_mode = true,
                      .streaming_deltas = true,
                      .chat_git = true,
                      .config_home = true,
                      .reports_sub_agents = true,
                      .fork_session = true};
}
PlanTool ClaudeHarness::plan_tool() const { return PlanTool::ExitPlanMode; }
const std::vector<InstallMethod>& ClaudeHarness::install_methods() const {
  // An entry holds an id, a label, the command to run and a prerequisite, which is empty when
  // there is none. The list is built once, on first use, and the language makes that safe across
  // threads.
  static const std::vector<InstallMethod> methods{
      {"script", "Installer script", "curl -fsSL https://claude.ai/install.sh | bash", ""},
      {"npm", "npm", "npm install -g @anthropic-ai/claude-code", "Needs Node.js"},
  };
  return methods;
}
std::string_view ClaudeHarness::login_command() const { return "claude auth login"; }
std::optional<std::vector<std::string>> ClaudeHarness::auth_status_argv() const {
  // Arguments only, without the program name; the same holds for the other two drivers.
  return std::vector<std::string>{"auth", "status", "--json"};
}
const std::vector<std::string>& ClaudeHarness::setup_notes() const { return no_notes(); }
const std::vector<ModelAlias>& ClaudeHarness::model_aliases() const {
  // The first string is the model name and the others are for display. quick_model returns one of
  // these names, so renaming "sonnet" here means changing it there too.
  static const std::vector<ModelAlias> aliases{
      {"haiku", "Haiku", "Latest Haiku \u2014 fastest, lowest cost"},
      {"sonnet", "Sonnet", "Latest Sonnet \u2014 balanced"},
      {"opus", "Opus", "Latest Opus \u2014 most capable"},
  };
  return aliases;
}
const std::vector<EffortLevel>& ClaudeHarness::effort_levels() const {
  // Ordered from least to most effort. The lists differ by driver: "max" exists here and for pi
  // but not for Codex, so a level chosen for one agent may be unknown to another.
  static const std::vector<EffortLevel> levels{
      {"low", "Low"}, {"medium", "Medium"}, {"high", "High"}, {"xhigh", "Extra high"}, {"max", "Max"},
  };
  return levels;
}
ModelVendor ClaudeHarness::model_vendor() const { return ModelVendor::Anthropic; }
std::string_view ClaudeHarness::api_key_env_var() const { return "ANTHROPIC_API_KEY"; }
// Goes together with the config_home capability: it is true for Claude, which names a variable and
// a default folder, and false for the other two, which return nothing for both. Keep the three
// answers in step.
std::optional<std::string_view> ClaudeHarness::config_home_env_var() const { return "CLAUDE_CONFIG_DIR"; }
std::optional<std::filesystem::path> ClaudeHarness::default_config_home() const {
  return discovery::default_claude_config_home();
}
std::optional<std::string_view> ClaudeHarness::quick_model() const { return "sonnet"; }

}  // namespace claude

// ---- Codex ----------------------------------------------------------------------------------------

namespace codex {

HarnessId CodexHarness::id() const { return HarnessId::Codex; }
std::string_view CodexHarness::display_name() const { return "Codex"; }
std::string_view CodexHarness::cli_name() const { return "codex"; }
std::string_view CodexHarness::install_hint() const {
  return "Install Codex (`npm i -g @openai/codex`) and make sure it's on your PATH (or in ~/.local/bin), then try "
         "again.";
}
Capabilities CodexHarness::capabilities() const {
  // Codex chooses the id itself, so it has to be learned afterwards, from the thread.started line
  // or by discover_session_id.
  return Capabilities{.caller_chosen_session_id = false,
                      .gui_approvals = true,
                      .plan_mode = true,
                      .tool_allowlist = true,
                      .session_allow_rules = false,
                      .hook_additional_context = false,
                      .subagents = false,
                      .native_sandbox = true,
                      .builtin_auto_mode = true,
                      .streaming_deltas = false,
                      .chat_git = false,
                      .config_home = false,
                      .reports_sub_agents = false,
                      .fork_session = false};
}
PlanTool CodexHarness::plan_tool() const { return PlanTool::SubmitPlan; }
const std::vector<InstallMethod>& CodexHarness::install_methods() const {
  static const std::vector<InstallMethod> methods{
      {"npm", "npm", "npm install -g @openai/codex", "Needs Node.js"},
      {"brew", "Homebrew", "brew install codex", "Needs Homebrew"},
  };
  return methods;
}
std::string_view CodexHarness::login_command() const { return "codex login"; }
std::optional<std::vector<std::string>> CodexHarness::auth_status_argv() const {
  // read_auth_status names `codex login status` in its messages, so a change of these arguments
  // has to be made there as well.
  return std::vector<std::string>{"login", "status"};
}
const std::vector<std::string>& CodexHarness::setup_notes() const {
  // Shown to the user as they stand. The trust step matters because session tracking depends on
  // the hooks, which do nothing until Codex has been told to trust them.
  static const std::vector<std::string> notes{
      "Calvorine writes its lifecycle hooks to Codex's own config. Codex asks you to trust them the first time a "
      "session runs. Until you do, Calvorine cannot follow the session, and a planning session's approvals stay in "
      "the terminal instead of opening Calvorine's dialog.",
  };
  return notes;
}
// No short model names are offered for Codex, and quick_model is likewise empty.
const std::vector<ModelAlias>& CodexHarness::model_aliases() const { return no_aliases(); }
const std::vector<EffortLevel>& CodexHarness::effort_levels() const {
  // Starts at "minimal", which Claude's list does not have, and stops at "high".
  static const std::vector<EffortLevel> levels{
      {"minimal", "Minimal"}, {"low", "Low"}, {"medium", "Medium"}, {"high", "High"},
  };
  return levels;
}
ModelVendor CodexHarness::model_vendor() const { return ModelVendor::OpenAI; }
std::string_view CodexHarness::api_key_env_var() const { return "OPENAI_API_KEY"; }
std::optional<std::string_view> CodexHarness::config_home_env_var() const { return std::nullopt; }
std::optional<std::filesystem::path> CodexHarness::default_config_home() const { return std::nullopt; }
std::optional<std::string_view> CodexHarness::quick_model() const { return std::nullopt; }

}  // namespace codex

// ---- pi -------------------------------------------------------------------------------------------

namespace pi {

HarnessId PiHarness::id() const { return HarnessId::Pi; }
std::string_view PiHarness::display_name() const { return "pi"; }
std::string_view PiHarness::cli_name() const { return "pi"; }
std::string_view PiHarness::install_hint() const {
  return "Install pi (`npm install -g @earendil-works/pi-coding-agent`) and make sure it's on your PATH, then try "
         "again.";
}
Capabilities PiHarness::capabilities() const {
  return Capabilities{.caller_chosen_session_id = true,
                      .gui_approvals = false,
                      .plan_mode = true,
                      .tool_allowlist = true,
                      .session_allow_rules = false,
                      .hook_additional_context = false,
                      .subagents = false,
                      .native_sandbox = false,
                      .builtin_auto_mode = false,
                      .streaming_deltas = true,
                      .chat_git = false,
                      .config_home = false,
                      .reports_sub_agents = false,
                      .fork_session = true};
}
PlanTool PiHarness::plan_tool() const { return PlanTool::SubmitPlan; }
const std::vector<InstallMethod>& PiHarness::install_methods() const {
  static const std::vector<InstallMethod> methods{
      {"npm", "npm", "npm install -g @earendil-works/pi-coding-agent", "Needs Node.js"},
      {"brew", "Homebrew", "brew install pi-coding-agent", "Needs Homebrew"},
  };
  return methods;
}
// pi signs in per provider, and this command names an OpenAI one, in line with model_vendor and
// api_key_env_var below. Changing the default provider means changing all three.
std::string_view PiHarness::login_command() const { return "pi auth login openai-codex"; }
std::optional<std::vector<std::string>> PiHarness::auth_status_argv() const {
  // Asks for the model list offline in place of a login status command, so the answer has to be
  // judged from a list and not from a sentence as with Codex.
  return std::vector<std::string>{"--offline", "--list-models"};
}
const std::vector<std::string>& PiHarness::setup_notes() const {
  static const std::vector<std::string> notes{
      "pi runs every tool call without asking anyone \u2014 it has no permission prompts, so Calvorine has none to "
      "show you. Calvorine can still refuse a call (a guarded push, a write to a read-only repo) before it runs.",
      "pi signs in per model provider. To use another one, run `pi auth login <provider>` (`pi auth login "
      "anthropic`, say) or set its API key in your shell.",
  };
  return notes;
}
const std::vector<ModelAlias>& PiHarness::model_aliases() const { return no_aliases(); }
const std::vector<EffortLevel>& PiHarness::effort_levels() const {
  // "off" is found in this list alone; the other two drivers have no level that turns effort off.
  static const std::vector<EffortLevel> levels{
      {"off", "Off"},   {"minimal", "Minimal"},   {"low", "Low"}, {"medium", "Medium"},
      {"high", "High"}, {"xhigh", "Extra high"}, {"max", "Max"},
  };
  return levels;
}
ModelVendor PiHarness::model_vendor() const { return ModelVendor::OpenAI; }
std::string_view PiHarness::api_key_env_var() const { return "OPENAI_API_KEY"; }
std::optional<std::string_view> PiHarness::config_home_env_var() const { return std::nullopt; }
std::optional<std::filesystem::path> PiHarness::default_config_home() const { return std::nullopt; }
std::optional<std::string_view> PiHarness::quick_model() const { return std::nullopt; }

}  // namespace pi

// ---- registry -------------------------------------------------------------------------------------

const Harness& driver(HarnessId id) {
  // The drivers are built on the first call and shared from then on; being const, they are reached
  // only through const methods.
  static const claude::ClaudeHarness claude_driver;
  static const codex::CodexHarness codex_driver;
  static const pi::PiHarness pi_driver;
  // In HarnessId order, so the id indexes its driver.
  static const std::array<const Harness*, 3> drivers{&claude_driver, &codex_driver, &pi_driver};
  // There is no range check, so id must be one of the three known values. A new HarnessId needs
  // its entry in the array, at the matching position, before anyone asks for it.
  return *drivers[static_cast<std::size_t>(id)];
}

// Tries the names in order of precedence. first and second count only when they match a known id
// after trimming; a missing or unknown one is passed over. third always decides: anything other
// than "pi" or "codex" gives Claude. So " codex " as first gives Codex at once, while "other",
// nothing and "pi" give Pi.
HarnessId resolve(const std::optional<std::string>& first, const std::optional<std::string>& second,
                  const std::optional<std::string>& third) {
  for (const auto* name : {&first, &second}) {
    if (!*name) continue;
    if (auto id = exact_id(calvorine_core::util::trim(**name))) return *id;
  }
  if (!third) return HarnessId::Claude;
  const std::string t = calvorine_core::util::trim(*third);
  if (t == "pi") return HarnessId::Pi;
  if (t == "codex") return HarnessId::Codex;
  return HarnessId::Claude;
}

const Harness& resolve_harness(const std::optional<std::string>& first, const std::optional<std::string>& second,
                               const std::optional<std::string>& third) {
  return driver(resolve(first, second, third));
}

// Maps a stored name to its driver. A missing name and an unknown one both give Claude, so the
// caller cannot tell them apart.
const Harness& named(const std::optional<std::string>& name) {
  if (!name) return driver(HarnessId::Claude);
  const std::string t = calvorine_core::util::trim(*name);
  if (t == "codex") return driver(HarnessId::Codex);
  if (t == "pi") return driver(HarnessId::Pi);
  return driver(HarnessId::Claude);
}

// Replays the events to find which agent a session ran on. They must be in the order they
// happened, because an assigned id carries no agent name and is credited to the latest start
// before it: a Codex start without the id, then the assignment of "s1", makes "s1" a Codex
// session.
const Harness& for_session(const std::vector<calvorine_core::domain::Event>& events, std::string_view session_id) {
  namespace payload = calvorine_core::domain::payload;
  // Claude is the starting value, so an id assigned before any start event still has a driver to
  // refer to.
  const Harness* current = &named(std::nullopt);
  const Harness* answer = nullptr;
  for (const auto& e : events) {
    if (const auto* s = e.payload.get_if<payload::SessionStarted>()) {
      current = &named(s->harness);
      // The loop does not stop at a match, so when an id turns up more than once the last one
      // decides.
      if (s->session_id == session_id) answer = current;
    } else if (const auto* a = e.payload.get_if<payload::SessionIdAssigned>()) {
      if (a->session_id == session_id) answer = current;
    }
  }
  // An id that no event mentions falls back to Claude.
  return answer != nullptr ? *answer : named(std::nullopt);
}

}  // namespace calvorine_machine::harness
