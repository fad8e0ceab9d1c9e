// Ledger commits and the registry's project commands reach every page: the events, their payloads,
// which files count as a project's ledger, and which commands announce themselves.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/payloads/project_level.h"
#include "domain/payloads/task_fields.h"
#include "desktop_host/live_updates.h"
#include "json/codec.h"
#include "lib/app.h"
#include "lib/jobs.h"
#include "shell/recording_shell.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/sqlite.h"

namespace calvorine_lib::host {
namespace {

namespace fs = std::filesystem;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;

class LiveUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "calvorine-live-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    install_live_updates(app_);
  }
  void TearDown() override {
    uninstall_live_updates();
    jobs_.shutdown();
    fs::remove_all(root_);
  }
  // "event payload" lines of what went to every window.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) {
      if (e.label == "*") out.push_back(e.event + " " + calvorine_core::json::to_text(e.payload));
    }
    return out;
  }

  fs::path root_;
  shell::RecordingShell shell_;
  JobPool jobs_;
  App app_{shell_, jobs_};
};

TEST_F(LiveUpdates, TaskAndProjectStreamChangesReachEveryPage) {
  auto conn = events::open_in(calvorine_core::store::paths::DataDir(root_), "proj-1");
  ASSERT_TRUE(conn) << conn.error().display();
  auto created = events::create_task(*conn, Actor::user(), "T", std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(created) << created.error().display();
  const std::string id = created->task.id;
  ASSERT_TRUE(events::append_event(*conn, id, Actor::agent("a1"), payload::PriorityChanged{}, 20));
  ASSERT_TRUE(events::append_project_event(*conn, Actor::user(), payload::LabelCreated{"l", "bug", "#f00"}, 30));
  const std::string task = R"(task://updated {"projectId":"proj-1","taskId":")" + id + R"("})";
  EXPECT_EQ(sent(), (std::vector<std::string>{task, task, R"(project://updated {"projectId":"proj-1"})"}));
}

TEST_F(LiveUpdates, OnlyAProjectsOwnLedgerFileNamesAProject) {
  struct Case {
    const char* path;
    std::optional<std::string> project;
  };
  const Case cases[] = {
      {"/data/projects/abc/calvorine.db", "abc"},
      {"/data/projects/abc/other.db", std::nullopt},
      {"/data/registry.db", std::nullopt},
      {"/data/elsewhere/abc/calvorine.db", std::nullopt},
      {"/calvorine.db", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(project_of_ledger(c.path), c.project) << c.path;

  // A database outside the data directory's projects says nothing to the pages.
  auto conn = calvorine_core::store::sqlite::Connection::open((root_ / "calvorine.db").string(), {});
  ASSERT_TRUE(conn);
  ASSERT_TRUE(events::migrate(*conn));
  ASSERT_TRUE(events::create_task(*conn, Actor::user(), "T", std::nullopt, std::nullopt, 10));
  EXPECT_TRUE(sent().empty());
}

TEST_F(LiveUpdates, ProjectRecordCommandsAnnounceTheirProject) {
  auto news_of = [](const char* command, calvorine_core::json::Value args) {
    calvorine_core::domain::CommandArgs a;
    a.value = std::move(args);
    return project_command_news(shell::Invocation(command, a, "main", std::make_shared<shell::AnswerSlot>()));
  };
  calvorine_core::json::Object with_id;
  with_id.emplace_back("projectId", calvorine_core::json::Value("p9"));
  const auto rename = news_of("rename_project", calvorine_core::json::Value::object(with_id));
  EXPECT_TRUE(rename.announce);
  EXPECT_EQ(rename.project_id, "p9");
  const auto create = news_of("create_project", calvorine_core::json::Value(calvorine_core::json::Object{}));
  EXPECT_TRUE(create.announce);
  EXPECT_FALSE(create.project_id.has_value());
  EXPECT_FALSE(news_of("get_project", calvorine_core::json::Value::object(with_id)).announce);

  announce(app_, rename);
  announce(app_, create);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"(project://updated {"projectId":"p9"})", "project://updated {}"}));
}

}  // namespace
}  // namespace calvorine_lib::host
