// A file's symbols from the code index through the command table: the committed file only, each
// name once, by place; nothing (and no error) for paths that climb out or repositories not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/write.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

class FileSymbolsCommand : public LinkFixture {};

TEST_F(FileSymbolsCommand, TheCommittedFilesSymbolsOrNothingForPathsOutsideTheRepository) {
  // Two repositories whose folders are both called "api": the first in the project's order is read.
  const std::string first = (root_ / "one" / "api").string();
  const std::string second = (root_ / "two" / "api").string();
  for (const auto& dir : {first, second}) {
    fs::create_directories(fs::path(dir) / "src");
    run_git(dir, {"init", "--quiet", "--initial-branch=main"});
  }
  std::ofstream(fs::path(first) / "src" / "lib.rs") << "fn zeta() {}\n\nstruct Alpha;\n\nfn zeta() {}\n\nfn mid() {}\n";
  std::ofstream(fs::path(first) / "src" / "..odd.rs") << "fn odd() {}\n";
  std::ofstream(fs::path(second) / "src" / "lib.rs") << "fn other() {}\n";
  for (const auto& dir : {first, second}) {
    run_git(dir, {"add", "-A"});
    run_git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "first"});
  }
  // An edit not committed is not what the index reads.
  std::ofstream(fs::path(first) / "src" / "lib.rs", std::ios::app) << "fn uncommitted() {}\n";

  auto v = ok("create_project",
              R"({"name":"Sym","key":"SYM","repoPaths":[)" + quote(first) + "," + quote(second) + "]}");
  const std::string pid = text_of(v, "id");
  struct Case {
    std::string repo, path, answer;
  };
  const std::string lib = R"([{"name":"zeta","kind":"function","line":1},{"name":"Alpha","kind":"class","line":3},)"
                          R"({"name":"mid","kind":"function","line":7}])";
  const Case cases[] = {
      {"api", "src/lib.rs", lib},
      {"api", "src/..odd.rs", R"([{"name":"odd","kind":"function","line":1}])"},
      {"api", "../api/src/lib.rs", "[]"},
      {"api", "src/../src/lib.rs", "[]"},
      {"api", "src/lib.rs/..", "[]"},
      {"api", "src/missing.rs", "[]"},
      {"web", "src/lib.rs", "[]"},
      {"API", "src/lib.rs", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo + " " + c.path);
    auto got = call("list_file_symbols",
                    R"({"projectId":)" + quote(pid) + R"(,"repo":)" + quote(c.repo) + R"(,"path":)" + quote(c.path) + "}");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.json, c.answer);
  }

  EXPECT_EQ(refusal("list_file_symbols", R"({"projectId":"nope","repo":"api","path":"src/lib.rs"})"),
            "project not found: nope");
  EXPECT_EQ(refusal("list_file_symbols", R"({"projectId":)" + quote(pid) + R"(,"repo":"api"})"),
            "invalid args `path` for command `list_file_symbols`: command list_file_symbols missing required key path");
}

}  // namespace
}  // namespace calvorine_test
