#include "agent/read_only.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "agent/push_guard.h"
#include "git/names.h"
#include "process/spawn.h"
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

std::string unavailable(const fs::path& program) {
  return "read-only repos are set to be enforced by the macOS sandbox, but " + program.string() +
         " is not available on this machine. Turn the setting off in Settings to start the session without it.";
}

// Whether `inner` is `outer` or below it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // "/a/" ends with an empty name
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The nearest folder of `path` that exists, or none when not even the root does.
std::optional<fs::path> nearest_existing(fs::path path) {
  std::error_code ec;
  while (!fs::exists(path, ec)) {
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
  return path;
}

// Binds that keep `folder` read-only while what it holds now stays as writable as it was: devices
// too for "/dev". Links are left: a write through one meets the mounts of its target.
void fence_folder(std::vector<std::string>& args, const fs::path& folder) {
  const std::string text = folder.string();
  args.insert(args.end(), {"--ro-bind", text, text});
  std::error_code ec;
  std::vector<std::string> entries;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    entries.push_back(it->path().string());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) args.insert(args.end(), {entry == "/dev" ? "--dev-bind" : "--bind", entry, entry});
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
  return std::unexpected(calvorine_core::store::StoreError::other(unavailable(kProgram)));
}

std::vector<std::string> bubblewrap_args(const std::vector<std::string>& denied,
                                         const std::vector<std::string>& writable) {
  // No capabilities (a root session could otherwise remount a read-only bind writable) and a process
  // table of its own: through another process's /proc/PID/root a session reaches the files as that
  // process sees them, writable.
  std::vector<std::string> args = {"--unshare-pid", "--cap-drop", "ALL", "--bind", "/", "/",
                                   "--dev-bind", "/dev", "/dev", "--proc", "/proc"};
  std::vector<fs::path> present;
  std::vector<fs::path> folders;  // nearest existing folders of the paths not there yet
  for (const auto& text : denied) {
    const fs::path path = resolve(text);
    std::error_code ec;
    if (fs::exists(path, ec)) {
      present.push_back(path);
      continue;
    }
    auto folder = nearest_existing(path);
    if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end()) folders.push_back(*folder);
  }
  // Shallow folders first: a deeper one's fence must not be bound back writable by a shallower one.
  const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::sort(folders.begin(), folders.end(), [&](const fs::path& a, const fs::path& b) { return depth(a) < depth(b); });
  for (const auto& folder : folders) {
    const bool covered =
        std::any_of(present.begin(), present.end(), [&](const fs::path& p) { return within(folder, p); });
    if (!covered) fence_folder(args, folder);
  }
  // After the folders' entries were bound back, so a denied path among them stays read-only.
  for (const auto& path : present) args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
  for (const auto& text : writable) {
    const fs::path path = resolve(text);
    std::error_code ec;
    if (fs::exists(path, ec)) args.insert(args.end(), {"--bind", path.string(), path.string()});
  }
  args.emplace_back("--");
  return args;
}

std::expected<std::vector<std::string>, calvorine_core::store::StoreError> write_fence(
    const std::vector<std::string>& denied, const std::vector<std::string>& writable, const fs::path& program) {
#if defined(__APPLE__)
  (void)program;
  auto sandbox = sandbox_exec();
  if (!sandbox) return std::unexpected(sandbox.error());
  std::string profile = seatbelt_profile(denied);
  if (!writable.empty()) {
    profile += "(allow file-write*";
    for (const auto& p : writable) profile += "\n  (subpath \"" + quoted_path(resolve(p)) + "\")";
    profile += ")\n";
  }
  return std::vector<std::string>{sandbox->string(), "-p", std::move(profile)};
#else
  const auto refused = [&] { return std::unexpected(calvorine_core::store::StoreError::other(unavailable(program))); };
  struct stat meta {};
  if (::stat(program.c_str(), &meta) != 0) return refused();
  std::vector<std::string> argv = bubblewrap_args(denied, writable);
  argv.insert(argv.begin(), program.string());
  // A kernel without unprivileged user namespaces, or a bind that cannot be made, shows only here:
  // a trial start under the same binds, so the session is refused rather than ending at once.
  calvorine_core::process::Command trial;
  trial.argv = argv;
  trial.argv.insert(trial.argv.end(), {"/bin/sh", "-c", ":"});
  trial.stderr_mode = calvorine_core::process::Stderr::null;
  trial.timeout = std::chrono::seconds(30);
  trial.max_output = 64 * 1024;
  auto ran = calvorine_core::process::run(trial);
  if (!ran || !ran->success()) return refused();
  return argv;
#endif
}

}  // namespace calvorine_machine::agent::read_only
