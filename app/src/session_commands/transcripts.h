// Keeping agent transcripts: the switch, deleting every stored archive once each project's usage
// figures are recorded, and reading a window of one session's messages. Blocking; any worker
// thread. Each registry or ledger access is its own short hold, released between projects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/state.h"
#include "session_commands/session_work.h"
#include "data_dir/transcripts.h"

namespace calvorine_lib::session_commands {

Result<void> set_store_transcripts(calvorine_lib::commands::AppState& state, bool enabled);
// The bytes freed.
Result<std::uint64_t> delete_stored_transcripts(calvorine_lib::commands::AppState& state);
// The session's messages after the one whose uuid is `from` up to and including `to`, read from
// this machine's archive (else the agent program's live transcript); none without a copy here.
Result<std::vector<calvorine_machine::store::transcripts::TranscriptMessage>> transcript_slice(
    calvorine_lib::commands::AppState& state, const std::string& project_id, const std::string& task_id,
    const std::string& session_id, const std::optional<std::string>& from, const std::optional<std::string>& to);

}  // namespace calvorine_lib::session_commands
