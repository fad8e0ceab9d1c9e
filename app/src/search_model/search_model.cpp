/*
 * Finds the embedding model's folder, loads the model into the application state and fills in
 * missing task vectors in the background. load_into() hands the embedder it loads from the folder
 * chosen by resolve() to the state, and spawn_backfill() takes it from there, so a backfill asked
 * for before a successful load does nothing. The status line is built anew for each request from
 * the state's embedder and a fresh probe of the folders. A failed load or backfill is logged, not
 * returned.
 */
#include "search_model/search_model.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "lib/app.h"
#include "store/embed.h"
#include "store/events.h"
#include "store/ledger_open.h"
#include "store/paths.h"
#include "registry/registry.h"
#include "store/search.h"
#include "util/log.h"
#include "util/text.h"

namespace calvorine_lib::search_model {

namespace {

namespace fs = std::filesystem;
using calvorine_core::store::embed::looks_like_model;

// Shifts only the bytes A to Z, so the result does not depend on the locale: 'Q' is 81, and 81 -
// 65 + 97 = 113 is 'q'.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Inside an application bundle the executable sits in Contents/MacOS; the model in
// Contents/Resources/resources.
std::optional<fs::path> bundled_model_dir() {
  // Two levels come off the executable's path: /opt/x/Contents/MacOS/app gives /opt/x/Contents.
  // Whether the folder exists is left to the check in resolve(), so an executable outside a bundle
  // still yields a path here.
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
  // " OFF " becomes "off" and switches search off; a value such as "1" or "no" leaves it on.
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
    // A named folder that does not look like a model is passed over without an error, and the
    // installed one is tried next.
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

void load_into(commands::AppState& state) {
  const auto folder = resolve();
  if (!folder) return;
  auto loaded = calvorine_core::store::embed::StaticEmbedder::load(*folder);
  if (!loaded) {
    calvorine_core::util::log_line("search: no vector leg (" + loaded.error() + ")");
    return;
  }
  state.set_embedder(std::move(*loaded));
}

void spawn_backfill(commands::AppState& state, const std::string& project_id) {
  std::shared_ptr<commands::Embedder> embedder = state.embedder();
  if (!embedder) return;
  // The thread is detached and can outlive this call, so the work owns a copy of the id and a
  // share of the embedder, and holds no reference to the state.
  auto work = [project_id, embedder] {
    using calvorine_core::util::log_line;
    auto dir = store::registry::data_dir();
    if (!dir) {
      log_line("search: vector backfill could not open " + project_id + ": " + dir.error().display());
      return;
    }
    auto conn = calvorine_core::store::events::open_existing_in(calvorine_core::store::paths::DataDir(*dir), project_id);
    if (!conn) {
      log_line("search: vector backfill could not open " + project_id + ": " + conn.error().display());
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    auto embedded = calvorine_core::store::search::backfill_vectors(*conn, *embedder);
    if (!embedded) {
      log_line("search: vector backfill failed for " + project_id + ": " + embedded.error().display());
      return;
    }
    // No task lacked a vector, so the log stays quiet.
    if (*embedded == 0) return;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    log_line("search: embedded " + std::to_string(*embedded) + " tasks for " + project_id + " in " +
             std::to_string(static_cast<long long>(std::llround(ms))) + " ms");
  };
  // std::thread throws when the system cannot start a thread; that is logged and ends the process.
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    calvorine_core::util::log_line(std::string("fatal: could not start the vector backfill: ") + e.what());
    std::abort();
  }
}

commands::CmdResult<std::string> search_vector_status(App& app) { return describe(app.state()); }

}  // namespace calvorine_lib::search_model
