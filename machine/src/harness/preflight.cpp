/*
 * Checks that an agent program can be started, assembles the environment it starts with, and asks
 * it whether it is signed in. A missing program is an error from preflight and cli_for, but
 * credentials_under turns it into credentials with no signed-in value and a sentence saying why.
 * config_env feeds both spawn_env and credentials_under, so a status check sees the same
 * configuration home as a real start.
 */
#include "harness/preflight.h"

#include <system_error>

#include "discovery/discovery.h"
#include "git/names.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::harness {

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;

namespace {

Credentials unknown(std::string detail) { return Credentials{std::nullopt, std::move(detail), std::nullopt}; }

// Only for the text of messages; the command itself gets its words as separate argv entries, so
// nothing here is quoted.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

std::string not_found_message(const Harness& harness) {
  std::string out = "the `";
  out += harness.cli_name();
  out += "` CLI was not found. ";
  out += harness.install_hint();
  return out;
}

Result<void> preflight(const Harness& harness, const RunConfig& run) {
  if (auto ok = preflight_for(harness); !ok) return ok;
  if (!run.home) return {};
  std::error_code ec;
  // The error_code overload does not throw: a missing path, a plain file or an unreadable parent
  // all fall through to the message below.
  if (fs::is_directory(*run.home, ec)) return {};
  const std::string name = run.config_name ? *run.config_name : std::string("this project's");
  return std::unexpected(StoreError::other("the agent config \"" + name + "\" points at " +
                                           run.home->string() +
                                           ", which is not a directory. Point it somewhere that exists, or log in "
                                           "there again."));
}

Result<void> preflight_for(const Harness& harness) {
  if (!harness.cli_path()) return std::unexpected(StoreError::other(not_found_message(harness)));
  return {};
}

Result<fs::path> cli_for(const Harness& harness) {
  auto path = harness.cli_path();
  if (!path) return std::unexpected(StoreError::other(not_found_message(harness)));
  return *path;
}

EnvPairs config_env(const Harness& harness, const RunConfig& run) {
  EnvPairs out = run.env;
  // Appended after the configuration's own variables, so if run.env already sets the same name,
  // the pair made from run.home comes later and wins.
  if (auto var = harness.config_home_env_var(); var && run.home) {
    out.emplace_back(std::string(*var), git::lossy_utf8(run.home->string()));
  }
  return out;
}

EnvPairs spawn_env(const Harness& harness, const McpAccess& mcp, const RunConfig& run) {
  EnvPairs out = run.project_env;
  for (auto& pair : config_env(harness, run)) out.push_back(std::move(pair));
  for (auto& pair : harness.run_env(mcp)) out.push_back(std::move(pair));
  // The guard's pairs go last so that no project, configuration or driver variable of the same
  // name can override them.
  out.insert(out.end(), run.guard_env.begin(), run.guard_env.end());
  return out;
}

Credentials credentials(const Harness& harness) { return credentials_under(harness, RunConfig{}); }

Credentials credentials_under(const Harness& harness, const RunConfig& run) {
  const auto program = harness.cli_path();
  if (!program) return unknown("Install " + std::string(harness.display_name()) + " first \u2014 there's nothing to ask yet.");
  const auto args = harness.auth_status_argv();
  if (!args) {
    return unknown(std::string(harness.display_name()) +
                   " has no command that reports its sign-in state, so Calvorine doesn't guess.");
  }
  calvorine_core::process::Command cmd;
  cmd.argv.push_back(program->string());
  cmd.argv.insert(cmd.argv.end(), args->begin(), args->end());
  cmd.env = discovery::login_shell_env();
  // Added after the login shell's variables so the configuration's values win over them.
  for (auto& pair : config_env(harness, run)) cmd.env.push_back(std::move(pair));
  cmd.stdin_mode = calvorine_core::process::Stdin::null;
  cmd.timeout = kStatusLimit;
  const std::string couldnt = "Couldn't run `" + std::string(harness.cli_name()) + " " + joined(*args) + "`: ";
  auto out = calvorine_core::process::run(cmd);
  if (!out) {
    // A non-zero code is worded as an errno value; with zero there is no such text, so the error's
    // own message is used.
    const int code = out.error().code();
    return unknown(couldnt + (code != 0 ? std::generic_category().message(code) : out.error().message()));
  }
  // Tested before the output is read, so a partial answer is not taken for a sign-in state.
  if (out->timed_out) {
    return unknown(couldnt + "it did not finish within " + std::to_string(kStatusLimit.count()) + " seconds");
  }
  // AuthProbe holds only views, so these two strings must stay alive until read_auth_status
  // returns.
  const std::string stdout_text = calvorine_core::util::trim(git::lossy_utf8(out->out));
  const std::string stderr_text = calvorine_core::util::trim(git::lossy_utf8(out->err));
  return harness.read_auth_status(AuthProbe{stdout_text, stderr_text, out->exit_code == 0});
}

}  // namespace calvorine_machine::harness
