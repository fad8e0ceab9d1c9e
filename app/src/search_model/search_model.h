// Whether vector search is switched off, where the embedding model's folder is, loading it into the
// state at start, each project's background vector backfill, and the one-line status of vector
// search for the interface. Reads the environment and the file system; any thread (load_into on
// the start-up thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib {
class App;
}

namespace calvorine_lib::search_model {

inline constexpr const char* kSwitchVar = "CALVORINE_VECTOR_SEARCH";
inline constexpr const char* kModelDirVar = "CALVORINE_EMBED_MODEL_DIR";

// CALVORINE_VECTOR_SEARCH, trimmed and lower-cased, is "0", "off" or "false".
bool disabled();
// The data directory's installed model folder; none when the data directory cannot be resolved.
std::optional<std::filesystem::path> installed_model_dir();
// None when disabled (nothing probed); else the first folder holding a model among
// CALVORINE_EMBED_MODEL_DIR, the installed folder, and the application's own resources.
std::optional<std::filesystem::path> resolve();

// The status line from what is known: the loaded embedder's fingerprint, the resolved folder and
// the switch.
std::string describe_from(const std::optional<std::string>& fingerprint,
                          const std::optional<std::filesystem::path>& folder, bool switched_off);
// The status of vector search as the state holds it now. Reads only; never loads a model.
std::string describe(const commands::AppState& state);

// Loads the resolved model into the state's embedder. No folder: nothing happens and nothing is
// printed; a folder that will not load prints "search: no vector leg (…)" and leaves search on
// its word legs.
void load_into(commands::AppState& state);
// Embeds the project's tasks that lack vectors on a detached thread with a ledger connection of
// its own; nothing without a loaded embedder. Reached once per project and run through
// AppState::ensure_vector_index.
void spawn_backfill(commands::AppState& state, const std::string& project_id);

// The `search_vector_status` binding: the status line, answered as a JSON string; never fails.
commands::CmdResult<std::string> search_vector_status(App& app);

}  // namespace calvorine_lib::search_model
