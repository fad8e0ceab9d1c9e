// A machine's data folder for the tests that run the sync cycle as a process of its own
// (calvorine_sync_child): its registry with the project, the project's ledger, the cursors the
// cycle left, and what the cloud project holds. Test-only, from the test's own thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "http_client/cloud_wire.h"
#include "registry/registry.h"
#include "registry/registry_settings.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/paths.h"
#include "sync/transport.h"

namespace calvorine_test {

// The local project id the folders hold, the sync child's last argument.
inline constexpr const char* kSyncFolderProject = "local-project";

inline calvorine_core::store::sync::SyncCursor cursor_at(const calvorine_core::domain::Event& e) {
  return calvorine_core::store::sync::SyncCursor{e.hlc.wall, static_cast<std::int64_t>(e.hlc.counter), e.replica_id,
                                                 e.id};
}

inline std::set<std::string> ids_of(const std::vector<calvorine_core::domain::Event>& list) {
  std::set<std::string> ids;
  for (const auto& e : list) ids.insert(e.id);
  return ids;
}

// One machine's data folder: its registry (the cursors) and the project's ledger.
struct SyncFolder {
  std::filesystem::path root;

  SyncFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "calvorine-syncdir-XXXXXX").string();
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    // The project as the program keeps it, which its sync cursors belong to.
    auto reg = calvorine_lib::store::registry::open_at((root / "registry.db").string());
    EXPECT_TRUE(reg.has_value());
    if (reg) {
      EXPECT_TRUE(reg->connection()
                      .exec("INSERT INTO projects (id, name, key, created_at) VALUES ('local-project', 'Voq', 'VOQ', 0)")
                      .has_value());
    }
    // With its ledger, made with the project as the program makes it; the sync engine opens only one
    // that is there.
    (void)ledger();
  }
  ~SyncFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  SyncFolder(const SyncFolder&) = delete;
  SyncFolder& operator=(const SyncFolder&) = delete;

  calvorine_core::store::events::Connection ledger() const {
    auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(root), kSyncFolderProject);
    EXPECT_TRUE(conn.has_value()) << conn.error().display();
    return std::move(conn).value();
  }
  // `tasks` tasks made here, each created and then retitled, in one transaction.
  void make_tasks(int tasks) const {
    namespace events = calvorine_core::store::events;
    using calvorine_core::domain::Actor;
    auto conn = ledger();
    auto group = events::AppendGroup::begin(conn);
    ASSERT_TRUE(group.has_value()) << group.error().display();
    for (int i = 0; i < tasks; ++i) {
      auto made = events::create_task(conn, Actor::user(), "task " + std::to_string(i), std::nullopt, std::nullopt,
                                      1'000 + i);
      ASSERT_TRUE(made.has_value()) << made.error().display();
      ASSERT_TRUE(events::append_event(conn, made->task.id, Actor::user(),
                                       calvorine_core::domain::payload::TitleChanged{"edited"}, 1'000 + i));
    }
    ASSERT_TRUE(group->commit().has_value());
  }
  // Every event of the ledger in replay order, after checking the file is whole.
  std::vector<calvorine_core::domain::Event> stored() const {
    auto conn = ledger();
    auto check = conn.prepare("PRAGMA integrity_check");
    EXPECT_TRUE(check.has_value());
    if (check && check->step().value_or(false)) {
      EXPECT_EQ(check->column_text(0).value_or(""), "ok");
    }
    auto all = calvorine_core::store::events::events_after_cursor(conn, calvorine_core::store::sync::SyncCursor{},
                                                                  1'000'000);
    EXPECT_TRUE(all.has_value());
    return all.value_or(std::vector<calvorine_core::domain::Event>{});
  }
  calvorine_core::store::sync::SyncCursor cursor(bool push) const {
    auto reg = calvorine_lib::store::registry::open_at((root / "registry.db").string());
    EXPECT_TRUE(reg.has_value());
    if (!reg) return {};
    namespace r = calvorine_lib::store::registry;
    auto c = push ? r::get_push_cursor(*reg, kSyncFolderProject) : r::get_pull_cursor(*reg, kSyncFolderProject);
    EXPECT_TRUE(c.has_value());
    return c.value_or(calvorine_core::store::sync::SyncCursor{});
  }
};

// Every event the cloud project holds, in its clock order, read as `token` from `url`.
inline std::vector<calvorine_core::sync::transport::PulledEvent> cloud_events(
    const std::string& url, const std::string& token, const std::shared_ptr<calvorine_lib::net::CloudWire>& http,
    const std::string& project_id) {
  calvorine_core::sync::transport::SyncTransport reader(url, token, http);
  std::vector<calvorine_core::sync::transport::PulledEvent> all;
  calvorine_core::store::sync::SyncCursor at;
  for (;;) {
    auto page = reader.pull_events(project_id, at, 1000);
    EXPECT_TRUE(page.has_value());
    if (!page || page->events.empty()) return all;
    const auto& last = page->events.back();
    at = calvorine_core::store::sync::SyncCursor{last.hlc_wall, last.hlc_counter, last.replica_id, last.id};
    all.insert(all.end(), page->events.begin(), page->events.end());
    if (!page->has_more) return all;
  }
}

}  // namespace calvorine_test
