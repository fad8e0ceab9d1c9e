#include "self_hosted/tools.h"

#include <cstdlib>

#include "json/record.h"
#include "process/spawn.h"

namespace calvorine_core::json {
using calvorine_machine::self_hosted::ContainerCheck;
template <>
constexpr auto record<ContainerCheck> = record_def(
    "ContainerCheck", field("runtime", &ContainerCheck::runtime), field("installed", &ContainerCheck::installed),
    field("running", &ContainerCheck::running), field("image", &ContainerCheck::image),
    field("imagePresent", &ContainerCheck::imagePresent));
}  // namespace calvorine_core::json

namespace calvorine_machine::self_hosted {

namespace fs = std::filesystem;
namespace process = calvorine_core::process;

CALVORINE_JSON_RECORD_IMPL(ContainerCheck)

namespace {

// Answers within the bound with status 0; its output is not read.
bool answers(const fs::path& program, std::vector<std::string> args, std::chrono::milliseconds bound) {
  process::Command cmd;
  cmd.argv.push_back(program.string());
  for (auto& a : args) cmd.argv.push_back(std::move(a));
  cmd.timeout = bound;
  cmd.max_output = 64 * 1024;
  cmd.stderr_mode = process::Stderr::null;
  auto out = process::run(cmd);
  return out && out->success();
}

std::optional<std::string> name_from(std::vector<std::string> argv) {
  process::Command cmd;
  cmd.argv = std::move(argv);
  cmd.timeout = std::chrono::seconds(5);
  cmd.max_output = 4096;
  cmd.stderr_mode = process::Stderr::null;
  auto out = process::run(cmd);
  if (!out || !out->success()) return std::nullopt;
  std::string name = trim_space(lossy_utf8(out->out));
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::vector<fs::path> tool_folders() {
  const fs::path home = home_folder();
  std::vector<fs::path> out = {home / ".cargo/bin",       home / ".local/bin",         home / ".claude/local",
                               home / ".bun/bin",         fs::path("/opt/homebrew/bin"), fs::path("/usr/local/bin")};
  if (const char* path = std::getenv("PATH"); path != nullptr) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view one = rest.substr(0, colon);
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
    const fs::path candidate = folder / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

ContainerCheck check_container(const fs::path& config_path, std::chrono::milliseconds bound) {
  const Config config = load_config(config_path).value_or(Config{});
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

Result<void> set_claude_token(const fs::path& config_path, std::string_view token) {
  const std::string trimmed = trim_space(token);
  if (trimmed.size() < kTokenPrefix.size() || trimmed.compare(0, kTokenPrefix.size(), kTokenPrefix) != 0) {
    return std::unexpected(RunnerError("That doesn't look like a Claude token. `claude setup-token` prints one starting " +
                                       std::string(kTokenPrefix) + "."));
  }
  if (!one_word(trimmed)) {
    return std::unexpected(RunnerError("That doesn't look like a Claude token: it has a line break, a blank or a "
                                       "control character inside. `claude setup-token` prints it on one line."));
  }
  const Config config = load_config(config_path).value_or(Config{});
  const fs::path file = token_path(config);
  if (auto w = write_private(file, trimmed); !w) {
    return std::unexpected(RunnerError("could not write " + path_text(file) + ": " + w.error().message()));
  }
  return {};
}

Result<void> set_mode(const fs::path& config_path, std::string_view mode) {
  auto config = load_config(config_path);
  if (!config) return std::unexpected(config.error());
  if (mode == "process") config->mode = Mode::Process;
  else if (mode == "container") config->mode = Mode::Container;
  else return std::unexpected(RunnerError("not a mode the runner has: " + std::string(mode)));
  return save_config(config_path, *config);
}

std::string computer_name() {
  static const std::string name = [] {
    std::string n = name_from({"hostname"}).value_or("");
    if (n.empty()) return std::string("This computer");
    while (n.size() > 6 && n.ends_with(".local")) n.resize(n.size() - 6);
    return n;
  }();
  return name;
}

bool cloud_machine_present(const std::optional<fs::path>& program) {
  std::error_code ec;
  if (program && program->has_parent_path() &&
      fs::is_regular_file(program->parent_path() / "calvorine-cloud-machine", ec)) {
    return true;
  }
  return find_tool("calvorine-cloud-machine").has_value();
}

}  // namespace calvorine_machine::self_hosted
