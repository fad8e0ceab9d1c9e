/*
 * Finds command-line tools, probes the container runtime, and stores the two settings made here:
 * the Claude token and the runner's mode. `check_container` takes the runtime's name from the
 * configuration, locates it with `find_tool` and runs it through `answers`. A configuration that
 * cannot be loaded counts as a default one for the check and the token, but `set_mode` refuses it.
 * Nothing is kept between calls.
 */
#include "local_runner/tools.h"

#include <cstdlib>

#include "json/record.h"
#include "lib/process.h"
#include "self_hosted/files.h"

namespace calvorine_core::json {
using calvorine_lib::local_runner::ContainerCheck;
// The quoted names are the JSON keys of the check's answer.
template <>
constexpr auto record<ContainerCheck> = record_def(
    "ContainerCheck", field("runtime", &ContainerCheck::runtime), field("installed", &ContainerCheck::installed),
    field("running", &ContainerCheck::running), field("image", &ContainerCheck::image),
    field("imagePresent", &ContainerCheck::imagePresent));
}  // namespace calvorine_core::json

namespace calvorine_lib::local_runner {

namespace fs = std::filesystem;
namespace sh = calvorine_machine::self_hosted;

CALVORINE_JSON_RECORD_IMPL(ContainerCheck)

namespace {

// An unset or empty HOME gives ".", so the home folders are then looked for below the current
// directory.
fs::path tools_home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  return fs::path(".");
}

// Answers within the bound with status 0; its output is not read.
bool answers(const fs::path& program, std::vector<std::string> args, std::chrono::milliseconds bound) {
  // A program that could not be run and one that ended with a failing status both come back as
  // false.
  process::Command cmd;
  cmd.argv.push_back(program.string());
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  cmd.timeout = bound;
  cmd.max_output = 64 * 1024;
  cmd.stderr_mode = calvorine_core::process::Stderr::null;
  auto out = process::run(cmd);
  return out && out->success();
}

}  // namespace

// The order is the search order of `find_tool`: the fixed folders come before those of PATH, so a
// tool there is found even when PATH does not list its folder, and wins over a namesake in PATH.
std::vector<fs::path> tool_folders() {
  const fs::path home = tools_home();
  std::vector<fs::path> out = {home / ".cargo/bin",       home / ".local/bin",         home / ".claude/local",
                               home / ".bun/bin",         fs::path("/opt/homebrew/bin"), fs::path("/usr/local/bin")};
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
      // Empty parts are skipped: "/a::/b" adds "/a" and "/b". An empty folder joined with a name
      // would give a relative path, looked up in the current directory.
      if (!one.empty()) out.emplace_back(std::string(one));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return out;
}

std::optional<fs::path> find_tool(std::string_view name) {
  // A name with a slash would leave the folder searched.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : tool_folders()) {
    // The first folder with a regular file of that name wins. Symbolic links are followed, and
    // with the error code an unreadable or absent folder counts as no match and does not throw.
    const fs::path candidate = folder / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

// Each step depends on the one before, and the first that fails leaves the later flags at their
// defaults. Runtime and image are filled in first, so the answer names them even when nothing is
// installed. `bound` applies to each of the two probes, so a call can take about twice that long.
ContainerCheck check_container(const fs::path& config_path, std::chrono::milliseconds bound) {
  const sh::Config config = sh::load_config(config_path).value_or(sh::Config{});
  ContainerCheck check;
  check.runtime = config.runtime_or_default();
  check.image = config.image_or_default();
  const auto program = find_tool(check.runtime);
  if (!program) return check;
  check.installed = true;
  check.running = answers(*program, {"info", "--format", "{{.ServerVersion}}"}, bound);
  // The image goes after "--" so that a configured name can never read as an option.
  if (check.running) check.imagePresent = answers(*program, {"image", "inspect", "--", check.image}, bound);
  return check;
}

// Checks the form only, by the prefix after trimming, and writes the trimmed text. It works before
// a pairing exists, since the token's path then comes from a default configuration.
Result<void> set_claude_token(const fs::path& config_path, std::string_view token) {
  const std::string trimmed = sh::trim_space(token);
  if (trimmed.size() < kTokenPrefix.size() || trimmed.compare(0, kTokenPrefix.size(), kTokenPrefix) != 0) {
    return std::unexpected("That doesn't look like a Claude token. `claude setup-token` prints one starting " +
                           std::string(kTokenPrefix) + ".");
  }
  const sh::Config config = sh::load_config(config_path).value_or(sh::Config{});
  const fs::path file = sh::token_path(config);
  if (auto w = sh::write_private(file, trimmed); !w) {
    return std::unexpected("could not write " + sh::path_text(file) + ": " + w.error().message());
  }
  return {};
}

// Needs a configuration that loads, because the whole of it is written back with the mode changed.
// An unknown word returns before the save and leaves the file as it was; the match is exact, so
// "Process" is refused.
Result<void> set_mode(const fs::path& config_path, std::string_view mode) {
  auto config = sh::load_config(config_path);
  if (!config) return std::unexpected(config.error().message());
  if (mode == "process") config->mode = sh::Mode::Process;
  else if (mode == "container") config->mode = sh::Mode::Container;
  else return std::unexpected("not a mode the runner has: " + std::string(mode));
  if (auto saved = sh::save_config(config_path, *config); !saved) return std::unexpected(saved.error().message());
  return {};
}

}  // namespace calvorine_lib::local_runner
