/*
 * Reads and writes the settings for suggestions, agent waits, automatic acceptance and the editor
 * and terminal apps. Most commands run one short callback inside `with_registry`, where the first
 * failing store call ends the command with its error. The two exceptions are the agent wait's
 * reading and the threshold's writing, which go through shared helpers. An unset value comes back
 * as -1 for the suggestion numbers, as an empty text for the app names and as an empty optional
 * for the threshold.
 */
#include "ai/settings_commands.h"

#include <algorithm>

#include "project_commands/shared_settings.h"
#include "registry/projects.h"
#include "registry/registry_settings.h"
#include "util/text.h"

namespace calvorine_lib::ai::settings_commands {

namespace util = calvorine_core::util;
namespace registry = store::registry;

namespace {

// Used by both the reading and the writing of the editor, so that the two cannot drift apart.
constexpr const char* kEditorSetting = "editor_app";
constexpr const char* kAgentWaitSetting = "agent_wait_attention_minutes";
// The longest wait the reading honours; a longer stored one reads as the default.
constexpr std::uint32_t kLongestAgentWaitMinutes = 7 * 24 * 60;

// Every 32-bit unsigned value fits in the wider signed type, so -1 can never collide with a stored
// number, and a stored 0 stays distinct from unset.
std::int64_t or_unset(const std::optional<std::uint32_t>& v) { return v ? static_cast<std::int64_t>(*v) : -1; }

}  // namespace

CmdResult<std::int64_t> get_suggestion_cadence(AppState& state) {
  return state.with_registry([](store::Registry& reg) -> CmdResult<std::int64_t> {
    return or_unset(CV_TRY(registry::get_suggestion_cadence_ms(reg)));
  });
}

CmdResult<void> set_suggestion_cadence(AppState& state, std::uint32_t ms) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(registry::set_suggestion_cadence_ms(reg, ms));
    return {};
  });
}

CmdResult<std::int64_t> get_suggestion_min_text_len(AppState& state) {
  return state.with_registry([](store::Registry& reg) -> CmdResult<std::int64_t> {
    return or_unset(CV_TRY(registry::get_suggestion_min_text_len(reg)));
  });
}

CmdResult<void> set_suggestion_min_text_len(AppState& state, std::uint32_t len) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(registry::set_suggestion_min_text_len(reg, len));
    return {};
  });
}

// Whole minutes only, since the division drops the rest: 90000 ms shows as 1.
CmdResult<std::int64_t> get_agent_wait_attention_minutes(AppState& state) {
  // The same reading the cards' "needs you" uses, so the page shows the time in effect.
  return commands::agent_wait_attention_ms(state) / 60'000;
}

CmdResult<void> set_agent_wait_attention_minutes(AppState& state, std::uint32_t minutes) {
  // Refused and not clamped, before the registry is touched. The upper limit is 7 * 24 * 60 =
  // 10080, the figure the message spells out; change both together.
  if (minutes < 1 || minutes > kLongestAgentWaitMinutes)
    return std::unexpected(commands::StoreError::other("the wait before an agent needs you is 1 to 10080 minutes (a week)"));
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    CV_TRY_VOID(registry::set_app_setting(reg.connection(), kAgentWaitSetting, std::to_string(minutes)));
    return {};
  });
}

CmdResult<std::optional<std::uint8_t>> get_auto_accept_threshold(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::optional<std::uint8_t>> {
    // Only the success of this lookup matters, its result is unused: a failure is returned before
    // the threshold is read, so it does not pass for an unset threshold.
    CV_TRY_VOID(registry::get_project(reg, project_id));
    return CV_TRY(registry::get_auto_accept_threshold(reg, project_id));
  });
}

CmdResult<void> set_auto_accept_threshold(AppState& state, const std::string& project_id,
                                          std::optional<std::uint8_t> threshold) {
  std::optional<std::string> value;
  // Values above 10 are lowered to 10 without an error, so 200 is stored as "10". `std::to_string`
  // promotes the byte to an integer and so writes digits, not a character. An empty threshold
  // leaves `value` empty and is passed on that way.
  if (threshold) value = std::to_string(std::min<std::uint8_t>(*threshold, 10));
  return commands::write_shared_settings(state, project_id, {commands::SharedSetting{"auto_accept_threshold", value}});
}

CmdResult<std::string> get_editor_app(AppState& state) {
  return state.with_registry([](store::Registry& reg) -> CmdResult<std::string> {
    // Unset and empty look the same to the caller, which fits the setter below, where a blank name
    // removes the setting.
    return CV_TRY(registry::get_app_setting(reg, kEditorSetting)).value_or(std::string());
  });
}

CmdResult<void> set_editor_app(AppState& state, const std::string& app) {
  const std::string name = util::trim(app);
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    // The name was trimmed first, so one made of spaces deletes the row instead of storing a
    // blank.
    if (name.empty()) CV_TRY_VOID(registry::delete_app_setting(reg, kEditorSetting));
    else CV_TRY_VOID(registry::set_app_setting(reg, kEditorSetting, name));
    return {};
  });
}

CmdResult<std::string> get_terminal_app(AppState& state, const std::string& project_id) {
  return state.with_registry([&](store::Registry& reg) -> CmdResult<std::string> {
    // The empty text stands for a project with no terminal chosen; passing it back to the setter
    // clears the choice again.
    return CV_TRY(registry::get_terminal_app(reg, project_id)).value_or(std::string());
  });
}

CmdResult<void> set_terminal_app(AppState& state, const std::string& project_id, const std::string& app) {
  const std::string name = util::trim(app);
  return state.with_registry([&](store::Registry& reg) -> CmdResult<void> {
    // No settings row for a project that is not there.
    CV_TRY_VOID(registry::get_project(reg, project_id));
    // A blank name is handed on as an empty optional, so clearing takes the same call as setting,
    // unlike the editor's separate delete.
    CV_TRY_VOID(registry::set_terminal_app(reg, project_id,
                                           name.empty() ? std::nullopt : std::optional<std::string>(name)));
    return {};
  });
}

}  // namespace calvorine_lib::ai::settings_commands
