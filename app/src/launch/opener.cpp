#include "launch/opener.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "process/spawn.h"
#include "shell/children.h"
#include "util/text.h"

namespace calvorine_lib::launch {

namespace process = calvorine_core::process;

namespace {

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Trimmed, every trailing ".app" removed, lower case: how names are compared.
std::string normalised(const std::string& app) {
  std::string name = calvorine_core::util::trim(app);
  while (name.size() >= 4 && lower(name.substr(name.size() - 4)) == ".app") {
    name.erase(name.size() - 4);
    name = calvorine_core::util::trim(name);
  }
  return lower(name);
}

struct Known {
  std::string_view name;
  std::vector<std::string> programs;
};

const std::vector<Known>& known() {
  static const std::vector<Known> table{
      {"visual studio code", {"code"}},
      {"visual studio code - insiders", {"code-insiders"}},
      {"cursor", {"cursor"}},
      {"windsurf", {"windsurf"}},
      {"vscodium", {"codium", "vscodium"}},
      // The Debian alternative first, then the desktops' own terminals.
      {"terminal", {"x-terminal-emulator", "gnome-terminal", "konsole", "xfce4-terminal", "kitty", "alacritty", "xterm"}},
  };
  return table;
}

// A program still running after the watch is waited for on a thread of its own, so it is reaped
// when it ends and is never ended by us.
void let_go(process::Child child) {
  // The person's editor or terminal stays open when this program exits.
  child.outlive_program();
  std::thread([owned = std::make_unique<process::Child>(std::move(child))] {
    while (true) {
      auto ended = owned->wait_for(std::chrono::hours(1));
      if (!ended || *ended) return;
    }
  }).detach();
}

Opened run_watched(const std::string& program, const std::vector<std::string>& arguments, const std::string& cwd,
                   std::chrono::milliseconds watch) {
  process::Command command;
  command.argv.push_back(program);
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  command.cwd = cwd;
  command.stdin_mode = process::Stdin::null;
  command.capture = false;
  command.new_group = true;  // its own group, so nothing sent to ours reaches it
  auto child = process::Child::start(command);
  if (!child) return std::unexpected(OpenFailure{true, child.error().message()});
  auto ended = child->wait_for(watch);
  if (!ended) return std::unexpected(OpenFailure{true, ended.error().message()});
  if (!*ended) {
    let_go(std::move(*child));
    return {};
  }
  if ((*ended)->exit_code == 0) return {};
  return std::unexpected(OpenFailure{false, program + " ended unsuccessfully"});
}

}  // namespace

std::vector<std::string> programs_for(const std::string& app) {
  const std::string trimmed = calvorine_core::util::trim(app);
  if (trimmed.empty() || trimmed.front() == '-' || trimmed.find('/') != std::string::npos) return {};
  const std::string name = normalised(trimmed);
  if (name.starts_with("zed")) return {"zed", "zeditor"};
  for (const Known& k : known()) {
    if (k.name == name) return k.programs;
  }
  std::vector<std::string> out{trimmed};
  std::string dashed = name;
  std::ranges::replace(dashed, ' ', '-');
  if (dashed != trimmed && !dashed.empty()) out.push_back(dashed);
  return out;
}

std::optional<std::string> editor_scheme(const std::string& app) {
  const std::string name = normalised(app);
  if (name.starts_with("zed")) return "zed";
  if (name == "cursor" || name == "windsurf" || name == "vscodium") return name;
  if (name == "visual studio code") return "vscode";
  if (name == "visual studio code - insiders") return "vscode-insiders";
  return std::nullopt;
}

Opened open_with(const std::string& app, const std::vector<std::string>& arguments, const std::filesystem::path& cwd,
                 std::chrono::milliseconds watch) {
  for (const std::string& program : programs_for(app)) {
    auto found = shell::find_program(program);
    if (!found) continue;
    return run_watched(*found, arguments, cwd.string(), watch);
  }
  return std::unexpected(OpenFailure{false, "no program for " + app + " is installed"});
}

Opened open_default(const std::string& target, std::chrono::milliseconds watch) {
  // The desktop's opener knows no "--"; a target that reads as an option is not handed to it.
  if (target.empty() || target.front() == '-') return std::unexpected(OpenFailure{false, "nothing to open"});
  auto found = shell::find_program("xdg-open");
  if (!found) return std::unexpected(OpenFailure{false, "xdg-open is not installed"});
  return run_watched(*found, {target}, std::string(), watch);
}

}  // namespace calvorine_lib::launch
