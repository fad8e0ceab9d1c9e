// Finding the agent programs and gh (own PATH, the usual install places, then the login shell), the
// login shell's environment, and where the agents keep their files. Any thread; the program cache,
// the login environment and the Claude homes are process-wide and guarded by their own locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calvorine_machine::discovery {

// The program's path, remembered (found or not) for the life of the process.
std::optional<std::filesystem::path> cached_binary(const std::string& name);
void forget_binaries();
std::optional<std::filesystem::path> gh_path();

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// Runs the login shell once ("-lic" "env -0"); empty when it cannot start, fails or overstays.
EnvPairs capture_login_env();
// capture_login_env's answer, computed at the first call and shared afterwards.
EnvPairs login_shell_env();
// Drops the kept answer, so the next call captures it anew: for tests, which change this process's
// environment between them and must not have a child see an earlier test's.
void forget_login_env();
// A non-empty value from this process's environment, else from the login shell's; none otherwise.
std::optional<std::string> env_var(const std::string& name);

std::optional<std::filesystem::path> codex_home();
std::optional<std::filesystem::path> pi_agent_dir();
std::optional<std::filesystem::path> pi_sessions_dir();

// The default Claude home first, then the remembered ones not already listed.
std::vector<std::filesystem::path> claude_config_homes();
// Replaces the remembered homes (the named configurations'; never the default one).
void set_claude_config_homes(std::vector<std::filesystem::path> homes);
// "<home>/projects/<any folder>/<session id>.jsonl" over every home; none when nothing is found.
std::optional<std::filesystem::path> claude_session_file_path(const std::string& session_id);
// Every "*.jsonl" in "<home>/projects/<any folder>/<session id>/subagents", sorted.
std::vector<std::filesystem::path> claude_subagent_transcript_paths(const std::string& session_id);

// CLAUDE_CONFIG_DIR as given, else the login shell's (an empty value there ends the search), else
// "~/.claude"; none when no home folder is known.
std::optional<std::filesystem::path> default_claude_config_home();

}  // namespace calvorine_machine::discovery
