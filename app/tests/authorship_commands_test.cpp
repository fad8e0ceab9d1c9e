// Who wrote a file's lines and a module through the command table: commits whose subjects name the
// project's tasks attributed to those tasks from the ledger, the line range made of "start" and
// "end", the module view's progress events, and the refusals before any git work.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace fs = std::filesystem;

class AuthorshipCommands : public LinkFixture {
 protected:
  // The order matters. The project needs the repository's path, and the tasks are created before
  // the commits in the order of the numbers that the subjects use: first_ answers to WRO-1 and
  // second_ to WRO-2.
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("wrote");
    project_ = text_of(ok("create_project", R"({"name":"Wrote","key":"WRO","repoPaths":[)" + quote(repo_) + "]}"), "id");
    first_ = text_of(ok("create_task", R"({"projectId":)" + quote(project_) + R"(,"title":"Four lines"})"), "id");
    second_ = text_of(ok("create_task", R"({"projectId":)" + quote(project_) + R"(,"title":"One line"})"), "id");
    commit_as("a.txt", "1\n2\n3\n4\n", "WRO-1: four lines");
    commit_as("a.txt", "1\n2\nthree\n4\n", "WRO-2: one line");
  }
  // Replaces the whole file and commits it. The temporary stream closes at the end of its
  // statement, so the text is on disk before git add reads it. The name and email are passed on
  // the command line, so the commit does not depend on the machine's git settings.
  void commit_as(const std::string& file, const std::string& text, const std::string& subject) {
    std::ofstream(fs::path(repo_) / file) << text;
    run_git(repo_, {"add", file});
    run_git(repo_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", subject});
  }
  // The range is pasted in as raw JSON after the path, so it must be empty or begin with a comma.
  std::string lines_args(const std::string& range) {
    return R"({"projectId":)" + quote(project_) + R"(,"repo":"wrote","rev":"main","path":"a.txt")" + range + "}";
  }
  // (start, end, task id) of each run.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> runs(const std::string& range) {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> out;
    auto v = ok("line_authors", lines_args(range));
    // An answer that is not a list gives no runs, which fails the comparison, as each case expects
    // at least one.
    if (!v.is_array()) return out;
    for (const auto& r : v.as_array()) {
      out.emplace_back(r.find("start")->as_u64(), r.find("end")->as_u64(), text_of(r, "taskId"));
    }
    return out;
  }
  std::string repo_, project_, first_, second_;
};

TEST_F(AuthorshipCommands, LinesAreAttributedToTheTasksTheirCommitsName) {
  using Runs = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>;
  struct Case {
    std::string range;
    Runs want;
  };
  const std::vector<Case> cases = {
      {"", Runs{{1, 2, first_}, {3, 3, second_}, {4, 4, first_}}},
      {R"(,"start":null,"end":null)", Runs{{1, 2, first_}, {3, 3, second_}, {4, 4, first_}}},
      {R"(,"start":3)", Runs{{3, 3, second_}, {4, 4, first_}}},
      {R"(,"end":2)", Runs{{1, 2, first_}}},
      {R"(,"start":2,"end":3)", Runs{{2, 2, first_}, {3, 3, second_}}},
  };
  for (const Case& c : cases) EXPECT_EQ(runs(c.range), c.want) << c.range;

  auto whole = ok("line_authors", lines_args(""));
  ASSERT_TRUE(whole.is_array());
  const auto& run = whole.as_array()[1];
  EXPECT_EQ(text_of(run, "source"), "commitMessage");
  EXPECT_EQ(text_of(run, "title"), "One line");
  EXPECT_EQ(text_of(run, "subject"), "WRO-2: one line");
}

TEST_F(AuthorshipCommands, ModuleSharesWithProgress) {
  commit_as("b.txt", "x\n", "WRO-2: another file");
  auto v = ok("module_authors", R"({"projectId":)" + quote(project_) + R"(,"repo":"wrote","rev":"main","paths":["a.txt","b.txt"]})");
  ASSERT_TRUE(v.is_object()) << json::to_text(v);
  EXPECT_EQ(v.find("lines")->as_u64(), 5u);
  EXPECT_EQ(v.find("files")->as_u64(), 2u);
  const auto& tasks = v.find("tasks")->as_array();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(text_of(tasks[0], "taskId"), first_);  // three lines
  EXPECT_EQ(tasks[0].find("lines")->as_u64(), 3u);
  EXPECT_EQ(text_of(tasks[1], "taskId"), second_);
  std::size_t reports = 0;
  for (const auto& e : shell_.emitted()) {
    if (e.event != "module-authors://progress") continue;
    ++reports;
    // Joining the names checks the exact set of payload fields, so an added or a missing one
    // fails.
    std::string keys;
    for (const auto& [k, _] : e.payload.as_object()) keys += k + " ";
    EXPECT_EQ(keys, "done projectId repo total ");
    EXPECT_EQ(text_of(e.payload, "projectId"), project_);
    EXPECT_EQ(text_of(e.payload, "repo"), "wrote");
  }
  // The checks in the loop run per event and would pass with none, so at least one report is
  // required.
  EXPECT_GT(reports, 0u);
}

TEST_F(AuthorshipCommands, RefusedBeforeAnyGitWork) {
  struct Case {
    std::string command, args, want;
  };
  // The refusals cover an unknown repository in a known project, an unknown project, a string
  // where a list is due, and a negative line number. The last is an invalid value, while the
  // fraction below is an invalid type.
  const std::vector<Case> cases = {
      {"line_authors", R"({"projectId":)" + quote(project_) + R"(,"repo":"other","rev":"main","path":"a.txt"})",
       "this project has no repository named `other`"},
      {"module_authors", R"({"projectId":"nope","repo":"wrote","rev":"main","paths":[]})", "project not found: nope"},
      {"module_authors", R"({"projectId":)" + quote(project_) + R"(,"repo":"wrote","rev":"main","paths":"a.txt"})",
       "invalid args `paths` for command `module_authors`: invalid type: string \"a.txt\", expected a sequence"},
      {"line_authors", lines_args(R"(,"start":-1)"),
       "invalid args `start` for command `line_authors`: invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.want) << c.args;
  EXPECT_TRUE(refusal("line_authors", lines_args(R"(,"start":2.5)"))
                  .starts_with("invalid args `start` for command `line_authors`: invalid type"));
}

}  // namespace
}  // namespace calvorine_test
