#include "agent/read_only.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "agent/push_guard.h"
#include "git/names.h"
#include "util/replace_file.h"

namespace calvorine_machine::agent::read_only {

namespace fs = std::filesystem;
using git::lossy_utf8;

namespace {

constexpr std::string_view kHookNames[] = {"pre-commit", "pre-merge-commit", "prepare-commit-msg", "commit-msg",
                                           "pre-rebase", "pre-applypatch",   "pre-push"};

// Fixed text: nothing of a user's reaches a script git runs.
constexpr std::string_view kHookScript =
    "#!/bin/sh\n"
    "echo 'Calvorine: this repository is read-only for agents (VOQ-1557). Nothing can be committed or pushed "
    "here.' >&2\n"
    "exit 1\n";

std::string quoted_path(const fs::path& path) {
  std::string out;
  for (const char c : lossy_utf8(path.string())) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool holds_script(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad() && text == kHookScript;
}

void add_place(std::vector<std::string>& out, const fs::path& place) {
  std::string text = lossy_utf8(resolve(place).string());
  if (std::find(out.begin(), out.end(), text) != out.end()) return;
  out.push_back(std::move(text));
}

}  // namespace

fs::path resolve(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> trailing;  // nearest the end first
  while (true) {
    std::error_code ec;
    fs::path found = fs::canonical(current, ec);
    if (!ec) {
      for (auto name = trailing.rbegin(); name != trailing.rend(); ++name) {
        if (*name == ".") continue;
        if (*name == "..") {
          found = found.parent_path();
          continue;
        }
        found /= *name;
      }
      return found;
    }
    fs::path name = current.filename();
    // "a/b/" names "a/b"; a bare root or an empty path has nothing left to walk up from.
    if (name.empty() && current.has_relative_path()) {
      current = current.parent_path();
      continue;
    }
    if (name.empty() || name == "..") return path;
    fs::path parent = current.parent_path();
    if (parent.empty()) return path;
    trailing.push_back(std::move(name));
    current = std::move(parent);
  }
}

std::optional<fs::path> hooks_dir(const fs::path& guard_dir) {
  const fs::path folder = guard_dir / "read-only-hooks";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  for (const auto name : kHookNames) {
    const fs::path file = folder / name;
    // A hook replaced in place could be run half-written by a git of another session.
    if (!holds_script(file) && !calvorine_core::util::replace_file(file, kHookScript, 0755)) return std::nullopt;
    if (::chmod(file.c_str(), 0755) != 0) return std::nullopt;
  }
  return folder;
}

std::string include_lines(const fs::path& folder) {
  return "# Written by Calvorine (VOQ-1557): this repository is read-only for agents,\n"
         "# so every commit, merge, rebase and push from a session is refused.\n"
         "[core]\n"
         "\thooksPath = \"" +
         quoted_path(folder) + "\"\n";
}

std::vector<std::string> deny_writes(const std::vector<std::string>& read_only_paths,
                                     const std::optional<fs::path>& workspace) {
  std::vector<std::string> out;
  for (const auto& repo : read_only_paths) {
    add_place(out, repo);
    if (auto shared = push_guard::common_dir(repo)) add_place(out, *shared);
    if (workspace) add_place(out, *workspace / git::worktree_name(repo));
  }
  return out;
}

std::string seatbelt_profile(const std::vector<std::string>& paths) {
  std::string out = "(version 1)\n(allow default)\n(deny file-write*";
  for (const auto& p : paths) out += "\n  (subpath \"" + quoted_path(resolve(p)) + "\")";
  out += ")\n";
  return out;
}

std::expected<fs::path, calvorine_core::store::StoreError> sandbox_exec() {
  static const fs::path kProgram = "/usr/bin/sandbox-exec";
  struct stat meta {};
  if (::stat(kProgram.c_str(), &meta) == 0) return kProgram;
  return std::unexpected(calvorine_core::store::StoreError::other("read-only repos are set to be enforced by the macOS sandbox, but " + kProgram.string() +
                         " is not available on this machine. Turn the setting off in Settings to start the session "
                         "without it."));
}

}  // namespace calvorine_machine::agent::read_only
