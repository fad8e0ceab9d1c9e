/*
 * Manages the saved agent configurations in the registry and the program, configuration and model
 * that projects and tasks choose. Saving, renaming and deleting write to the registry first, then
 * answer through one helper that refreshes the homes used to find transcripts and reads the list
 * anew. A project's program and configuration are written straight to the registry, its model goes
 * through the shared settings, and a task's choice is appended as an event. The setters turn blank
 * text into no value, and the getters turn no value back into empty text.
 */
#include "agent_programs/agent_configs.h"

#include <filesystem>
#include <system_error>

#include "agent_programs/agent_config_homes.h"
#include "project_commands/shared_settings.h"
#include "domain/event_payload.h"
#include "harness/harness.h"
#include "harness/model_name.h"
#include "lib/app.h"
#include "data_dir/data_paths.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::commands {

namespace cfg = store::agent_configs;
namespace reg = store::registry;
using calvorine_core::util::trim;

namespace {

// The driver of a harness named exactly "claude", "codex" or "pi" once trimmed; none otherwise.
const calvorine_machine::harness::Harness* known_harness(const std::string& name) {
  const std::string t = trim(name);
  using calvorine_machine::harness::HarnessId;
  if (t == "claude") return &calvorine_machine::harness::driver(HarnessId::Claude);
  if (t == "codex") return &calvorine_machine::harness::driver(HarnessId::Codex);
  if (t == "pi") return &calvorine_machine::harness::driver(HarnessId::Pi);
  // Not an error: save_agent_config takes null as a harness without a home of its own and still
  // saves the configuration.
  return nullptr;
}

// Turns " work " into "work" and "   " into no value, which is how the setters below tell a choice
// from a clearing.
std::optional<std::string> non_blank(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The choice, read as the quota cache keys it: trimmed, none when blank.
std::optional<std::string> cache_name(const std::string& name) { return non_blank(name); }

// Call it only after the change's own with_registry call has returned, because both steps here
// take the registry again. The refresh cannot fail, so an error from here is the listing's, and
// the change before it is already written.
CmdResult<std::vector<AgentConfig>> refreshed_list(AppState& state) {
  refresh_agent_config_homes(state);
  return list_agent_configs(state);
}

}  // namespace

CmdResult<std::vector<AgentConfig>> list_agent_configs(AppState& state) {
  return state.with_registry([&](store::Registry& r) { return cfg::list(r.connection()); });
}

CmdResult<std::vector<AgentConfig>> save_agent_config(AppState& state, AgentConfig config) {
  const auto* harness = known_harness(config.harness);
  // The null test must come first, since the capabilities are read through the pointer.
  if (harness != nullptr && harness->capabilities().config_home && config.home) {
    // Only the folder path is trimmed and expanded. The home itself goes to the registry as it was
    // given, so "~/work" keeps its tilde there; a blank home makes no folder.
    if (const auto home = non_blank(*config.home)) {
      const std::filesystem::path folder = calvorine_machine::store::paths::expand_tilde(*home);
      std::error_code ec;
      // A folder that already exists makes this return false with no error set, so the error code
      // is tested and not the result. It runs before the registry write, so a folder that cannot
      // be made leaves the configuration unsaved.
      std::filesystem::create_directories(folder, ec);
      if (ec) return std::unexpected(StoreError::other("could not create " + folder.string() + ": " + ec.message()));
    }
  } else {
    // Reached for an unknown harness, for one without the config_home capability, and when no home
    // was given.
    config.home.reset();
  }
  const std::int64_t now = now_millis();
  CV_TRY_VOID(state.with_registry([&](store::Registry& r) { return cfg::upsert(r.connection(), config, now); }));
  return refreshed_list(state);
}

CmdResult<std::vector<AgentConfig>> rename_agent_config(AppState& state, const std::string& harness,
                                                        const std::string& from, const std::string& to) {
  const std::string new_name = trim(to);
  const std::int64_t now = now_millis();
  // The three steps share one registry call and each returns early on an error, so the cached
  // reading and the choices are touched only once the configuration itself has been renamed.
  CV_TRY_VOID(state.with_registry([&](store::Registry& r) -> CmdResult<void> {
    CV_TRY_VOID(cfg::rename(r.connection(), harness, from, new_name, now));
    // Renaming "work" to " team " trims the new name first, so the reading moves from the key for
    // "work" to the key for "team", the same name that the configuration and the choices receive.
    CV_TRY_VOID(reg::move_quota_cache(r.connection(), harness, cache_name(from), cache_name(new_name)));
    return cfg::rename_choices(r.connection(), harness, from, new_name);
  }));
  return refreshed_list(state);
}

CmdResult<std::vector<AgentConfig>> delete_agent_config(AppState& state, const std::string& harness,
                                                        const std::string& name) {
  CV_TRY_VOID(state.with_registry([&](store::Registry& r) -> CmdResult<void> {
    CV_TRY_VOID(cfg::remove(r.connection(), harness, name));
    // No value as the target means there is no configuration to move the reading to, so it is
    // dropped; in the next step no value likewise clears the choices.
    CV_TRY_VOID(reg::move_quota_cache(r.connection(), harness, cache_name(name), std::nullopt));
    return cfg::rename_choices(r.connection(), harness, name, std::nullopt);
  }));
  return refreshed_list(state);
}

CmdResult<std::string> get_agent_config(AppState& state, const std::string& project_id) {
  auto stored = CV_TRY(
      state.with_registry([&](store::Registry& r) { return reg::get_agent_config(r.connection(), project_id); }));
  // Only a missing choice becomes empty text; a registry error has already been returned as an
  // error above.
  return stored.value_or(std::string());
}

CmdResult<void> set_agent_config(AppState& state, const std::string& project_id, const std::string& name) {
  return state.with_registry(
      [&](store::Registry& r) { return reg::set_agent_config(r.connection(), project_id, non_blank(name)); });
}

CmdResult<Task> set_task_agent_config(AppState& state, const std::string& project_id, const std::string& task_id,
                                      const std::optional<std::string>& name) {
  calvorine_core::domain::payload::AgentConfigChanged changed;
  // None and blank both leave the field without a value. The event is appended either way, so
  // clearing a choice is recorded just like making one.
  if (name) changed.agent_config = non_blank(*name);
  return append_user(state, project_id, task_id, calvorine_core::domain::EventPayload(std::move(changed)));
}

CmdResult<std::string> get_agent_harness(AppState& state, const std::string& project_id) {
  auto stored = CV_TRY(
      state.with_registry([&](store::Registry& r) { return reg::get_agent_harness(r.connection(), project_id); }));
  return stored.value_or(std::string());
}

CmdResult<void> set_agent_harness(AppState& state, const std::string& project_id, const std::string& harness) {
  const std::optional<std::string> value = non_blank(harness);
  // The old value is read, compared and replaced within one registry call, and the answer says
  // whether the models must be cleared as well.
  const bool changed = CV_TRY(state.with_registry([&](store::Registry& r) -> CmdResult<bool> {
    const auto stored = CV_TRY(reg::get_agent_harness(r.connection(), project_id));
    // Compares optional values after trimming: stored "codex" against " codex " is no change, and
    // unset against "" is none either. Unset against "claude" does count as a change, even though
    // an unset harness falls back to claude elsewhere.
    const bool differs = stored != value;
    // Another program's configuration would not fit the new one.
    if (differs) CV_TRY_VOID(reg::set_agent_config(r.connection(), project_id, std::nullopt));
    CV_TRY_VOID(reg::set_agent_harness(r.connection(), project_id, value));
    return differs;
  }));
  // Saving the same harness again must keep the chosen models, so the shared settings are left
  // alone.
  if (!changed) return {};
  // Runs after the registry call has returned. No value clears a setting, here both models, which
  // were chosen for the previous program.
  return write_shared_settings(state, project_id,
                               {SharedSetting{"agent_model", std::nullopt}, SharedSetting{"rebase_model", std::nullopt}});
}

CmdResult<std::string> get_agent_model(AppState& state, const std::string& project_id) {
  auto stored = CV_TRY(
      state.with_registry([&](store::Registry& r) { return reg::get_agent_model(r.connection(), project_id); }));
  return stored.value_or(std::string());
}

CmdResult<void> set_agent_model(AppState& state, const std::string& project_id, const std::string& model) {
  const std::optional<std::string> value = non_blank(model);
  // The model is handed to the agent program on its command line: it may not read as an option there.
  if (value) {
    // A refusal carries its own message and returns before anything is written, so the earlier
    // model stays. A blank model skips this check, since clearing needs no approval.
    if (auto refusal = calvorine_machine::harness::model_refusal(*value)) return std::unexpected(StoreError::other(*refusal));
  }
  return write_shared_settings(state, project_id, {SharedSetting{"agent_model", value}});
}

// The command forms check nothing themselves. Rules about the arguments belong in the functions
// above, so that direct callers get them too.
CmdResult<std::vector<AgentConfig>> list_agent_configs_command(App& app) { return list_agent_configs(app.state()); }
CmdResult<std::vector<AgentConfig>> save_agent_config_command(App& app, AgentConfig config) {
  return save_agent_config(app.state(), std::move(config));
}
CmdResult<std::vector<AgentConfig>> rename_agent_config_command(App& app, std::string harness, std::string from,
                                                                std::string to) {
  return rename_agent_config(app.state(), harness, from, to);
}
CmdResult<std::vector<AgentConfig>> delete_agent_config_command(App& app, std::string harness, std::string name) {
  return delete_agent_config(app.state(), harness, name);
}
CmdResult<std::string> get_agent_config_command(App& app, std::string project_id) {
  return get_agent_config(app.state(), project_id);
}
CmdResult<void> set_agent_config_command(App& app, std::string project_id, std::string name) {
  return set_agent_config(app.state(), project_id, name);
}
CmdResult<Task> set_task_agent_config_command(App& app, std::string project_id, std::string task_id,
                                              std::optional<std::string> name) {
  return set_task_agent_config(app.state(), project_id, task_id, name);
}
CmdResult<std::string> get_agent_harness_command(App& app, std::string project_id) {
  return get_agent_harness(app.state(), project_id);
}
CmdResult<void> set_agent_harness_command(App& app, std::string project_id, std::string harness) {
  return set_agent_harness(app.state(), project_id, harness);
}
CmdResult<std::string> get_agent_model_command(App& app, std::string project_id) {
  return get_agent_model(app.state(), project_id);
}
CmdResult<void> set_agent_model_command(App& app, std::string project_id, std::string model) {
  return set_agent_model(app.state(), project_id, model);
}

}  // namespace calvorine_lib::commands
