#include "agent/git/runner.h"

#include <chrono>
#include <string_view>

#include "agent/git/names.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::agent::git {

namespace process = calvorine_core::process;

Result<std::string> git_indexed(const std::string& dir, const std::vector<std::string>& args,
                                const std::optional<std::string>& index_file) {
  process::Command cmd;
  cmd.argv = {"git", "-C", dir};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  // A private index is this child's alone; the application's environment is otherwise unchanged.
  if (index_file) cmd.env = {{"GIT_INDEX_FILE", *index_file}};
  // Clones and fetches may take as long as the network takes.
  cmd.timeout = std::chrono::hours(1);
  auto ran = process::run(cmd);
  if (!ran) return std::unexpected(StoreError::other(ran.error().message()));
  if (ran->success()) return calvorine_core::util::trim(lossy_utf8(ran->out));
  std::string words;
  for (const auto& a : args) words += (words.empty() ? "" : " ") + a;
  return std::unexpected(StoreError::other("git " + words + " failed: " + calvorine_core::util::trim(lossy_utf8(ran->err))));
}

std::optional<std::string> rev_parse(const std::string& dir, const std::string& revision) {
  // A revision git could read as an option names nothing here.
  if (revision.empty() || revision.front() == '-') return std::nullopt;
  auto out = git_indexed(dir, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
  if (!out || out->empty()) return std::nullopt;
  return std::move(*out);
}

std::optional<std::string> resolve_rev(const std::string& dir, const std::string& name) {
  if (rev_parse(dir, name)) return name;
  const std::string remote = "origin/" + name;
  if (rev_parse(dir, remote)) return remote;
  return std::nullopt;
}

}  // namespace calvorine_machine::agent::git
