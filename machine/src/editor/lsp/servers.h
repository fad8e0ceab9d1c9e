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
  calvorine_core::json::Value initialization_options(const std::filesystem::path& root) const;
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
};

using Resolution = std::variant<Launch, Status>;
using ServerResolver = std::function<Resolution(const ServerSpec&, const std::filesystem::path&)>;

// Searches the root's node_modules/.bin (when the entry asks), the login shell's PATH, then
// `extra_dirs`, and probes each existing file with --version (15 s at most each): the first that
// exits 0 is the Launch; otherwise the missing status with the entry's hint and why the first
// existing candidate was refused.
Resolution resolve(const ServerSpec& spec, const std::filesystem::path& root,
                   std::span<const std::filesystem::path> extra_dirs = {});

}  // namespace calvorine_machine::editor::lsp::servers
