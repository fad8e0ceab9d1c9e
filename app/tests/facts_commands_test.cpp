// The statistics, vector-search status, change-facet and case-link commands through the command
// table: the window and argument refusals of project_stats, each status line the search state can
// give, and the repository lookup, revision refusals and index trouble of the two range views.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"
#include "store/search.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace payload = calvorine_core::domain::payload;

// Sets or clears an environment variable for one test, putting back what was there.
class EnvVar {
 public:
  // The old value is copied into a string at once, because the pointer getenv returns may stop
  // being good after the next setenv. The name is kept as a bare pointer, so it must outlive the
  // object, as the string literals passed below do.
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
  }
  // A variable that was not set before is unset again rather than left empty, since the status
  // test shows that the two can lead to different answers.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // No value unsets the variable, while an empty string sets it to empty; the case table below
  // uses both.
  void set(const std::optional<std::string>& v) const {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// An embedder that does no real work: its fingerprint is what the status line prints as the loaded
// model, so the test can have one "loaded" without any model files.
class NamedEmbedder : public calvorine_core::store::search::Embedder {
 public:
  // One vector of zeros per text, each four long so that it agrees with dim().
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override {
    return std::vector<std::vector<float>>(texts.size(), std::vector<float>(4));
  }
  std::size_t dim() const override { return 4; }
  std::string fingerprint() const override { return "potion-base-8M-int8:256"; }
};

class FactsCommands : public LinkFixture {
 protected:
  // Builds the path list by hand. A comma goes in once the text is longer than the opening
  // bracket, so no paths give [] and two give ["a","b"].
  std::string project_with(const std::vector<std::string>& repos) {
    std::string paths = "[";
    for (const auto& p : repos) paths += (paths.size() > 1 ? "," : "") + quote(p);
    paths += "]";
    return text_of(ok("create_project", R"({"name":"Facts","key":"FAC","repoPaths":)" + paths + "}"), "id");
  }
  // Makes a JSON object whose values are all strings, such as {"projectId":"p","repo":"alpha"}.
  // Arguments of another type, like the numeric `since`, have to be spelled out by the caller.
  static std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
    std::string out = "{";
    for (const auto& [k, v] : kv) out += (out.size() > 1 ? "," : "") + quote(k) + ":" + quote(v);
    return out + "}";
  }
  std::string head(const std::string& dir) { return git_out(dir, {"rev-parse", "HEAD"}); }
  // A folder holding the three files a model needs, `config.json` only when asked.
  fs::path model_folder(const std::string& name, bool with_config = true) {
    // Each file holds just the letter x, so the folder passes as complete while its contents
    // cannot load. That is why the cases below expect "would not load" for it and not "no model
    // installed".
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    for (const char* f : {"model.safetensors", "tokenizer.json", "config.json"}) {
      if (!with_config && std::string(f) == "config.json") continue;
      std::ofstream(dir / f) << "x";
    }
    return dir;
  }
};

// One task taken to Done gives a total of one and one entry in doneAt. The rest of the test shows
// what a window cuts away and what it leaves alone.
TEST_F(FactsCommands, ProjectStatsCountsTheLedgerAndCutsItsWindow) {
  const auto p = project("Alpha", "ALP");
  const auto t = task(p, "Ship");
  payload::StateChanged done;
  done.state = calvorine_core::domain::TaskState::Done;
  append(p, t, done);

  // The closing brace is left off on purpose, so that each call below can add its own `since`
  // before ending the object.
  const std::string pid = R"({"projectId":)" + quote(p);
  const auto whole = ok("project_stats", pid + "}");
  EXPECT_EQ(whole.find("totalTasks")->as_u64(), 1);
  EXPECT_EQ(whole.find("doneAt")->as_array().size(), 1u);
  EXPECT_TRUE(whole.find("since")->is_null());
  EXPECT_GT(whole.find("generatedAt")->as_u64(), 0);
  // An explicit null counts as no window, the same as leaving the key out.
  EXPECT_EQ(ok("project_stats", pid + R"(,"since":null})").find("doneAt")->as_array().size(), 1u);

  // A start far in the future empties the dated lists, yet totalTasks stays at 1: the window cuts
  // the dated entries and not the count of tasks.
  const auto future = ok("project_stats", pid + R"(,"since":9000000000000})");
  EXPECT_EQ(future.find("since")->as_u64(), 9000000000000);
  EXPECT_TRUE(future.find("doneAt")->as_array().empty());
  EXPECT_TRUE(future.find("createdAt")->as_array().empty());
  EXPECT_EQ(future.find("totalTasks")->as_u64(), 1);

  // Text and a fraction are both refused. rfind with position 0 can match only at the start, so a
  // result of 0 means the message begins with this text, whatever detail follows.
  for (const char* bad : {R"("yesterday")", "1.5"}) {
    EXPECT_EQ(refusal("project_stats", pid + R"(,"since":)" + bad + "}").rfind(
                  "invalid args `since` for command `project_stats`", 0),
              0u)
        << bad;
  }
  EXPECT_EQ(refusal("project_stats", R"({"projectId":"../x"})"), "project not found: ../x");
}

TEST_F(FactsCommands, VectorSearchStatusNamesWhatIsLoadedAndWhereTheModelIs) {
  // Both guards are made before anything is changed, so leaving the test by any path puts the two
  // variables back.
  const EnvVar sw("CALVORINE_VECTOR_SEARCH");
  const EnvVar dir("CALVORINE_EMBED_MODEL_DIR");
  const fs::path named = model_folder("named");
  const fs::path incomplete = model_folder("incomplete", false);
  // The place where an installed model is looked for. It is made and removed case by case, unlike
  // the two named folders, which stay for the whole test.
  const fs::path installed = root_ / "data" / "models" / "potion-base-8M-int8";
  struct Case {
    const char* what;
    std::optional<std::string> switch_value;
    std::optional<std::string> model_dir;
    bool install = false;
    bool embedder = false;
    std::string answer;
  };
  const std::string off = "vector search: off \u2014 ";
  // The rows show an order of precedence. A loaded embedder is reported even when the switch is
  // off; without one, the switch is named before any folder; then comes the named folder if it is
  // complete, then the installed one. The switch is trimmed and its case ignored, so " OFF "
  // counts, while "no", "disabled" and an empty value leave the search on.
  const Case cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, false, false, off + "no model installed"},
      {"switched off, spaced and upper-case", " OFF ", named.string(), false, false,
       off + "CALVORINE_VECTOR_SEARCH is set"},
      {"switched off by 0 even with an embedder", "0", named.string(), false, true,
       "vector search: potion-base-8M-int8:256 (model folder is gone)"},
      {"false switches off", "false", std::nullopt, false, false, off + "CALVORINE_VECTOR_SEARCH is set"},
      {"no leaves it on", "no", std::nullopt, false, false, off + "no model installed"},
      {"empty leaves it on", "", named.string(), false, false, off + named.string() + " would not load"},
      {"disabled leaves it on", "disabled", named.string(), false, false, off + named.string() + " would not load"},
      {"a named folder without config falls to the installed one", std::nullopt, incomplete.string(), true, false,
       off + installed.string() + " would not load"},
      {"loaded and found", std::nullopt, named.string(), false, true,
       "vector search: potion-base-8M-int8:256 from " + named.string()},
      {"loaded, folder gone", std::nullopt, (root_ / "gone").string(), false, true,
       "vector search: potion-base-8M-int8:256 (model folder is gone)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables, the installed folder and the embedder are set anew for each row, so no row
    // depends on what an earlier one left behind.
    sw.set(c.switch_value);
    dir.set(c.model_dir);
    std::error_code ec;
    fs::remove_all(installed, ec);
    if (c.install) {
      fs::create_directories(installed);
      for (const char* f : {"model.safetensors", "tokenizer.json", "config.json"}) std::ofstream(installed / f) << "x";
    }
    state_->set_embedder(c.embedder ? std::make_shared<NamedEmbedder>() : nullptr);
    EXPECT_EQ(call("search_vector_status").json, quote(c.answer));
  }
  // The embedder lives in the state, which the environment guards do not cover, so it is cleared
  // by hand.
  state_->set_embedder(nullptr);
}

// Trouble with a revision comes back inside a normal answer, with null facets and an error text,
// while an unknown repository or a missing argument refuses the whole call.
TEST_F(FactsCommands, ChangeFacetsFindTheRepositoryAndCarryRangeTroubleInTheAnswer) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const std::string from = head(a);
  commit(a, "two.test.ts");
  const std::string to = head(a);
  // A file that git would create if a revision beginning with --output= reached it as an option.
  // Its absence afterwards shows that the text was treated as a revision name.
  const fs::path proof = root_ / "written-by-git";
  struct Case {
    const char* what;
    std::string from;
    std::string to;
    std::string answer;
  };
  // The added file holds one line, hence a hunk from 0,0 to 1,1, and its name alone earns the
  // "test" facet through the rule test-files. The HEAD~9 row reaches back further than the few
  // commits there are.
  const Case cases[] = {
      {"a range that resolves labels its hunks", from, to,
       R"({"repo":"alpha","facets":{"hunks":[{"path":"two.test.ts","oldStart":0,"oldLines":0,"newStart":1,"newLines":1,)"
       R"("facet":"test","lines":[{"facet":"test","lines":1}],"rules":["test-files"]}],"problems":[]},"error":null})"},
      {"a range without changes", to, to, R"({"repo":"alpha","facets":{"hunks":[],"problems":[]},"error":null})"},
      {"from names no commit", "nope", to, R"({"repo":"alpha","facets":null,"error":"`nope` names no commit in this repo"})"},
      {"to names no commit", from, "HEAD~9",
       R"({"repo":"alpha","facets":null,"error":"`HEAD~9` names no commit in this repo"})"},
      {"an option never reaches git", "--output=" + proof.string(), to,
       R"({"repo":"alpha","facets":null,"error":"`--output=)" + proof.string() + R"(` names no commit in this repo"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("changes_facets", args({{"projectId", p}, {"repo", "alpha"}, {"from", c.from}, {"to", c.to}})).json,
              c.answer);
  }
  EXPECT_FALSE(fs::exists(proof));
  EXPECT_EQ(refusal("changes_facets", args({{"projectId", p}, {"repo", "beta"}, {"from", from}, {"to", to}})),
            "this Project has no repo called `beta`");
  EXPECT_EQ(refusal("changes_facets", R"({"projectId":)" + quote(p) + R"(,"repo":"alpha","from":"x"})")
                .rfind("invalid args `to` for command `changes_facets`", 0),
            0u);
}

TEST_F(FactsCommands, ChangeImpactAnswersFromTheCodeIndexAndCarriesRangeTrouble) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  // `caller` uses `core_step`, and the second commit edits only the body of `core_step`. The
  // answer must name the edited function as modified and still bring in the untouched caller.
  std::ofstream(fs::path(a) / "lib.rs") << "pub fn core_step() {}\npub fn caller() { core_step(); }\n";
  run_git(a, {"add", "lib.rs"});
  // The identity is given on the command line, so the commit works on a machine where git has no
  // user configured.
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "lib"});
  const std::string from = head(a);
  std::ofstream(fs::path(a) / "lib.rs") << "pub fn core_step() { let _ = 1; }\npub fn caller() { core_step(); }\n";
  run_git(a, {"add", "lib.rs"});
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "edit"});
  const std::string to = head(a);
  auto ask = [&](const std::string& f, const std::string& t) {
    return call("changes_impact", args({{"projectId", p}, {"repo", "alpha"}, {"from", f}, {"to", t}})).json;
  };
  // The timing in the answer varies between runs, so only its start, its end and two fragments are
  // compared, and the answer is printed when one of them fails.
  const std::string answer = ask(from, to);
  EXPECT_TRUE(answer.starts_with(R"({"repo":"alpha","impact":{"base":")" + from + R"(","head":")" + to + "\""))
      << answer;
  EXPECT_TRUE(answer.ends_with(R"(,"error":null})")) << answer;
  EXPECT_NE(answer.find(R"("change":"modified","symbol":{"name":"core_step")"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("symbol":{"name":"caller")"), std::string::npos) << answer;
  // Asked again, the memo answers the same (the same time taken, nothing parsed anew).
  EXPECT_EQ(ask(from, to), answer);
  const fs::path proof = root_ / "written-by-git";
  EXPECT_EQ(ask("nope", to), R"({"repo":"alpha","impact":null,"error":"`nope` names no commit in this repo"})");
  EXPECT_EQ(ask(from, "--output=" + proof.string()),
            R"({"repo":"alpha","impact":null,"error":"`--output=)" + proof.string() + R"(` names no commit in this repo"})");
  EXPECT_FALSE(fs::exists(proof));
  EXPECT_EQ(refusal("changes_impact", args({{"projectId", p}, {"repo", "beta"}, {"from", from}, {"to", to}})),
            "this Project has no repo called `beta`");
}

TEST_F(FactsCommands, ChangeContractAnswersTheDeltaFromTheCodeIndex) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  std::ofstream(fs::path(a) / "lib.rs") << "pub enum Shape {\n    A,\n}\n";
  run_git(a, {"add", "lib.rs"});
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "lib"});
  const std::string from = head(a);
  // Adding the variant B to a public enum is the smallest change to a contract: the enum keeps its
  // name and accepts more, which the answer calls "widened".
  std::ofstream(fs::path(a) / "lib.rs") << "pub enum Shape {\n    A,\n    B,\n}\n";
  run_git(a, {"add", "lib.rs"});
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "variant"});
  const std::string to = head(a);
  auto ask = [&](const std::string& f, const std::string& t) {
    return call("changes_contract", args({{"projectId", p}, {"repo", "alpha"}, {"from", f}, {"to", t}})).json;
  };
  const std::string answer = ask(from, to);
  EXPECT_TRUE(answer.starts_with(R"({"repo":"alpha","contract":{"base":")" + from + "\"")) << answer;
  EXPECT_NE(answer.find(R"("name":"Shape","kind":)"), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"("change":"widened")"), std::string::npos) << answer;
  // A second question about the same range must give the very same text.
  EXPECT_EQ(ask(from, to), answer);
  EXPECT_EQ(ask("nope", to), R"({"repo":"alpha","contract":null,"error":"`nope` names no commit in this repo"})");
  EXPECT_EQ(refusal("changes_contract", args({{"projectId", p}, {"repo", "beta"}, {"from", from}, {"to", to}})),
            "this Project has no repo called `beta`");
}

TEST_F(FactsCommands, CaseLinksResolveTheRevisionBeforeAskingTheCodeIndex) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const fs::path proof = root_ / "written-by-git";
  const std::string cases = R"([{"slice":null,"case":{},"hunks":[{"path":"README.md","hunk":0}]}])";
  // The hunk names no lines and the case is empty, which is enough for the calls below that should
  // be refused before any linking is done.
  auto links = [&](const std::string& repo, const std::string& rev) {
    return R"({"projectId":)" + quote(p) + R"(,"repo":)" + quote(repo) + R"(,"rev":)" + quote(rev) +
           R"(,"cases":)" + cases + "}";
  };
  // The code index answers which names the revision defines: only a defined one links as an
  // identifier on the hunk's lines.
  std::ofstream(fs::path(a) / "lib.rs") << "pub fn parse_widget() {}\n";
  run_git(a, {"add", "lib.rs"});
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "lib"});
  // The case mentions two names and the hunk's lines hold both, but only `parse_widget` is defined
  // in the revision. So the definition, and not the matching text, decides which one is linked.
  const std::string named =
      R"({"projectId":)" + quote(p) +
      R"(,"repo":"alpha","rev":"HEAD","cases":[{"slice":null,"case":{"need":"Speed up `parse_widget` and `render_gadget`."},)"
      R"("hunks":[{"path":"lib.rs","hunk":0,"lines":["+pub fn parse_widget() {}","+render_gadget();"]}]}]})";
  const std::string answer = call("changes_case_links", named).json;
  EXPECT_NE(answer.find(R"("mention":"parse_widget","via":"identifier")"), std::string::npos) << answer;
  // Looks for the name directly followed by a "via" key, the form a link takes, so the name may
  // still appear elsewhere in the answer without failing the test.
  EXPECT_EQ(answer.find("render_gadget\",\"via\""), std::string::npos) << answer;
  // Unlike the facets and impact views, an unknown revision here refuses the call itself.
  EXPECT_EQ(refusal("changes_case_links", links("alpha", "nope")), "`nope` names no commit in this repo");
  EXPECT_EQ(refusal("changes_case_links", links("alpha", "--output=" + proof.string())),
            "`--output=" + proof.string() + "` names no commit in this repo");
  EXPECT_FALSE(fs::exists(proof));
  EXPECT_EQ(refusal("changes_case_links", links("beta", "HEAD")), "this Project has no repo called `beta`");
  // `hunks` is a number where a list belongs, so the refusal must name the outer argument `cases`.
  EXPECT_EQ(refusal("changes_case_links",
                    R"({"projectId":)" + quote(p) + R"(,"repo":"alpha","rev":"HEAD","cases":[{"hunks":5}]})")
                .rfind("invalid args `cases` for command `changes_case_links`", 0),
            0u);
}

}  // namespace
}  // namespace calvorine_test
