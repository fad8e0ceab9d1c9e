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

namespace calvorine_lib::commands {

struct Filed {
  std::int64_t at = 0;
  std::string task_id;
  std::optional<std::string> task_label;
  bool operator==(const Filed&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Filed)

struct Draft {
  std::string id;
  std::string title;
  std::string body;
  std::int64_t captured_at = 0;
  std::optional<std::string> captured_on;
  std::int64_t updated_at = 0;
  std::string updated_by;
  std::optional<Filed> filed;
  std::optional<std::int64_t> discarded_at;
  bool operator==(const Draft&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(Draft)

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
