// The impact views' two lookups through the command table: a window of a caller's source with the
// callee's call sites, and the direct callers of a definition; their repository lookup, revision
// refusals and argument errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

class CodeLookupCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    dir_ = git_repo("alpha");
    // The stream is a temporary, so the file is flushed and closed at the semicolon, before `git
    // add` reads it. Adding or removing a line here shifts the numbers expected in the tests
    // below.
    std::ofstream(fs::path(dir_) / "lib.rs") << "pub fn core_step() -> u8 {\n    1\n}\n\npub fn caller() -> u8 {\n"
                                                "    core_step() + core_step()\n}\n";
    run_git(dir_, {"add", "lib.rs"});
    // The identity is passed with `-c`, so the commit works on a machine where git has no user
    // configured.
    run_git(dir_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "lib"});
    project_ = text_of(ok("create_project", R"({"name":"Look","key":"LOK","repoPaths":[)" + quote(dir_) + "]}"), "id");
  }
  // `rest` is inserted as raw JSON members without a closing brace, which lets a test send nulls,
  // numbers of the wrong kind or too few keys.
  std::string source(const std::string& rest) {
    return R"({"projectId":)" + quote(project_) + R"(,"repo":"alpha","rev":"main","path":"lib.rs",)" + rest + "}";
  }
  std::string dir_, project_;
};

TEST_F(CodeLookupCommands, ImpactSourceAnswersTheWindowAndTheCallSites) {
  EXPECT_EQ(call("impact_source", source(R"("from":5,"to":7,"callee":"core_step")")).json,
            R"j({"start":5,"lines":["pub fn caller() -> u8 {","    core_step() + core_step()","}"],"sites":[6],"clipped":false})j");
  EXPECT_EQ(call("impact_source", source(R"("from":6,"to":6,"callee":null)")).json,
            R"j({"start":6,"lines":["    core_step() + core_step()"],"sites":[],"clipped":false})j");
  EXPECT_EQ(call("impact_source", source(R"("from":6,"to":9)")).json,
            R"j({"start":6,"lines":["    core_step() + core_step()","}"],"sites":[],"clipped":true})j");
  const std::string other = R"({"projectId":)" + quote(project_) + R"(,"repo":"alpha","rev":"main","path":"gone.rs","from":1,"to":2})";
  const std::string tip = git_out(dir_, {"rev-parse", "main"});
  EXPECT_EQ(refusal("impact_source", other), "`gone.rs` is not in main");
  // The refusal repeats a branch name as it was asked but shortens a full commit id to its first
  // eight characters.
  const std::string by_id = R"({"projectId":)" + quote(project_) + R"(,"repo":"alpha","rev":")" + tip +
                            R"(","path":"gone.rs","from":1,"to":2})";
  EXPECT_EQ(refusal("impact_source", by_id), "`gone.rs` is not in " + tip.substr(0, 8));
}

TEST_F(CodeLookupCommands, ImpactCallersWalksOneLevelUp) {
  const std::string ask = R"({"projectId":)" + quote(project_) +
                          R"(,"repo":"alpha","rev":"main","path":"lib.rs","name":"core_step","line":1})";
  const std::string answer = call("impact_callers", ask).json;
  // Only the start and end of the answer are compared, which leaves the confidence value between
  // them open.
  EXPECT_TRUE(answer.starts_with(R"([{"path":"lib.rs","symbol":{"name":"caller","kind":"function","line":5,"endLine":7},"confidence":)"))
      << answer;
  EXPECT_TRUE(answer.ends_with(R"(,"rule":null}])")) << answer;
  const std::string none = R"({"projectId":)" + quote(project_) +
                           R"(,"repo":"alpha","rev":"main","path":"lib.rs","name":"no_such","line":1})";
  // A name with no definition at that place gives an empty list, not a refusal.
  EXPECT_EQ(call("impact_callers", none).json, "[]");
  const std::string bad_rev = R"({"projectId":)" + quote(project_) +
                              R"(,"repo":"alpha","rev":"--output=x","path":"lib.rs","name":"core_step","line":1})";
  // A revision that looks like a git option is refused as an unknown commit.
  EXPECT_EQ(refusal("impact_callers", bad_rev), "`--output=x` names no commit in this repo");
}

TEST_F(CodeLookupCommands, ArgumentsAndRepositoriesAreCheckedBeforeAnyLookup) {
  // `starts` may be just a prefix, so a case can leave out the tail of a message. -1 is a whole
  // number outside the range and gives "invalid value", while 2.5 is not a whole number and gives
  // "invalid type". `Alpha` is refused because repository names are matched with their case.
  struct Case {
    const char* command;
    std::string args;
    std::string starts;  // the refusal's text, or its start
  } cases[] = {
      {"impact_source", source(R"("from":-1,"to":2)"), "invalid args `from` for command `impact_source`: invalid value"},
      {"impact_source", source(R"("from":2.5,"to":2)"), "invalid args `from` for command `impact_source`: invalid type"},
      {"impact_source", source(R"("from":1)"), "invalid args `to` for command `impact_source`: "},
      {"impact_source", source(R"("from":1,"to":2,"callee":7)"), "invalid args `callee` for command `impact_source`: "},
      {"impact_callers",
       R"({"projectId":)" + quote(project_) + R"(,"repo":"alpha","rev":"main","path":"lib.rs","line":1})",
       "invalid args `name` for command `impact_callers`: "},
      {"impact_callers",
       R"({"projectId":)" + quote(project_) + R"(,"repo":"Alpha","rev":"main","path":"lib.rs","name":"x","line":1})",
       "this Project has no repo called `Alpha`"},
      {"impact_source", R"({"projectId":"nope","repo":"alpha","rev":"main","path":"lib.rs","from":1,"to":2})",
       "project not found: nope"},
  };
  for (const Case& c : cases) {
    const std::string text = refusal(c.command, c.args);
    EXPECT_TRUE(text.starts_with(c.starts)) << c.args << " -> " << text;
  }
}

}  // namespace
}  // namespace calvorine_test
