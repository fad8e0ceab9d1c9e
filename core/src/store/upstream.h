// Read-only access to other projects' ledgers on this machine, through the process-wide resolver
// the application installs. Any thread; the resolver slot is guarded by a reader-writer lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task.h"
#include "domain/task_refs.h"
#include "store/sqlite.h"
#include "task_values/workflow.h"

namespace calvorine_core::store::upstream {

// Finds another project's ledger file by its shared scope key.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // None when no project on this machine answers to the key.
  virtual std::optional<std::filesystem::path> ledger_path(std::string_view scope_key) = 0;
};

// Makes the resolver the process-wide one (null removes it), dropping the one before.
void install(std::shared_ptr<Resolver> resolver);

// A referenced task's fields as its own ledger holds them now.
struct LiveFields {
  std::string title;
  std::int64_t number = 0;
  domain::TaskState state = domain::TaskState::Backlog;
  bool operator==(const LiveFields&) const = default;
};

// Every read below answers none (or an empty list) when no resolver is installed, no project
// answers to the key, the file is missing or cannot be opened, or the row cannot be read. A ledger
// is never created, migrated or written from here.
std::optional<sqlite::Connection> open(std::string_view scope_key);
std::optional<domain::Task> read_task(const domain::ProjectTaskRef& ref);
// The task created first with that number; none when its number is still provisional.
std::optional<domain::Task> read_task_by_number(std::string_view scope_key, std::int64_t number);
std::optional<LiveFields> live(const domain::ProjectTaskRef& ref);
// Up to `limit` tasks, most recently updated first, without those whose number is provisional
// (the limit applies before they are left out).
std::vector<domain::Task> list_tasks_shallow(std::string_view scope_key, std::size_t limit);
// The task ids of the references that still block, in order: readable here and not done or canceled.
std::vector<std::string> unresolved_for(const std::vector<domain::ProjectTaskRef>& refs);

}  // namespace calvorine_core::store::upstream
