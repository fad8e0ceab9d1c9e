#include "project_commands/repositories.h"

#include "git/init.h"
#include "git/runner.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "refusal_texts/texts_links.h"
#include "json/record.h"
#include "lib/process.h"
#include "data_dir/data_paths.h"

namespace calvorine_core::json {
template <>
constexpr auto record<calvorine_lib::commands::RepoPathCheck> =
    record_def("RepoPathCheck", field("input", &calvorine_lib::commands::RepoPathCheck::input),
               field("path", &calvorine_lib::commands::RepoPathCheck::path),
               field("status", &calvorine_lib::commands::RepoPathCheck::status),
               field("message", &calvorine_lib::commands::RepoPathCheck::message),
               field("occupied", &calvorine_lib::commands::RepoPathCheck::occupied));
}  // namespace calvorine_core::json

namespace calvorine_lib::commands {

CALVORINE_JSON_RECORD_IMPL(RepoPathCheck)

namespace fs = std::filesystem;
using calvorine_core::store::StoreError;

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// git in `dir`; every path reaches it as the working directory, never as an argument.
process::Result<process::Output> git(const std::string& dir, std::vector<std::string> args) {
  calvorine_machine::git::GitOptions options;
  options.network = true;
  options.timeout = std::chrono::seconds(60);
  auto ran = calvorine_machine::git::git_run(dir, args, options);
  if (!ran) return std::unexpected(process::RunError(ran.error().display()));
  return std::move(*ran);
}

bool git_ok(const std::string& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  return out && out->success();
}

std::string git_text(const std::string& dir, std::vector<std::string> args) {
  auto out = git(dir, std::move(args));
  if (!out || !out->success()) return {};
  return trim(out->out);
}

bool folder_has_entries(const fs::path& p) {
  std::error_code ec;
  fs::directory_iterator it(p, ec);
  return !ec && it != fs::directory_iterator();
}

}  // namespace

std::string expand_tilde(const std::string& path) { return calvorine_machine::store::paths::expand_tilde(path); }

std::expected<InitReport, StoreError> init_repo(const std::string& input) {
  const std::string expanded = expand_tilde(trim(input));
  if (expanded.empty() || expanded.front() != '/') {
    return std::unexpected(StoreError::other(std::string(texts::kUseAbsolutePath)));
  }
  return calvorine_machine::git::init_repo(expanded);
}

RepoPathCheck check_repo_path(const std::string& input) {
  RepoPathCheck check;
  check.input = input;
  check.path = expand_tilde(trim(input));
  auto fail = [&](std::string status, std::string message) {
    check.status = std::move(status);
    check.message = std::move(message);
    return check;
  };
  if (check.path.empty()) return fail("error", "enter the folder of a repository");
  if (check.path.front() != '/') return fail("error", std::string(texts::kUseAbsolutePath));
  std::error_code ec;
  const bool exists = fs::exists(check.path, ec);
  if (ec) return fail("error", texts::cannot_read(check.path, ec.message()));
  if (!exists) return fail("needsInit", "this folder does not exist yet \u2014 it can be created as a new repository");
  if (!fs::is_directory(check.path, ec)) return fail("error", "this is a file, not a folder");
  check.occupied = folder_has_entries(check.path);
  if (fs::exists(fs::path(check.path) / ".git", ec)) {
    if (git_ok(check.path, {"rev-parse", "--verify", "--quiet", "HEAD"})) {
      check.status = "ready";
      return check;
    }
    return fail("needsCommit", "this repository has no commits yet \u2014 make a first commit to work on it");
  }
  const std::string top = git_text(check.path, {"rev-parse", "--show-toplevel"});
  if (!top.empty()) return fail("nested", "this folder lies inside the repository " + top + " \u2014 choose that folder instead");
  // The same refusal the initialisation would give, told before the user asks for it.
  if (auto refusal = calvorine_machine::git::refuse_to_init(check.path)) return fail("error", std::move(*refusal));
  return fail("needsInit", "this folder is not a git repository yet");
}

std::vector<RepoPathCheck> check_repo_paths(const std::vector<std::string>& paths) {
  std::vector<RepoPathCheck> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(check_repo_path(p));
  return out;
}

}  // namespace calvorine_lib::commands
