// The per-repository settings, replica standing, a project's file listing and its repositories'
// status through the command table, on real git repositories and a real data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/push_guard.h"
#include "agent/read_only.h"
#include "agent/read_only_check.h"
#include "project_commands/projects.h"
#include "project_commands/repo_settings.h"
#include "agent_programs/run_config.h"
#include "link_commands_fixture.h"
#include "project/workspace.h"
#include "registry/allowed_commands.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace push_guard = calvorine_machine::agent::push_guard;
namespace read_only = calvorine_machine::agent::read_only;

// Sends settings commands as JSON text to the command table and compares the answers, mostly
// character for character, so key order and spacing count. A test makes repositories with
// `git_repo`, binds them with `with_repos`, and passes the project id that comes back to `args`
// for the later calls. A setting belongs to the pair of project and repository path, so both go
// into nearly every call. Where a command also writes files or feeds an agent's prompt, the test
// reads the file or calls the library function directly, on the same `state_` the commands use.
class RepoSettings : public LinkFixture {
 protected:
  // The comma is chosen by whether the list is still empty, so two paths give `"a","b"` and no
  // paths give an empty `repoPaths`. The name and key are fixed, and each test here calls this
  // once.
  std::string with_repos(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + quote(p);
    auto v = ok("create_project", R"({"name":"Voqa","key":"VOQ","repoPaths":[)" + list + "]}");
    return text_of(v, "id");
  }
  // `more` is spliced in as raw JSON just before the closing brace, so it has to bring its own
  // leading comma, as in `,"on":true`. Left empty, the object holds just the two ids, which is how
  // the getters are called.
  std::string args(const std::string& pid, const std::string& repo, const std::string& more = "") {
    return R"({"projectId":)" + quote(pid) + R"(,"repoPath":)" + quote(repo) + more + "}";
  }
  // Binary mode keeps line ends as they are on disk, since callers compare whole texts and a byte
  // count. A file that cannot be opened reads as an empty string, so check that it exists first
  // where that matters.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RepoSettings, EachSettingReadsBackAsStoredAndAnUnboundPairStaysUnset) {
  const auto repo = git_repo("a");
  const auto pid = with_repos({repo});
  // A path under the test's own root that is never created or given to the project.
  const std::string stranger = root_.string() + "/repos/never-bound";
  struct Case {
    const char* get;
    const char* set;
    std::string value;  // as sent, after the key
    // `before` and `after` are the JSON text of the getter's answer, so a stored branch carries
    // its quotes while an unset one is the bare word null.
    std::string before;
    std::string after;
  };
  // The `\t` sits in a raw string, so it reaches the command as a JSON escape and is decoded
  // there. The branch is sent with blanks on both sides and must read back as `develop`.
  const Case cases[] = {
      {"get_repo_read_only", "set_repo_read_only", R"(,"on":true)", "false", "true"},
      {"get_repo_push_guard", "set_repo_push_guard", R"(,"on":true)", "false", "true"},
      {"get_repo_base_branch", "set_repo_base_branch", R"(,"baseBranch":"  develop \t")", "null", R"("develop")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(call(c.get, args(pid, repo)).json, c.before);
    ASSERT_TRUE(call(c.set, args(pid, repo, c.value)).ok);
    EXPECT_EQ(call(c.get, args(pid, repo)).json, c.after);
    // A pair the project does not hold: the setter succeeds and nothing is stored for it.
    ASSERT_TRUE(call(c.set, args(pid, stranger, c.value)).ok);
    // The setter answers ok for the unbound pair too, so this read is what shows that nothing was
    // kept.
    EXPECT_EQ(call(c.get, args(pid, stranger)).json, c.before);
  }
  // Blank clears the base; the exact path spelled otherwise is another pair.
  ASSERT_TRUE(call("set_repo_base_branch", args(pid, repo, R"(,"baseBranch":"   ")")).ok);
  EXPECT_EQ(call("get_repo_base_branch", args(pid, repo)).json, "null");
  // The loop left the read-only flag on for `repo` itself, so a false here can come from nothing
  // but the added slash.
  EXPECT_EQ(call("get_repo_read_only", args(pid, repo + "/")).json, "false");

  // These two settings take no project or repository. The third item of each tuple is the
  // argument's key, which differs between them: `enabled` for one, `primary` for the other.
  for (const auto& [get, set, key] : {std::tuple{"get_read_only_sandbox", "set_read_only_sandbox", "enabled"},
                                      std::tuple{"get_primary_replica", "set_primary_replica", "primary"}}) {
    SCOPED_TRACE(set);
    EXPECT_EQ(call(get, "{}").json, "false");
    ASSERT_TRUE(call(set, std::string(R"({")") + key + R"(":true})").ok);
    EXPECT_EQ(call(get, "{}").json, "true");
    // Switched off again as well, so a setter that could only turn the flag on would fail here.
    ASSERT_TRUE(call(set, std::string(R"({")") + key + R"(":false})").ok);
    EXPECT_EQ(call(get, "{}").json, "false");
  }
  // With no `more`, the call lacks `on`. The answer must be an error naming the key and the
  // command, not a default of false.
  const auto missing = call("set_repo_read_only", args(pid, repo));
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            quote("invalid args `on` for command `set_repo_read_only`: command set_repo_read_only missing required key on"));
}

TEST_F(RepoSettings, EnvironmentAndProvisioningAreTidiedOrRefusedWithNothingStored) {
  const auto repo = git_repo("a");
  const auto pid = with_repos({repo});
  struct Case {
    const char* command;
    const char* key;
    // JSON spliced in unquoted behind the key, so it may be an array or an object.
    std::string value;
    std::string refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"set_repo_env", "env", R"([{"name":" ","value":"x"}])", "every variable needs a name"},
      {"set_repo_env", "env", R"([{"name":"9LIVES","value":"x"}])",
       "\"9LIVES\" is not a variable name a shell can use \u2014 letters, digits and underscores only, not starting with "
       "a digit"},
      {"set_repo_env", "env", R"([{"name":"A-B","value":"x"}])",
       "\"A-B\" is not a variable name a shell can use \u2014 letters, digits and underscores only, not starting with a "
       "digit"},
      {"set_repo_env", "env", R"([{"name":"NUL","value":"a\u0000b"}])",
       "the value of \"NUL\" contains a NUL byte, which an environment cannot carry"},
      {"set_repo_env", "env", R"([{"name":"PORT","value":"1"},{"name":" PORT ","value":"2"}])",
       "two variables are named \"PORT\" \u2014 names must be unique within a repo"},
      {"set_repo_provisioning", "provisioning", R"({"checks":[{"name":"","command":"make"}]})",
       "every check needs a name"},
      {"set_repo_provisioning", "provisioning", R"({"checks":[{"name":"unit","command":"  "}]})",
       "the check \"unit\" has no command"},
      {"set_repo_provisioning", "provisioning", R"({"checks":[{"name":"unit","command":"make","timeoutSecs":0}]})",
       "the check \"unit\" has a timeout of 0 seconds, which would kill it before it started \u2014 leave it out "
       "for the default (540s)"},
      {"set_repo_provisioning", "provisioning",
       R"({"checks":[{"name":"unit","command":"make"},{"name":" unit","command":"make t"}]})",
       "two checks are named \"unit\" \u2014 names must be unique within a repo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto answer = call(c.command, args(pid, repo, std::string(",\"") + c.key + "\":" + c.value));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, quote(c.refusal));
  }
  // Read after all nine refusals, so a command that stored first and checked afterwards would
  // leave a trace here.
  EXPECT_EQ(call("get_repo_env", args(pid, repo)).json, "[]");
  EXPECT_EQ(call("get_repo_provisioning", args(pid, repo)).json, R"({"linkPaths":[],"copyPaths":[],"checks":[]})");

  // Accepted: names trimmed, values kept as typed, the blank row dropped; two names differing in case.
  ASSERT_TRUE(call("set_repo_env", args(pid, repo, R"(,"env":[{"name":" _Port ","value":" 80 "},{"name":"","value":""},{"name":"_port","value":"x"}])")).ok);
  EXPECT_EQ(call("get_repo_env", args(pid, repo)).json,
            R"([{"name":"_Port","value":" 80 "},{"name":"_port","value":"x"}])");
  ASSERT_TRUE(call("set_repo_provisioning",
                   args(pid, repo, R"(,"provisioning":{"setupCommand":"  npm ci ","cleanupCommand":" ","linkPaths":[" node_modules ",""],"copyPaths":[],"checks":[{"name":" unit ","command":" make test "}]})"))
                  .ok);
  // A blank cleanup command leaves its key out altogether, and the empty link path is dropped from
  // its list. The check was sent without a timeout, and none is filled in on reading back.
  EXPECT_EQ(call("get_repo_provisioning", args(pid, repo)).json,
            R"({"setupCommand":"npm ci","linkPaths":["node_modules"],"copyPaths":[],"checks":[{"name":"unit","command":"make test"}]})");
  // What the person typed here runs here; a text that differs by a space was never allowed.
  auto allowed = [&](const std::string& text) {
    return state_->with_registry([&](calvorine_lib::store::Registry& reg) {
      return calvorine_lib::store::registry::command_allowed(reg, text);
    });
  };
  // The setup command was typed with blanks around it; the trimmed text is the one that is
  // allowed.
  EXPECT_EQ(allowed("npm ci"), true);
  EXPECT_EQ(allowed("make test"), true);
  EXPECT_EQ(allowed("make  test"), false);
}

TEST_F(RepoSettings, ReadOnlyRewritesAnExistingBackstopAndLiftsItToTheNeutralText) {
  const auto repo = git_repo("a");
  const auto pid = with_repos({repo});
  const fs::path guard_dir = root_ / "data" / "push-guard";
  // The include file's path is derived from the repository's git common directory together with
  // the guard directory, so both are needed to find the file the commands write.
  const auto common = push_guard::common_dir(repo);
  ASSERT_TRUE(common.has_value());
  const fs::path include = push_guard::include_path(*common, guard_dir);

  // No backstop yet: the flag is stored, no file is written.
  EXPECT_EQ(call("set_repo_read_only", args(pid, repo, R"(,"on":true)")).json, "[]");
  EXPECT_FALSE(fs::exists(include));
  // Off again before the guard is set up, so that the text captured below is the guard's alone.
  ASSERT_TRUE(call("set_repo_read_only", args(pid, repo, R"(,"on":false)")).ok);

  // An agent run of a guarded repository writes one.
  ASSERT_TRUE(call("set_repo_push_guard", args(pid, repo, R"(,"on":true)")).ok);
  // Called directly, as no agent is started here. Besides returning the environment it writes the
  // include file, which the next line relies on.
  EXPECT_FALSE(calvorine_lib::commands::push_guard_env(*state_, pid, 0).empty());
  ASSERT_TRUE(fs::exists(include));
  const std::string guarded = read_file(include);

  ASSERT_TRUE(call("set_repo_read_only", args(pid, repo, R"(,"on":true)")).ok);
  const auto hooks = read_only::hooks_dir(guard_dir);
  ASSERT_TRUE(hooks.has_value());
  // The read-only lines are appended behind the guard's text, which itself stays unchanged. The
  // order is part of the comparison.
  EXPECT_EQ(read_file(include), guarded + read_only::include_lines(*hooks));

  // Still guarded: back to the guard alone.
  ASSERT_TRUE(call("set_repo_read_only", args(pid, repo, R"(,"on":false)")).ok);
  EXPECT_EQ(read_file(include), guarded);

  // Neither guarded nor read-only any more: a file that adds nothing.
  ASSERT_TRUE(call("set_repo_push_guard", args(pid, repo, R"(,"on":false)")).ok);
  // The read-only flag is already off from the step before; sending it again is still expected to
  // succeed. The file is read after both calls, so the test does not say which of them rewrites
  // it.
  ASSERT_TRUE(call("set_repo_read_only", args(pid, repo, R"(,"on":false)")).ok);
  const std::string lifted = read_file(include);
  // The length pins the rest of the text, of which the next check covers just the first line.
  EXPECT_EQ(lifted.size(), 128u);
  EXPECT_TRUE(lifted.starts_with("# Written by Calvorine: this repository is neither push-guarded nor read-only\n"));
}

TEST_F(RepoSettings, TheReadOnlySectionFollowsTheGivenOneAndNamesTheTasksWorktreeWhereThereIsOne) {
  const auto writable = git_repo("app");
  const auto fenced = git_repo("vendor");
  const auto pid = with_repos({writable, fenced});
  auto project = calvorine_lib::commands::get_project(*state_, pid);
  ASSERT_TRUE(project);
  // No task with this id is created; it serves to work out where the task's workspace would be.
  const std::string task = "0b8f3c2a-5d44-4e7a-9c61-2f0e8d7b1a90";
  // Takes the given text by value so that it can be moved into the call, and reads the flags anew
  // each time, so the same lambda serves before and after the setting changes.
  const auto section = [&](std::optional<std::string> given) {
    return calvorine_lib::commands::with_read_only_section(std::move(given), *state_, pid, *project, task);
  };

  // Nothing in gives nothing out, not an empty string, so a caller can still tell that there is no
  // section.
  EXPECT_EQ(section(std::nullopt), std::nullopt) << "nothing given and nothing read-only";
  EXPECT_EQ(section("## House rules\n\n- one"), "## House rules\n\n- one");

  ASSERT_TRUE(call("set_repo_read_only", args(pid, fenced, R"(,"on":true)")).ok);
  // The expected text comes from the same function that words the section, given the folder name
  // as label and the repository path. The test thus checks which repositories are listed and how
  // the text is joined, not the wording.
  const auto by_repo = read_only::prompt_section({{"vendor", fenced}});
  ASSERT_TRUE(by_repo);
  EXPECT_EQ(section(std::nullopt), by_repo) << "no worktree yet: the repository's own path";
  EXPECT_EQ(section("## House rules\n\n- one"), "## House rules\n\n- one\n\n" + *by_repo);

  const auto workspace = calvorine_machine::project::workspace_dir(task);
  ASSERT_TRUE(workspace);
  // A plain folder named after the repository is enough to count as its worktree; no git worktree
  // is made.
  fs::create_directories(*workspace / "vendor");
  const auto listed = section(std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find("- `vendor` — " + (*workspace / "vendor").string() + "\n"), std::string::npos) << *listed;
  EXPECT_EQ(listed->find(fenced), std::string::npos) << "the worktree replaces the repository path";
  EXPECT_EQ(listed->find("`app`"), std::string::npos) << "a writable repository is not listed";
}

TEST_F(RepoSettings, ListingGivesEachFolderOnceBeforeItsFilesPerRepository) {
  // The expected listing has no files besides those committed below, so these repositories must
  // start out without one of their own.
  const auto a = git_repo("a", false);
  const auto b = git_repo("b", false);
  for (const auto& [repo, files] : {std::pair{a, std::vector<std::string>{"x/y/c.rs", "x/d.rs"}},
                                    std::pair{b, std::vector<std::string>{"x/e.rs"}}}) {
    for (const auto& f : files) {
      fs::create_directories((fs::path(repo) / f).parent_path());
      commit(repo, f);
    }
  }
  const auto pid = with_repos({a, b});
  // The order follows the path, not the commits: `x/y/c.rs` was committed first but comes after
  // `x/d.rs`. Both repositories have a folder `x`, and each lists its own.
  EXPECT_EQ(call("list_repo_paths", R"({"projectId":)" + quote(pid) + "}").json,
            R"([{"repo":"a","path":"x","isDir":true},{"repo":"a","path":"x/d.rs","isDir":false},)"
            R"({"repo":"a","path":"x/y","isDir":true},{"repo":"a","path":"x/y/c.rs","isDir":false},)"
            R"({"repo":"b","path":"x","isDir":true},{"repo":"b","path":"x/e.rs","isDir":false}])");
  const auto unknown = call("list_repo_paths", R"({"projectId":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, quote("project not found: 0f8fad5b-d9cb-469f-a165-70867728950e"));
}

TEST_F(RepoSettings, StatusNamesWhyARepositoryCannotBeCompared) {
  const auto plain = git_repo("plain");
  const auto upstream = git_repo("up");
  const auto tracking = (root_ / "repos" / "tracking").string();
  // Cloning gives `tracking` a branch whose upstream is `origin/main`. One commit on each side
  // then makes it one ahead and one behind.
  run_git(root_ / "repos", {"clone", "--quiet", upstream, tracking});
  commit(tracking, "ahead.txt");
  commit(upstream, "behind.txt");
  // The status is asked for with `fetch` false, so without this the upstream commit would be
  // unknown and `behind` would be 0.
  run_git(tracking, {"fetch", "--quiet"});
  const auto gone = git_repo("gone");
  const auto pid = with_repos({plain, tracking, gone});
  // Removed after the project was created, so it is still bound and must get a row of its own.
  fs::remove_all(gone);

  auto v = ok("project_repo_status", R"({"projectId":)" + quote(pid) + R"(,"fetch":false})");
  const auto& rows = v.as_array();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(text_of(rows[0], "gap"), "no_upstream");
  EXPECT_EQ(text_of(rows[0], "branch"), "main");
  EXPECT_TRUE(rows[0].find("upstream")->is_null());
  EXPECT_TRUE(rows[1].find("gap")->is_null());
  EXPECT_EQ(text_of(rows[1], "upstream"), "origin/main");
  EXPECT_EQ(json::to_text(*rows[1].find("ahead")), "1");
  EXPECT_EQ(json::to_text(*rows[1].find("behind")), "1");
  // The command was told not to fetch, so this is the time of an earlier fetch.
  EXPECT_FALSE(rows[1].find("fetchedAt")->is_null());
  EXPECT_EQ(text_of(rows[2], "gap"), "not_a_repo");
  EXPECT_TRUE(rows[2].find("fetchedAt")->is_null());
}

TEST_F(RepoSettings, TheReplicaIdIsMadeOnceAndAnUnknownProjectIsRefused) {
  const auto pid = with_repos({git_repo("a")});
  const auto first = call("local_replica_id", R"({"projectId":)" + quote(pid) + "}");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.json.size(), 38u);  // a quoted hyphenated UUID
  // The second call must return the stored id; a fresh one would differ.
  EXPECT_EQ(call("local_replica_id", R"({"projectId":)" + quote(pid) + "}").json, first.json);
  // An id shaped like a path gets the same answer as any unknown project.
  const auto refused = call("local_replica_id", R"({"projectId":"../../etc"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, quote("project not found: ../../etc"));
}

}  // namespace
}  // namespace calvorine_test
