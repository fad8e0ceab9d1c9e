/*
 * Tidies a repository's provisioning and environment records in place and stops at the first rule
 * they break, returning a message that names the entry. Trimming comes before the checks, so
 * emptiness and uniqueness are judged on the text that would be stored. Names already accepted are
 * gathered in a list that each later entry is compared with.
 */
#include "checks/normalize.h"

#include <algorithm>
#include <string>

#include "util/text.h"

namespace calvorine_machine::checks {

using calvorine_core::store::StoreError;
using calvorine_core::util::trim;

namespace {

std::unexpected<StoreError> refuse(std::string text) { return std::unexpected(StoreError::other(std::move(text))); }

// The ranges are spelled out so that only ASCII counts, whatever the locale: "_A1" passes, while
// "1A", "A-B" and the empty string fail.
bool shell_name(const std::string& name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (name.empty() || !letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

calvorine_core::store::Result<void> normalize_provisioning(project::RepoProvisioning& p) {
  for (auto* command : {&p.setup_command, &p.cleanup_command}) {
    if (!*command) continue;
    std::string t = trim(**command);
    if (t.empty()) command->reset();
    else *command = std::move(t);
  }
  for (auto* paths : {&p.link_paths, &p.copy_paths}) {
    std::vector<std::string> kept;
    for (const auto& path : *paths) {
      if (std::string t = trim(path); !t.empty()) kept.push_back(std::move(t));
    }
    *paths = std::move(kept);
  }
  std::vector<std::string> seen;
  for (project::RepoCheck& check : p.checks) {
    check.name = trim(check.name);
    check.command = trim(check.command);
    if (check.name.empty()) return refuse("every check needs a name");
    if (check.command.empty()) return refuse("the check \"" + check.name + "\" has no command");
    // An absent timeout does not equal 0, so it passes and stays absent.
    if (check.timeout_secs == std::uint64_t{0}) {
      return refuse("the check \"" + check.name +
                    "\" has a timeout of 0 seconds, which would kill it before it started \u2014 leave it out for the "
                    "default (" + std::to_string(kDefaultCheckTimeoutSecs) + "s)");
    }
    // The match is exact after trimming: " lint" collides with "lint", but "Lint" is a different
    // name.
    if (std::find(seen.begin(), seen.end(), check.name) != seen.end()) {
      return refuse("two checks are named \"" + check.name + "\" \u2014 names must be unique within a repo");
    }
    seen.push_back(check.name);
  }
  return {};
}

calvorine_core::store::Result<void> normalize_repo_env(std::vector<project::EnvVar>& env) {
  // A row with a blank name but some value is kept, so that the loop below refuses it instead of
  // silently losing the value. The value is tested untrimmed, so a single space counts as one.
  std::erase_if(env, [](const project::EnvVar& v) { return trim(v.name).empty() && v.value.empty(); });
  std::vector<std::string> seen;
  for (project::EnvVar& v : env) {
    v.name = trim(v.name);
    if (v.name.empty()) return refuse("every variable needs a name");
    if (!shell_name(v.name)) {
      return refuse("\"" + v.name +
                    "\" is not a variable name a shell can use \u2014 letters, digits and underscores only, not "
                    "starting with a digit");
    }
    if (v.value.find('\0') != std::string::npos) {
      return refuse("the value of \"" + v.name + "\" contains a NUL byte, which an environment cannot carry");
    }
    if (std::find(seen.begin(), seen.end(), v.name) != seen.end()) {
      return refuse("two variables are named \"" + v.name + "\" \u2014 names must be unique within a repo");
    }
    seen.push_back(v.name);
  }
  return {};
}

}  // namespace calvorine_machine::checks
