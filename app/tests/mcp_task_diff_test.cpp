// get_diff through the tool server on a real repository: a task's branch read against its base by
// git, the overview with its patches, one file, and a file the task did not change.
#include <gtest/gtest.h>

#include <fstream>

#include "tasks/branch.h"
#include "lib/process.h"
#include "mcp_fixture.h"
#include "registry/projects.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

class McpTaskDiff : public McpFixture {
 protected:
  // Sends one get_diff request through the tool server state and folds both outcomes into a
  // string: a refusal comes back as "ERR: " plus its display text, so tests can compare success
  // and failure alike. The parse result is dereferenced unchecked, so arguments must be valid
  // JSON.
  std::string call(const TaskScope& scope, const std::string& arguments) {
    json::Value params = json::Value(json::Object{});
    params.set("name", json::Value("get_diff"));
    params.set("arguments", *json::parse(arguments));
    auto reply = state_->call(scope, params);
    if (!reply) return "ERR: " + reply.error().display();
    return reply->find("content")->as_array()[0].find("text")->as_string();
  }
};

TEST_F(McpTaskDiff, ATasksBranchIsReadAgainstItsBaseByGit) {
  // The directory name matters: the expected replies use `greeter` as the repo's label and as the
  // prefix of each changed path.
  const auto repo = dir_ / "greeter";
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "--quiet", "--initial-branch=main"});
  std::ofstream(repo / "README.md") << "hello\nworld\n";
  git_in(repo, {"add", "README.md"});
  git_in(repo, {"commit", "--quiet", "-m", "first"});
  const std::string project = add_project("DIF", {repo.string()});
  const std::string task_id = add_task(project, "Fix the greeting");
  attach_app();
  const TaskScope chat{project, "chat-1", std::nullopt, SessionKind::Chat};
  const std::string args = "{\"task_id\":\"" + task_id + "\"}";
  // The task number is read back from the stored task, so the expected label holds whatever number
  // it was given.
  const std::string label = "task " + std::to_string(task(project, task_id).number) + " \"Fix the greeting\"";

  // No branch has been made for the task yet, and that is an ordinary text reply, not an error.
  // rfind(prefix, 0) == 0 tests only how the reply starts.
  EXPECT_EQ(call(chat, args).rfind("There is no diff to read for " + label + ": no repo in this project", 0), 0U);

  auto reg = calvorine_lib::store::registry::open();
  ASSERT_TRUE(reg);
  auto record = calvorine_lib::store::registry::get_project(*reg, project);
  ASSERT_TRUE(record) << record.error().display();
  // Deriving the name from the project record and the task puts the commit on the branch get_diff
  // looks up; a hand-written name could drift from it.
  const std::string branch = calvorine_lib::commands::task_branch_name(*record, task(project, task_id));
  git_in(repo, {"checkout", "--quiet", "-b", branch});
  std::ofstream(repo / "README.md") << "hello\nthere\n";
  std::ofstream(repo / "hello.txt") << "hi\n";
  git_in(repo, {"add", "README.md", "hello.txt"});
  git_in(repo, {"commit", "--quiet", "-m", "greet"});
  // Back on main, the working tree no longer holds the task's changes, so the diff has to come
  // from the branch's commit.
  git_in(repo, {"checkout", "--quiet", "main"});

  const std::string overview = call(chat, args);
  // The totals add up per file: README.md swaps "world" for "there" (+1 -1) and hello.txt is one
  // new line (+1 -0), giving +2 -1.
  EXPECT_EQ(overview.rfind("Code changes for " + label + ".\n\nrepo `greeter` \u2014 branch `" + branch +
                               "` against base `main`: 2 file(s) changed, +2 -1\n",
                           0),
            0U)
      << overview;
  EXPECT_NE(overview.find("  added hello.txt (+1 -0)\n"), std::string::npos) << overview;
  EXPECT_NE(overview.find("\n--- greeter/README.md (modified, +1 -1) ---\n"), std::string::npos) << overview;
  EXPECT_NE(overview.find("+there"), std::string::npos);

  // The padded " ./hello.txt " must still match the file git reports as hello.txt.
  const std::string one = call(chat, "{\"task_id\":\"" + task_id + "\",\"file\":\" ./hello.txt \"}");
  EXPECT_EQ(one.rfind("Code changes for " + label + ", in repo `greeter` (branch `" + branch +
                          "` against base `main`).\n\n--- greeter/hello.txt (added, +1 -0) ---\n",
                      0),
            0U)
      << one;
  EXPECT_EQ(call(chat, "{\"task_id\":\"" + task_id + "\",\"file\":\"main.rs\"}"),
            "ERR: `main.rs` is not one of the files " + label +
                " changed. It changed: greeter/README.md, greeter/hello.txt. Call `get_diff` without `file` for the "
                "whole list.");
  // Only the kinds the gate lets through reach it.
  EXPECT_EQ(call(TaskScope{project, task_id, std::nullopt, SessionKind::Coding}, args),
            "ERR: tool 'get_diff' is not available to a Coding session");
}

}  // namespace
}  // namespace calvorine_test
