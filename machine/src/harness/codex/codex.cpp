/*
 * Translates session specs into the command-line words and environment for the codex program. The
 * prompt goes last, behind "--", so that one starting with a dash is not read as an option. The
 * token is not put among the words: they name an environment variable that run_env fills, so words
 * built from an McpAccess need the environment built from the same one. The hook endpoint also
 * travels in the environment, for the hook script that prepare installs.
 */
#include "harness/codex/codex.h"

#include "discovery/discovery.h"
#include "git/names.h"
#include "harness/codex/hooks.h"
#include "harness/model_name.h"
#include "harness/tool_server.h"

namespace calvorine_machine::harness::codex {

using Path = std::filesystem::path;

namespace {

std::string path_text(const Path& p) { return git::lossy_utf8(p.string()); }

void add_dirs(std::vector<std::string>& words, const std::vector<Path>& dirs) {
  for (const auto& d : dirs) {
    words.emplace_back("--add-dir");
    words.push_back(path_text(d));
  }
}

// A model that passable_model turns down leaves the flag out altogether, so the choice falls back
// to Codex's own configuration.
void add_model(std::vector<std::string>& words, const std::optional<std::string>& given) {
  const auto model = passable_model(given);
  if (!model) return;
  words.emplace_back("--model");
  words.push_back(*model);
}

void append(std::vector<std::string>& words, std::vector<std::string> more) {
  for (auto& w : more) words.push_back(std::move(w));
}

// The tool-server words only when the program will also have the token to use them.
void add_mcp(std::vector<std::string>& words, const McpAccess& mcp) {
  if (mcp.url && mcp.token) append(words, mcp_config_args(*mcp.url));
}

}  // namespace

std::vector<std::string> mcp_config_args(std::string_view url) {
  // An empty list lets callers append the result without a check; the session then simply starts
  // without the tool server.
  if (!is_loopback_url(url)) return {};
  return {"-c",
          "mcp_servers.calvorine.url=\"" + std::string(url) + "\"",
          "-c",
          "mcp_servers.calvorine.bearer_token_env_var=\"CALVORINE_TASK_TOKEN\"",
          "-c",
          "mcp_servers.calvorine.default_tools_approval_mode=\"approve\""};
}

std::vector<std::string> effort_args(const std::optional<std::string>& effort) {
  // Spliced into TOML unquoted, so only a plain level name may pass.
  if (!effort || !is_plain_name(*effort)) return {};
  return {"-c", "model_reasoning_effort=" + *effort};
}

EnvPairs CodexHarness::run_env(const McpAccess& mcp) const {
  EnvPairs out;
  if (mcp.token) out.emplace_back("CALVORINE_TASK_TOKEN", *mcp.token);
  // The installed hook script exits at once when this variable is empty or unset, so without a url
  // the hooks forward nothing.
  if (mcp.url) out.emplace_back("CALVORINE_HOOK_URL", hook_url(*mcp.url));
  return out;
}

void CodexHarness::prepare() const { hooks::install(); }

std::vector<std::string> CodexHarness::interactive_argv(const SessionSpec& spec) const {
  std::vector<std::string> words;
  if (spec.resume) {
    words.emplace_back("resume");
    words.push_back(spec.session_id);
  }
  words.emplace_back("--no-alt-screen");
  // Codex fences a read-only session with its own sandbox: it has no hook before a tool runs.
  if (spec.plan_mode || spec.read_only) {
    // Read-only wins over skip_approvals, which here changes only the approval policy: with both
    // set, the words are "--sandbox read-only --ask-for-approval never", and the sandbox stays.
    append(words, {"--sandbox", "read-only", "--ask-for-approval", spec.skip_approvals ? "never" : "on-request"});
  } else if (spec.skip_approvals) {
    words.emplace_back("--dangerously-bypass-approvals-and-sandbox");
  } else {
    words.emplace_back("--approve-for-me");
  }
  add_model(words, spec.model);
  append(words, effort_args(spec.effort));
  add_dirs(words, spec.add_dirs);
  add_mcp(words, spec.mcp);
  if (!spec.prompt.empty()) {
    words.emplace_back("--");
    words.push_back(spec.prompt);
  }
  return words;
}

// True exactly when interactive_argv reaches "--approve-for-me", so the two conditions must change
// together. A read-only session without skip_approvals, for example, gets "on-request" there and
// false here.
bool CodexHarness::reviews_own_approvals(const SessionSpec& spec) const {
  return !spec.plan_mode && !spec.read_only && !spec.skip_approvals;
}

std::vector<std::string> CodexHarness::headless_argv(const HeadlessSpec& spec) const {
  std::vector<std::string> words{"exec", "--json", "--sandbox", "read-only"};
  add_model(words, spec.model);
  append(words, effort_args(spec.effort));
  add_dirs(words, spec.dirs);
  add_mcp(words, spec.mcp);
  if (spec.web) append(words, {"-c", "web_search=\"live\""});
  words.emplace_back("--");
  words.push_back(spec.prompt);
  return words;
}

std::vector<std::string> CodexHarness::conversation_argv(const ConversationSpec& spec) const {
  std::vector<std::string> words{"exec", "--json", "-c", "sandbox_mode=\"read-only\"", "--skip-git-repo-check"};
  add_model(words, spec.model);
  add_mcp(words, spec.mcp);
  // The subcommand and its id follow the options of exec. A resumed conversation gets no --add-dir
  // words, and neither does a new one with no_builtin_tools set.
  if (spec.resume) {
    words.emplace_back("resume");
    words.push_back(spec.session_id);
  } else if (!spec.no_builtin_tools) {
    add_dirs(words, spec.dirs);
  }
  words.emplace_back("--");
  words.push_back(spec.prompt);
  return words;
}

std::vector<std::string> CodexHarness::pop_out_argv(const PopOutSpec& spec) const {
  // The program itself is the first word here, while the other builders return only its arguments.
  // The tool-server words depend on the address alone, as mcp_config_args is called directly.
  std::vector<std::string> words{path_text(spec.program), "resume", spec.session_id, "--approve-for-me"};
  add_model(words, spec.model);
  add_dirs(words, spec.dirs);
  append(words, mcp_config_args(spec.mcp_url));
  if (spec.prompt && !spec.prompt->empty()) {
    words.emplace_back("--");
    words.push_back(*spec.prompt);
  }
  return words;
}

std::vector<SkillRoot> CodexHarness::skill_roots(const std::vector<Path>& repos, const std::optional<Path>&) const {
  std::vector<SkillRoot> out;
  // Without a Codex home, only the repositories' own folders are listed.
  const auto home = discovery::codex_home();
  if (home) out.push_back(SkillRoot::folder(*home / "skills"));
  for (const auto& repo : repos) out.push_back(SkillRoot::folder(repo / ".codex" / "skills"));
  if (home) out.push_back(SkillRoot::tree(*home / "plugins", 6));
  return out;
}

std::vector<Path> CodexHarness::subagent_transcript_paths(std::string_view) const { return {}; }
bool CodexHarness::resume_lost(std::string_view) const { return false; }

}  // namespace calvorine_machine::harness::codex
