// The repository tools through the tool server: what `list_repos` shows of each repository, what
// `set_repo_checks` refuses and saves, its answer, the windows told, and the gate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/source.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "registry/projects.h"
#include "registry/registry.h"
#include "tool_handlers/repo_tools.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
namespace registry = calvorine_lib::store::registry;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using calvorine_machine::project::RepoProvisioning;

// The end of every successful `set_repo_checks` answer, whatever was declared.
const std::string kRepoChecksSaved =
    "\n\nThis is SAVED \u2014 live for every workspace from now on, not staged and not awaiting anyone's approval; the "
    "user can read it back and edit it under Project settings \u2192 Repositories. Tell them what you declared.";
// Expected when a repository has checks but neither a setup command nor linked paths. Copied paths
// do not prevent it, and a repository without checks does not get it. It comes right after the
// checks, before the cleanup and copy lines.
const std::string kBare =
    "\n\nThis repo declares no setup command and links nothing from the primary checkout, so each check runs against "
    "a bare worktree. If any of these commands needs installed dependencies, call this again with a `setup_command`, "
    "or with `link_paths` for what can safely be shared (`node_modules`, `target`).";

// Two of the three repositories share the display name `web`, so that name is ambiguous, while
// `api` names a single one.
class RepoTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project("VOQ", {"/a/web", "/b/web", "/src/api"});
  }
  TaskScope chat() const { return TaskScope{project_, "chat-1", std::nullopt, SessionKind::Chat}; }
  // Reads the declaration back from the registry and not from the tool's answer, so the tests see
  // what was really saved. It uses EXPECT because ASSERT cannot be used in a function that returns
  // a value. On failure it returns an empty declaration, which a caller checking for emptiness
  // would accept, but the failed expectation still fails the test.
  RepoProvisioning stored(const std::string& path) {
    auto reg = registry::open();
    EXPECT_TRUE(reg);
    if (!reg) return {};
    auto p = registry::get_repo_provisioning(reg->connection(), project_, path);
    // The error is read only when the check fails, as gtest evaluates the streamed message in that
    // case alone.
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : RepoProvisioning{};
  }
  std::string project_;
};

TEST_F(RepoTools, ARepositoryIsNamedByItsPathOrByTheOneDisplayNameOnlyItBears) {
  struct Case {
    std::vector<std::string> paths;
    std::string text;
    std::string want;
  };
  // Spaces around the text are dropped, so " web " finds /src/web. A full path decides even where
  // the display name is shared. Paths are compared by case, so /A/web is not /a/web. Each refusal
  // lists the project's repositories, which lets the agent correct its call without another
  // lookup.
  const std::vector<Case> cases{
      {{"/src/web"}, " web ", "/src/web"},
      {{"/a/web", "/b/web"}, "/a/web", "/a/web"},
      {{"/a/web", "/b/web"}, "web",
       "ERR: \"web\" names more than one of this project's repos \u2014 pass the full path instead. Its repos are: /a/web, "
       "/b/web"},
      {{"/a/web"}, "api", "ERR: this project has no repo \"api\"; its repos are: /a/web"},
      {{"/a/web"}, "/A/web", "ERR: this project has no repo \"/A/web\"; its repos are: /a/web"},
  };
  for (const Case& c : cases) {
    auto got = calvorine_lib::mcp::tools::resolve_repo(c.paths, c.text);
    // Puts an error into the same "ERR: " form the tool server uses, so one expected string covers
    // both outcomes.
    EXPECT_EQ(got ? *got : "ERR: " + got.error().display(), c.want) << c.text;
  }
}

TEST_F(RepoTools, SetRepoChecksRefusesBadArgumentsAndStoresNothing) {
  struct Case {
    std::string arguments;
    std::string want;
  };
  // Shared by a missing `checks` and one that is no array. An empty array is the explicit way to
  // declare none, so leaving the argument out must not be taken to mean that.
  const std::string no_checks =
      "ERR: missing required argument: checks (an array \u2014 pass every check the repo should have, or [] to declare "
      "none)";
  // A value of the wrong type counts as missing for a name, so 3 gives "needs a name". For a
  // timeout, the string "60" and -4 share one message, while 0 is a whole number and gets its own.
  // Names are trimmed before they are compared, so "test" and " test " clash, and one made of
  // spaces is no name. A command that is absent and one that is blank are told apart.
  const std::vector<Case> cases{
      {R"({"checks":[]})", "ERR: missing required argument: repo"},
      {R"({"repo":"api"})", no_checks},
      {R"({"repo":"api","checks":{}})", no_checks},
      {R"({"repo":"web","checks":[]})",
       "ERR: \"web\" names more than one of this project's repos \u2014 pass the full path instead. Its repos are: /a/web, "
       "/b/web, /src/api"},
      {R"({"repo":"api","checks":[{"name":3,"command":"x"}]})", "ERR: every check needs a name"},
      {R"({"repo":"api","checks":[{"name":"test"}]})", "ERR: the check \"test\" needs a command"},
      {R"({"repo":"api","checks":[{"name":"test","command":"make","timeout_secs":"60"}]})",
       "ERR: the timeout for \"test\" must be a whole number of seconds"},
      {R"({"repo":"api","checks":[{"name":"test","command":"make","timeout_secs":-4}]})",
       "ERR: the timeout for \"test\" must be a whole number of seconds"},
      {R"({"repo":"api","checks":[{"name":"test","command":"make","timeout_secs":0}]})",
       "ERR: the check \"test\" has a timeout of 0 seconds, which would kill it before it started \u2014 leave it out for "
       "the default (540s)"},
      {R"({"repo":"api","checks":[{"name":"test","command":"a"},{"name":" test ","command":"b"}]})",
       "ERR: two checks are named \"test\" \u2014 names must be unique within a repo"},
      {R"({"repo":"api","checks":[{"name":"  ","command":"a"}]})", "ERR: every check needs a name"},
      {R"({"repo":"api","checks":[{"name":"lint","command":"   "}]})", "ERR: the check \"lint\" has no command"},
      {R"({"repo":"api","checks":[],"link_paths":["a",2]})", "ERR: link_paths must be a list of paths"},
      {R"({"repo":"api","checks":[],"copy_paths":7})", "ERR: copy_paths must be a list of repo-relative paths"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "set_repo_checks", c.arguments), c.want) << c.arguments;
  // Several of these calls name a valid repository and fail on a later argument, so this shows
  // that nothing is saved in part and that no window is told of a change.
  EXPECT_TRUE(stored("/src/api").is_empty());
  EXPECT_TRUE(sent("project://repos-updated").empty());
}

TEST_F(RepoTools, SetRepoChecksSavesTheDeclarationAndSaysWhatItHolds) {
  struct Case {
    std::string arguments;
    std::string want;
  };
  // The cases run in order on the same repository and build on each other. The third gives links
  // as a single string, taken as a list of one, and its copy paths [" .env ", ""] are stored as
  // just ".env". The fourth passes null for the links and keeps them. The fifth clears the setup
  // command with "" and the links with [], while the cleanup command 7, being no string, leaves
  // "make clean" in place. Reordering the cases breaks the expected texts.
  const std::vector<Case> cases{
      {R"({"repo":" api ","checks":[]})", "api now declares no checks." + kRepoChecksSaved},
      {R"({"repo":"/src/api","checks":[{"name":" test ","command":" cargo test ","timeout_secs":60},{"name":"lint","command":"cargo clippy"}]})",
       "api now declares 2 check(s):\n  test \u2014 cargo test (timeout 60s)\n  lint \u2014 cargo clippy" + kBare + kRepoChecksSaved},
      // The stored commands and paths stay unless an argument replaces them.
      {R"({"repo":"api","checks":[{"name":"test","command":"make"}],"link_paths":"node_modules","copy_paths":[" .env ",""],"cleanup_command":"make clean"})",
       "api now declares 1 check(s):\n  test \u2014 make\nCleanup command (before review): make clean\nLinked: "
       "node_modules\nCopied: .env" + kRepoChecksSaved},
      {R"({"repo":"api","checks":[{"name":"test","command":"make"}],"setup_command":"npm ci","link_paths":null})",
       "api now declares 1 check(s):\n  test \u2014 make\nSetup command: npm ci\nCleanup command (before review): make "
       "clean\nLinked: node_modules\nCopied: .env" + kRepoChecksSaved},
      {R"({"repo":"api","checks":[{"name":"test","command":"make"}],"setup_command":"","cleanup_command":7,"link_paths":[]})",
       "api now declares 1 check(s):\n  test \u2014 make" + kBare + "\nCleanup command (before review): make clean\nCopied: "
       ".env" + kRepoChecksSaved},
  };
  for (const Case& c : cases) EXPECT_EQ(call(chat(), "set_repo_checks", c.arguments), c.want) << c.arguments;
  // The state after the last case. The cleared setup command is stored as absent and not as an
  // empty string, and the checks are the last list alone: the two from the second case were
  // replaced, not added to.
  const RepoProvisioning p = stored("/src/api");
  EXPECT_EQ(p.setup_command, std::nullopt);
  EXPECT_EQ(p.cleanup_command, std::optional<std::string>("make clean"));
  EXPECT_EQ(p.copy_paths, std::vector<std::string>{".env"});
  ASSERT_EQ(p.checks.size(), 1u);
  EXPECT_EQ(p.checks[0].command, "make");
  // One message for each save, including the first, which declared nothing for a repository that
  // had nothing.
  EXPECT_EQ(sent("project://repos-updated").size(), cases.size());
  // The neighbouring repositories are left as they were.
  EXPECT_TRUE(stored("/a/web").is_empty());
}

TEST_F(RepoTools, ListReposShowsEachRepositoryInOrderWithNamesOfItsVariablesOnly) {
  // Uses the full path because `web` alone would be refused as ambiguous. The answer is not looked
  // at here; the listing below shows whether the call worked.
  call(chat(), "set_repo_checks",
       R"({"repo":"/b/web","checks":[{"name":"test","command":"npm test","timeout_secs":90},{"name":"lint","command":"eslint"}],"setup_command":"npm ci","link_paths":["node_modules"]})");
  {
    auto reg = registry::open();
    ASSERT_TRUE(reg);
    // The value is an easily recognised word, so one text search over the whole answer can show
    // that it does not leak, wherever it might be placed.
    ASSERT_TRUE(registry::set_repo_env(reg->connection(), project_, "/b/web",
                                       {{"API_KEY", "s3cret"}, {"PORT", "8080"}}));
  }
  sql("UPDATE project_repos SET base_branch = 'develop' WHERE path = '/b/web'");
  const std::string listed = call(chat(), "list_repos", "{}");
  EXPECT_EQ(listed.find("s3cret"), std::string::npos);
  auto value = json::parse(listed);
  ASSERT_TRUE(value) << listed;
  // A reference into `value`, which has to stay alive as long as the rows are read. They come in
  // the order the project was given its paths, so /b/web is at index 1.
  const json::Array& repos = value->find("repos")->as_array();
  ASSERT_EQ(repos.size(), 3u);
  // The row of a repository with nothing declared: unset commands and the base branch are null and
  // lists are empty, so each key is present in each row.
  const auto row = [](const std::string& path, const std::string& name) {
    return json::Value::object({{"baseBranch", json::Value()},
                                {"checks", json::Value(json::Array{})},
                                {"cleanupCommand", json::Value()},
                                {"copyPaths", json::Value(json::Array{})},
                                {"envNames", json::Value(json::Array{})},
                                {"linkPaths", json::Value(json::Array{})},
                                {"name", json::Value(name)},
                                {"path", json::Value(path)},
                                {"setupCommand", json::Value()}});
  };
  EXPECT_EQ(json::to_string(repos[0]), json::to_string(row("/a/web", "web")));
  EXPECT_EQ(json::to_string(repos[2]), json::to_string(row("/src/api", "api")));
  json::Value web = row("/b/web", "web");
  web.set("baseBranch", json::Value("develop"));
  // Inside a check the rule differs: `lint` has no timeout and its key is left out, not set to
  // null. The checks keep the order in which they were declared.
  web.set("checks", json::Value(json::Array{
                        json::Value::object({{"command", json::Value("npm test")},
                                             {"name", json::Value("test")},
                                             {"timeoutSecs", json::Value(std::uint64_t{90})}}),
                        json::Value::object({{"command", json::Value("eslint")}, {"name", json::Value("lint")}}),
                    }));
  web.set("envNames", json::Value(json::Array{json::Value("API_KEY"), json::Value("PORT")}));
  web.set("linkPaths", json::Value(json::Array{json::Value("node_modules")}));
  web.set("setupCommand", json::Value("npm ci"));
  EXPECT_EQ(json::to_string(repos[1]), json::to_string(web));
}

TEST_F(RepoTools, TheRepositoryToolsAnswerChatAndGlobalSessionsOnly) {
  const std::string own = add_task(project_);
  // A global session may list the repositories but not change them, which the loop below checks
  // for `set_repo_checks`.
  EXPECT_EQ(call(TaskScope{project_, "g-1", std::nullopt, SessionKind::Global}, "list_repos", "{}").find("ERR"),
            std::string::npos);
  for (SessionKind kind : {SessionKind::Planning, SessionKind::Full, SessionKind::Coding, SessionKind::Global}) {
    const TaskScope s{project_, own, std::nullopt, kind};
    const std::string kind_name(calvorine_machine::mcp::to_string(kind));
    EXPECT_EQ(call(s, "set_repo_checks", R"({"repo":"api","checks":[]})"),
              "ERR: tool 'set_repo_checks' is not available to a " + kind_name + " session");
    // Global is left out here because listing is allowed to it. The other three kinds are refused
    // both tools.
    if (kind != SessionKind::Global) {
      EXPECT_EQ(call(s, "list_repos", "{}"), "ERR: tool 'list_repos' is not available to a " + kind_name + " session");
    }
  }
}

}  // namespace
}  // namespace calvorine_test
