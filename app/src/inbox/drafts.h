// Quick drafts captured before they belong to a project ("drafts.db" in the data directory, one
// connection per call), filing a draft as a task and the exchange of drafts with the service.
// Dispatching thread except the exchange; the application state's lock is taken only for the
// registry and ledger steps of filing.
#pragma once

#include <cstdint>
#include <expected>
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
// "drafts.db" in the data directory, with its tables; a connection of its own.
LinkResult<sqlite::Connection> open();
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
// Purges old tombstones, pushes a batch of local changes and pulls one page of the signed-in
// account's drafts: true when a pulled draft changed the store; false signed out or when the
// service has no drafts endpoint (404). Blocks on the network: a worker thread.
std::expected<bool, std::string> sync_drafts(AppState& state);

}  // namespace calvorine_lib::commands
