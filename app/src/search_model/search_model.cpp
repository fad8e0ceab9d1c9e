#include "search_model/search_model.h"

#include <cstdlib>
#include <system_error>

#include "lib/app.h"
#include "store/embed.h"
#include "store/registry.h"
#include "util/text.h"

namespace calvorine_lib::search_model {

namespace {

namespace fs = std::filesystem;
using calvorine_core::store::embed::looks_like_model;

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Inside an application bundle the executable sits in Contents/MacOS; the model in
// Contents/Resources/resources.
std::optional<fs::path> bundled_model_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  const fs::path contents = exe.parent_path().parent_path();
  if (contents.empty()) return std::nullopt;
  return contents / "Resources" / "resources" / "potion-base-8M-int8";
}

}  // namespace

bool disabled() {
  const char* value = std::getenv(kSwitchVar);
  if (!value) return false;
  const std::string v = ascii_lower(calvorine_core::util::trim(value));
  return v == "0" || v == "off" || v == "false";
}

std::optional<fs::path> installed_model_dir() {
  auto dir = store::registry::data_dir();
  if (!dir) return std::nullopt;
  return calvorine_core::store::embed::model_dir(*dir);
}

std::optional<fs::path> resolve() {
  if (disabled()) return std::nullopt;
  if (const char* named = std::getenv(kModelDirVar)) {
    if (looks_like_model(named)) return fs::path(named);
  }
  if (auto installed = installed_model_dir(); installed && looks_like_model(*installed)) return installed;
  if (auto bundled = bundled_model_dir(); bundled && looks_like_model(*bundled)) return bundled;
  return std::nullopt;
}

std::string describe_from(const std::optional<std::string>& fingerprint, const std::optional<fs::path>& folder,
                          bool switched_off) {
  if (fingerprint) {
    if (folder) return "vector search: " + *fingerprint + " from " + folder->string();
    return "vector search: " + *fingerprint + " (model folder is gone)";
  }
  if (folder) return "vector search: off — " + folder->string() + " would not load";
  if (switched_off) return std::string("vector search: off — ") + kSwitchVar + " is set";
  return "vector search: off — no model installed";
}

std::string describe(const commands::AppState& state) {
  std::optional<std::string> fingerprint;
  if (const auto embedder = state.embedder()) fingerprint = embedder->fingerprint();
  return describe_from(fingerprint, resolve(), disabled());
}

commands::CmdResult<std::string> search_vector_status(App& app) { return describe(app.state()); }

}  // namespace calvorine_lib::search_model
