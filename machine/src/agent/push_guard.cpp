#include "agent/push_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "agent/command_words.h"
#include "git/names.h"
#include "git/runner.h"
#include "process/spawn.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace calvorine_machine::agent::push_guard {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;
using git::lossy_utf8;

namespace {

// Git reads "name::address" as a request for a remote helper called after the name; none is
// installed under this name, so every push through such a URL fails.
constexpr std::string_view kGuardPrefix = "calvorine-push-guard::";

// The backslash and double-quote escaping of git's quoted values, without the quotes.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void add_section(std::string& out, const std::string& target, std::string_view key) {
  out += "[url \"";
  out += escaped(std::string(kGuardPrefix) + target);
  out += "\"]\n\t";
  out += key;
  out += value(target);
  out += '\n';
}

// What the folders themselves say about a shared git directory, read the way git finds it. Only the
// plain layouts are decided here: a checkout's ".git" folder, or a ".git" file naming a worktree's
// folder with its "commondir"; and no checkout at all when no folder up to the root (or the edge of
// its file system) holds a ".git" or a "HEAD". Anything else (bare repositories, links, other owners,
// odd files, discovery settings in the environment) is left to git itself.
struct Layout {
  bool decided = false;
  std::optional<fs::path> common;
};

std::optional<std::string> small_file(const fs::path& path, std::uintmax_t limit = 4096) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

void drop_line_ends(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
}

bool owned(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

bool plain_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool is_hex_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The shared directory of the git directory `git_dir` when it has the usual shape, owned by us.
std::optional<fs::path> usual_git_dir(const fs::path& git_dir) {
  if (!plain_dir(git_dir) || !owned(git_dir)) return std::nullopt;
  auto head = small_file(git_dir / "HEAD");
  if (!head) return std::nullopt;
  drop_line_ends(*head);
  if (!head->starts_with("ref: refs/") && !is_hex_id(*head)) return std::nullopt;
  fs::path common = git_dir;
  std::error_code ec;
  const auto named_common = fs::symlink_status(git_dir / "commondir", ec);
  if (named_common.type() != fs::file_type::not_found && ec) return std::nullopt;
  if (fs::exists(named_common)) {
    auto named = small_file(git_dir / "commondir");
    if (!named) return std::nullopt;
    drop_line_ends(*named);
    if (named->empty()) return std::nullopt;
    fs::path p(*named);
    common = p.is_absolute() ? p : git_dir / p;
  }
  if (!plain_dir(common / "objects") || !plain_dir(common / "refs")) return std::nullopt;
  // A repository format with extensions is git's to judge (it refuses the ones it does not know).
  auto config = small_file(common / "config", 64 * 1024);
  if (!config) return std::nullopt;
  const std::string lower = calvorine_core::util::ascii_lower(*config);
  if (lower.find("extensions") != std::string::npos) return std::nullopt;
  if (auto at = lower.find("repositoryformatversion"); at != std::string::npos) {
    std::string_view rest = std::string_view(lower).substr(at + std::string_view("repositoryformatversion").size());
    const std::size_t end = rest.find('\n');
    const std::string value = calvorine_core::util::trim(rest.substr(0, end));
    if (value != "= 0" && value != "= 1" && value != "=0" && value != "=1") return std::nullopt;
  }
  fs::path real = fs::canonical(common, ec);
  if (ec || !plain_dir(real) || !owned(real)) return std::nullopt;
  return real;
}

Layout from_layout(const fs::path& dir) {
  for (const char* name : {"GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_COMMON_DIR",
                           "GIT_OBJECT_DIRECTORY", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"})
    if (std::getenv(name) != nullptr) return {};
  std::error_code ec;
  // git cannot run in a folder that is not there.
  const auto status = fs::status(dir, ec);
  if (status.type() == fs::file_type::not_found) return {true, std::nullopt};
  if (ec) return {};
  if (!fs::is_directory(status)) return {true, std::nullopt};
  // git runs in the folder itself, so its parents are the real ones, not the spelled ones.
  const fs::path start = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(start, ec) || ::access(start.c_str(), X_OK) != 0) return {};
  struct stat first {};
  if (::stat(start.c_str(), &first) != 0) return {};
  for (fs::path at = start;; at = at.parent_path()) {
    struct stat here {};
    if (::stat(at.c_str(), &here) != 0) return {};
    // git stops at the edge of the file system it started on.
    if (here.st_dev != first.st_dev) return {true, std::nullopt};
    const fs::path dot_git = at / ".git";
    const auto st = fs::symlink_status(dot_git, ec);
    if (st.type() != fs::file_type::not_found && ec) return {};
    if (fs::exists(st)) {
      if (!owned(at) || !owned(dot_git)) return {};
      if (fs::is_directory(st)) {
        auto common = usual_git_dir(dot_git);
        if (!common) return {};
        return {true, common};
      }
      if (!fs::is_regular_file(st)) return {};
      auto text = small_file(dot_git);
      if (!text || !text->starts_with("gitdir: ")) return {};
      std::string named = text->substr(8);
      drop_line_ends(named);
      if (named.empty()) return {};
      fs::path p(named);
      auto common = usual_git_dir(p.is_absolute() ? p : at / p);
      if (!common) return {};
      return {true, common};
    }
    const auto head = fs::symlink_status(at / "HEAD", ec);
    if (head.type() != fs::file_type::not_found) return {};
    if (at == at.parent_path()) return {true, std::nullopt};
  }
}

}  // namespace

std::optional<fs::path> common_dir(const fs::path& dir) {
  // "git -C ''" would ask about this process's own directory.
  if (dir.empty()) return std::nullopt;
  // Asked at every shell command an agent runs: starting git is what costs, so ask the folders first.
  if (Layout read = from_layout(dir); read.decided) return read.common;
  // A GIT_DIR or GIT_WORK_TREE of this process (set when it runs under a git hook) must not name
  // some other repository.
  git::GitOptions options;
  options.unset = {"GIT_DIR", "GIT_WORK_TREE"};
  auto ran = git::git_with(dir.string(), {"rev-parse", "--path-format=absolute", "--git-common-dir"}, options);
  if (!ran || ran->empty()) return std::nullopt;
  const std::string text = std::move(*ran);
  std::error_code ec;
  fs::path canonical = fs::canonical(text, ec);
  if (ec) return fs::path(text);
  return canonical;
}

std::vector<std::string> remote_urls(const fs::path& checkout, const std::string& pattern) {
  std::vector<std::string> out;
  if (checkout.empty()) return out;
  auto listed = git::git_indexed(checkout.string(), {"config", "--get-regexp", pattern});
  if (!listed) return out;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) continue;
    out.emplace_back(line.substr(space + 1));
  }
  return out;
}

std::string value(const std::string& text) { return "\"" + escaped(text) + "\""; }

std::string include_file(const std::vector<std::string>& urls, const std::vector<std::string>& push_urls) {
  std::string out =
      "# Written by Calvorine (VOQ-1407): pushes from an agent session in this\n"
      "# repository need the user's approval. Regenerated on every session start.\n";
  std::vector<std::string> targets = {"https://", "http://", "ssh://", "git://", "git@", "file://", "/"};
  for (const auto& url : urls) {
    bool known = false;
    for (const auto& t : targets) known = known || t == url;
    if (!known) targets.push_back(url);
  }
  for (const auto& t : targets) add_section(out, t, "pushInsteadOf = ");
  // An explicit push URL bypasses pushInsteadOf, so it is rewritten for every use; one that is also
  // a fetch URL is left alone, or fetching from it would break too.
  for (const auto& p : push_urls) {
    bool fetched = false;
    for (const auto& u : urls) fetched = fetched || u == p;
    if (!fetched) add_section(out, p, "insteadOf = ");
  }
  return out;
}

fs::path include_path(const fs::path& common_dir, const fs::path& guard_dir) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : lossy_utf8(common_dir.string())) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char name[17];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
  return guard_dir / (std::string(name) + ".gitconfig");
}

std::optional<GuardedRepo> prepare(const std::string& repo, const fs::path& guard_dir, std::string_view tail) {
  auto shared = common_dir(repo);
  if (!shared) return std::nullopt;
  const auto urls = remote_urls(repo, "^remote\\..*\\.url$");
  const auto push_urls = remote_urls(repo, "^remote\\..*\\.pushurl$");
  std::error_code ec;
  fs::create_directories(guard_dir, ec);
  if (ec) return std::nullopt;
  GuardedRepo guarded{*shared, include_path(*shared, guard_dir)};
  // Sessions of this repository may run git while the file is rewritten: they see the old whole
  // file or the new whole file, never one without its read-only lines.
  std::string text = include_file(urls, push_urls);
  text.append(tail);
  if (!calvorine_core::util::replace_file(guarded.include_path, text, 0644)) return std::nullopt;
  return guarded;
}

std::vector<std::pair<std::string, std::string>> session_env(const std::vector<GuardedRepo>& guarded,
                                                             std::uint64_t base_count) {
  std::vector<std::pair<std::string, std::string>> env;
  if (guarded.empty()) return env;
  std::uint64_t n = base_count;
  for (const auto& repo : guarded) {
    const std::string dir = lossy_utf8(repo.common_dir.string());
    const std::string include = lossy_utf8(repo.include_path.string());
    // The main checkout's git directory, then every linked worktree's beneath "worktrees/".
    for (const std::string& pattern : {dir, dir + "/worktrees/"}) {
      env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(n), "includeIf.gitdir:" + pattern + ".path");
      env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(n), include);
      ++n;
    }
  }
  env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
  env.emplace_back("CALVORINE_PUSH_GUARD_BASE", std::to_string(base_count));
  return env;
}

std::vector<std::pair<std::string, std::string>> extended_env(
    const std::vector<std::pair<std::string, std::string>>& before,
    std::vector<std::pair<std::string, std::string>> guard_env, const std::vector<GuardedRepo>& more) {
  if (more.empty()) return guard_env;
  using Env = std::vector<std::pair<std::string, std::string>>;
  std::uint64_t count = 0;
  bool based = false;
  for (const Env* env : {&before, static_cast<const Env*>(&guard_env)}) {
    for (const auto& [name, value] : *env) {
      based = based || (env == &guard_env && name == "CALVORINE_PUSH_GUARD_BASE");
      if (name != "GIT_CONFIG_COUNT") continue;
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && end == value.data() + value.size()) count = n;
    }
  }
  std::erase_if(guard_env, [](const auto& pair) { return pair.first == "GIT_CONFIG_COUNT"; });
  for (auto& pair : session_env(more, count)) {
    if (based && pair.first == "CALVORINE_PUSH_GUARD_BASE") continue;
    guard_env.push_back(std::move(pair));
  }
  return guard_env;
}

void scan(std::string_view command, std::optional<fs::path> dir, unsigned depth, std::vector<Push>& found) {
  for (const Segment& segment : segments(command)) {
    auto words = command_words(segment);
    if (words.empty()) continue;
    std::string_view first = words.front();
    std::string_view name = first.substr(first.find_last_of('/') == std::string_view::npos ? 0 : first.find_last_of('/') + 1);
    auto args = words.subspan(1);
    if (name == "git") {
      std::optional<fs::path> at = dir;
      bool known = true;
      for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (a == "-C") {
          if (k + 1 >= args.size()) break;
          if (auto next = join(at, args[k + 1])) at = next;
          else known = false;
          ++k;
          continue;
        }
        if (a == "-c" || a == "--git-dir" || a == "--work-tree" || a == "--namespace" || a == "--config-env" ||
            a == "--super-prefix") {
          ++k;
          continue;
        }
        if (a.starts_with("-")) continue;
        if (a.empty()) break;
        if (a == "push") found.push_back(Push{known ? at : std::nullopt});
        break;
      }
    } else if (name == "cd" || name == "pushd") {
      dir = args.empty() ? std::nullopt : join(dir, args.front());
    } else if (name == "gh") {
      if (args.size() >= 2 && args[0] == "pr" && args[1] == "create") found.push_back(Push{dir});
    } else if (name == "sh" || name == "bash" || name == "dash" || name == "zsh") {
      if (depth > 2) continue;
      auto c = std::find(args.begin(), args.end(), "-c");
      if (c != args.end() && c + 1 != args.end()) scan(*(c + 1), dir, depth + 1, found);
    } else if (name == "eval") {
      if (depth > 2) continue;
      std::string joined;
      for (const std::string& a : args) {
        if (!joined.empty()) joined += ' ';
        joined += a;
      }
      scan(joined, dir, depth + 1, found);
    }
  }
}

std::vector<Push> pushes(std::string_view command, const fs::path& cwd) {
  std::vector<Push> found;
  scan(command, cwd, 0, found);
  return found;
}

std::string approved_command(std::string_view command) {
  return "(export GIT_CONFIG_COUNT=\"${CALVORINE_PUSH_GUARD_BASE:-${GIT_CONFIG_COUNT:-0}}\"\n" + std::string(command) +
         "\n)";
}

}  // namespace calvorine_machine::agent::push_guard
