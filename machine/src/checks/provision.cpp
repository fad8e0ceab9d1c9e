/*
 * Fills a new worktree with the configured paths from the primary checkout and then runs the
 * repository's setup command in it. Each path goes through materialize, which checks it, links or
 * copies it, and either reports success, adds its own skipped note or returns an error that the
 * caller turns into a note. One bad path therefore stops neither the remaining paths nor the setup
 * command. The setup command comes last, so it can use the linked and copied files, and it must
 * first pass the command gate.
 */
#include "checks/provision.h"

#include "checks/command_gate.h"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

#include "git/names.h"
#include "json/record.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_core::json {
using calvorine_machine::checks::ProvisionReport;
template <>
constexpr auto record<ProvisionReport> = record_def(
    "ProvisionReport", field("repo", &ProvisionReport::repo), field("linked", &ProvisionReport::linked),
    field("copied", &ProvisionReport::copied), field("skipped", &ProvisionReport::skipped),
    field("setup", &ProvisionReport::setup).omit_none().or_default());
}  // namespace calvorine_core::json

namespace calvorine_machine::checks {
using project::RepoProvisioning;
namespace process = calvorine_core::process;

CALVORINE_JSON_RECORD_IMPL(ProvisionReport)

namespace {

namespace fs = std::filesystem;
using calvorine_machine::git::worktree_name;

// Compares whole path components, so "a/../b" is caught while a file called "a..b" is not.
bool has_parent_step(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& part) { return part == ".."; });
}

// True when `p` (already canonical) is `base` or lies below it.
bool inside(const fs::path& p, const fs::path& base) {
  // Works on components, not characters: for base /w/repo, the path /w/repo-2 differs at the last
  // component, so `b` stops short of the end and the answer is false.
  auto [b, pp] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end();
}

// The canonical form of the deepest part of `p` that exists.
fs::path canonical_existing(fs::path p) {
  std::error_code ec;
  while (!p.empty()) {
    if (fs::exists(fs::symlink_status(p, ec))) {
      auto c = fs::canonical(p, ec);
      if (!ec) return c;
    }
    // The root is its own parent, so without this stop the loop would never end for an absolute
    // path.
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return {};
}

std::expected<void, std::string> run_cp(const std::vector<std::string>& flags, const fs::path& from, const fs::path& to) {
  process::Command cmd;
  cmd.argv = {"cp"};
  cmd.argv.insert(cmd.argv.end(), flags.begin(), flags.end());
  // The "--" ends cp's options, so a path that begins with a dash is still taken as a path.
  cmd.argv.insert(cmd.argv.end(), {"--", from.string(), to.string()});
  cmd.timeout = kSetupDeadline;
  auto ran = process::run(cmd);
  if (!ran) return std::unexpected(ran.error().message());
  if (ran->success()) return {};
  if (ran->timed_out) return std::unexpected("cp did not finish within " + std::to_string(kSetupDeadline.count()) + "s");
  if (ran->exit_code) return std::unexpected("cp exited with exit status: " + std::to_string(*ran->exit_code));
  return std::unexpected("cp exited with signal: " + std::to_string(ran->signal.value_or(0)));
}

// A recursive copy that clones file contents where the file system allows, else a plain one.
std::expected<void, std::string> copy_recursively(const fs::path& from, const fs::path& to) {
#ifdef __APPLE__
  const std::vector<std::string> cloning = {"-Rc"};
#else
  const std::vector<std::string> cloning = {"-R", "--reflink=auto"};
#endif
  // The first attempt may fail halfway. What it left must go before the plain copy, because cp -R
  // into an existing directory would put the source inside it, as to/name, instead of making it
  // `to`.
  if (run_cp(cloning, from, to)) return {};
  std::error_code ec;
  fs::remove_all(to, ec);
  return run_cp({"-R"}, from, to);
}

// Links or copies one configured path: true when done, false when skipped (its note is in the
// report), or why the attempt failed.
std::expected<bool, std::string> materialize(const fs::path& repo, const fs::path& worktree, const std::string& rel,
                                             ProvisionReport& report, bool copy) {
  const fs::path relative(rel);
  if (relative.is_absolute() || has_parent_step(relative)) return std::unexpected("the path must be repo-relative");
  const fs::path source = repo / relative;
  const fs::path target = worktree / relative;
  std::error_code ec;
  // This test follows links, so a dangling link in the primary checkout counts as not present. The
  // target test below does not follow them, so even a dangling link there counts as present and is
  // left alone.
  if (!fs::exists(fs::status(source, ec))) {
    report.skipped.push_back(rel + " (not present in the primary checkout)");
    return false;
  }
  if (fs::exists(fs::symlink_status(target, ec))) {
    report.skipped.push_back(rel + " (already present in the worktree)");
    return false;
  }
  // A symbolic link on the way must not lead out of either checkout.
  const fs::path repo_root = canonical_existing(repo);
  const fs::path resolved_source = canonical_existing(source);
  if (repo_root.empty() || resolved_source.empty() || !inside(resolved_source, repo_root)) {
    return std::unexpected("the path leads out of the primary checkout through a symbolic link");
  }
  const fs::path worktree_root = canonical_existing(worktree);
  // The target does not exist yet, so its parent is resolved instead, up to the deepest part that
  // does. This has to come before create_directories, which would otherwise follow a link and
  // create directories outside the worktree.
  const fs::path target_parent = canonical_existing(target.parent_path());
  if (worktree_root.empty() || target_parent.empty() || !inside(target_parent, worktree_root)) {
    return std::unexpected("the path leads out of the worktree through a symbolic link");
  }
  fs::create_directories(target.parent_path(), ec);
  // The error code is tested rather than the return value, since create_directories also returns
  // false when the directory is already there.
  if (ec) return std::unexpected(ec.message());
  if (!copy) {
    fs::create_symlink(source, target, ec);
    if (ec) return std::unexpected(ec.message());
    return true;
  }
  auto copied = copy_recursively(source, target);
  if (!copied) return std::unexpected(copied.error());
  return true;
}

}  // namespace

ProvisionReport provision_worktree(const std::string& repo_path, const std::string& worktree_path,
                                   const project::RepoProvisioning& provisioning, const EnvPairs& env) {
  ProvisionReport report;
  report.repo = worktree_name(repo_path);
  // Links are made first, so a path listed under both is linked, and its copy is then skipped as
  // already present.
  for (const bool copy : {false, true}) {
    for (const auto& rel : copy ? provisioning.copy_paths : provisioning.link_paths) {
      auto done = materialize(repo_path, worktree_path, rel, report, copy);
      if (!done) {
        report.skipped.push_back(rel + (copy ? " (copy failed: " : " (link failed: ") + done.error() + ")");
        continue;
      }
      // A false result needs nothing more here, because materialize has already written the
      // skipped note.
      if (*done) (copy ? report.copied : report.linked).push_back(rel);
    }
  }
  if (!provisioning.setup_command) return report;
  const std::string command = calvorine_core::util::trim(*provisioning.setup_command);
  if (command.empty()) return report;
  if (auto refusal = command_refusal(command)) {
    // A refusal is reported as a setup outcome that holds only the message, so `setup` is present
    // although no command was started.
    report.setup.emplace().output_tail = std::move(*refusal);
    return report;
  }
  report.setup = run_shell_command_job(worktree_path, command, kSetupDeadline, env, std::nullopt, {}, {});
  return report;
}

void provision_best_effort(const std::string& repo_path, const std::string& worktree_path,
                           const project::RepoProvisioning& provisioning, const EnvPairs& env) {
  if (provisioning.is_empty()) return;
  const ProvisionReport report = provision_worktree(repo_path, worktree_path, provisioning, env);
  // Skipped paths are not printed on this route; they are dropped together with the report.
  if (!report.setup || report.setup->succeeded()) return;
  std::cerr << "checks: the setup command for " << report.repo
            << " did not succeed while rebuilding a workspace: " << report.setup->output_tail << "\n";
}

}  // namespace calvorine_machine::checks
