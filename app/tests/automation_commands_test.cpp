// The small automation commands through the command table: stopping a task's check run, the size
// of the stored transcripts, a project's Linear key, the folder picker's listing and a task's
// circuit budget spending.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/write.h"
#include "link_commands_fixture.h"
#include "secrets/secret_store.h"
#include "data_dir/data_paths.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Gives each test an in-memory secret store as the process-wide default, so keys set here never
// reach the store of the machine.
class AutomationCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    calvorine_lib::secrets::set_default_store(std::make_shared<calvorine_lib::secrets::MemorySecretStore>());
  }
  void TearDown() override {
    // The default outlives a single test, so it is cleared here before the base fixture is taken
    // down.
    calvorine_lib::secrets::set_default_store(nullptr);
    LinkFixture::TearDown();
  }
};

TEST_F(AutomationCommands, NothingToStopAndNothingStoredAnswerFalseAndZero) {
  // A task with no run is an ordinary answer of false; only a missing taskId is refused.
  EXPECT_EQ(call("stop_task_checks", R"({"taskId":"no-run-here"})").json, "false");
  EXPECT_EQ(refusal("stop_task_checks", "{}"),
            "invalid args `taskId` for command `stop_task_checks`: command stop_task_checks missing required key taskId");
  EXPECT_EQ(call("stored_transcript_bytes").json, "0");

  const std::string pid = project("Alpha", "ALP");
  const fs::path folder = calvorine_machine::store::paths::transcripts_dir(root_ / "data", pid);
  fs::create_directories(folder);
  // The contents are plain letters, not gzip data, so the expected total of 1000 + 24 = 1024 comes
  // from the file sizes on disk and not from unpacked text.
  std::ofstream(folder / "s1.jsonl.gz") << std::string(1000, 'x');
  std::ofstream(folder / "s2.jsonl.gz") << std::string(24, 'y');
  EXPECT_EQ(call("stored_transcript_bytes").json, "1024");
}

TEST_F(AutomationCommands, TheLinearKeyIsKeptPerProject) {
  const std::string a = project("Alpha", "ALP");
  const std::string b = project("Beta", "BET");
  // A project with no key answers an empty string, not an error. Project b is read after a's key
  // is set to show that the key does not leak across projects.
  EXPECT_EQ(ok("get_linear_api_key", R"({"projectId":)" + quote(a) + "}").as_string(), "");
  ASSERT_TRUE(call("set_linear_api_key", R"({"projectId":)" + quote(a) + R"(,"apiKey":"lin_123"})").ok);
  EXPECT_EQ(ok("get_linear_api_key", R"({"projectId":)" + quote(a) + "}").as_string(), "lin_123");
  EXPECT_EQ(ok("get_linear_api_key", R"({"projectId":)" + quote(b) + "}").as_string(), "");
  EXPECT_EQ(refusal("set_linear_api_key", R"({"projectId":)" + quote(a) + "}"),
            "invalid args `apiKey` for command `set_linear_api_key`: command set_linear_api_key missing required key "
            "apiKey");
}

TEST_F(AutomationCommands, TheFolderListingShowsVisibleEntriesFoldersMarked) {
  const fs::path top = root_ / "pick";
  fs::create_directories(top / "sub");
  fs::create_directories(top / ".hidden");
  std::ofstream(top / "b.txt") << "b";
  std::ofstream(top / "A.md") << "a";
  std::ofstream(top / ".env") << "x";
  // This name is not valid UTF-8, and the listing is expected to leave it out along with the dot
  // entries.
  std::ofstream(top / "bad\xff.txt") << "x";
  const char* old_home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned; afterwards
  // old_home only tells whether HOME was set.
  const std::string saved = old_home != nullptr ? old_home : "";
  ::setenv("HOME", top.c_str(), 1);
  struct Case {
    std::string path;
    std::string want;
  };
  // A path to a file lists the folder that holds it, and a missing folder gives an empty list. The
  // tilde stands for HOME only alone or before a slash, so "~sub" finds nothing.
  const std::vector<Case> cases{
      {top.string(), R"(["A.md","b.txt","sub/"])"},
      {(top / "b.txt").string(), R"(["A.md","b.txt","sub/"])"},
      {(top / "sub").string(), "[]"},
      {(top / "missing").string(), "[]"},
      {"~", R"(["A.md","b.txt","sub/"])"},
      {"~/sub", "[]"},
      {"~sub", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("list_directory", R"({"path":)" + quote(c.path) + "}").json, c.want) << c.path;
  // HOME belongs to the whole process, so it is put back for later tests, or removed if it was not
  // set. The loop uses EXPECT, so a failed case still reaches this.
  if (old_home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST_F(AutomationCommands, ATaskWithoutACircuitRunHasNoBudgetSpending) {
  const std::string pid = project("Alpha", "ALP");
  const auto task = ok("create_task", R"({"projectId":)" + quote(pid) + R"(,"title":"T"})");
  // An existing task with no run gives an empty list, whereas an unknown task or a project id
  // shaped like a path is an error.
  EXPECT_EQ(call("circuit_budget_spend", R"({"projectId":)" + quote(pid) + R"(,"taskId":)" + quote(text_of(task, "id")) + "}").json,
            "[]");
  EXPECT_FALSE(call("circuit_budget_spend", R"({"projectId":)" + quote(pid) + R"(,"taskId":"nope"})").ok);
  EXPECT_FALSE(call("circuit_budget_spend", R"({"projectId":"../etc","taskId":"nope"})").ok);
}

}  // namespace
}  // namespace calvorine_test
