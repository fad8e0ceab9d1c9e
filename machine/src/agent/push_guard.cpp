#include "agent/push_guard.h"

#include <cstdio>
#include <string_view>
#include <system_error>

#include "agent/git/names.h"
#include "agent/git/runner.h"
#include "process/spawn.h"
#include "util/text.h"
#include "util/replace_file.h"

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

}  // namespace

std::optional<fs::path> common_dir(const fs::path& dir) {
  // "git -C ''" would ask about this process's own directory.
  if (dir.empty()) return std::nullopt;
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

std::optional<GuardedRepo> prepare(const std::string& repo, const fs::path& guard_dir) {
  auto shared = common_dir(repo);
  if (!shared) return std::nullopt;
  const auto urls = remote_urls(repo, "^remote\\..*\\.url$");
  const auto push_urls = remote_urls(repo, "^remote\\..*\\.pushurl$");
  std::error_code ec;
  fs::create_directories(guard_dir, ec);
  if (ec) return std::nullopt;
  GuardedRepo guarded{*shared, include_path(*shared, guard_dir)};
  // Sessions of this repository may run git while the file is rewritten.
  if (!calvorine_core::util::replace_file(guarded.include_path, include_file(urls, push_urls), 0644)) return std::nullopt;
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

}  // namespace calvorine_machine::agent::push_guard
