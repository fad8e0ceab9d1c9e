// The settings around the AI assists and the user's own tools: suggestion cadence and minimum text
// length and how long a waiting agent may wait (application-wide), a project's shared auto-accept
// threshold, the preferred editor, and a project's terminal on this machine. Quick reads and writes;
// the dispatching thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::ai::settings_commands {

using commands::AppState;
using commands::CmdResult;

// The stored number, or -1 when never set (or not a number).
CmdResult<std::int64_t> get_suggestion_cadence(AppState& state);
CmdResult<void> set_suggestion_cadence(AppState& state, std::uint32_t ms);
CmdResult<std::int64_t> get_suggestion_min_text_len(AppState& state);
CmdResult<void> set_suggestion_min_text_len(AppState& state, std::uint32_t len);

// The minutes an agent may wait for the person before its task needs attention: the stored whole
// number, or the default when none is stored. The setter takes 1 to a week of minutes.
CmdResult<std::int64_t> get_agent_wait_attention_minutes(AppState& state);
CmdResult<void> set_agent_wait_attention_minutes(AppState& state, std::uint32_t minutes);

// 0–10, or none when never set.
CmdResult<std::optional<std::uint8_t>> get_auto_accept_threshold(AppState& state, const std::string& project_id);
// Above 10 is stored as 10; none clears it. Recorded on the project's ledger for its other machines.
CmdResult<void> set_auto_accept_threshold(AppState& state, const std::string& project_id,
                                          std::optional<std::uint8_t> threshold);

// The empty text when not set; a blank name clears the setting.
CmdResult<std::string> get_editor_app(AppState& state);
CmdResult<void> set_editor_app(AppState& state, const std::string& app);
CmdResult<std::string> get_terminal_app(AppState& state, const std::string& project_id);
CmdResult<void> set_terminal_app(AppState& state, const std::string& project_id, const std::string& app);

}  // namespace calvorine_lib::ai::settings_commands
