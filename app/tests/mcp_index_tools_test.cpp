// The code-index tools as an agent reaches them: a session token, a JSON-RPC tools/call over the
// tool server's HTTP endpoint, and the reply text or the error message the agent reads. The
// repositories are two real crates (either and heck, as Debian ships them) committed into scratch
// repositories, with a task workspace holding a clone of each.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "code_map_service/service.h"
#include "facade/shared_graphs.h"
#include "json/source.h"
#include "json/write.h"
#include "tool_attachment/start.h"
#include "mcp_fixture.h"
#include "tool_post.h"
#include "process/spawn.h"
#include "review_session/services.h"
#include "tool_server/review_sessions.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_lib::mcp {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
using calvorine_test::McpFixture;

// SetUp copies the crates out of this directory and runs git on the copies, so the installed files
// stay as they are. A machine without either crate skips the tests of this fixture.
const fs::path kCrates = "/usr/share/cargo/registry";

// Runs git in `dir` and returns its output without the trailing newline, so a hash can be cut or
// compared directly. A failure is recorded with EXPECT, since ASSERT cannot be used in a function
// that returns a value; the test therefore goes on, with an empty string if the process could not
// be run.
std::string git(const fs::path& dir, std::vector<std::string> args) {
  calvorine_core::process::Command c;
  // The `-c` settings stand before the subcommand, where git reads them as overrides of the
  // machine's own configuration. Without the name and email a commit fails on a machine that has
  // no git identity, and a signing setup there could stop it as well.
  c.argv = {"git", "-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
            "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = std::chrono::minutes(2);
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().display());
  std::string text = out ? out->out : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The line (from 1) on which `needle` first stands in the file; 0 when it does not.
std::size_t line_of(const fs::path& file, const std::string& needle) {
  // A file that cannot be opened yields no lines and so also gives 0. Callers assert a result
  // above 0 before building the text they expect from it.
  std::ifstream in(file);
  std::string line;
  for (std::size_t n = 1; std::getline(in, line); ++n) {
    if (line.find(needle) != std::string::npos) return n;
  }
  return 0;
}

// The default is a failed reply, so `ok` has to be earned by an answer that carries no JSON-RPC
// error.
struct Reply {
  bool ok = false;
  std::string text;  // the reply text, or the error's message
  std::int64_t code = 0;
};

// Two sets of repositories matter here. `src_` holds the ones registered with the project, which
// chat sessions read at main; `workspace_` holds the task's clones of them, which coding sessions
// read at HEAD. A test has to change the set its session kind reads, or the change will not show
// in the reply.
class McpIndexTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    // This runs before anything is copied or started. GTEST_SKIP returns from SetUp, and
    // GoogleTest then leaves the test body out, so no test runs against half-made repositories.
    if (!fs::exists(kCrates / "either-1.6.1") || !fs::exists(kCrates / "heck-0.4.0")) {
      GTEST_SKIP() << "the Debian crates either and heck are not installed";
    }
    install_agent_tools();
    src_ = dir_ / "src";
    // `std::pair{...}` deduces plain `const char*` members, which gives both entries one type
    // although the literals differ in length; the braced list needs that to be iterable.
    for (const auto& [name, crate] : {std::pair{"either", "either-1.6.1"}, std::pair{"heck", "heck-0.4.0"}}) {
      const fs::path repo = src_ / name;
      fs::create_directories(repo);
      fs::copy(kCrates / crate, repo, fs::copy_options::recursive);
      // The branch is named outright because later calls and expected replies say `main`, whatever
      // default the installed git has.
      git(repo, {"init", "-q", "-b", "main"});
      git(repo, {"add", "-A"});
      git(repo, {"commit", "-q", "-m", "import"});
    }
    project_ = add_project("VOQ", {(src_ / "either").string(), (src_ / "heck").string()});
    task_ = add_task(project_);
    // The directory is named after the task's id. A second task made by a test gets no such
    // directory, which is how the "no worktree on this machine" refusal is reached.
    workspace_ = dir_ / "data" / "workspaces" / task_;
    fs::create_directories(workspace_);
    for (const char* name : {"either", "heck"}) {
      git(workspace_, {"clone", "-q", (src_ / name).string(), (workspace_ / name).string()});
      // Work goes on a branch of its own, so the clone's `main` stays at the imported commit. The
      // impact test relies on this: after a commit on `voq-1`, the merge base with `main` is still
      // the import.
      git(workspace_ / name, {"checkout", "-q", "-b", "voq-1"});
    }
    // The server starts last, once the tools are installed and the repositories are in place. Port
    // 0 is taken as a failed start.
    port_ = start_tool_server();
    ASSERT_NE(port_, 0);
  }

  // Registers a session token and returns it. With no task given, Chat and Global sessions get the
  // subject `chat-1` and the other kinds get the fixture's task. The string is built from kind and
  // subject, so two tasks get different tokens, while asking twice for the same pair registers the
  // same string again.
  std::string token(SessionKind kind, std::string task = {}) {
    if (task.empty()) task = kind == SessionKind::Chat || kind == SessionKind::Global ? "chat-1" : task_;
    const std::string t = "tok-" + std::string(calvorine_machine::mcp::to_string(kind)) + "-" + task;
    state_->register_token(t, TaskScope{project_, task, std::nullopt, kind});
    return t;
  }

  // One tools/call as the agent program posts it; a result counts as an answer, isError or not.
  Reply call(const std::string& tok, const std::string& tool, const std::string& arguments) {
    const auto p = calvorine_test::post_tool_call(port_, tok, tool, arguments, 300);
    // Only a transport failure or a JSON-RPC error clears `ok`. A result flagged as a tool error
    // still counts as answered, so a test that cares what was said must look at the text too.
    return Reply{p.answered && !p.rpc_error, p.text, p.code};
  }

  // Eight characters, to match the short revision the replies print after "at".
  std::string head_of(const fs::path& repo) { return git(repo, {"rev-parse", "HEAD"}).substr(0, 8); }

  // Finds the fleet row whose subject is the task, or the chat's id for a chat. With no such row
  // it returns a default-constructed IndexCalls, so a missing row shows up as a failed comparison
  // and not as a crash.
  calvorine_machine::mcp::index_tools::IndexCalls counts(const std::string& task) {
    for (const auto& row : state_->fleet().rows()) {
      if (row.key.subject == task) return row.index_calls;
    }
    return {};
  }

  // The registered repositories are under `src_`, the task's clones under `workspace_`.
  fs::path src_, workspace_;
  std::string project_, task_;
  std::uint16_t port_ = 0;
};

// The expected line number is looked up in the checkout itself, so the test does not depend on
// where the crate happens to place `flip`.
TEST_F(McpIndexTools, FindSymbolAnswersTheDefinitionsFileLineAndSignature) {
  const fs::path lib = workspace_ / "either" / "src" / "lib.rs";
  const std::size_t line = line_of(lib, "pub fn flip(self)");
  ASSERT_GT(line, 0u);
  const Reply r = call(token(SessionKind::Coding), "find_symbol", R"({"name":"flip"})");
  ASSERT_TRUE(r.ok) << r.text;
  // heck defines no flip, so only either answers.
  const std::string head = "either at " + head_of(workspace_ / "either") + " — 1 definition named `flip`:\n";
  EXPECT_TRUE(r.text.starts_with(head)) << r.text;
  EXPECT_NE(r.text.find("\nsrc/lib.rs:" + std::to_string(line) + "  "), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("\n    pub fn flip(self) -> Either<R, L> {"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("heck"), std::string::npos) << r.text;
}

// Each row holds one call and the exact text it must give. Refusals come back as errors, while a
// search that finds nothing is an ordinary answer with `ok` true, and the table keeps the two
// apart.
TEST_F(McpIndexTools, RefusalsAndNothingFoundAnswersSpeakTheSystemsWords) {
  const std::string coding = token(SessionKind::Coding);
  const std::string chat = token(SessionKind::Chat);
  // This task belongs to the same project but no workspace is made for it, so its session passes
  // the gate and is refused for want of code.
  const std::string bare = token(SessionKind::Coding, add_task(project_, "No checkout yet"));
  const std::string long_name(10000, 'q');
  struct Case {
    const char* what;
    std::string tok, tool, arguments;
    bool ok;
    std::string text;
  } cases[] = {
      // Not echoed back whole: the refusal says how long it was.
      {"a name of 10,000 characters", coding, "find_symbol", R"({"name":")" + long_name + R"("})", false,
       "`name` is 10000 characters long; no definition's name is longer than 256"},
      // Every definition contains the empty name: that is no question.
      {"an empty name", coding, "find_symbol", R"({"name":""})", false,
       "`name` is empty: give the name of a definition, or a part of one"},
      {"a blank name", coding, "references", R"({"name":"   "})", false,
       "`name` is empty: give the name of a definition, or a part of one"},
      {"no name", coding, "find_symbol", R"({"kind":"function"})", false, "missing required argument: name"},
      {"a name that is not a string", coding, "references", R"({"name":12})", false,
       "missing required argument: name"},
      {"a repo of another case", coding, "repo_map", R"({"repo":" Either "})", false,
       "no repo `Either` in this task's workspace; it has: either, heck"},
      {"a task without a checkout", bare, "find_symbol", R"({"name":"flip"})", false,
       "this task has no worktree on this machine, so there is no code to index"},
      {"impact in a chat", chat, "impact", R"({"symbols":["flip"]})", false,
       "tool 'impact' is not available to a Chat session"},
      {"references nowhere", coding, "references", R"({"name":"nope","repo":"heck"})", true,
       "No definition named exactly `nope` in the committed code of heck. `find_symbol` lists near misses."},
      {"a path outside every checkout", coding, "find_symbol", R"({"name":"flip","path":"/elsewhere/src"})", true,
       "No definition named `flip`, or containing it, in the committed code of either, heck under `/elsewhere/src`."},
      {"a path in the other repository", coding, "find_symbol", R"({"name":"flip","path":"heck/src"})", true,
       "No definition named `flip`, or containing it, in the committed code of either, heck under `heck/src`."},
      // Two repositories and a name in neither: no part at all.
      {"impact of nothing there", coding, "impact", R"({"symbols":["src/nowhere#nothing_here"]})", true,
       "Nothing you named is in the committed code of either, heck."},
  };
  // EXPECT is used throughout the loop so that one wrong row does not hide the rest; `what` says
  // which row failed.
  for (const Case& c : cases) {
    const Reply r = call(c.tok, c.tool, c.arguments);
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.text;
    if (!c.ok) {
      // -32000 lies in the range JSON-RPC leaves to servers for their own errors. It is checked
      // for refused calls only, because an answer carries no error code.
      EXPECT_EQ(r.code, -32000) << c.what;
    }
    EXPECT_EQ(r.text, c.text) << c.what;
  }
}

// Checks the definition's place, the number of callers and the shape of a caller's line, then the
// same question cut short by `limit`.
TEST_F(McpIndexTools, ReferencesListCallersWithResolutionAndConfidence) {
  const Reply r = call(token(SessionKind::Coding), "references", R"({"name":"transform","repo":"heck"})");
  ASSERT_TRUE(r.ok) << r.text;
  const std::size_t line = line_of(workspace_ / "heck" / "src" / "lib.rs", "fn transform<");
  ASSERT_GT(line, 0u);
  EXPECT_TRUE(r.text.starts_with("heck at " + head_of(workspace_ / "heck") + " — 1 definition named `transform`:\n\n"))
      << r.text;
  EXPECT_NE(r.text.find(" transform — src/lib.rs:" + std::to_string(line) + "\n"), std::string::npos) << r.text;
  // Every case module calls it.
  std::smatch m;
  // The match keeps iterators into `r.text`, so `r` has to outlive `m`.
  ASSERT_TRUE(std::regex_search(r.text, m, std::regex("  Referenced by \\(([0-9]+)\\):\n")));
  // A lower bound and not an exact count, since callers beyond the case modules may be listed too.
  EXPECT_GE(std::stoi(m[1]), 6) << r.text;
  for (const char* file : {"src/snake.rs", "src/kebab.rs", "src/title.rs"}) {
    // A caller's line starts with a confidence of two decimals, such as 0.85 or 1.00, then gives
    // file and line, the calling definition and how the reference was resolved. The pattern fixes
    // that layout and the file, and leaves the values open.
    EXPECT_TRUE(std::regex_search(r.text, std::regex(std::string("\n    [01]\\.[0-9]{2}  ") + file +
                                                     ":[0-9]+ [a-z_]+ — reference, [a-z ]+")))
        << file << "\n"
        << r.text;
  }
  EXPECT_TRUE(r.text.ends_with("each split across the candidates when several match.")) << r.text;
  // A limit of 1 lists one caller and counts the rest.
  const Reply one = call(token(SessionKind::Coding), "references", R"({"name":"transform","repo":"heck","limit":1})");
  // With N callers and a limit of 1, one line follows the heading and the remainder is summed up
  // in the "more" line. The heading still carries the total, so the limit shortens the list and
  // not the count.
  ASSERT_TRUE(std::regex_search(one.text, std::regex("Referenced by \\([0-9]+\\):\n    [^\n]+\n    …and [0-9]+ more\n")))
      << one.text;
}

// The budget is for the whole reply and is split between the repositories it covers. The test
// reads the token figure from each repository's header and compares it with that repository's
// share.
TEST_F(McpIndexTools, RepoMapBudgetsAreBoundedAndShared) {
  const std::string tok = token(SessionKind::Coding);
  // The groups are the repository, the definitions shown, the definitions there are and the tokens
  // used. The loop below reads groups 2 and 4.
  const std::regex header("(either|heck) at [0-9a-f]{8} — ([0-9]+) of ([0-9]+) definitions in [0-9]+ files? across "
                          "[0-9]+ Modules?, ~([0-9]+) tokens:\n");
  struct Case {
    const char* max_tokens;
    // The largest token figure one repository may report. A request for 300 over two repositories
    // leaves 150 each. A negative, fractional or quoted number falls back to the default of 1024,
    // hence 512 each. For ten million the reply must still stay within 8192 for each repository.
    std::uint64_t per_repo;
  } cases[] = {{"-3", 512}, {"2.5", 512}, {"\"900\"", 512}, {"10000000", 8192}, {"300", 150}};
  for (const Case& c : cases) {
    const Reply r = call(tok, "repo_map", std::string(R"({"max_tokens":)") + c.max_tokens + "}");
    ASSERT_TRUE(r.ok) << c.max_tokens << ": " << r.text;
    int parts = 0;
    // The iterator refers to `header` and to the reply's text, so both must stay alive for the
    // whole loop. A default-constructed iterator marks the end.
    for (std::sregex_iterator it(r.text.begin(), r.text.end(), header), end; it != end; ++it) {
      ++parts;
      EXPECT_LE(std::stoull((*it)[4]), c.per_repo) << c.max_tokens << "\n" << r.text;
      EXPECT_GT(std::stoull((*it)[2]), 0u) << c.max_tokens << "\n" << r.text;
    }
    // Without this count a reply that lacks the headers would pass, because the loop would have
    // nothing to check.
    EXPECT_EQ(parts, 2) << c.max_tokens << "\n" << r.text;
  }
  // A budget of 0 asks for a map of nothing.
  const Reply none = call(tok, "repo_map", R"({"max_tokens":0})");
  // Zero is a valid number and is refused as asked, unlike -3 or 2.5, which fall back to the
  // default.
  EXPECT_FALSE(none.ok) << none.text;
  EXPECT_EQ(none.text, "`max_tokens` is 0, which leaves no room for a map: ask for at least 1 (1024 when left out)");
  // A budget of 2 over two repositories leaves one token each: not a single definition fits.
  const Reply tiny = call(tok, "repo_map", R"({"max_tokens":2,"repo":"heck"})");
  EXPECT_NE(tiny.text.find("\n(the budget is too small for even one definition; raise max_tokens)\n"), std::string::npos)
      << tiny.text;
}

TEST_F(McpIndexTools, ARevisionNotIndexedYetIsIndexedWithinTheCall) {
  const std::string tok = token(SessionKind::Coding);
  // This lookup makes sure the first commit is indexed already, so the later calls test moving to
  // a new revision and not the first indexing of a repository.
  ASSERT_TRUE(call(tok, "find_symbol", R"({"name":"flip","repo":"either"})").ok);
  const fs::path checkout = workspace_ / "either";
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the next call looks at the working tree.
  std::ofstream(checkout / "src" / "fresh.rs") << "pub fn brand_new_helper() -> u8 {\n    7\n}\n";
  // Uncommitted: not read, and the reply says so.
  const Reply before = call(tok, "find_symbol", R"({"name":"brand_new_helper","repo":"either"})");
  EXPECT_EQ(before.text,
            "No definition named `brand_new_helper`, or containing it, in the committed code of either.\n\nNote: "
            "either has uncommitted changes. This reads committed code (HEAD) only; commit to include them.");
  // The file is untracked, so it must be added before the commit can hold it.
  git(checkout, {"add", "-A"});
  git(checkout, {"commit", "-q", "-m", "fresh"});
  // The same question is asked once, with no waiting or retrying: the reply to the first call
  // after the commit must already hold the new definition.
  const Reply after = call(tok, "find_symbol", R"({"name":"brand_new_helper","repo":"either"})");
  EXPECT_TRUE(after.text.starts_with("either at " + head_of(checkout) + " — 1 definition named `brand_new_helper`:\n"
                                     "src/fresh.rs:1  function brand_new_helper  (0 references, 0 tests)\n"
                                     "    pub fn brand_new_helper() -> u8 {"))
      << after.text;
}

TEST_F(McpIndexTools, AChatReadsTheDefaultBranchTipNotTheCheckout) {
  const fs::path repo = src_ / "either";
  // Taken before the detached commit below, because `head_of` reads HEAD and would afterwards give
  // the side commit and not main's tip.
  const std::string tip = head_of(repo);
  // The main checkout leaves its branch (detached, so main stays the default) and commits on its
  // own; the chat still reads main's tip.
  git(repo, {"checkout", "-q", "--detach"});
  // The change is made in the registered repository, since that is what a chat reads; the task's
  // clone plays no part in this test.
  std::ofstream(repo / "src" / "side.rs") << "pub fn only_on_side() {}\n";
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "side"});
  const std::string chat = token(SessionKind::Chat);
  const Reply flip = call(chat, "find_symbol", R"({"name":"flip","repo":"either"})");
  // After the side commit HEAD and main differ, so finding the earlier `tip` here shows that the
  // chat resolved the branch and not the checkout.
  EXPECT_TRUE(flip.text.starts_with("either at " + tip + " — 1 definition named `flip`:\n")) << flip.text;
  EXPECT_EQ(call(chat, "find_symbol", R"({"name":"only_on_side","repo":"either"})").text,
            "No definition named `only_on_side`, or containing it, in the committed code of either.");
}

// Covers both forms of the tool: naming symbols asks what depends on them, and naming none asks
// what the branch's commits since `main` affect.
TEST_F(McpIndexTools, ImpactOfNamedTargetsAndOfTheCommittedWork) {
  const std::string tok = token(SessionKind::Coding);
  const fs::path heck = workspace_ / "heck";
  const Reply named = call(tok, "impact", R"({"symbols":["src/lib.rs#transform"],"repo":"heck","limit":2})");
  ASSERT_TRUE(named.ok) << named.text;
  const std::regex first("^heck at [0-9a-f]{8} — Impact of changing what you named: 1 changed, ([0-9]+) reached\\.\n"
                         "Changed:\n  modified src/lib\\.rs:[0-9]+ function transform\n"
                         "Reached \\(confidence, how, where, path back to the change\\):\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(named.text, m, first)) << named.text;
  const int reached = std::stoi(m[1]);
  // The limit was 2, so more than two must be reached for a "more" line to exist. With 9 reached,
  // for example, the reply has to say that 7 more were left out.
  ASSERT_GT(reached, 2) << named.text;
  EXPECT_NE(named.text.find("  …and " + std::to_string(reached - 2) + " more, less confident; raise `limit` to see them.\n"),
            std::string::npos)
      << named.text;
  EXPECT_TRUE(std::regex_search(named.text, std::regex("\n    [01]\\.[0-9]{2}  caller  src/[a-z_]+\\.rs:[0-9]+ [a-z_]+  ← transform\n")))
      << named.text;

  // Committed work: the task's branch changes transform's body against main.
  std::ifstream in(heck / "src" / "lib.rs");
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const auto at = text.find("fn transform<");
  ASSERT_NE(at, std::string::npos);
  // The text goes in right after the first brace that follows the function's start, so the body
  // changes and the signature does not.
  text.insert(text.find('{', at) + 1, "\n    let _unused = 0;");
  std::ofstream(heck / "src" / "lib.rs") << text;
  // `-a` is enough because the file is already tracked.
  git(heck, {"commit", "-q", "-am", "touch transform"});
  // A list holding only a blank symbol counts as naming nothing, so the call turns to the
  // committed work.
  const Reply work = call(tok, "impact", R"({"repo":"heck","symbols":["   "]})");
  ASSERT_TRUE(work.ok) << work.text;
  // The header names the range from the merge base to HEAD, both cut to eight characters, so the
  // test works out the same two ends with git.
  const std::string base = git(heck, {"merge-base", "HEAD", "main"}).substr(0, 8);
  EXPECT_TRUE(work.text.starts_with("heck — Impact of the committed work against `main` (" + base + ".." + head_of(heck) +
                                    "): 1 changed, "))
      << work.text;
  EXPECT_NE(work.text.find("\n  modified src/lib.rs:"), std::string::npos) << work.text;
}

// Eight agents asking at once wait for one build of the revision's graph, and every later lookup
// of that revision, the code map's included, reads the same graph until a commit moves the tip.
TEST_F(McpIndexTools, CallsAtOnceShareOneGraphOfTheRevisionWithTheCodeMap) {
  const std::string chat = token(SessionKind::Chat);  // reads the project's repositories at main
  auto& graphs = calvorine_index::shared_graphs();
  // Builds are compared with this starting count, so graphs built by earlier tests in the same
  // process do not disturb the result.
  const std::size_t before = graphs.builds();
  constexpr std::size_t kAgents = 8;
  // Sized before the threads start, so every thread writes an element of its own and neither a
  // lock nor a reallocation is involved.
  std::vector<Reply> replies(kAgents);
  {
    // The threads join when this vector is destroyed at the closing brace, so the replies are
    // complete before they are read below.
    std::vector<std::jthread> agents;
    for (std::size_t i = 0; i < kAgents; ++i) {
      // `i` is captured by value because the loop goes on changing it; the rest is captured by
      // reference and outlives the threads.
      agents.emplace_back([&, i] { replies[i] = call(chat, "references", R"({"name":"transform","repo":"heck"})"); });
    }
  }
  for (const Reply& r : replies) {
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, replies.front().text);
  }
  EXPECT_NE(replies.front().text.find("  Referenced by ("), std::string::npos) << replies.front().text;
  // Eight callers and one more build: the ones that came while the graph was being made used its
  // result.
  EXPECT_EQ(graphs.builds(), before + 1);

  // The other lookups and the code map's references read the graph already built.
  EXPECT_TRUE(call(chat, "find_symbol", R"({"name":"transform","repo":"heck"})").ok);
  EXPECT_TRUE(call(chat, "repo_map", R"({"repo":"heck","max_tokens":200})").ok);
  // This calls the code map directly and not over HTTP, for the same repository and branch, so an
  // unchanged build count shows that both go to one graph.
  auto map_refs = calvorine_lib::code_map::code_map_file_references(*app_, project_, "heck", "main", "src/lib.rs");
  ASSERT_TRUE(map_refs) << map_refs.error().display();
  EXPECT_FALSE(map_refs->edges.empty());
  EXPECT_EQ(graphs.builds(), before + 1);

  // A new commit at main is a new revision: its graph is built, and holds what the commit added.
  const fs::path heck = src_ / "heck";
  std::ofstream(heck / "src" / "later.rs") << "pub fn added_at_main() {}\n";
  git(heck, {"add", "-A"});
  git(heck, {"commit", "-q", "-m", "later"});
  const Reply later = call(chat, "find_symbol", R"({"name":"added_at_main","repo":"heck"})");
  EXPECT_TRUE(later.text.starts_with("heck at " + head_of(heck) + " — 1 definition named `added_at_main`:\n")) << later.text;
  // One build for the new commit on top of the one for the old revision, two in total since
  // `before`.
  EXPECT_EQ(graphs.builds(), before + 2);
}

TEST_F(McpIndexTools, APackTheIndexCouldNotUseIsNotedInEveryAnswer) {
  // The working tree's own pack, committed or not; without its notes it is not used.
  const fs::path pack = workspace_ / "either" / ".calvorine" / "analyzers" / "mine";
  fs::create_directories(pack / "fixture");
  // The pack gets its other files but no NOTES.md, so the missing notes are what the reply has to
  // name.
  std::ofstream(pack / "analyzer.yaml") << "name: mine\n";
  std::ofstream(pack / "fixture" / "expected.yaml") << "{}\n";
  const std::string tok = token(SessionKind::Coding);
  struct Case {
    const char* tool;
    const char* arguments;
    // The expected wording differs by tool. `impact` leaves out the repository's name in its note,
    // and the others put it in front of the pack's.
    const char* note;
  } cases[] = {
      {"find_symbol", R"({"name":"flip"})", "\nNote: either: pack mine: NOTES.md is missing\n"},
      {"find_symbol", R"({"name":"nothing_is_named_so"})", "\nNote: either: pack mine: NOTES.md is missing\n"},
      {"references", R"({"name":"flip"})", "\nNote: either: pack mine: NOTES.md is missing\n"},
      {"repo_map", R"({"max_tokens":200})", "\nNote: either: pack mine: NOTES.md is missing\n"},
      {"impact", R"({"symbols":["src/lib.rs#flip"],"repo":"either"})", "\nNote: pack mine: NOTES.md is missing\n"},
  };
  for (const Case& c : cases) {
    const Reply r = call(tok, c.tool, c.arguments);
    ASSERT_TRUE(r.ok) << c.tool << ": " << r.text;
    EXPECT_NE(r.text.find(c.note), std::string::npos) << c.tool << " " << c.arguments << ": " << r.text;
    // Only either holds the pack, so the note must not be repeated under heck's name.
    EXPECT_EQ(r.text.find("heck: pack"), std::string::npos) << r.text;
  }
}

// The counters follow calls that got past the session gate, whether or not the tool then refused
// them. The expected values stand in the order repo_map, find_symbol, references, then a fourth
// that stays 0 here.
TEST_F(McpIndexTools, CallsPastTheGateAreCountedRefusedOrNot) {
  const std::string coding = token(SessionKind::Coding);
  call(coding, "find_symbol", R"({"name":"flip","repo":"either"})");
  call(coding, "find_symbol", R"({"repo":"nowhere"})");  // refused by the scope, counted
  call(coding, "repo_map", R"({"repo":"heck","max_tokens":64})");
  // Two find_symbol calls count as 2 although the second was refused, and the one repo_map call
  // counts as 1.
  EXPECT_EQ(counts(task_), (calvorine_machine::mcp::index_tools::IndexCalls{1, 2, 0, 0}));
  // A chat's impact is refused by the gate and never reaches the counter.
  const std::string chat = token(SessionKind::Chat);
  call(chat, "impact", "{}");
  call(chat, "references", R"({"name":"flip","repo":"either"})");
  EXPECT_EQ(counts("chat-1"), (calvorine_machine::mcp::index_tools::IndexCalls{0, 0, 1, 0}));
}

// A session of this kind reads the worktrees bound to it and not the task's workspace, and the
// binding is looked at on each call, so changes to it show in the next reply.
TEST_F(McpIndexTools, AReviewSessionReadsItsOwnBoundWorktreesAtTheirBase) {
  namespace rv = calvorine_machine::mcp::review;
  calvorine_lib::review_session::install_review_services(state_);
  const fs::path heck = workspace_ / "heck";
  // The entry shares this pointer, so erasing a repository from it further down changes what the
  // running session sees without registering anything again.
  auto binding = std::make_shared<rv::ReviewBinding>();
  binding->project = project_;
  // The second repository points to a directory that does not exist, so replies must leave it out
  // and name only heck.
  binding->repos = {rv::BoundRepo{"heck", heck.string(), "voq-1", "main", "main", "", {}},
                    rv::BoundRepo{"gone", (dir_ / "no-such-worktree").string(), "voq-1", "main", "main", "", {}}};
  rv::ReviewEntry entry;
  entry.binding = binding;
  rv::sessions_of(state_)->insert("s1", entry);
  // The subject is `review:` followed by the key under which the entry was inserted, which is how
  // the token leads to the binding.
  const std::string tok = token(SessionKind::Review, "review:s1");

  const Reply found = call(tok, "find_symbol", R"({"name":"transform"})");
  EXPECT_TRUE(found.text.starts_with("heck at " + head_of(heck) + " — 1 definition named `transform`:\n")) << found.text;
  // Nothing was committed on `voq-1`, so the merge base with `main` is HEAD itself: both ends of
  // the range are the same and nothing is changed.
  const std::string tip = head_of(heck);
  EXPECT_EQ(call(tok, "impact", "{}").text,
            "heck — Impact of the committed work against `main` (" + tip + ".." + tip +
                "): 0 changed, 0 reached.\nChanged:\n  (nothing)\nReached (confidence, how, where, path back to the "
                "change):\n  (nothing found reaching it)\n");
  // either does exist in the task's workspace, but it is not bound to this session.
  EXPECT_EQ(call(tok, "repo_map", R"({"repo":"either"})").text, "no repo `either` in these Changes; it has: heck");

  // Every bound worktree removed: refused, in the session's own words.
  binding->repos.erase(binding->repos.begin());
  EXPECT_EQ(call(tok, "references", R"({"name":"transform"})").text,
            "this Review Session has no worktree on this machine, so there is no code to index");
  // Taking the entry ends the session while its token stays registered, so the call still gets in
  // and is answered with the ended message.
  ASSERT_TRUE(rv::sessions_of(state_)->take("s1"));
  EXPECT_EQ(call(tok, "find_symbol", R"({"name":"transform"})").text, std::string(rv::kSessionEnded));
}

}  // namespace
}  // namespace calvorine_lib::mcp
