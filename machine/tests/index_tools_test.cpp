// The pieces of the code-index tool answers that need no index: an agent's path made relative to
// one repository of several, the narrowing by `repo`, the scope words, argument reading, and the
// text of an impact with its limit walked across groups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "impact/records.h"
#include "index_tools/answer_parts.h"
#include "index_tools/index_tools.h"
#include "json/source.h"
#include "tool_server/tool_state.h"

namespace calvorine_machine::mcp::index_tools {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace ix = calvorine_index::impact;

// Meant for literals written in the tests: the text has to be valid JSON, as the parse result is
// used without a check.
json::Value args(std::string_view text) { return *json::parse(text); }

// Lays out two checkouts under a fresh folder. `api/api/handlers.rs` really exists while
// `web/src/app.ts` does not, which lets the path cases tell a lookup on disk from plain text
// handling.
class IndexToolsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char pattern[] = "/tmp/calvorine-index-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "web" / "src");
    fs::create_directories(root_ / "api" / "api");  // a top folder bearing the repository's own name
    std::ofstream(root_ / "api" / "api" / "handlers.rs") << "fn h() {}\n";
    web_ = Repo{"web", root_ / "web", root_ / "web", std::nullopt, std::nullopt};
    api_ = Repo{"api", root_ / "api", root_ / "api", std::nullopt, std::nullopt};
  }
  void TearDown() override {
    // With an error code, a failed removal is not thrown, so a leftover folder cannot break a test
    // that has already passed.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  Repo web_, api_;
};

// Two empty-looking answers mean different things: an empty string is the repository's own top
// folder, while `nullopt` says that the path does not lie in this repository.
TEST_F(IndexToolsPaths, AgentPathsBecomeRelativeToTheRepositoryTheyLieIn) {
  const std::vector<Repo> both{web_, api_};
  // With `web` alone in the list, `api` is not known as a repository, so `api/x.rs` is kept as an
  // ordinary path inside `web`.
  const std::vector<Repo> alone{web_};
  struct Case {
    const char* what;
    const std::vector<Repo>* list;
    const Repo* repo;
    std::string path;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", &both, &web_, "src/app.ts", "src/app.ts"},
      {"dots stripped", &both, &web_, "././src", "src"},
      {"only dots", &both, &web_, "./", ""},
      {"own name stripped", &both, &web_, "web/src/app.ts", "src/app.ts"},
      {"belongs to the other repository", &both, &api_, "web/src/app.ts", std::nullopt},
      {"own name kept when the path is there whole", &both, &api_, "api/handlers.rs", "api/handlers.rs"},
      {"own name stripped when the whole path is not there", &both, &api_, "api/routes.rs", "routes.rs"},
      {"the other's name alone is not a folder of it", &alone, &web_, "api/x.rs", "api/x.rs"},
      {"absolute inside", &both, &web_, (root_ / "web" / "src" / "app.ts").string(), "src/app.ts"},
      {"absolute at the checkout itself", &both, &web_, (root_ / "web").string(), ""},
      {"absolute outside", &both, &web_, (root_ / "webby" / "src").string(), std::nullopt},
      {"absolute in the other checkout", &both, &web_, (root_ / "api" / "x.rs").string(), std::nullopt},
  };
  for (const Case& c : cases) {
    // For `api`, `api/handlers.rs` stays whole because `api/api/handlers.rs` exists, while
    // `api/routes.rs` has no such file and loses its first part. The `webby` case guards against
    // comparing paths as text: it begins with the letters of `web` but is another folder.
    EXPECT_EQ(relative(*c.list, *c.repo, c.path), c.want) << c.what;
  }
}

TEST_F(IndexToolsPaths, RepoNarrowsByExactNameOrRefusesWithTheNames) {
  // Names need not be unique: the twin shares the name `web` but has another path, so asking for
  // `web` has to keep both.
  Repo twin = web_;
  twin.path = root_ / "other" / "web";
  const std::vector<Repo> list{web_, api_, twin};
  // Writes each repository as name, `@` and last folder, with a space after it, so one string
  // shows the order and the number of those kept.
  auto names = [](const std::vector<Repo>& l) {
    std::string out;
    for (const Repo& r : l) out += r.name + "@" + r.path.filename().string() + " ";
    return out;
  };
  // A blank `repo`, a number and a missing one all leave the list whole; only a text that matches
  // no name is refused, and `Web` shows that case matters.
  struct Case {
    const char* arguments;
    std::string want;  // the kept names, or the refusal
  } cases[] = {
      {R"({"repo":"  web "})", "web@web web@web "},
      {R"({"repo":"api"})", "api@api "},
      {R"({"repo":""})", "web@web api@api web@web "},
      {R"({"repo":"   "})", "web@web api@api web@web "},
      {R"({"repo":7})", "web@web api@api web@web "},
      {R"({})", "web@web api@api web@web "},
      {R"({"repo":"Web"})", "no repo `Web` in this task's workspace; it has: web, api, web"},
  };
  for (const Case& c : cases) {
    auto got = pick(list, args(c.arguments), "this task's workspace");
    // Success and refusal are both turned into text, so a single comparison covers either result.
    // The refusal lists `web` twice, once for each repository of that name.
    EXPECT_EQ(got ? names(*got) : got.error().display(), c.want) << c.arguments;
  }
  // The path is trimmed before it is quoted, and one made of blanks adds no `under` part at all.
  EXPECT_EQ(scope_words({web_, api_}, args(R"({"path":" src/ "})")), "the committed code of web, api under `src/`");
  EXPECT_EQ(scope_words({web_}, args(R"({"path":"  "})")), "the committed code of web");
}

// Optional arguments of the wrong type are treated as left out and not reported, so a caller sees
// the default; only a required one gives an error.
TEST(IndexToolsArguments, CountsListsAndTextsFallBackWhenNotWhatTheyShouldBe) {
  struct Case {
    const char* arguments;
    std::uint64_t want;
  } counts[] = {{R"({"limit":3})", 3},   {R"({"limit":0})", 20},    {R"({"limit":-5})", 20},
                {R"({"limit":2.5})", 20}, {R"({"limit":"10"})", 20}, {R"({})", 20}};
  // Zero falls back to 20 like the negative, fractional and quoted values, so a limit cannot ask
  // for no items.
  for (const Case& c : counts) EXPECT_EQ(parts::count_arg(args(c.arguments), "limit", 20), c.want) << c.arguments;
  // Entries are trimmed, blank ones and the number are dropped, and the order is kept. A bare
  // string, as in the next check, is not taken as a list of one.
  EXPECT_EQ(opt_strs(args(R"({"s":[" a ", "", 3, "  ", "b"]})"), "s"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(opt_strs(args(R"({"s":"a"})"), "s").empty());
  EXPECT_EQ(parts::opt_text(args(R"({"k":"  fn "})"), "k"), "fn");
  EXPECT_EQ(parts::opt_text(args(R"({"k":" "})"), "k"), std::nullopt);
  // A required name is taken exactly as sent, blanks and all.
  EXPECT_EQ(parts::required_text(args(R"({"name":" x "})"), "name").value(), " x ");
  // A null value is reported in the same way as an argument that is not there.
  EXPECT_EQ(parts::required_text(args(R"({"name":null})"), "name").error().display(), "missing required argument: name");
}

// What is no question is refused before any repository is read: a blank name would list every
// definition, a flood of a name would come back whole in the answer, and a budget of 0 asks for
// a map of nothing.
TEST_F(IndexToolsPaths, LookupsRefuseWhatIsNoQuestion) {
  McpState host;
  const TaskScope scope{"p", "t", std::nullopt, SessionKind::Coding};
  // The refusal names the length, 10000, instead of repeating the text, which keeps the error
  // short.
  const std::string flood(10000, 'x');
  std::string accented;  // 256 characters in 512 bytes: the bound counts characters
  // Each round adds one accented letter of two bytes. One letter more makes 257 characters in 514
  // bytes, and the message must say 257.
  for (int i = 0; i < 256; ++i) accented += "\xC3\xA9";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string want;
  } cases[] = {
      {"find_symbol", R"({"name":""})", "`name` is empty: give the name of a definition, or a part of one"},
      {"references", R"({"name":"  \t"})", "`name` is empty: give the name of a definition, or a part of one"},
      {"find_symbol", R"({"name":")" + flood + R"("})",
       "`name` is 10000 characters long; no definition's name is longer than 256"},
      {"references", R"({"name":")" + flood + R"("})",
       "`name` is 10000 characters long; no definition's name is longer than 256"},
      {"find_symbol", R"({"name":")" + accented + "\xC3\xA9" + R"("})",
       "`name` is 257 characters long; no definition's name is longer than 256"},
      {"repo_map", R"({"max_tokens":0})",
       "`max_tokens` is 0, which leaves no room for a map: ask for at least 1 (1024 when left out)"},
      {"find_symbol", R"({})", "missing required argument: name"},
  };
  for (const Case& c : cases) {
    auto got = answer(host, scope, {web_}, c.tool, args(c.arguments));
    // The loop needs a fatal check, since `error()` is read next. Cutting the arguments to 40
    // characters keeps the long name out of the failure text.
    ASSERT_FALSE(got) << c.tool << " " << c.arguments.substr(0, 40);
    EXPECT_EQ(got.error().display(), c.want) << c.tool << " " << c.arguments.substr(0, 40);
  }
  // At the bound, a name is still a question; other budgets keep their reading.
  EXPECT_EQ(parts::name_arg(args(R"({"name":")" + accented + R"("})")).value(), accented);
  // Blanks around a name survive here, although a name of nothing but blanks is refused: the test
  // for emptiness does not change the value handed back.
  EXPECT_EQ(parts::name_arg(args(R"({"name":" x "})")).value(), " x ");
  // A budget of 1 is taken as it is, a missing or negative one becomes 1024, and 100000 is held to
  // 16384. Only 0 is refused, in the cases above.
  struct Budget {
    const char* arguments;
    std::uint64_t want;
  } budgets[] = {{R"({"max_tokens":1})", 1}, {R"({})", 1024}, {R"({"max_tokens":-3})", 1024},
                 {R"({"max_tokens":100000})", 16384}};
  for (const Budget& b : budgets) EXPECT_EQ(parts::budget_arg(args(b.arguments)).value(), b.want) << b.arguments;
}

// Builds a reached item with a fixed symbol position and path back, so rows differ only in what is
// passed in. The first step has a symbol and prints as `mid`; the second has none and prints its
// file. `depth` is set apart from the number of steps, so depth 3 prints `(3 steps)` even with two
// of them.
ix::Impacted item(const std::string& path, const std::string& name, double confidence, std::uint32_t depth) {
  ix::Impacted i;
  i.path = path;
  i.symbol = ix::SymbolRef{name, "function", 10, 12};
  i.confidence = confidence;
  i.depth = depth;
  i.via = {ix::Step{"src/a.rs", std::string("mid")}, ix::Step{"src/lib.rs", std::nullopt}};
  return i;
}

TEST(IndexToolsImpactText, TheLimitCountsItemsAcrossGroups) {
  // Both impacts hold three items, split one and two here and two and one below, so a limit of 1
  // runs out at a group's end in one and inside a group in the other.
  ix::Impact one_then_two;
  one_then_two.changed = {ix::Changed{"src/lib.rs", ix::Change::Modified, ix::SymbolRef{"open", "function", 3, 9}, false, false, false, std::nullopt}};
  one_then_two.groups = {ix::ImpactGroup{"src", {item("src/a.rs", "a", 0.9, 1)}},
                         ix::ImpactGroup{"tests", {item("tests/t.rs", "t", 0.5, 3), item("tests/u.rs", "u", 0.4, 2)}}};
  ix::Impact two_then_one = one_then_two;
  two_then_one.groups = {ix::ImpactGroup{"src", {item("src/a.rs", "a", 0.9, 1), item("src/b.rs", "b", 0.8, 1)}},
                         ix::ImpactGroup{"tests", {item("tests/t.rs", "t", 0.5, 3)}}};
  const std::string head =
      "H: 1 changed, 3 reached.\nChanged:\n  modified src/lib.rs:3 function open\n"
      "Reached (confidence, how, where, path back to the change):\n";
  // The walk stops at the first item past the limit. Here that is the first one under `tests/`,
  // whose heading is already written, so the heading stands with no item below it.
  EXPECT_EQ(render_impact("H", one_then_two, 1, true),
            head +
                "  src/\n    0.90  caller  src/a.rs:10 a  ← mid ← src/lib.rs\n  tests/\n"
                "  …and 2 more, less confident; raise `limit` to see them.\n");
  // Here the item past the limit is `src/b.rs`, still in the first group, so the `tests/` heading
  // is never reached. The two left out are counted over both groups.
  EXPECT_EQ(render_impact("H", two_then_one, 1, true),
            head +
                "  src/\n    0.90  caller  src/a.rs:10 a  ← mid ← src/lib.rs\n"
                "  …and 2 more, less confident; raise `limit` to see them.\n");
  EXPECT_NE(render_impact("H", one_then_two, 60, true).find("    0.50  caller  tests/t.rs:10 t  ← mid ← src/lib.rs (3 steps)\n"),
            std::string::npos);
  // What the index cut off is told apart from what the limit held back: only the latter shows with a
  // higher limit.
  ix::Impact capped = one_then_two;
  // Items cut off by the index are counted as reached too: three listed and three cut make the 6
  // in the heading.
  capped.truncated = 3;
  const std::string capped_head =
      "H: 1 changed, 6 reached.\nChanged:\n  modified src/lib.rs:3 function open\n"
      "Reached (confidence, how, where, path back to the change):\n";
  const std::string cut_line =
      "  …and 3 more the index left out, past its cap of 5 per file and 150 files; no `limit` shows them.\n";
  // The three numbers have to add up: one item shown, two held back by the limit and three cut by
  // the index make six.
  EXPECT_EQ(render_impact("H", capped, 1, true),
            capped_head + "  src/\n    0.90  caller  src/a.rs:10 a  ← mid ← src/lib.rs\n  tests/\n"
                          "  …and 2 more, less confident; raise `limit` to see them.\n" + cut_line);
  const std::string all = render_impact("H", capped, 60, true);
  // With room for every listed item the advice to raise the limit must go, while the line about
  // the cap stays, since no limit changes it.
  EXPECT_EQ(all.find("raise `limit`"), std::string::npos) << all;
  EXPECT_TRUE(all.ends_with("(3 steps)\n    0.40  caller  tests/u.rs:10 u  ← mid ← src/lib.rs (2 steps)\n" + cut_line))
      << all;
}

TEST(IndexToolsImpactText, ChangedFilesReachesAndNotes) {
  ix::Impact nothing;
  // Both headings are printed even for an empty impact, each with its own placeholder below.
  EXPECT_EQ(render_impact("H", nothing, 60, true),
            "H: 0 changed, 0 reached.\nChanged:\n  (nothing)\n"
            "Reached (confidence, how, where, path back to the change):\n  (nothing found reaching it)\n");
  ix::Impact cut;
  // No group is set, yet four are counted as reached, so the placeholder for nothing found must
  // not appear.
  cut.truncated = 4;
  cut.problems = {"co-change history was not read"};
  // Neither change has a symbol. The first flag after it decides the wording: set, as for `b.rs`,
  // it gives `top-level code`; unset, the file is described as a whole.
  cut.changed = {ix::Changed{"a.md", ix::Change::Added, std::nullopt, false, false, false, std::nullopt},
                 ix::Changed{"b.rs", ix::Change::Removed, std::nullopt, true, false, false, std::nullopt}};
  EXPECT_EQ(render_impact("H", cut, 60, false),
            "H: 2 changed, 4 reached.\nChanged:\n  added    a.md (whole file; no Analyzer parses it)\n"
            "  removed  b.rs (top-level code)\nReached (confidence, how, where, path back to the change):\n"
            "  …and 4 more the index left out, past its cap of 5 per file and 150 files; no `limit` shows them.\n"
            "Note: co-change history was not read\n");
  // The same impact with the last argument true: `a.md` is then called the whole file, with
  // nothing said about an Analyzer.
  EXPECT_NE(render_impact("H", cut, 60, true).find("  added    a.md (the whole file)\n"), std::string::npos);
  ix::Impact reaches;
  ix::Impacted rule = item("web/app.ts", "call", 0.7, 1);
  // A rule's own word, `invokes`, takes the place where `caller` stands by default.
  rule.reach = ix::Reach{ix::Reach::Kind::Rule, "tauri", "invokes", 0};
  ix::Impacted co;
  co.path = "docs/x.md";
  // The 5 is printed as the number of commits. This item has no symbol, so its row shows the path
  // without a line number or a name.
  co.reach = ix::Reach{ix::Reach::Kind::CoChange, "", "", 5};
  co.confidence = 0.3;
  co.depth = 1;
  co.via = {ix::Step{"src/lib.rs", std::nullopt}};
  ix::Impacted test = item("tests/t.rs", "t", 0.6, 1);
  // Only the kind is changed here. Short words are padded, so `test`, `caller` and `invokes` leave
  // the paths in one column.
  test.reach.kind = ix::Reach::Kind::Test;
  reaches.groups = {ix::ImpactGroup{".", {rule, co, test}}};
  const std::string text = render_impact("H", reaches, 60, false);
  // Each row is looked for by itself, so these checks do not depend on the order of the rows; the
  // whole text is printed when one is missing.
  EXPECT_NE(text.find("    0.70  invokes web/app.ts:10 call  ← mid ← src/lib.rs\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    0.30  changes with it (5 commits) docs/x.md  ← src/lib.rs\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    0.60  test    tests/t.rs:10 t  ← mid ← src/lib.rs\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace calvorine_machine::mcp::index_tools
