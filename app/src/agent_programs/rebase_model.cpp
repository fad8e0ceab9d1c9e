/*
 * Reads and writes a project's stored rebase model and turns it into the model one harness can be
 * started with. Reads go through stored_model; rebase_model then filters the stored text by
 * harness and falls back to quick_model, while get_rebase_model returns it unfiltered. Writes are
 * trimmed and checked before they reach write_shared_settings, so a refused model changes nothing.
 */
#include "agent_programs/rebase_model.h"

#include <array>
#include <string_view>

#include "project_commands/shared_settings.h"
#include "lib/app.h"
#include "registry/registry_settings.h"
#include "util/text.h"
#include "harness/model_name.h"

namespace calvorine_lib::commands {

namespace {

// What the choice needs to know of each agent program's models: Claude Code alone accepts the
// short names, and alone has a model for quick side work.
constexpr std::array<std::string_view, 3> kClaudeAliases{"haiku", "sonnet", "opus"};

bool own_alias(HarnessId harness, std::string_view model) {
  if (harness != HarnessId::Claude) return false;
  for (auto alias : kClaudeAliases) {
    if (alias == model) return true;
  }
  return false;
}

std::optional<std::string> quick_model(HarnessId harness) {
  if (harness == HarnessId::Claude) return std::string("sonnet");
  return std::nullopt;
}

// A Claude alias would make Codex or pi fail to start, so it is not handed to them.
bool aliases_another_harness(std::string_view model, HarnessId harness) {
  // Other harnesses alone get past this line, since Claude accepts every alias. With "opus", Codex
  // gives true and Claude false; a full model name gives false for both.
  if (own_alias(harness, model) || harness == HarnessId::Claude) return false;
  for (auto alias : kClaudeAliases) {
    if (alias == model) return true;
  }
  return false;
}

CmdResult<std::optional<std::string>> stored_model(AppState& state, const std::string& project_id) {
  return state.with_registry(
      [&](store::Registry& reg) { return store::registry::get_rebase_model(reg, project_id); });
}

}  // namespace

CmdResult<std::optional<std::string>> rebase_model(AppState& state, const std::string& project_id, HarnessId harness) {
  const auto stored = CV_TRY(stored_model(state, project_id));
  // A withheld alias is treated like no setting: "opus" stored and Codex asked for gives nullopt,
  // while Claude with nothing stored gives "sonnet".
  if (stored && !aliases_another_harness(*stored, harness)) return stored;
  return quick_model(harness);
}

CmdResult<std::string> get_rebase_model(AppState& state, const std::string& project_id) {
  auto stored = CV_TRY(stored_model(state, project_id));
  return stored.value_or(std::string());
}

CmdResult<void> set_rebase_model(AppState& state, const std::string& project_id, const std::string& model) {
  std::string trimmed = calvorine_core::util::trim(model);
  // The check must see the trimmed text before the move below takes it away.
  if (auto refusal = calvorine_machine::harness::model_refusal(trimmed)) return std::unexpected(StoreError::other(*refusal));
  std::optional<std::string> value;
  // Blank input is stored as nullopt, so that rebase_model takes its fallback instead of handing
  // on an empty model name.
  if (!trimmed.empty()) value = std::move(trimmed);
  return write_shared_settings(state, project_id, {SharedSetting{"rebase_model", std::move(value)}});
}

CmdResult<std::string> get_rebase_model_command(App& app, std::string project_id) {
  return get_rebase_model(app.state(), project_id);
}

CmdResult<void> set_rebase_model_command(App& app, std::string project_id, std::string model) {
  return set_rebase_model(app.state(), project_id, model);
}

}  // namespace calvorine_lib::commands
