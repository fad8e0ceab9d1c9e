/*
 * Carries out the draft commands, from capturing a draft to filing it as a task, and exchanges
 * drafts with the account's server. Each command opens its own connection to the drafts store, and
 * those that write a draft first fetch the replica id recorded with the change. Filing also takes
 * the project's kind and key from the registry and creates the task in the project's ledger; these
 * steps share no transaction, so their order matters.
 */
#include "inbox/drafts.h"

#include <algorithm>
#include <utility>

#include "account/account.h"
#include "state/common.h"
#include "refusal_texts/texts_links.h"
#include "domain/payloads/task_fields.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "sync/drafts.h"
#include "util/text.h"
#include "util/uuid.h"


namespace calvorine_lib::commands {


namespace events = calvorine_core::store::events;
namespace dstore = calvorine_core::store::drafts;

namespace {

// The leading space belongs to the part, so a draft filed without a label adds nothing to the
// refusal text.
std::string label_part(const Filed& f) { return f.task_label ? " as " + *f.task_label : std::string(); }

}  // namespace

namespace drafts_store {

LinkResult<sqlite::Connection> open() {
  const std::string dir = CV_TRY(core_data_dir());
  return dstore::open_in(dir);
}

}  // namespace drafts_store

LinkResult<Draft> capture_draft(const std::string& title, const std::string& body) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(dstore::ensure_replica_id(db));
  return dstore::capture(db, calvorine_core::util::new_uuid_v4(), title, body, std::string("Mac"), by, now_millis());
}

LinkResult<Draft> edit_draft(const std::string& draft_id, const std::string& title, const std::string& body) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(dstore::ensure_replica_id(db));
  return dstore::edit(db, draft_id, title, body, by, now_millis());
}

LinkResult<Draft> discard_draft(const std::string& draft_id) {
  auto db = CV_TRY(drafts_store::open());
  const std::string by = CV_TRY(dstore::ensure_replica_id(db));
  return dstore::discard(db, draft_id, by, now_millis());
}

LinkResult<std::int64_t> count_drafts() {
  auto db = CV_TRY(drafts_store::open());
  return static_cast<std::int64_t>(CV_TRY(dstore::open_count(db)));
}

LinkResult<std::vector<Draft>> list_drafts() {
  auto db = CV_TRY(drafts_store::open());
  return dstore::list_open(db);
}

LinkResult<calvorine_core::domain::Task> file_draft(AppState& state, const std::string& draft_id,
                                                    const std::string& project_id, const std::string& title,
                                                    const std::string& description) {
  {
    // The draft is checked before anything is created, and this connection closes with the block.
    // Filed is tested before discarded, so a draft that is both is reported as filed.
    auto db = CV_TRY(drafts_store::open());
    auto d = CV_TRY(dstore::get(db, draft_id));
    if (!d) return std::unexpected(StoreError::other(texts::no_draft(draft_id)));
    if (d->filed) return std::unexpected(StoreError::other(texts::draft_was_filed(label_part(*d->filed))));
    if (d->discarded_at) return std::unexpected(StoreError::other(std::string(texts::kDraftWasDiscarded)));
  }
  // The title passed in, not the draft's stored one, becomes the task's. "  Fix login " turns into
  // "Fix login"; blanks alone are refused before a task exists.
  const std::string clean = calvorine_core::util::trim(title);
  if (clean.empty()) return std::unexpected(StoreError::other(std::string(texts::kTaskNeedsTitle)));
  const std::int64_t now = now_millis();
  auto project = state.with_registry([&](store::Registry& reg) -> LinkResult<std::pair<bool, std::optional<std::string>>> {
    const bool cloud = CV_TRY(store::registry::get_cloud_binding(reg, project_id)).has_value();
    auto p = store::registry::get_project(reg, project_id);
    return std::make_pair(cloud, p ? std::optional<std::string>(p->key) : std::nullopt);
  });
  if (!project) return std::unexpected(std::move(project).error());
  const auto [cloud, key] = *project;
  auto created = with_project_ledger(state, project_id, [&](sqlite::Connection& c) {
    return cloud ? events::create_cloud_task(c, calvorine_core::domain::Actor::user(), clean, std::nullopt, std::nullopt, now)
                 : events::create_task(c, calvorine_core::domain::Actor::user(), clean, std::nullopt, std::nullopt, now);
  });
  if (!created) return std::unexpected(std::move(created).error());
  const std::string task_id = created->task.id;
  std::optional<std::string> label;
  // Key "ABC" and number 7 give "ABC-7". A cloud task, or one whose project was not found in the
  // registry, is filed without a label.
  if (!cloud && key) label = *key + "-" + std::to_string(created->task.number);
  // The filing is recorded before the description and the read-back, so that no later failure
  // leaves an open draft whose retry would create the task a second time.
  {
    auto db = CV_TRY(drafts_store::open());
    const std::string by = CV_TRY(dstore::ensure_replica_id(db));
    CV_TRY(dstore::mark_filed(db, draft_id, task_id, label, by, now));
  }
  auto task = with_project_ledger(state, project_id, [&](sqlite::Connection& c) -> LinkResult<calvorine_core::domain::Task> {
    // Trimming serves the test alone: a blank description appends no event, and any other is
    // stored as given, outer spaces included. The task is read after the append so that the result
    // reflects it.
    if (!calvorine_core::util::trim(description).empty()) {
      calvorine_core::domain::payload::DescriptionChanged p;
      p.description = description;
      CV_TRY(events::append_event(c, task_id, calvorine_core::domain::Actor::user(),
                                  calvorine_core::domain::EventPayload(std::move(p)), now));
    }
    return events::get_task(c, task_id);
  });
  // Sent even when the description or the read-back failed, because the task is already in the
  // ledger by then.
  notify_local_change(project_id);
  return task;
}


// Gives true when the exchange reports at least one write; false when it reports none, there is no
// account, or the server answers 404; and an error text for other failures.
std::expected<bool, std::string> sync_drafts(AppState& state) {
  auto account = read_account(state);
  if (!account) return std::unexpected(std::move(account).error());
  if (!*account) return false;
  // Best effort: a purge that fails leaves tombstones for the next exchange.
  if (auto db = drafts_store::open()) {
    (void)calvorine_core::sync::drafts::purge(*db, std::max<std::int64_t>(0, now_millis()));
  }
  const calvorine_core::sync::transport::SyncTransport client((*account)->server_url, (*account)->token,
                                                              account_wire());
  // The exchange gets a function that opens a connection, not an open one; the connection used for
  // the purge has closed with its block.
  auto written = calvorine_core::sync::drafts::sync_once(client, [] { return drafts_store::open(); });
  if (written) return *written > 0;
  if (const auto* t = written.error().transport(); t != nullptr && t->is_status(404)) return false;
  return std::unexpected(written.error().display());
}

}  // namespace calvorine_lib::commands
