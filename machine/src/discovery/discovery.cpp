#include "discovery/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <system_error>

#include "git/names.h"
#include "process/spawn.h"
#include "data_dir/data_paths.h"
#include "store/paths.h"
#include "util/text.h"

namespace calvorine_machine::discovery {

namespace fs = std::filesystem;
using git::lossy_utf8;

namespace {

// A rc file that waits for a terminal must not hold start-up forever; a shell that overstays
// counts as failed (not found, or an empty environment).
constexpr std::chrono::milliseconds kShellLimit{15'000};

bool is_executable(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr || *shell == '\0') return "/bin/sh";
  const std::string text(shell);
  if (lossy_utf8(text) != text) return "/bin/sh";
  return text;
}

std::optional<fs::path> search(const std::string& name) {
  // A program name is one file name: joined to a folder it must stay inside it ("/x" or "../x"
  // would not), and the shell below must not read it as an option.
  if (!calvorine_core::store::paths::is_plain_segment(name) || name.front() == '-') return std::nullopt;
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // An empty entry is the current directory, as for the shell.
      const fs::path candidate = (dir.empty() ? fs::path(".") : fs::path(dir)) / name;
      if (is_executable(candidate)) return candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (auto home = store::paths::home_dir()) {
    for (const char* sub : {".local/bin/", ".claude/local/", ".bun/bin/", ".npm-global/bin/", ".volta/bin/"}) {
      const fs::path candidate = fs::path(*home) / (std::string(sub) + name);
      if (is_executable(candidate)) return candidate;
    }
  }
  for (const char* dir : {"/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/"}) {
    const fs::path candidate = std::string(dir) + name;
    if (is_executable(candidate)) return candidate;
  }
  calvorine_core::process::Command cmd;
  // The name goes to the shell as data of `command -v`, so it must be a plain program name.
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
  if (!plain) return std::nullopt;
  cmd.argv = {login_shell(), "-lic", "command -v " + name};
  cmd.timeout = kShellLimit;
  auto out = calvorine_core::process::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  const std::string candidate = calvorine_core::util::trim(lossy_utf8(out->out));
  if (candidate.empty() || !is_executable(candidate)) return std::nullopt;
  return fs::path(candidate);
}

std::mutex g_binaries_mu;
std::map<std::string, std::optional<fs::path>> g_binaries;  // guarded by g_binaries_mu

std::shared_mutex g_homes_mu;
std::vector<fs::path> g_homes;  // guarded by g_homes_mu

std::optional<std::string> own_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return lossy_utf8(v);
}

// Each direct sub-folder of "<home>/projects", over every Claude home, in order.
template <class F>
void each_project_folder(F&& f) {
  for (const auto& home : claude_config_homes()) {
    std::error_code ec;
    fs::directory_iterator it(home / "projects", ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      if (f(it->path())) return;
    }
  }
}

}  // namespace

std::optional<fs::path> cached_binary(const std::string& name) {
  // Held for the whole search, shell included, so one program is never looked for twice at once.
  std::lock_guard lock(g_binaries_mu);
  if (auto it = g_binaries.find(name); it != g_binaries.end()) return it->second;
  auto found = search(name);
  g_binaries.emplace(name, found);
  return found;
}

void forget_binaries() {
  std::lock_guard lock(g_binaries_mu);
  g_binaries.clear();
}

std::optional<fs::path> gh_path() { return cached_binary("gh"); }

EnvPairs capture_login_env() {
  calvorine_core::process::Command cmd;
  cmd.argv = {login_shell(), "-lic", "env -0"};
  cmd.timeout = kShellLimit;
  auto out = calvorine_core::process::run(cmd);
  EnvPairs pairs;
  if (!out || !out->success()) return pairs;
  std::string_view rest(out->out);
  while (!rest.empty()) {
    const auto nul = rest.find('\0');
    const std::string record = lossy_utf8(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    const auto eq = record.find('=');
    if (record.empty() || eq == std::string::npos) continue;
    pairs.emplace_back(record.substr(0, eq), record.substr(eq + 1));
  }
  return pairs;
}

namespace {

// Held through the capture, so callers arriving while it runs wait for it.
std::mutex g_login_env_mu;
std::optional<EnvPairs> g_login_env;  // guarded by g_login_env_mu

}  // namespace

EnvPairs login_shell_env() {
  std::lock_guard lock(g_login_env_mu);
  if (!g_login_env) g_login_env = capture_login_env();
  return *g_login_env;
}

void forget_login_env() {
  std::lock_guard lock(g_login_env_mu);
  g_login_env.reset();
}

std::optional<std::string> env_var(const std::string& name) {
  if (auto own = own_env(name)) return own;
  for (const auto& [k, v] : login_shell_env()) {
    if (k == name && !v.empty()) return v;
  }
  return std::nullopt;
}

std::optional<fs::path> codex_home() {
  if (auto v = env_var("CODEX_HOME")) return fs::path(*v);
  auto home = store::paths::home_dir();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".codex";
}

std::optional<fs::path> pi_agent_dir() {
  if (auto v = env_var("PI_CODING_AGENT_DIR")) return fs::path(store::paths::expand_tilde(*v));
  auto home = store::paths::home_dir();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".pi" / "agent";
}

std::optional<fs::path> pi_sessions_dir() {
  if (auto v = env_var("PI_CODING_AGENT_SESSION_DIR")) return fs::path(store::paths::expand_tilde(*v));
  auto agent = pi_agent_dir();
  if (!agent) return std::nullopt;
  return *agent / "sessions";
}

std::vector<fs::path> claude_config_homes() {
  std::vector<fs::path> out;
  if (auto def = default_claude_config_home()) out.push_back(*def);
  std::shared_lock lock(g_homes_mu);
  for (const auto& h : g_homes) {
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  }
  return out;
}

void set_claude_config_homes(std::vector<fs::path> homes) {
  std::unique_lock lock(g_homes_mu);
  g_homes = std::move(homes);
}

std::optional<fs::path> claude_session_file_path(const std::string& session_id) {
  std::optional<fs::path> found;
  // The id comes from an agent's output: it may only ever name a file, never a path.
  if (!calvorine_core::store::paths::is_plain_segment(session_id)) return found;
  const std::string file = session_id + ".jsonl";
  each_project_folder([&](const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder / file, ec))) return false;
    found = folder / file;
    return true;
  });
  return found;
}

std::vector<fs::path> claude_subagent_transcript_paths(const std::string& session_id) {
  std::vector<fs::path> out;
  if (!calvorine_core::store::paths::is_plain_segment(session_id)) return out;
  each_project_folder([&](const fs::path& folder) {
    std::error_code ec;
    const fs::path sub = folder / session_id / "subagents";
    if (!fs::is_directory(sub, ec)) return false;
    for (fs::directory_iterator it(sub, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".jsonl") out.push_back(it->path());
    }
    return false;
  });
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> default_claude_config_home() {
  if (const char* v = std::getenv("CLAUDE_CONFIG_DIR"); v != nullptr && *v != '\0') return fs::path(v);
  for (const auto& [k, val] : login_shell_env()) {
    if (k != "CLAUDE_CONFIG_DIR") continue;
    if (val.empty()) break;
    return fs::path(val);
  }
  auto home = store::paths::home_dir();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".claude";
}

}  // namespace calvorine_machine::discovery
