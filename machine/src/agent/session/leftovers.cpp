/*
 * Scans /proc for processes whose working folder lies under a root and whose environment holds the
 * tool server's token variable, and kills those with no live owner. Each pass takes a fresh
 * process table, spares this process and its ancestors, then climbs from each match through
 * token-carrying parents to whatever started the chain. A starter running this same executable
 * keeps its chain alive.
 */
#include "agent/session/leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "agent/session/proc_table.h"
#include "harness/claude.h"

namespace calvorine_machine::agent::session {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> link_of(pid_t pid, const char* what) {
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec);
  if (ec) return std::nullopt;
  return target.string();
}

bool carries_token(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return false;
  const std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Entries in environ are separated by NUL bytes, so the name counts only at the start or right
  // after a NUL; a longer variable name that merely ends in it does not match.
  const std::string name = std::string(harness::claude::kTokenEnv) + "=";
  if (env.starts_with(name)) return true;
  return env.find(std::string(1, '\0') + name) != std::string::npos;
}

// A folder a process works in, under `root`: a folder removed since still counts by its old path.
bool works_under(pid_t pid, const std::string& root) {
  auto cwd = link_of(pid, "cwd");
  if (!cwd) return false;
  constexpr std::string_view deleted = " (deleted)";
  if (cwd->ends_with(deleted)) cwd->resize(cwd->size() - deleted.size());
  // The slash check keeps siblings out: with root /data/a, /data/a/x matches but /data/ab does
  // not.
  return *cwd == root || (cwd->starts_with(root) && (*cwd)[root.size()] == '/');
}

}  // namespace

std::size_t end_leftover_agents(const fs::path& root) {
  std::error_code ec;
  // The cwd links in /proc hold resolved paths, so root must be resolved too before the text
  // comparison.
  fs::path resolved = fs::weakly_canonical(root, ec);
  if (ec) return 0;
  std::string base = resolved.string();
  while (base.size() > 1 && base.ends_with('/')) base.pop_back();
  const auto self_exe = link_of(::getpid(), "exe");

  std::unordered_set<pid_t> killed;
  // Twice: a shell the first pass missed may have started one more.
  for (int pass = 0; pass < 2; ++pass) {
    std::unordered_map<pid_t, pid_t> parent;
    for (const ProcEntry& e : read_process_table()) parent.emplace(e.pid, e.parent);
    std::unordered_set<pid_t> spared;
    for (pid_t at = ::getpid(); at > 1; at = parent.contains(at) ? parent[at] : 0) spared.insert(at);
    std::unordered_map<pid_t, bool> token;
    auto has_token = [&](pid_t pid) {
      // Each process's environment is read at most once per pass.
      auto [it, fresh] = token.try_emplace(pid, false);
      if (fresh) it->second = carries_token(pid);
      return it->second;
    };
    for (const auto& [pid, up] : parent) {
      if (killed.contains(pid) || spared.contains(pid) || !works_under(pid, base) || !has_token(pid)) continue;
      // The process that started the chain of token carriers: a live run of this program owns it.
      pid_t top = pid;
      while (parent.contains(top) && parent[top] > 1 && has_token(parent[top])) top = parent[top];
      const pid_t starter = parent.contains(top) ? parent[top] : 0;
      // An orphan adopted by process 1 has no starter above 1, so it falls through to the kill.
      if (starter > 1 && self_exe && link_of(starter, "exe") == self_exe) continue;
      if (::kill(pid, SIGKILL) == 0) killed.insert(pid);
    }
  }
  return killed.size();
}

}  // namespace calvorine_machine::agent::session
