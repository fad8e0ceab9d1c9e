// The code index's views through the command table: the repository overview with its progress
// events, flow traces, caller walks, a caller's source, text search and note fingerprints, on real
// repositories, with their argument refusals and the answers for revisions and repositories that
// are not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "git/index_views.h"
#include "json/write.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Drives the code index's commands by name with JSON arguments, against a small git repository
// that crate() builds and registers as a project. Each test calls crate() first, because with()
// puts the project id it stores into the arguments. Answers are compared as JSON text, in full or
// from their first key, so a change in key order or in a refusal's wording fails here. Progress
// events are read back from the recording shell, which gathers them over a whole test. The index
// views are cleared before and after each test, so an overview kept by one cannot answer another.
class CodeViewCommands : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // What the views keep is cleared through a free function and is no part of the fixture, so it
    // would outlast a test. An overview left over would answer without progress events, and the
    // test that counts them would fail.
    calvorine_machine::git::clear_index_views_for_tests();
  }
  void TearDown() override {
    calvorine_machine::git::clear_index_views_for_tests();
    LinkFixture::TearDown();
  }
  // A crate on main whose main calls run, which calls step twice; the project that holds it.
  void crate() {
    // The directory's name is also the repo's name in the commands: with() asks for "alpha", and
    // another spelling is refused.
    dir_ = git_repo("alpha");
    fs::create_directories(fs::path(dir_) / "src");
    std::ofstream(fs::path(dir_) / "Cargo.toml") << "[package]\nname = \"alpha\"\n";
    std::ofstream(fs::path(dir_) / "src" / "main.rs")
        << "fn main() {\n    run();\n}\n\nfn run() {\n    step();\n    step();\n}\n\nfn step() {}\n-- end\n";
    run_git(dir_, {"add", "-A"});
    // The name and address are given for this one commit, so it does not depend on the git
    // settings of the machine that runs the tests.
    run_git(dir_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "crate"});
    // Read after the commit, since the overview's answer must begin with this id.
    head_ = git_out(dir_, {"rev-parse", "HEAD"});
    project_ = text_of(ok("create_project", R"({"name":"Views","key":"VIE","repoPaths":[)" + quote(dir_) + "]}"), "id");
  }
  // The rest is pasted in as it stands before the closing brace, so it must be empty or begin with
  // a comma. For example, a rest of ,"line":10 gives an object with projectId, repo and line.
  std::string with(const std::string& rest = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"repo":"alpha")" + rest + "}";
  }
  // Copies the overview's events out of everything emitted since the test began, in order. The
  // list only grows, so an equal size later means that nothing more was sent.
  std::vector<calvorine_lib::shell::RecordingShell::Emitted> progress_events() const {
    std::vector<calvorine_lib::shell::RecordingShell::Emitted> out;
    for (auto& e : shell_.emitted()) {
      if (e.event == "repo-overview://progress") out.push_back(e);
    }
    return out;
  }
  std::string dir_, head_, project_;
};

TEST_F(CodeViewCommands, TheOverviewAnswersAfterItsProgressAndThenFromTheCache) {
  crate();
  const auto first = call("repo_overview", with());
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_TRUE(first.json.starts_with("{\"commit\":\"" + head_ + "\",\"modules\":[")) << first.json;
  EXPECT_NE(first.json.find(R"("entryPoints":[{"name":"main","kind":"function","path":"src/main.rs","line":1,)"),
            std::string::npos)
      << first.json;

  const auto events = progress_events();
  // One event at the least for each of the four phases expected below; parsing and facets may send
  // more as their count moves.
  ASSERT_GE(events.size(), 4u);
  std::vector<std::string> phases;
  for (const auto& e : events) {
    EXPECT_EQ(e.label, "*");
    const std::string text = calvorine_core::json::to_string(e.payload);
    EXPECT_EQ(text_of(e.payload, "projectId"), project_) << text;
    EXPECT_EQ(text_of(e.payload, "repo"), "alpha") << text;
    const std::string phase = text_of(e.payload, "phase");
    // Runs of one phase are folded into one entry, so parsing, parsing, graph becomes parsing,
    // graph. A phase that came back after another would be listed twice and fail the comparison
    // after the loop.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
    if (phase == "parsing" || phase == "facets") {
      // Keys in byte order, the files done and the files in all.
      EXPECT_TRUE(text.starts_with(R"({"done":)")) << text;
      EXPECT_NE(text.find(R"(,"phase":")" + phase + R"(","projectId":)"), std::string::npos) << text;
      EXPECT_LE(e.payload.find("done")->as_u64(), e.payload.find("total")->as_u64()) << text;
    } else {
      // The other phases carry no counts, so their whole payload is known and can be compared in
      // full.
      EXPECT_EQ(text, R"({"phase":")" + phase + R"(","projectId":)" + quote(project_) + R"(,"repo":"alpha"})");
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"parsing", "graph", "facets", "ranking"}));
  const auto& last_parse = *std::find_if(events.rbegin(), events.rend(),
                                         [&](const auto& e) { return text_of(e.payload, "phase") == "parsing"; });
  // Inside the loop done need only stay at or below total; the last parsing event must reach it.
  EXPECT_EQ(last_parse.payload.find("done")->as_u64(), last_parse.payload.find("total")->as_u64());

  // Asked again: the kept overview, with no progress.
  const auto again = call("repo_overview", with());
  EXPECT_EQ(again.json, first.json);
  // The second call may add nothing to the events of the first, which shows that the answer was
  // not worked out again.
  EXPECT_EQ(progress_events().size(), events.size());
}

TEST_F(CodeViewCommands, TheOverviewRefusesWhatIsNotThere) {
  crate();
  struct Case {
    const char* what;
    std::string args;
    std::string refusal;
  };
  // The second case differs from the real name in its letters' case alone, so it shows that repo
  // names are matched exactly.
  const Case cases[] = {
      {"no repo key", R"({"projectId":)" + quote(project_) + "}",
       "invalid args `repo` for command `repo_overview`: command repo_overview missing required key repo"},
      {"a repo of another name", R"({"projectId":)" + quote(project_) + R"(,"repo":"ALPHA"})",
       "this Project has no repo called `ALPHA`"},
      {"no such project", R"({"projectId":"nope","repo":"alpha"})", "project not found: nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal("repo_overview", c.args), c.refusal);
  }
  // The project still lists the repo, so the call gets past the name lookup and fails only when
  // the default branch is looked up. No overview was built earlier in this test, so none is kept
  // that could answer instead.
  fs::remove_all(dir_);
  EXPECT_EQ(refusal("repo_overview", with()), "the default branch `main` names no commit in this repo");
  // Covers the refusals above as well: none of them may have announced a phase before it failed.
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(CodeViewCommands, TextSearchAnswersHitsAndItsCapsInTheSystemsWords) {
  crate();
  std::string many;
  // Each of these 10,050 lines holds an "e", which takes the search for "e" past both the limit on
  // hits and the limit on the count.
  for (int i = 0; i < 10'050; ++i) many += "line " + std::to_string(i) + "\n";
  std::ofstream(fs::path(dir_) / "many.txt") << many;
  run_git(dir_, {"add", "many.txt"});
  run_git(dir_, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "many"});

  // The file has "step" but no "Step": the search minds the case, and finding nothing is an answer
  // with empty hits, not a refusal.
  EXPECT_EQ(call("code_map_grep", with(R"(,"rev":"main","query":"Step")")).json,
            R"({"hits":[],"total":0,"capped":false})");
  // A query that begins with dashes must be searched for as text and not be taken for an option.
  EXPECT_EQ(call("code_map_grep", with(R"(,"rev":"main","query":"-- e")")).json,
            R"({"hits":[{"path":"src/main.rs","line":11,"text":"-- end"}],"total":1,"capped":false})");
  // The hits stop at 300 and the total at 10,000, although many.txt alone has 10,050 matching
  // lines; capped tells the caller that the numbers are not the full ones.
  const auto every = ok("code_map_grep", with(R"(,"rev":"HEAD","query":"e")"));
  EXPECT_EQ(every.find("hits")->as_array().size(), 300u);
  EXPECT_EQ(every.find("total")->as_u64(), 10'000u);
  EXPECT_TRUE(every.find("capped")->as_bool());

  EXPECT_EQ(refusal("code_map_grep", with(R"(,"rev":"nope","query":"x")")), "`nope` names no commit in this repo");
  // A revision shaped like an option gets the same answer as a name that does not exist.
  EXPECT_EQ(refusal("code_map_grep", with(R"(,"rev":"--output=x","query":"x")")),
            "`--output=x` names no commit in this repo");
  // Finding the text at position 0 is a test of how the refusal begins; the parser's words after
  // it are left open.
  EXPECT_EQ(refusal("code_map_grep", with(R"(,"rev":"main","query":7)")).rfind(
                "invalid args `query` for command `code_map_grep`: invalid type: integer `7`", 0),
            0u);
  EXPECT_EQ(refusal("code_map_grep", with(R"(,"rev":"main")")),
            "invalid args `query` for command `code_map_grep`: command code_map_grep missing required key query");
  // With the directory gone the answer has the same words as for an unknown revision, so a caller
  // meets one kind of refusal for both.
  fs::remove_all(dir_);
  EXPECT_EQ(refusal("code_map_grep", with(R"(,"rev":"main","query":"x")")), "`main` names no commit in this repo");
}

TEST_F(CodeViewCommands, NoteFingerprintsAnswerOnePerSpan) {
  crate();
  // The spans come in the forms a caller may send: an object, an array of path, start and end, and
  // an object with an empty path and no lines, which stands for the whole tree. The answers keep
  // the order of the spans, and the file that is not there gives null in its place instead of
  // failing the call.
  const auto got = call("code_map_fingerprints",
                        with(R"(,"rev":"main","spans":[{"path":"src/main.rs","start":1,"end":1},["src/gone.rs",1,1],)"
                             R"({"path":"","start":null}])"));
  ASSERT_TRUE(got.ok) << got.json;
  // Git's own id of the commit's top tree, which is the expected fingerprint for the span with the
  // empty path.
  const std::string tree = git_out(dir_, {"rev-parse", "HEAD^{tree}"});
  // The FNV-1a of "fn main() {", worked out apart from the program.
  EXPECT_EQ(got.json, R"([")" + std::string("740cf6a52c781d48") + R"(",null,")" + tree + R"("])");
  // The array form needs all three elements; one span that is too short refuses the whole call.
  EXPECT_EQ(refusal("code_map_fingerprints", with(R"(,"rev":"main","spans":[["a",1]])"))
                .rfind("invalid args `spans` for command `code_map_fingerprints`: invalid length 2, expected struct "
                       "NoteSpan with 3 elements",
                       0),
            0u);
}

TEST_F(CodeViewCommands, TracesCallersAndACallersSource) {
  crate();
  const auto one = call("trace_to", with(R"(,"rev":"main","path":"src/main.rs","line":10,"name":"step")"));
  ASSERT_TRUE(one.ok) << one.json;
  EXPECT_TRUE(one.json.starts_with(R"({"target":{"path":"src/main.rs","name":"step","kind":"function","line":10,)"))
      << one.json;
  // The trace runs upwards from step through run to main, which is where it may end.
  EXPECT_NE(one.json.find(R"("entry":{"kind":"main"})"), std::string::npos) << one.json;
  const auto by_line = call("trace_to", with(R"(,"rev":"main","path":"src/main.rs","line":10)"));
  EXPECT_EQ(by_line.json, one.json);

  const auto many = call("trace_many", with(R"(,"rev":"main","targets":[{"path":"src/main.rs","line":10},)"
                                            R"(["src/main.rs",99]])"));
  ASSERT_TRUE(many.ok) << many.json;
  EXPECT_EQ(many.json, "[" + one.json +
                           R"(,{"target":null,"paths":[],"others":0,"note":"The index has no definition at src/main.rs:99."}])");
  EXPECT_EQ(call("trace_many", with(R"(,"rev":"main","targets":[])")).json, "[]");
  // An empty list of targets does not skip the check of the revision.
  EXPECT_EQ(refusal("trace_many", with(R"(,"rev":"nope","targets":[])")), "`nope` names no commit in this repo");

  const auto callers = call("impact_callers", with(R"(,"rev":"main","path":"src/main.rs","name":"step","line":10)"));
  ASSERT_TRUE(callers.ok) << callers.json;
  EXPECT_TRUE(callers.json.starts_with(
      R"([{"path":"src/main.rs","symbol":{"name":"run","kind":"function","line":5,"endLine":8},"confidence":)"))
      << callers.json;
  // The name that trace_to can do without is required by this command.
  EXPECT_EQ(refusal("impact_callers", with(R"(,"rev":"main","path":"src/main.rs","line":10)")),
            "invalid args `name` for command `impact_callers`: command impact_callers missing required key name");
  // A line past 32 bits is still a count here; the name picks the definition.
  EXPECT_EQ(call("impact_callers", with(R"(,"rev":"main","path":"src/main.rs","name":"step","line":4294967296)")).json,
            callers.json);

  // Sites are line numbers in the file and not offsets into the lines returned: with start 5, the
  // calls at 6 and 7 are the second and third lines.
  const auto peek = call("impact_source", with(R"(,"rev":"main","path":"src/main.rs","from":5,"to":8,"callee":"step")"));
  EXPECT_EQ(peek.json, R"({"start":5,"lines":["fn run() {","    step();","    step();","}"],"sites":[6,7],"clipped":false})");
  // A callee left out and a callee of null mean the same: the source comes back with no sites
  // marked.
  for (const char* callee : {"", R"(,"callee":null)"}) {
    const auto plain =
        call("impact_source", with(std::string(R"(,"rev":"main","path":"src/main.rs","from":5,"to":5)") + callee));
    EXPECT_EQ(plain.json, R"({"start":5,"lines":["fn run() {"],"sites":[],"clipped":false})") << callee;
  }
  EXPECT_EQ(refusal("impact_source", with(R"(,"rev":"main","path":"src/none.rs","from":1,"to":2)")),
            "`src/none.rs` is not in main");

  // The rest goes through with(), so it begins with a comma. Of the refusal only the beginning is
  // given, because the parser's further words are not fixed here.
  struct Bad {
    const char* command;
    std::string rest;
    std::string starts;
  };
  // Negative and fractional lines are refused while the arguments are read, also inside a list of
  // targets. The last case is an array that has a path but no line.
  const Bad bad[] = {
      {"trace_to", R"(,"rev":"main","path":"src/main.rs","line":-1)",
       "invalid args `line` for command `trace_to`: invalid value: integer `-1`"},
      {"trace_to", R"(,"rev":"main","path":"src/main.rs","line":2.5)",
       "invalid args `line` for command `trace_to`: invalid type: floating point `2.5`"},
      {"impact_source", R"(,"rev":"main","path":"src/main.rs","from":-1,"to":2)",
       "invalid args `from` for command `impact_source`: invalid value"},
      {"trace_many", R"(,"rev":"main","targets":[{"path":"a.rs","line":-1}])",
       "invalid args `targets` for command `trace_many`: invalid value"},
      {"trace_many", R"(,"rev":"main","targets":[["a.rs"]])", "invalid args `targets` for command `trace_many`: invalid length 1"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.rest);
    const std::string got = refusal(b.command, with(b.rest));
    EXPECT_EQ(got.rfind(b.starts, 0), 0u) << got;
  }
}

}  // namespace
}  // namespace calvorine_test
