/*
 * Holds the constant table of known servers and decides which one serves a language, what
 * configuration it receives and which program file starts it. `resolve` builds an ordered list of
 * candidate paths, runs the existing ones through `probe_failure`, and returns either a `Launch`
 * or a missing status. The `repo_programs` choice limits two things: the candidate under the
 * root's node_modules, and the TypeScript library path in `initialization_options`.
 */
#include "editor/lsp/servers.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "discovery/discovery.h"
#include "git/names.h"
#include "process/spawn.h"
#include "util/text.h"

namespace calvorine_machine::editor::lsp::servers {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;

namespace {

// Built once, on first use, and never changed, so pointers and spans into it stay valid while the
// program runs. The initializers are positional and must follow the field order of `ServerSpec`.
const std::vector<ServerSpec>& entries() {
  static const std::vector<ServerSpec> kEntries = {
      ServerSpec{"rust-analyzer", "rust-analyzer", {"rust"}, "rust-analyzer", {}, "rustup component add rust-analyzer", false},
      ServerSpec{"typescript", "typescript-language-server", {"typescript", "javascript"}, "typescript-language-server",
                 {"--stdio"}, "npm install -g typescript typescript-language-server", true},
  };
  return kEntries;
}

// Links are followed, and a missing or unreadable path gives false instead of an exception.
// Whether the file can be executed is left to the probe.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Why one candidate did not answer --version, or none when it did.
std::optional<std::string> probe_failure(const fs::path& candidate,
                                         const std::vector<std::pair<std::string, std::string>>& env) {
  calvorine_core::process::Command command;
  command.argv = {candidate.string(), "--version"};
  command.env = env;
  // With no input to wait for, a program that ignores the flag and reads standard input meets its
  // end at once. The time and output limits bound the rest.
  command.stdin_mode = calvorine_core::process::Stdin::null;
  command.timeout = std::chrono::seconds(15);
  command.max_output = 64 * 1024;
  auto out = calvorine_core::process::run(command);
  if (!out) {
    const auto& err = out.error();
    return err.code() != 0 ? std::string(std::strerror(err.code())) : err.message();
  }
  if (out->timed_out) return std::string("did not answer --version");
  // The exit code is optional, and an empty one does not equal 0, so a program ended by a signal
  // is not accepted.
  if (out->exit_code == 0) return std::nullopt;
  // The program's own words are preferred. With nothing on standard error, exit code 1 gives
  // "exited with exit status: 1".
  std::string said = calvorine_core::util::trim(::calvorine_machine::git::lossy_utf8(out->err));
  if (!said.empty()) return said;
  if (out->exit_code) return "exited with exit status: " + std::to_string(*out->exit_code);
  return "exited with signal: " + std::to_string(out->signal.value_or(0));
}

}  // namespace

std::span<const ServerSpec> catalogue() { return entries(); }

const ServerSpec* for_language(std::string_view language) {
  for (const auto& spec : entries()) {
    for (const auto lang : spec.languages) {
      if (lang == language) return &spec;
    }
  }
  return nullptr;
}

json::Value ServerSpec::settings() const {
  if (id == "rust-analyzer") return json::Value::object({{"cargo", json::Value::object({{"targetDir", true}})}});
  return json::Value::object({});
}

// Walks the settings one dotted segment at a time. "rust-analyzer.cargo.targetDir" must start with
// this entry's id, then steps into "cargo" and ends at true. A foreign id or an unknown member
// gives an empty value.
json::Value ServerSpec::setting(const std::optional<std::string>& section) const {
  json::Value current = settings();
  if (!section || section->empty()) return current;
  std::vector<std::string_view> segments;
  std::string_view rest = *section;
  for (;;) {
    const std::size_t dot = rest.find('.');
    segments.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (segments.front() != id) return {};
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const json::Value* next = current.find(segments[i]);
    if (!next) return {};
    // `next` points inside `current`, so it is copied out before `current` is overwritten;
    // assigning it directly would read from a value being replaced.
    json::Value copy = *next;
    current = std::move(copy);
  }
  return current;
}

json::Value ServerSpec::initialization_options(const fs::path& root, bool repo_programs) const {
  if (id == "typescript") {
    const fs::path lib = root / "node_modules" / "typescript" / "lib";
    // Without permission or without the file the server gets an empty object, and so no path into
    // the repository.
    if (!repo_programs || !regular_file(lib / "tsserver.js")) return json::Value::object({});
    return json::Value::object({{"tsserver", json::Value::object({{"path", ::calvorine_machine::git::lossy_utf8(lib.string())}})}});
  }
  if (id == "rust-analyzer") return settings();
  return {};
}

// Takes no permission flag, because it only reports what exists. The paths must match those used
// in `resolve` and `initialization_options`, or the list would differ from what is run.
std::vector<std::string> repo_programs_in(const ServerSpec& spec, const fs::path& root) {
  std::vector<std::string> found;
  if (!spec.project_bin) return found;
  const std::string bin = "node_modules/.bin/" + std::string(spec.program);
  if (regular_file(root / bin)) found.push_back(bin);
  if (spec.id == "typescript" && regular_file(root / "node_modules/typescript/lib/tsserver.js")) {
    found.emplace_back("node_modules/typescript/lib/tsserver.js");
  }
  return found;
}

Resolution resolve(const ServerSpec& spec, const fs::path& root, bool repo_programs, std::span<const fs::path> extra_dirs) {
  const auto env = discovery::login_shell_env();
  std::optional<std::string> search;
  for (const auto& [name, value] : env) {
    if (name == "PATH") {
      search = value;
      break;
    }
  }
  // Used only when the login shell's environment has no PATH at all; one that is set but empty
  // counts as found and adds no candidates.
  if (!search) {
    const char* own = std::getenv("PATH");
    search = own ? ::calvorine_machine::git::lossy_utf8(own) : std::string();
  }

  std::vector<fs::path> candidates;
  const std::string program(spec.program);
  if (spec.project_bin && repo_programs) candidates.push_back(root / "node_modules" / ".bin" / program);
  // "/usr/bin::bin" splits into "/usr/bin", an empty entry and "bin", and only the first becomes a
  // candidate.
  std::string_view dirs = *search;
  for (;;) {
    const std::size_t colon = dirs.find(':');
    // Only absolute entries: an empty or relative one ("node_modules/.bin") names a folder of
    // wherever the program runs, which the repository may fill without the person's yes.
    const fs::path dir(dirs.substr(0, colon));
    if (dir.is_absolute()) candidates.push_back(dir / program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  for (const auto& dir : extra_dirs) candidates.push_back(dir / program);

  std::optional<std::string> detail;
  // The order of the list is the order of preference, and the search stops at the first program
  // that passes.
  for (const auto& candidate : candidates) {
    if (!regular_file(candidate)) continue;
    const auto failure = probe_failure(candidate, env);
    if (!failure) {
      Launch launch;
      launch.program = candidate;
      for (const auto arg : spec.args) launch.args.emplace_back(arg);
      launch.env = env;
      launch.cwd = root;
      launch.repo_programs = repo_programs;
      return launch;
    }
    // Only the first refusal is kept, and it is discarded if a later candidate passes. When no
    // candidate file exists, the detail stays empty and the status carries just the hint.
    if (!detail) detail = candidate.string() + ": " + *failure;
  }
  return Status::missing(std::string(spec.hint), std::move(detail));
}

}  // namespace calvorine_machine::editor::lsp::servers
