// The review view's changes through the command table: the task's worktree on a real repository,
// cut by the task's first session with the scripted fake agent.
#include <gtest/gtest.h>

#include <fstream>

#include "tasks/branches.h"
#include "session/environment.h"
#include "session_commands_fixture.h"

namespace {

namespace json = calvorine_core::json;

class ReviewView : public calvorine_test::SessionFixture {};

TEST_F(ReviewView, ListsTheCommittedChangesOfEachRepository) {
  install("claude", "out READY\nread_line\nhang\n");
  const auto project = project_with_repo("REV");
  const auto task_id = task(project, "Change something");
  const std::string args = R"({"projectId":)" + quote(project) + R"(,"taskId":)" + quote(task_id) + "}";
  // No worktree and no branch yet: nothing to show.
  EXPECT_EQ(json::to_text(ok("get_review", args)), "[]");

  ok("continue_task", args);
  auto workspace = calvorine_lib::commands::workspace_dir(task_id);
  ASSERT_TRUE(workspace);
  const auto worktree = *workspace / "repo-REV";
  ASSERT_TRUE(std::filesystem::exists(worktree)) << worktree;
  commit(worktree, "added.txt");
  ok("stop_session", args);

  auto diffs = ok("get_review", args);
  ASSERT_TRUE(diffs.is_array());
  ASSERT_EQ(diffs.as_array().size(), 1u) << json::to_text(diffs);
  const auto& repo = diffs.as_array()[0];
  EXPECT_EQ(json::to_text(*repo.find("hasChanges")), "true");
  ASSERT_NE(repo.find("merged"), nullptr);
  EXPECT_TRUE(repo.find("merged")->is_null());
  const auto& files = repo.find("files")->as_array();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(text_of(files[0], "path"), "added.txt");

  EXPECT_EQ(refusal("get_review", R"({"projectId":)" + quote(project) + R"(,"taskId":"missing"})"),
            "task not found: missing");
}

}  // namespace

namespace {

class EnvironmentCheck : public calvorine_test::SessionFixture {
 protected:
  void choose(const std::string& project_id, const std::string& harness) {
    auto r = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
      auto stmt = CV_TRY(reg.connection().prepare(
          "INSERT INTO project_settings (project_id, agent_harness) VALUES (?1, ?2) "
          "ON CONFLICT(project_id) DO UPDATE SET agent_harness = ?2"));
      CV_TRY_VOID(stmt.bind(1, project_id));
      CV_TRY_VOID(stmt.bind(2, harness));
      CV_TRY(stmt.step());
      return {};
    });
    ASSERT_TRUE(r) << r.error().display();
  }
};

TEST_F(EnvironmentCheck, ReportsTheChosenProgramWhereItIsAndItsVersion) {
  install("claude", "out   9.8.7 (fake)  \n");
  auto v = ok("check_environment", "{}");
  EXPECT_EQ(text_of(v, "harness"), "claude");
  EXPECT_EQ(json::to_text(*v.find("found")), "true");
  EXPECT_EQ(text_of(v, "path"), (bin_ / "claude").string());
  EXPECT_EQ(text_of(v, "version"), "9.8.7 (fake)");
  EXPECT_TRUE(v.find("capabilities")->is_object());
  // The keys in the page's order.
  const std::string text = call("check_environment", "{}").json;
  std::size_t at = 0;
  for (const char* key : {"\"harness\"", "\"harnessName\"", "\"cli\"", "\"found\"", "\"path\"", "\"version\"",
                          "\"installHint\"", "\"capabilities\""}) {
    const auto next = text.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << " in " << text;
    at = next;
  }

  // A failing version query leaves the version out, not the program.
  install("claude", "exit 3\n");
  v = ok("check_environment", R"({"projectId":null})");
  EXPECT_EQ(json::to_text(*v.find("found")), "true");
  EXPECT_TRUE(v.find("version")->is_null());

  // The project's own choice, here a program that is not installed.
  const auto project = project_with_repo("ENV");
  choose(project, "pi");
  v = ok("check_environment", R"({"projectId":)" + quote(project) + "}");
  EXPECT_EQ(text_of(v, "harness"), "pi");
  EXPECT_EQ(json::to_text(*v.find("found")), "false");
  EXPECT_TRUE(v.find("path")->is_null());
  EXPECT_TRUE(v.find("version")->is_null());
}

// Whether the process still runs: gone, or a zombie nobody reaped yet, counts as ended.
bool version_probe_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

TEST_F(EnvironmentCheck, AProgramThatHangsOnItsVersionIsEndedWithinTheBound) {
  // The program never answers, and a process it started holds its output open.
  const auto started_file = fake_dir() / "version-grandchild";
  install("claude", "grandchild " + started_file.string() + "\nhang\n");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(calvorine_machine::session::cli_version(bin_ / "claude", std::chrono::milliseconds(500)), std::nullopt);
  // The program would hang for ever: any end well within a busy machine's slack is the bound's.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  pid_t grandchild = 0;
  std::ifstream(started_file) >> grandchild;
  ASSERT_GT(grandchild, 1);
  EXPECT_TRUE(eventually([&] { return !version_probe_runs(grandchild); }, std::chrono::seconds(30)));
}

}  // namespace
