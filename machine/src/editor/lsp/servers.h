// The catalogue of language servers the editor knows (rust-analyzer, typescript-language-server),
// the choice of one for an editor language, the discovery of its program on this machine, and the
// settings and initialization options it is given. The catalogue is constant; `resolve` keeps no
// state and may run on any thread (it blocks while it probes candidates).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "editor/lsp/status.h"
#include "json/value.h"

namespace calvorine_machine::editor::lsp::servers {

struct ServerSpec {
  std::string_view id;
  std::string_view name;
  std::vector<std::string_view> languages;
  std::string_view program;
  std::vector<std::string_view> args;
  std::string_view hint;
  bool project_bin = false;  // the root's node_modules/.bin is searched before the PATH

  calvorine_core::json::Value settings() const;
  // One configuration section ("rust-analyzer.cargo"); none or empty gives all the settings.
  calvorine_core::json::Value setting(const std::optional<std::string>& section) const;
  // `repo_programs`: whether the root's own TypeScript may be handed to the server (the person said
  // yes for the repository); without it the server uses its own.
  calvorine_core::json::Value initialization_options(const std::filesystem::path& root, bool repo_programs) const;
};

// The two entries, rust-analyzer first.
std::span<const ServerSpec> catalogue();
// The first entry serving the language, compared exactly; none for any other language.
const ServerSpec* for_language(std::string_view language);

// How to start one server: the program that answered --version, its arguments, the login shell's
// environment set over this process's own, and the directory it runs in.
struct Launch {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;
  bool repo_programs = false;  // the repository's own programs may run for this server
};

using Resolution = std::variant<Launch, Status>;
// The server's entry, the root, and whether the repository's own programs may run there.
using ServerResolver = std::function<Resolution(const ServerSpec&, const std::filesystem::path&, bool)>;

// Searches the root's node_modules/.bin (when the entry asks and `repo_programs` allows it: a
// program from the repository runs only with the person's yes), the login shell's PATH (its
// absolute entries only), then
// `extra_dirs`, and probes each existing file with --version (15 s at most each): the first that
// exits 0 is the Launch; otherwise the missing status with the entry's hint and why the first
// existing candidate was refused.
Resolution resolve(const ServerSpec& spec, const std::filesystem::path& root, bool repo_programs,
                   std::span<const std::filesystem::path> extra_dirs = {});

// What of the repository's own a server of this entry would run in the root: the relative paths of
// those that exist (empty when the entry runs nothing from a repository).
std::vector<std::string> repo_programs_in(const ServerSpec& spec, const std::filesystem::path& root);

}  // namespace calvorine_machine::editor::lsp::servers
