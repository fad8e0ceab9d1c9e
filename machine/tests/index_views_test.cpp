// The code index's views of a revision: what their caches keep and build again, how trace targets
// are read, which same-named definition is picked, and the windows of source they answer, on real
// repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "git/index_views.h"
#include "git_fixture.h"
#include "json/codec.h"
#include "repo_overview/flow_graph.h"

namespace calvorine_test {
namespace {

namespace git = calvorine_machine::git;
namespace json = calvorine_core::json;
namespace tags = calvorine_index::tags;

// Every test runs against index view caches that outlive a single call, so they are emptied before
// and after each one. The exact build counts asserted below (1, then 4, then 5 flow graphs) hold
// only if no entry or count is left from an earlier test.
class IndexViews : public GitFixture {
 protected:
  void SetUp() override {
    GitFixture::SetUp();
    git::clear_index_views_for_tests();
  }
  void TearDown() override {
    git::clear_index_views_for_tests();
    GitFixture::TearDown();
  }
  // A crate whose main calls run, which calls step twice.
  std::filesystem::path crate(const std::string& name) {
    const auto dir = plain_repo(name);
    std::filesystem::create_directories(dir / "src");
    std::ofstream(dir / "Cargo.toml") << "[package]\nname = \"" << name << "\"\n";
    std::ofstream(dir / "src" / "main.rs") << "fn main() {\n    run();\n}\n\nfn run() {\n    step();\n    step();\n}\n\n"
                                              "fn step() {}\n";
    // The ofstream temporaries above are destroyed at the end of their own statements, so both
    // files are flushed and closed before git reads them.
    must(dir, {"add", "-A"});
    must(dir, {"commit", "--quiet", "-m", "crate"});
    return dir;
  }
};

TEST_F(IndexViews, TraceTargetsReadFromObjectsAndArrays) {
  struct Case {
    const char* text;
    std::optional<git::TraceTarget> want;  // none: refused
    const char* refusal = "";
  };
  // A null name reads the same as a missing one and an unknown key is passed over. The array form
  // goes by position: path, line, then an optional name, so one element is too few and four are
  // too many.
  const Case cases[] = {
      {R"({"path":"a.rs","line":3,"name":"run"})", git::TraceTarget{"a.rs", 3, "run"}},
      {R"({"path":"a.rs","line":3})", git::TraceTarget{"a.rs", 3, std::nullopt}},
      {R"({"path":"a.rs","line":3,"name":null,"other":1})", git::TraceTarget{"a.rs", 3, std::nullopt}},
      {R"(["a.rs",3])", git::TraceTarget{"a.rs", 3, std::nullopt}},
      {R"(["a.rs",3,"run"])", git::TraceTarget{"a.rs", 3, "run"}},
      {R"({"path":"a.rs"})", std::nullopt, "missing field `line`"},
      {R"({"line":3})", std::nullopt, "missing field `path`"},
      {R"({"path":"a.rs","line":-1})", std::nullopt, "invalid value"},
      {R"({"path":"a.rs","line":2.5})", std::nullopt, "invalid type"},
      {R"(["a.rs"])", std::nullopt, "invalid length 1"},
      {R"(["a.rs",3,"run",4])", std::nullopt, "fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Command arguments arrive as parsed values.
    auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed);
    auto got = json::from_value<git::TraceTarget>(*parsed);
    // Rows that want a value stop at the continue, so the refusal text is compared for refused
    // rows alone. It is searched for as a substring, and the empty default would match any
    // message, so a refused row has to spell out its text.
    if (c.want) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(*got, *c.want);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().display().find(c.refusal), std::string::npos) << got.error().display();
  }
  // A key given twice is seen only in the text.
  auto twice = json::from_text<git::TraceTarget>(R"({"path":"a.rs","path":"b.rs","line":1})");
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().display().find("duplicate field `path`"), std::string::npos) << twice.error().display();
}

TEST_F(IndexViews, PickingADefinitionAndListingAFile) {
  // Builds a symbol with just the fields that picking and listing are checked on; the rest keep
  // their defaults.
  auto sym = [](std::string name, std::size_t line, tags::Role role = tags::Role::Definition, std::string kind = "function") {
    tags::Symbol s;
    s.role = role;
    s.name = std::move(name);
    s.kind = std::move(kind);
    s.span.start_line = line;
    return s;
  };
  const std::vector<tags::Symbol> symbols{sym("f", 10), sym("g", 12, tags::Role::Reference), sym("f", 30),
                                          sym("g", 40, tags::Role::Definition, "struct"), sym("f", 50, tags::Role::Reference)};
  struct Case {
    const char* name;
    std::uint32_t hint;
    std::optional<std::size_t> line;
  };
  const Case cases[] = {{"f", 20, 10}, {"f", 25, 30}, {"f", 0, 10}, {"f", 49, 30}, {"g", 12, 40}, {"h", 1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " near " + std::to_string(c.hint));
    auto got = git::pick_definition(symbols, c.name, c.hint);
    ASSERT_EQ(got.has_value(), c.line.has_value());
    if (got) {
      EXPECT_EQ(got->span.start_line, *c.line);
    }
  }
  EXPECT_EQ(git::file_symbol_list(symbols),
            (std::vector<git::FileSymbol>{{"f", "function", 10}, {"g", "struct", 40}}));
  EXPECT_EQ(json::to_text(git::file_symbol_list(symbols)), R"([{"name":"f","kind":"function","line":10},{"name":"g","kind":"struct","line":40}])");
}

TEST_F(IndexViews, FlowGraphsAreBuiltOncePerCommitAndTheThreeNewestKept) {
  const auto dir = crate("flow");
  auto first = git::flow_graph_at(dir.string(), "main");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(git::index_view_builds().flow_graphs, 1u);
  auto again = git::flow_graph_at(dir.string(), "HEAD");
  ASSERT_TRUE(again);
  // Comparing pointers shows that main and HEAD lead to the very same graph: entries go by the
  // commit a revision resolves to, not by the name it was asked under.
  EXPECT_EQ(again->get(), first->get());
  EXPECT_EQ(git::index_view_builds().flow_graphs, 1u);

  // The entry point main is where the ways in to step start.
  auto traces = git::trace_many(dir.string(), "main", {{"src/main.rs", 10, "step"}, {"src/main.rs", 99, std::nullopt}});
  ASSERT_TRUE(traces) << traces.error();
  // Each target gets its own answer, in the order asked. A target without a definition yields a
  // null target with a note and does not fail the whole request.
  ASSERT_EQ(traces->size(), 2u);
  EXPECT_TRUE((*traces)[0].json.starts_with(R"({"target":{"path":"src/main.rs","name":"step")")) << (*traces)[0].json;
  EXPECT_NE((*traces)[0].json.find(R"("name":"main")"), std::string::npos) << (*traces)[0].json;
  EXPECT_NE((*traces)[0].json.find(R"("entry":{"kind":"main"})"), std::string::npos) << (*traces)[0].json;
  EXPECT_EQ((*traces)[1].json, R"({"target":null,"paths":[],"others":0,"note":"The index has no definition at src/main.rs:99."})");
  // Tracing reuses the graph that flow_graph_at already cached for this commit.
  EXPECT_EQ(git::index_view_builds().flow_graphs, 1u);

  // Three newer commits push the first one out; asking for it again builds it again.
  std::vector<std::string> commits{must(dir, {"rev-parse", "HEAD"})};
  for (const char* name : {"b", "c", "d"}) {
    commit(dir, name);
    commits.push_back(must(dir, {"rev-parse", "HEAD"}));
    ASSERT_TRUE(git::flow_graph_at(dir.string(), commits.back()));
  }
  // One build for the first commit and one for each of b, c and d make four.
  EXPECT_EQ(git::index_view_builds().flow_graphs, 4u);
  // The newest commit is still held, so the count stays at 4. The crate's first commit has been
  // pushed out, so asking for it below raises the count to 5.
  ASSERT_TRUE(git::flow_graph_at(dir.string(), commits[3]));
  EXPECT_EQ(git::index_view_builds().flow_graphs, 4u);
  ASSERT_TRUE(git::flow_graph_at(dir.string(), commits[0]));
  EXPECT_EQ(git::index_view_builds().flow_graphs, 5u);

  // A revision that looks like a command-line option gets the same refusal as an unknown name.
  for (const std::string rev : {"nope", "--output=x"}) {
    auto bad = git::flow_graph_at(dir.string(), rev);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "`" + rev + "` names no commit in this repo");
  }
  // The revision is resolved even when no targets are given, so a bad one still fails. None of the
  // failed lookups counts as a build.
  auto none = git::trace_many(dir.string(), "nope", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(git::index_view_builds().flow_graphs, 5u);
}

TEST_F(IndexViews, TwoThreadsMissingTheSameFlowGraphBuildItOnce) {
  const auto dir = crate("race");
  std::shared_ptr<const calvorine_index::trace::FlowGraph> got[2];
  // Each thread writes its own slot and the slots are read after both joins, so the array needs no
  // lock. A failure turns into a null pointer, which the assertion after the joins catches.
  std::thread a([&] { got[0] = git::flow_graph_at(dir.string(), "main").value_or(nullptr); });
  std::thread b([&] { got[1] = git::flow_graph_at(dir.string(), "main").value_or(nullptr); });
  a.join();
  b.join();
  ASSERT_NE(got[0], nullptr);
  // Whether the second thread waits for a running build or finds a finished one, both must hold
  // the same object and the count must be one.
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(git::index_view_builds().flow_graphs, 1u);
}

TEST_F(IndexViews, CallerWalksAndSourceWindows) {
  const auto dir = crate("walk");
  auto callers = git::caller_walk(dir.string(), "main", "src/main.rs", "step", 10);
  ASSERT_TRUE(callers) << callers.error();
  // run calls step twice but is listed once, and main, which reaches step only through run, is not
  // listed.
  ASSERT_EQ(callers->size(), 1u);
  EXPECT_EQ((*callers)[0].path, "src/main.rs");
  ASSERT_TRUE((*callers)[0].symbol);
  EXPECT_EQ((*callers)[0].symbol->name, "run");
  EXPECT_EQ((*callers)[0].rule, std::nullopt);
  std::string text = json::to_text(*callers);
  EXPECT_TRUE(text.starts_with(R"([{"path":"src/main.rs","symbol":{"name":"run","kind":"function","line":5,"endLine":8},)"
                               R"("confidence":)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"rule":null}])")) << text;
  // The fallback holds one blank caller, so a failed walk cannot pass for the empty list expected
  // here.
  EXPECT_EQ(git::caller_walk(dir.string(), "main", "src/main.rs", "absent", 1).value_or(std::vector<git::WalkCaller>{{}}),
            std::vector<git::WalkCaller>{});
  ASSERT_TRUE(git::caller_walk(dir.string(), "HEAD", "src/main.rs", "run", 5));
  // All the walks so far, asked as main or as HEAD, are on one commit and share one graph.
  EXPECT_EQ(git::index_view_builds().walk_graphs, 1u);
  EXPECT_EQ(git::caller_walk(dir.string(), "-x", "src/main.rs", "run", 5).error(), "`-x` names no commit in this repo");

  struct Case {
    std::uint64_t from, to;
    std::optional<std::string> callee;
    std::uint64_t start;
    std::size_t lines;
    std::vector<std::uint64_t> sites;
    bool clipped;
  };
  const Case cases[] = {
      {5, 8, "step", 5, 4, {6, 7}, false},
      {0, 2, std::nullopt, 1, 2, {}, false},
      {5, 1, "step", 5, 1, {}, false},       // "to" before "from": the one line
      {1, 5000, "run", 1, 10, {2}, true},    // past 1,500 lines the window is cut
      {20, 30, "run", 20, 0, {}, true},      // past the end: no lines, no sites, short of the end asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    auto peek = git::source_peek(dir.string(), "main", "src/main.rs", c.from, c.to, c.callee);
    ASSERT_TRUE(peek) << peek.error();
    EXPECT_EQ(peek->start, c.start);
    EXPECT_EQ(peek->lines.size(), c.lines);
    EXPECT_EQ(peek->sites, c.sites);
    EXPECT_EQ(peek->clipped, c.clipped);
  }
  auto window = git::source_peek(dir.string(), "main", "src/main.rs", 1, 2, std::nullopt);
  ASSERT_TRUE(window);
  // The string still holds the callers' JSON from above, so it is emptied before the window is
  // written into it.
  text.clear();
  git::write_json(text, *window);
  EXPECT_EQ(text, R"({"start":1,"lines":["fn main() {","    run();"],"sites":[],"clipped":false})");
  auto missing = git::source_peek(dir.string(), "main", "src/gone.rs", 1, 2, std::nullopt);
  ASSERT_FALSE(missing);
  // The message repeats the revision as it was asked for, not the commit it resolved to.
  EXPECT_EQ(missing.error(), "`src/gone.rs` is not in main");
}

TEST_F(IndexViews, OverviewsComeFromTheCacheAcrossWorktreesWithoutProgress) {
  const auto dir = crate("over");
  std::vector<std::string> phases;
  auto first = git::repo_overview(dir.string(), [&](const calvorine_index::Progress& p) { phases.push_back(p.json()); });
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->json.starts_with("{\"commit\":\"" + must(dir, {"rev-parse", "main"}) + "\"")) << first->json;
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.back(), R"({"phase":"ranking"})");

  // A worktree of the same repository shares the entry.
  const auto other = root_ / "other-tree";
  must(dir, {"worktree", "add", "--quiet", "-b", "side", other.string()});
  // Phases of the first call are dropped, so any phase found afterwards must come from the second
  // call. An empty list means the answer came from the cache without any building being reported.
  phases.clear();
  auto shared = git::repo_overview(other.string(), [&](const calvorine_index::Progress& p) { phases.push_back(p.json()); });
  ASSERT_TRUE(shared) << shared.error();
  EXPECT_EQ(shared->json, first->json);
  EXPECT_TRUE(phases.empty());
  EXPECT_EQ(git::index_view_builds().overviews, 1u);

  // A repository without commits: its default branch falls back to main, which names none.
  const auto empty = root_ / "repos" / "empty";
  std::filesystem::create_directories(empty);
  must(empty, {"init", "--quiet", "--initial-branch=trunk"});
  auto none = git::repo_overview(empty.string(), [](const calvorine_index::Progress&) {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the default branch `main` names no commit in this repo");
}

}  // namespace
}  // namespace calvorine_test
