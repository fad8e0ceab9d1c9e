// The code index's point lookups on a small committed Rust crate: where a reference's symbol
// stands now, a file's definitions, windows of source lines with a callee's call sites, and the
// direct callers of a definition with the walk cache's bound of three graphs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/code_lookups.h"
#include "git/impact_range.h"
#include "json/write.h"
#include "process/spawn.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using whereabouts::CannotTell;
using whereabouts::Found;
using whereabouts::Gone;
using whereabouts::Moved;

class CodeLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorine-lookups-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    repo_ = pattern;
    run({"init", "-q", "-b", "main"});
    write("Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
    write("src/lib.rs",
          "pub mod store;\n"
          "\n"
          "pub fn helper() -> u32 {\n"
          "    store::open()\n"
          "}\n"
          "\n"
          "pub fn twice() -> u32 {\n"
          "    helper() + helper()\n"
          "}\n"
          "\n"
          "pub fn moved_here() {}\n");
    write("src/store.rs", "pub fn open() -> u32 {\n    1\n}\n\npub fn open() -> u32 {\n    2\n}\n");
    write("src/old.rs", "pub fn moved_here() {}\n");
    write("README.md", "# demo\n");
    // 2000 lines are more than the 1500 that one window may return, so the cap is what ends the
    // window and not the end of the file.
    std::string long_file;
    for (int i = 1; i <= 2000; ++i) long_file += "// line " + std::to_string(i) + "\n";
    write("src/long.rs", long_file);
    commit("one");
    run({"rm", "-q", "src/old.rs"});
    head_ = commit("two");
    clear_walk_graphs_for_tests();
  }
  void TearDown() override {
    clear_walk_graphs_for_tests();
    std::error_code ec;
    fs::remove_all(repo_, ec);
  }
  // Identity and signing are set on the command line, so commits work whatever git configuration
  // the machine has. A failure is recorded but does not stop the test, and the text returned is
  // then whatever git printed, or empty. Trailing line feeds are cut so that a hash can be
  // compared as it is.
  std::string run(std::vector<std::string> args) {
    calvorine_core::process::Command c;
    c.argv = {"git", "-C", repo_, "-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "commit.gpgsign=false"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_core::process::run(c);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().display());
    std::string text = out ? out->out : std::string();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((fs::path(repo_) / rel).parent_path());
    std::ofstream(fs::path(repo_) / rel) << text;
  }
  // Stages everything, deletions included, and returns the full hash of the new commit. An
  // unchanged tree still gives a commit.
  std::string commit(const std::string& message) {
    run({"add", "-A"});
    run({"commit", "-q", "--allow-empty", "-m", message});
    return run({"rev-parse", "HEAD"});
  }
  std::string repo_, head_;
};

TEST_F(CodeLookups, SymbolsAreFoundMovedGoneOrCannotBeTold) {
  write("src/new.rs", "pub fn fresh() {}\n");  // on disk, never committed
  struct Case {
    const char* path;
    const char* symbol;
    std::optional<std::uint32_t> hint;
    SymbolWhereabouts want;
  } cases[] = {
      {"src/lib.rs", "Crate::helper", std::nullopt, Found{3}},
      {"src/lib.rs", "Crate.helper", std::nullopt, Found{3}},
      {"src/lib.rs", "Crate#twice", std::nullopt, Found{7}},
      {"src/store.rs", "open", std::nullopt, Found{1}},
      {"src/store.rs", "open", 5, Found{5}},
      // Halfway between the two: the one listed first wins.
      {"src/store.rs", "open", 3, Found{1}},
      {"src/store.rs", "nothing_like_it", std::nullopt, Gone{}},
      {"src/old.rs", "moved_here", std::nullopt, Moved{"src/lib.rs", 11}},
      {"src/new.rs", "fresh", std::nullopt, CannotTell{}},
      {"README.md", "demo", std::nullopt, CannotTell{}},
  };
  // Symbols are looked up in committed code, so `fresh`, which is only on disk, cannot be told,
  // while a name missing from a committed Rust file is gone. `moved_here` is asked for under its
  // deleted path and is found again at its one remaining definition.
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_symbol(repo_, c.path, c.symbol, c.hint), c.want) << c.path << " " << c.symbol;
  }
  // A separator at the end is dropped before the last part is taken, and a text made only of
  // separators comes back whole, so the leaf is not empty here.
  EXPECT_EQ(symbol_leaf("name."), "name");
  EXPECT_EQ(symbol_leaf("a::b"), "b");
  EXPECT_EQ(symbol_leaf(".:#"), ".:#");
}

TEST_F(CodeLookups, FileSymbolsListEachNameOnceAtItsFirstPlace) {
  std::string text;
  for (const FileSymbol& s : file_symbols(repo_, "src/store.rs")) text += s.name + "@" + std::to_string(s.line) + " ";
  EXPECT_EQ(text, "open@1 ");
  std::string lib;
  for (const FileSymbol& s : file_symbols(repo_, "src/lib.rs")) lib += s.name + "@" + std::to_string(s.line) + " ";
  EXPECT_EQ(lib, "store@1 helper@3 twice@7 moved_here@11 ");
  // A path that the head no longer has gives an empty list.
  EXPECT_TRUE(file_symbols(repo_, "src/old.rs").empty());
  EXPECT_EQ(calvorine_core::json::to_text(file_symbols(repo_, "src/store.rs")[0]),
            R"({"name":"open","kind":"function","line":1})");
}

TEST_F(CodeLookups, SourceWindowsAreBoundedAndMarkTheCallSites) {
  struct Case {
    const char* what;
    std::string path;
    std::uint64_t from, to;
    std::optional<std::string> callee;
    std::uint64_t start;
    std::size_t lines;
    std::vector<std::uint64_t> sites;
    bool clipped;
  } cases[] = {
      {"from 0", "src/lib.rs", 0, 3, std::nullopt, 1, 3, {}, false},
      {"to before from", "src/lib.rs", 10, 5, std::nullopt, 10, 1, {}, false},
      {"past the end of the file", "src/lib.rs", 40, 45, std::nullopt, 40, 0, {}, true},
      {"at most 1500 lines", "src/long.rs", 1, 5000, std::nullopt, 1, 1500, {}, true},
      {"call sites of the callee", "src/lib.rs", 1, 11, "helper", 1, 11, {8}, false},
      {"the window runs out before its end", "src/lib.rs", 7, 20, "helper", 7, 5, {8}, true},
  };
  for (const Case& c : cases) {
    auto peek = source_peek(repo_, "HEAD", c.path, c.from, c.to, c.callee);
    ASSERT_TRUE(peek) << c.what << ": " << peek.error().display();
    EXPECT_EQ(peek->start, c.start) << c.what;
    EXPECT_EQ(peek->lines.size(), c.lines) << c.what;
    EXPECT_EQ(peek->sites, c.sites) << c.what;
    EXPECT_EQ(peek->clipped, c.clipped) << c.what;
  }
  auto first = source_peek(repo_, "HEAD", "src/lib.rs", 3, 3, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(calvorine_core::json::to_text(*first),
            R"({"start":3,"lines":["pub fn helper() -> u32 {"],"sites":[],"clipped":false})");
  // The file was deleted in the second commit, so asking at that commit is an error and not an
  // empty window. The message shortens the hash to 8 characters.
  auto absent = source_peek(repo_, head_, "src/old.rs", 1, 3, std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().display(), "`src/old.rs` is not in " + head_.substr(0, 8));
}

// `twice` calls `helper` two times on one line, yet it is a single caller.
TEST_F(CodeLookups, CallerWalksGoOneLevelThroughAThreeGraphCache) {
  auto callers = caller_walk(repo_, "main", "src/lib.rs", "helper", 3);
  ASSERT_TRUE(callers) << callers.error().display();
  ASSERT_EQ(callers->size(), 1u);
  EXPECT_EQ((*callers)[0].path, "src/lib.rs");
  ASSERT_TRUE((*callers)[0].symbol);
  EXPECT_EQ((*callers)[0].symbol->name, "twice");
  EXPECT_TRUE(calvorine_core::json::to_text((*callers)[0]).ends_with(R"(,"rule":null})"));
  // open is called by helper, one level up only.
  auto up = caller_walk(repo_, "HEAD", "src/store.rs", "open", 1);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->size(), 1u);
  EXPECT_EQ((*up)[0].symbol->name, "helper");
  // "HEAD" and "main" name one commit: one graph.
  EXPECT_EQ(walk_graphs_held(), 1u);
  // An unknown function is a walk that succeeds with no callers; only an unknown commit is an
  // error.
  EXPECT_TRUE(caller_walk(repo_, "HEAD", "src/lib.rs", "no_such_fn", 1)->empty());

  // A revision that looks like a git option is refused with the same message as a name that does
  // not exist.
  auto bad = caller_walk(repo_, "--output=/tmp/x", "src/lib.rs", "helper", 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "`--output=/tmp/x` names no commit in this repo");
  EXPECT_EQ(caller_walk(repo_, "nope", "src/lib.rs", "helper", 3).error().display(),
            "`nope` names no commit in this repo");

  // Three more commits: the first graph, though read a moment ago, is the one pushed out.
  std::vector<std::string> commits;
  // Each round changes only src/extra.rs, but the new commit still needs a graph of its own. With
  // the one for head_ that makes four graphs for three places.
  for (int i = 0; i < 3; ++i) {
    write("src/extra.rs", "pub fn extra_" + std::to_string(i) + "() {}\n");
    commits.push_back(commit("extra"));
    ASSERT_TRUE(caller_walk(repo_, "HEAD", "src/lib.rs", "helper", 3));
  }
  EXPECT_EQ(walk_graphs_held(), 3u);
  EXPECT_FALSE(walk_graph_held(repo_, head_));
  for (const std::string& c : commits) EXPECT_TRUE(walk_graph_held(repo_, c));
}

// Main has not moved since the branch was cut, so the fork point is head_, and that hash must
// appear as the base beside the new tip. Only the start and the end of the JSON are compared,
// which leaves the details of the impact open.
TEST_F(CodeLookups, AWorktreesImpactRunsFromItsForkPointAndNamesAMissingBase) {
  clear_impact_memo_for_tests();
  run({"checkout", "-q", "-b", "work"});
  write("src/lib.rs", "pub mod store;\n\npub fn helper() -> u32 {\n    store::open() + 1\n}\n");
  const std::string tip = commit("work");
  const RepoImpact work = impact_worktree(repo_, "demo", "main");
  ASSERT_TRUE(work.impact) << work.error.value_or("");
  const std::string json = calvorine_core::json::to_text(work);
  EXPECT_TRUE(json.starts_with(R"({"repo":"demo","impact":{"base":")" + head_ + R"(","head":")" + tip + R"(")")) << json;
  EXPECT_TRUE(json.ends_with(R"(,"error":null})")) << json;
  // A base that does not exist is reported inside the result, with a null impact and a message.
  const RepoImpact missing = impact_worktree(repo_, "demo", "no-such-base");
  EXPECT_EQ(calvorine_core::json::to_text(missing),
            R"({"repo":"demo","impact":null,"error":"base branch `no-such-base` does not exist in this repo, so its work cannot be compared against it"})");
}

}  // namespace
}  // namespace calvorine_machine::git
