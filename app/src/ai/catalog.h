// Each agent program's model catalogue: kept in the application settings, answered from there while
// it is under a day old, fetched from the program (and for claude, failing that, the Anthropic
// Models API) when asked or when nothing is kept. Blocking work; the command runs on the job pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/models.h"
#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::ai::catalog {

using client::AiProvider;
using commands::AppState;
using commands::CmdResult;
using models::AiModel;

enum class Program : std::uint8_t { Claude, Codex, Pi };
inline constexpr Program kPrograms[] = {Program::Claude, Program::Codex, Program::Pi};

// A catalogue older than this is still answered, and refreshed behind the answer.
inline constexpr std::int64_t kStaleAfterMs = 86'400'000;

struct ModelCatalog {
  std::optional<std::string> harness;
  AiProvider provider = AiProvider::Anthropic;
  std::vector<AiModel> models;
  std::optional<std::int64_t> fetched_at;  // ms since the epoch of the last successful fetch
  std::optional<std::string> error;        // why the last fetch failed; none after a success
  bool operator==(const ModelCatalog&) const = default;
};
// "harness", "provider", "models", "fetchedAt", "error", in this order; absent ones as null.
void write_json(std::string& out, const ModelCatalog& c);
// A stored catalogue; none when the text is no catalogue (both keys of every model required).
std::optional<ModelCatalog> read_catalog(std::string_view text);

std::string_view program_name(Program program);
// "claude", "codex" or "pi" after trimming; else "unknown coding agent `{as given}`". Absent: claude.
CmdResult<Program> program_named(const std::optional<std::string>& name);
// claude asks Anthropic; codex and pi are paired with OpenAI.
AiProvider paired_provider(Program program);
// The application setting the catalogue is kept under.
std::string setting_key(Program program, AiProvider provider);

// Fresh when fetched under a day before `now`; a time ahead of `now` counts as no age.
bool is_fresh(const ModelCatalog& c, std::int64_t now);
// Whether the page must hear of `next`: no previous one, other models, or another error.
bool differs(const ModelCatalog& next, const std::optional<ModelCatalog>& previous);

// How a program is found and asked; tests put in their own.
struct Sources {
  std::function<std::optional<std::string>(Program)> locate;
  std::function<std::expected<std::vector<AiModel>, std::string>(Program, const std::string& path)> ask;
};
Sources program_sources();

// The stored catalogue, or none (also when the registry or the text cannot be read).
std::optional<ModelCatalog> cached_model_catalog(AppState& state, Program program, AiProvider provider);
// Fetches now; a success is stored and answered, a failure answered with the previous models and
// the error. Only a registry failure is an error.
CmdResult<ModelCatalog> refresh_model_catalog(AppState& state, const std::optional<ModelCatalog>& previous,
                                              Program program, AiProvider provider, const Sources& sources);

// Starts a refresh behind the answer (at most one per program at a time is the starter's affair).
using BackgroundRefresh = std::function<void(Program, AiProvider, ModelCatalog previous)>;
// At start-up, for claude, codex and pi in this order: a catalogue that is missing, was never
// fetched or is a day old starts a refresh behind, with it (or an empty one) as the previous one.
void warm_model_catalogs(AppState& state, const BackgroundRefresh& refresh_behind);
// The `list_ai_models` command.
CmdResult<ModelCatalog> list_ai_models(AppState& state, const std::optional<std::string>& harness,
                                       std::optional<bool> force_refresh, const Sources& sources,
                                       const BackgroundRefresh& refresh_behind);

}  // namespace calvorine_lib::ai::catalog
