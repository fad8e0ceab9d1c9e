// Quick drafts captured before they belong to a project ("drafts.db" in the data directory, one
// connection per call) and filing a draft as a task. Dispatching thread; the application state's
// lock is taken only for the registry and ledger steps of filing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project_commands/projects.h"
#include "domain/task.h"
#include "json/codec.h"
#include "store/drafts.h"

namespace calvorine_lib::commands {

using calvorine_core::store::drafts::Draft;
using calvorine_core::store::drafts::Filed;

namespace drafts_store {
// "drafts.db" in the data directory, with its table; a connection of its own.
LinkResult<sqlite::Connection> open();
LinkResult<std::optional<Draft>> get(sqlite::Connection& db, const std::string& id);
}  // namespace drafts_store

LinkResult<Draft> capture_draft(const std::string& title, const std::string& body);
LinkResult<Draft> edit_draft(const std::string& draft_id, const std::string& title, const std::string& body);
LinkResult<Draft> discard_draft(const std::string& draft_id);
LinkResult<std::int64_t> count_drafts();
LinkResult<std::vector<Draft>> list_drafts();
// Creates the task and records the filing right after it, before anything else can fail, so a
// retry is refused as filed instead of creating the task twice.
LinkResult<calvorine_core::domain::Task> file_draft(AppState& state, const std::string& draft_id,
                                                    const std::string& project_id, const std::string& title,
                                                    const std::string& description);

}  // namespace calvorine_lib::commands
