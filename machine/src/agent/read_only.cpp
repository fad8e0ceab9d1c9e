#include "agent/read_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "agent/push_guard.h"
#include "git/names.h"
#include "git/runner.h"
#include "git/worktree.h"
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

// One place bound inside the fence, and how.
struct Bind {
  fs::path path;
  bool writable = false;
};

bool within_any(const fs::path& path, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const fs::path& f) { return within(path, f); });
}

// The kernel's own trees: bound back from outside, the host's process table would show inside.
bool kernel_tree(const fs::path& path) { return path == "/proc" || path == "/dev" || path == "/sys"; }

// Binds that keep `folder` read-only while what it holds now stays as writable as it was, but for
// what lies in a sealed folder and is not reopened. Links are left: a write through one meets the
// mounts of its target.
void fence_folder(std::vector<Bind>& binds, const fs::path& folder, const std::vector<fs::path>& seals,
                  const std::vector<fs::path>& reopened) {
  binds.push_back({folder, false});
  std::error_code ec;
  std::vector<fs::path> entries;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) continue;
    const fs::path entry = it->path();
    if (kernel_tree(entry)) continue;
    if (within_any(entry, seals) && !within_any(entry, reopened)) continue;
    entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) binds.push_back({entry, true});
}

// What the program's own git reads of a linked worktree to find its repository: the ".git" file,
// and the records folder's pointers and worktree configuration. Regular files only.
std::vector<fs::path> records_files(const fs::path& worktree) {
  std::vector<fs::path> out;
  std::error_code ec;
  const auto regular = [&](const fs::path& f) { return fs::is_regular_file(fs::symlink_status(f, ec)); };
  if (!regular(worktree / ".git")) return out;
  out.push_back(worktree / ".git");
  const auto dirs = git::commit_dirs(worktree);
  if (dirs.empty()) return out;
  for (const char* name : {"commondir", "gitdir", "config.worktree"}) {
    if (regular(dirs.front() / name)) out.push_back(dirs.front() / name);
  }
  return out;
}

// A git configuration file not there yet is made empty, so that a fenced session finds it bound
// read-only instead of free to be written. Only where this program can write anyway: a session,
// running as the same user, could not make one anywhere else.
void make_missing_config(const fs::path& file) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec)) || !file.has_parent_path()) return;
  const auto folder = nearest_existing(file.parent_path());
  if (!folder || ::access(folder->c_str(), W_OK) != 0) return;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) ::close(fd);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A boolean as git reads one from its environment: the words in any case, or a whole number (with
// an optional k, m or g) that is not zero; none for anything else, on which git stops.
std::optional<bool> git_bool(std::string_view text) {
  std::string lower;
  for (const char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "true" || lower == "yes" || lower == "on") return true;
  if (lower == "false" || lower == "no" || lower == "off" || lower.empty()) return false;
  const std::string number(text);
  errno = 0;
  char* end = nullptr;
  const std::intmax_t value = std::strtoimax(number.c_str(), &end, 0);
  if (errno != 0 || end == number.c_str()) return std::nullopt;
  if (*end == 'k' || *end == 'K' || *end == 'm' || *end == 'M' || *end == 'g' || *end == 'G') ++end;
  if (*end != '\0') return std::nullopt;
  return value != 0;
}

// A path named in a git configuration as git expands it: "~/" from the home, and with `relative_to`
// a relative one against that folder; none where the meaning depends on where git runs.
std::optional<fs::path> config_path(const std::string& value, const std::optional<fs::path>& relative_to) {
  if (value.empty()) return std::nullopt;
  if (value.rfind("~/", 0) == 0) {
    const auto home = env_text("HOME");
    if (!home) return std::nullopt;
    return fs::path(*home) / value.substr(2);
  }
  const fs::path path(value);
  if (path.is_absolute()) return path;
  if (value.front() == '~' || value.rfind("%(", 0) == 0 || !relative_to) return std::nullopt;
  return *relative_to / path;
}

// Git stops following includes this deep.
constexpr int kIncludeDepth = 10;

// What the configuration files `configs` include (whatever the condition) or name as attributes
// file, and what those include in turn: a session that could write one could name a filter the
// program's own git runs.
std::vector<fs::path> config_mentions(const std::vector<fs::path>& configs) {
  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  std::vector<std::pair<fs::path, int>> queue;
  for (const auto& c : configs) queue.emplace_back(c, 0);
  while (!queue.empty()) {
    const auto [config, depth] = queue.back();
    queue.pop_back();
    std::error_code ec;
    const fs::path real = resolve(config);
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    if (!fs::is_regular_file(fs::status(real, ec))) continue;
    auto listed = git::git_run("/", {"config", "--file", config.string(), "--null", "--get-regexp",
                                     "^(include\\.path|includeif\\..*\\.path|core\\.attributesfile)$"});
    if (!listed || !listed->success()) continue;
    std::string_view rest = listed->out;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\0');
      const std::string_view entry = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t feed = entry.find('\n');
      if (feed == std::string_view::npos) continue;
      const std::string_view key = entry.substr(0, feed);
      const bool include = key != "core.attributesfile";
      const auto path = config_path(std::string(entry.substr(feed + 1)),
                                    include ? std::optional<fs::path>(config.parent_path()) : std::nullopt);
      if (!path) continue;
      out.push_back(*path);
      if (include && depth + 1 < kIncludeDepth) queue.emplace_back(*path, depth + 1);
    }
  }
  return out;
}

// The folders, resolved, holding each link met on the way from `path` to what it names: while a
// link's folder may be written, the link can be swapped for another and the name read elsewhere.
std::vector<fs::path> link_folders(const fs::path& path) {
  std::vector<fs::path> out;
  if (!path.is_absolute()) return out;
  std::deque<fs::path> rest(path.begin(), path.end());
  fs::path done = "/";
  for (int hops = 0; !rest.empty();) {
    const fs::path name = rest.front();
    rest.pop_front();
    if (name.empty() || name == "/" || name == ".") continue;
    if (name == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / name;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      done = next;
      continue;
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec || ++hops > 40) break;
    if (std::find(out.begin(), out.end(), done) == out.end()) out.push_back(done);
    rest.insert(rest.begin(), target.begin(), target.end());
    if (target.is_absolute()) done = "/";
  }
  return out;
}

// A folder that git would read if it were there is made empty where this program can, so that it
// is bound read-only instead of left for a session to make.
void make_missing_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder, ec))) return;
  const auto nearest = nearest_existing(folder.parent_path());
  if (!nearest || ::access(nearest->c_str(), W_OK) != 0) return;
  fs::create_directories(folder, ec);
}

// The git folders of `folder`'s submodules, and of theirs: the program's own git updates them.
void submodule_folders(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  if (depth > 4) return;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder / "modules", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    // A submodule's git folder holds its own configuration; its objects and refs are not searched.
    if (!fs::is_regular_file(fs::symlink_status(it->path() / "config", ec))) continue;
    out.push_back(it->path());
    it.disable_recursion_pending();
    submodule_folders(it->path(), depth + 1, out);
  }
}

// Every place `sealed` pins, as named (links not followed).
std::vector<fs::path> pinned_places(const Sealed& sealed) {
  std::vector<fs::path> git_folders;
  for (const auto& folder : sealed.git_folders) {
    git_folders.emplace_back(folder);
    submodule_folders(folder, 0, git_folders);
  }
  std::vector<fs::path> configs;
  for (const auto& c : sealed.git_configs) configs.emplace_back(c);
  for (const auto& folder : git_folders) configs.push_back(folder / "config");
  std::vector<fs::path> out = configs;
  for (const auto& folder : git_folders) {
    out.push_back(folder / "info");
    out.push_back(folder / "hooks");
  }
  for (auto& m : config_mentions(configs)) out.push_back(std::move(m));
  for (const auto& p : sealed.pinned) out.emplace_back(p);
  for (const auto& p : sealed.pinned_folders) out.emplace_back(p);
  return out;
}

}  // namespace

std::optional<fs::path> git_own_folder() {
  if (auto xdg = env_text("XDG_CONFIG_HOME")) return fs::path(*xdg) / "git";
  if (auto home = env_text("HOME")) return fs::path(*home) / ".config" / "git";
  return std::nullopt;
}

std::vector<fs::path> shell_start_files(const std::vector<std::string>& shells) {
  std::vector<fs::path> candidates = {"/etc/profile", "/etc/profile.d", "/etc/bash.bashrc", "/etc/bashrc",
                                      "/etc/zshenv",  "/etc/zprofile",  "/etc/zshrc",       "/etc/zlogin",
                                      "/etc/zsh"};
  const auto home = env_text("HOME");
  const fs::path zdot = env_text("ZDOTDIR").value_or(home.value_or(""));
  if (home) {
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".bash_logout"}) {
      candidates.push_back(fs::path(*home) / name);
    }
  }
  if (!zdot.empty()) {
    for (const char* name : {".zshenv", ".zprofile", ".zshrc", ".zlogin", ".zlogout"}) candidates.push_back(zdot / name);
  }
  // The files of other shells, by the name of the program.
  for (const auto& shell : shells) {
    const std::string name = fs::path(shell).filename().string();
    if (name == "fish") {
      const auto config = env_text("XDG_CONFIG_HOME");
      if (config) candidates.push_back(fs::path(*config) / "fish");
      else if (home) candidates.push_back(fs::path(*home) / ".config" / "fish");
      candidates.emplace_back("/etc/fish");
    } else if (home && (name == "tcsh" || name == "csh")) {
      for (const char* file : {".tcshrc", ".cshrc", ".login", ".logout"}) candidates.push_back(fs::path(*home) / file);
      for (const char* file : {"/etc/csh.cshrc", "/etc/csh.login", "/etc/csh.logout"}) candidates.emplace_back(file);
    } else if (home && (name == "ksh" || name == "mksh" || name == "ksh93")) {
      for (const char* file : {".kshrc", ".mkshrc"}) candidates.push_back(fs::path(*home) / file);
      candidates.emplace_back("/etc/mkshrc");
    }
  }
  // The file an interactive sh or ksh reads first.
  if (auto env = env_text("ENV")) {
    if (auto path = config_path(*env, std::nullopt)) candidates.push_back(*path);
  }
  std::vector<fs::path> out;
  for (auto& c : candidates) {
    std::error_code ec;
    if (!c.is_absolute() || !fs::exists(fs::symlink_status(c, ec))) continue;
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
  }
  return out;
}

std::vector<fs::path> git_config_files() {
  std::vector<fs::path> out;
  // As git reads them: the system file unless turned off, and the global one named outright or
  // else both the home's and the XDG one.
  const auto nosystem = env_text("GIT_CONFIG_NOSYSTEM");
  if (!nosystem || !git_bool(*nosystem).value_or(false)) {
    out.emplace_back(env_text("GIT_CONFIG_SYSTEM").value_or("/etc/gitconfig"));
  }
  const auto home = env_text("HOME");
  if (auto global = env_text("GIT_CONFIG_GLOBAL")) {
    out.emplace_back(*global);
  } else {
    if (home) out.push_back(fs::path(*home) / ".gitconfig");
    if (auto xdg = env_text("XDG_CONFIG_HOME")) {
      out.push_back(fs::path(*xdg) / "git" / "config");
    } else if (home) {
      out.push_back(fs::path(*home) / ".config" / "git" / "config");
    }
  }
  // A relative name would be read against whatever folder git runs in: nothing to pin.
  std::erase_if(out, [](const fs::path& p) { return !p.is_absolute() || p == "/dev/null"; });
  return out;
}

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

std::vector<fs::path> linked_worktrees(const fs::path& git_folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(git_folder / "worktrees", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::ifstream in(it->path() / "gitdir", std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const fs::path dot_git(line);
    if (!dot_git.is_absolute() || dot_git.filename() != ".git") continue;
    out.push_back(dot_git.parent_path());
  }
  std::sort(out.begin(), out.end());
  return out;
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
                                         const std::vector<std::string>& writable, const Sealed& sealed) {
  // No capabilities (a root session could otherwise remount a read-only bind writable) and a process
  // table of its own: through another process's /proc/PID/root a session reaches the files as that
  // process sees them, writable.
  std::vector<std::string> args = {"--unshare-pid", "--cap-drop", "ALL", "--bind", "/", "/",
                                   "--dev-bind", "/dev", "/dev", "--proc", "/proc"};
  const auto there = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
  };
  const auto fenceable = [&](const fs::path& p) { return p.has_relative_path() && there(p); };
  std::vector<Bind> binds;
  std::vector<fs::path> seals, reopened, present;
  for (const auto& text : sealed.folders) {
    const fs::path path = resolve(text);
    if (fenceable(path)) seals.push_back(path);
  }
  std::vector<fs::path> folders;  // nearest existing folders of the denied paths not there yet
  for (const auto& text : denied) {
    const fs::path path = resolve(text);
    if (there(path)) {
      present.push_back(path);
      continue;
    }
    auto folder = nearest_existing(path);
    if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end()) folders.push_back(*folder);
  }
  // Reopened only inside a sealed folder, and never inside a denied path.
  for (const auto& text : sealed.reopened) {
    const fs::path path = resolve(text);
    if (!there(path) || !within_any(path, seals) || within_any(path, present)) continue;
    reopened.push_back(path);
  }
  for (const auto& path : seals) binds.push_back({path, false});
  for (const auto& path : reopened) binds.push_back({path, true});
  // A pinned name reached through a link: the folder holding the link takes no new name, and
  // what it holds stays as it was.
  const std::vector<fs::path> pins = pinned_places(sealed);
  for (const auto& pin : pins) {
    for (const auto& folder : link_folders(pin)) {
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  for (const auto& folder : folders) {
    if (!folder.has_relative_path() || within_any(folder, present)) continue;
    fence_folder(binds, folder, seals, reopened);
  }
  for (const auto& path : present) binds.push_back({path, false});
  for (const auto& text : writable) {
    const fs::path path = resolve(text);
    if (there(path)) binds.push_back({path, true});
  }
  // Shallow first, so each place keeps its mode inside the one around it; read-only last at a tie.
  const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  std::stable_sort(binds.begin(), binds.end(), [&](const Bind& a, const Bind& b) {
    if (depth(a.path) != depth(b.path)) return depth(a.path) < depth(b.path);
    return a.writable && !b.writable;
  });
  std::vector<std::string> bound;  // "r"/"w" and the path, so a place is bound once in each mode
  for (const auto& b : binds) {
    if (kernel_tree(b.path)) continue;
    const std::string key = (b.writable ? "w" : "r") + b.path.string();
    if (std::find(bound.begin(), bound.end(), key) != bound.end()) continue;
    bound.push_back(key);
    args.insert(args.end(), {b.writable ? "--bind" : "--ro-bind", b.path.string(), b.path.string()});
  }
  // Files, so nothing is bound below them: after everything else.
  for (const auto& worktree : sealed.worktrees) {
    for (const auto& file : records_files(resolve(worktree))) {
      const std::string text = resolve(file).string();
      args.insert(args.end(), {"--ro-bind", text, text});
    }
  }
  for (const auto& pin : pins) {
    const fs::path place = resolve(pin);
    std::error_code ec;
    const auto kind = fs::status(place, ec).type();
    if (kind != fs::file_type::regular && kind != fs::file_type::directory) continue;
    if (!place.has_relative_path() || kernel_tree(place)) continue;
    if (std::find(bound.begin(), bound.end(), "c" + place.string()) != bound.end()) continue;
    bound.push_back("c" + place.string());
    args.insert(args.end(), {"--ro-bind", place.string(), place.string()});
  }
  args.emplace_back("--");
  return args;
}

std::expected<std::vector<std::string>, calvorine_core::store::StoreError> write_fence(
    const std::vector<std::string>& denied, const std::vector<std::string>& writable, const fs::path& program,
    const Sealed& sealed) {
#if defined(__APPLE__)
  (void)program;
  auto sandbox = sandbox_exec();
  if (!sandbox) return std::unexpected(sandbox.error());
  // The later of two matching rules decides, so the blocks go from the widest to the narrowest.
  const auto block = [](std::string_view verb, std::string_view kind, const std::vector<std::string>& paths) {
    if (paths.empty()) return std::string();
    std::string out = "(" + std::string(verb) + " file-write*";
    for (const auto& p : paths) out += "\n  (" + std::string(kind) + " \"" + quoted_path(resolve(p)) + "\")";
    return out + ")\n";
  };
  std::vector<std::string> pins;
  for (const auto& worktree : sealed.worktrees) {
    for (const auto& file : records_files(resolve(worktree))) pins.push_back(file.string());
  }
  std::vector<std::string> places;
  for (const auto& place : pinned_places(sealed)) places.push_back(place.string());
  std::string profile = "(version 1)\n(allow default)\n" + block("deny", "subpath", sealed.folders) +
                        block("allow", "subpath", sealed.reopened) + block("deny", "subpath", denied) +
                        block("allow", "subpath", writable) + block("deny", "literal", pins) +
                        block("deny", "subpath", places);
  return std::vector<std::string>{sandbox->string(), "-p", std::move(profile)};
#else
  const auto refused = [&] { return std::unexpected(calvorine_core::store::StoreError::other(unavailable(program))); };
  struct stat meta {};
  if (::stat(program.c_str(), &meta) != 0) return refused();
  for (const auto& config : sealed.git_configs) make_missing_config(config);
  for (const auto& folder : sealed.git_folders) {
    for (const char* name : {"info", "hooks"}) make_missing_folder(fs::path(folder) / name);
  }
  for (const auto& folder : sealed.pinned_folders) make_missing_folder(folder);
  std::vector<std::string> argv = bubblewrap_args(denied, writable, sealed);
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
