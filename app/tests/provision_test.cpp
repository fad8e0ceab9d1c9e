// Worktree provisioning on real folders and git repositories: paths linked and copied from the
// primary checkout (never out of either checkout), the user's setup command with the repository's
// environment, the best-effort forms over the registry, and a branch change that re-cuts and
// provisions a started task's worktree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "project_commands/registry_provision.h"
#include "util/text.h"
#include "domain/payloads/sessions_runs.h"
#include "link_commands_fixture.h"
#include "registry/projects.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace checks = calvorine_lib::checks;
namespace reg = calvorine_lib::store::registry;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;

// A file that can't be opened reads as an empty string rather than an error, so a missing output
// shows up as a failed comparison in the test that expected its text.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The worktree here is a plain folder, not one made by git: linking, copying and running a setup
// command need only two directories. The last test goes through the task commands and gets a real
// git worktree instead.
class Provision : public LinkFixture {
 protected:
  // The base set-up has to come first, because everything after it builds on root_ and git_repo.
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("app");
    worktree_ = root_ / "workspaces" / "t1" / "app";
    fs::create_directories(repo_ / "node_modules" / "pkg");
    std::ofstream(repo_ / "node_modules" / "pkg" / "index.js") << "module.exports = 1;\n";
    fs::create_directories(repo_ / "config");
    std::ofstream(repo_ / "config" / ".env.local") << "SECRET=local\n";
    fs::create_directories(repo_ / "assets" / "img");
    std::ofstream(repo_ / "assets" / "img" / "logo.svg") << "<svg/>\n";
    // The two tracked.txt files differ on purpose: if a copy ever replaced the worktree's one, its
    // text would change from "branch copy" to "primary".
    std::ofstream(repo_ / "tracked.txt") << "primary\n";
    fs::create_directories(worktree_);
    std::ofstream(worktree_ / "tracked.txt") << "branch copy\n";
  }
  checks::ProvisionReport provision(const reg::RepoProvisioning& p, const checks::EnvPairs& env = {}) {
    return checks::provision_worktree(repo_.string(), worktree_.string(), p, env);
  }
  fs::path repo_;
  fs::path worktree_;
};

// Paths are reported exactly as configured, so "./config/.env.local" keeps its leading "./". A
// path that is missing, or whose place in the worktree is taken, becomes a skipped entry with its
// reason and does not stop the paths after it.
TEST_F(Provision, LinksAndCopiesConfiguredPathsAndNotesWhatItSkipped) {
  reg::RepoProvisioning p;
  p.link_paths = {"node_modules", "./config/.env.local", "missing-dir"};
  p.copy_paths = {"assets", "config", "tracked.txt"};
  const auto report = provision(p);
  EXPECT_EQ(report.repo, "app");
  EXPECT_EQ(report.linked, (std::vector<std::string>{"node_modules", "./config/.env.local"}));
  EXPECT_EQ(report.copied, (std::vector<std::string>{"assets"}));
  // Links come first: the folder made for a linked file is then present for a copy.
  EXPECT_EQ(report.skipped, (std::vector<std::string>{"missing-dir (not present in the primary checkout)",
                                                      "config (already present in the worktree)",
                                                      "tracked.txt (already present in the worktree)"}));
  EXPECT_FALSE(report.setup.has_value());
  // A link points at the primary checkout's path as written; a copy is a copy.
  EXPECT_TRUE(fs::is_symlink(worktree_ / "node_modules"));
  EXPECT_EQ(fs::read_symlink(worktree_ / "node_modules"), repo_ / "node_modules");
  EXPECT_TRUE(fs::is_symlink(worktree_ / "config" / ".env.local"));
  EXPECT_FALSE(fs::is_symlink(worktree_ / "assets"));
  // The file inside the copied folder is checked as well as the folder: a real directory filled
  // with links would still let an edit in the worktree reach the primary checkout.
  EXPECT_FALSE(fs::is_symlink(worktree_ / "assets" / "img" / "logo.svg"));
  EXPECT_EQ(read_file(worktree_ / "assets" / "img" / "logo.svg"), "<svg/>\n");
  // What the branch tracks is never overwritten.
  EXPECT_EQ(read_file(worktree_ / "tracked.txt"), "branch copy\n");
  // The setup key is left out of the JSON altogether when no command ran, rather than written as
  // null.
  EXPECT_EQ(calvorine_core::json::to_text(report),
            R"j({"repo":"app","linked":["node_modules","./config/.env.local"],"copied":["assets"],)j"
            R"j("skipped":["missing-dir (not present in the primary checkout)",)j"
            R"j("config (already present in the worktree)","tracked.txt (already present in the worktree)"]})j");
}

// Each refused path names something that really exists, so a refusal can't be mistaken for the
// "not present" skip. The folder outside both checkouts must end up with nothing new in it.
TEST_F(Provision, PathsThatLeaveEitherCheckoutAreRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "data");
  std::ofstream(outside / "data" / "secret.txt") << "keep out\n";
  fs::create_symlink(outside, repo_ / "escape");             // primary checkout side
  // Here the source is a genuine folder in the primary checkout and only the destination leads
  // away: without the check, drop/payload.txt would be written as outside/data/payload.txt.
  fs::create_symlink(outside / "data", worktree_ / "drop");  // worktree side
  fs::create_directories(repo_ / "drop");
  std::ofstream(repo_ / "drop" / "payload.txt") << "overwrite?\n";
  std::ofstream(root_ / "repos" / "sibling.txt") << "next door\n";

  reg::RepoProvisioning p;
  // Four ways to break the rule: an absolute path, refused even though it points inside the
  // checkout; a leading ".."; a ".." hidden after a real folder, where
  // node_modules/../../sibling.txt comes down to ../sibling.txt; and a plain name that is itself a
  // link to the outside.
  p.link_paths = {(repo_ / "node_modules").string(), "../sibling.txt", "node_modules/../../sibling.txt", "escape"};
  p.copy_paths = {"escape/data", "drop/payload.txt"};
  const auto report = provision(p);
  EXPECT_TRUE(report.linked.empty());
  EXPECT_TRUE(report.copied.empty());
  const std::string relative = " (link failed: the path must be repo-relative)";
  EXPECT_EQ(report.skipped,
            (std::vector<std::string>{
                (repo_ / "node_modules").string() + relative, "../sibling.txt" + relative,
                "node_modules/../../sibling.txt" + relative,
                "escape (link failed: the path leads out of the primary checkout through a symbolic link)",
                "escape/data (copy failed: the path leads out of the primary checkout through a symbolic link)",
                "drop/payload.txt (copy failed: the path leads out of the worktree through a symbolic link)"}));
  // symlink_status looks at the entry itself without following it, so a leftover link would be
  // noticed even if its target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(worktree_ / "escape")));
  EXPECT_FALSE(fs::exists(outside / "data" / "payload.txt"));
  // This is where "../sibling.txt" would land when resolved against the worktree, one level above
  // app.
  EXPECT_FALSE(fs::exists(root_ / "workspaces" / "t1" / "sibling.txt"));
}

TEST_F(Provision, TheSetupCommandRunsInTheWorktreeWithTheEnvironment) {
  reg::RepoProvisioning p;
  // Both redirects use relative names, so the files turn up in the worktree only if the command
  // was started there. The padding around the command does no harm, and the quoted variable keeps
  // the space in its value.
  p.setup_command = "  pwd > where.txt; printf '%s' \"$GREETING\" > env.txt  ";
  const auto report = provision(p, {{"GREETING", "hello there"}});
  ASSERT_TRUE(report.setup.has_value());
  EXPECT_TRUE(report.setup->succeeded());
  EXPECT_EQ(report.setup->exit_code, 0);
  EXPECT_EQ(report.setup->output_tail, "");
  // Both sides are made canonical because pwd may print a resolved path when the temporary folder
  // sits behind a symbolic link; trim removes the newline that pwd adds.
  EXPECT_EQ(fs::canonical(calvorine_core::util::trim(read_file(worktree_ / "where.txt"))),
            fs::canonical(worktree_));
  EXPECT_EQ(read_file(worktree_ / "env.txt"), "hello there");

  // The two streams are read apart; the pause keeps their lines in this order.
  p.setup_command = "echo building; sleep 0.2; echo 'no compiler' >&2; exit 3";
  // A command that ran and failed still fills in setup; the failure is told by the exit code. The
  // tail joins both streams and loses its final newline.
  const auto failed = provision(p);
  ASSERT_TRUE(failed.setup.has_value());
  EXPECT_FALSE(failed.setup->succeeded());
  EXPECT_EQ(failed.setup->exit_code, 3);
  EXPECT_FALSE(failed.setup->timed_out);
  EXPECT_EQ(failed.setup->output_tail, "building\nno compiler");
  const std::string text = calvorine_core::json::to_text(failed);
  // The match stops at the durationMs key because its value changes from run to run.
  EXPECT_NE(text.find(R"("setup":{"exitCode":3,"timedOut":false,"stopped":false,"durationMs":)"), std::string::npos)
      << text;

  // A command made only of whitespace counts as none, so setup stays empty instead of reporting a
  // successful run.
  p.setup_command = " \t ";
  EXPECT_FALSE(provision(p).setup.has_value());
}

TEST_F(Provision, ALongOutputKeepsOnlyWholeLinesOfItsTail) {
  reg::RepoProvisioning p;
  // This prints about 109,000 bytes, far beyond the 8192 kept. The marker is added on top of that
  // limit, which is why the bound below includes its length.
  p.setup_command = "seq 1 20000";
  const auto report = provision(p);
  ASSERT_TRUE(report.setup.has_value());
  const std::string& tail = report.setup->output_tail;
  const std::string marker = "\u2026 (earlier output truncated)\n";
  // This must be an ASSERT: the substr calls below start at the marker's length and would throw on
  // a shorter tail.
  ASSERT_EQ(tail.substr(0, marker.size()), marker);
  EXPECT_LE(tail.size(), 8192u + marker.size());
  EXPECT_TRUE(tail.ends_with("\n19999\n20000"));
  // The first kept line is whole: it follows the previous number.
  const std::string first = tail.substr(marker.size(), tail.find('\n', marker.size()) - marker.size());
  const std::string second_start = tail.substr(marker.size() + first.size() + 1);
  // A cut in the middle of a number would break the sequence: if 18650 were cut to 650, the next
  // line would be 18651 and not 651.
  EXPECT_EQ(second_start.substr(0, second_start.find('\n')), std::to_string(std::stoi(first) + 1));
}

TEST_F(Provision, BestEffortRunsNothingForEmptyProvisioningAndOnlyLogsAFailedSetup) {
  reg::RepoProvisioning blank;
  blank.setup_command = "   ";
  blank.cleanup_command = "";
  const fs::path untouched = root_ / "never-made";
  // The target folder doesn't exist, so its absence afterwards shows that empty provisioning
  // returns without even creating the worktree directory.
  checks::provision_best_effort(repo_.string(), untouched.string(), blank, {});
  EXPECT_FALSE(fs::exists(untouched));

  reg::RepoProvisioning failing;
  failing.setup_command = "echo 'npm: not found'; exit 127";
  ::testing::internal::CaptureStderr();
  checks::provision_best_effort(repo_.string(), worktree_.string(), failing, {});
  // The whole of stderr is compared, so a failed setup must give exactly one line, carrying the
  // repository's name and the command's own output. Nothing is returned or thrown to the caller.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "checks: the setup command for app did not succeed while rebuilding a workspace: npm: not found\n");
}

TEST_F(Provision, TheStateHelpersReadTheRegistryAndSwallowEveryFailure) {
  const auto p = text_of(ok("create_project", R"({"name":"Prov","key":"PRV","repoPaths":[)" +
                                                  quote(repo_.string()) + "]}"),
                         "id");
  EXPECT_TRUE(checks::repo_env(*state_, p, repo_.string()).empty());
  // An unknown project gives the same empty result as a project with no environment, so callers
  // can't tell the two apart.
  EXPECT_TRUE(checks::repo_env(*state_, "no-such-project", "/nowhere").empty());
  // No provisioning settings: nothing happens in the worktree.
  checks::provision_best_effort(*state_, p, repo_.string(), worktree_.string());
  // The primary checkout does have node_modules, so its absence here means that no link was
  // attempted.
  EXPECT_FALSE(fs::exists(worktree_ / "node_modules"));

  auto stored = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_core::store::Result<void> {
    CV_TRY_VOID(reg::set_repo_env(r, p, repo_.string(), {{"MODE", "dev"}, {"PORT", "5173"}}));
    reg::RepoProvisioning prov;
    prov.link_paths = {"node_modules"};
    prov.setup_command = "printf '%s:%s' \"$MODE\" \"$PORT\" > mode.txt";
    return reg::set_repo_provisioning(r, p, repo_.string(), prov);
  });
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(checks::repo_env(*state_, p, repo_.string()),
            (checks::EnvPairs{{"MODE", "dev"}, {"PORT", "5173"}}));
  checks::provision_best_effort(*state_, p, repo_.string(), worktree_.string());
  EXPECT_TRUE(fs::is_symlink(worktree_ / "node_modules"));
  // The caller passed no environment: both values came from the registry, read together with the
  // provisioning settings for the same project and repository path.
  EXPECT_EQ(read_file(worktree_ / "mode.txt"), "dev:5173");

  // A registry that cannot be opened provisions nothing and says nothing.
  calvorine_lib::commands::AppState::Openers broken = calvorine_lib::commands::AppState::default_openers();
  // Only the registry opener is replaced; the others keep their defaults, so the failure comes
  // from the registry alone.
  broken.registry = []() -> calvorine_core::store::Result<calvorine_lib::store::Registry> {
    return std::unexpected(calvorine_core::store::StoreError::other("registry refused"));
  };
  calvorine_lib::commands::AppState unopenable(broken);
  const fs::path other = root_ / "workspaces" / "t2" / "app";
  ::testing::internal::CaptureStderr();
  checks::provision_best_effort(unopenable, p, repo_.string(), other.string());
  // Unlike a failed setup command, which logs a line, a registry failure stays silent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(checks::repo_env(unopenable, p, repo_.string()).empty());
}

TEST_F(Provision, ABranchChangeRecutsAStartedTasksWorktreeAndProvisionsIt) {
  const auto repo = git_repo("web");
  fs::create_directories(fs::path(repo) / "node_modules");
  std::ofstream(fs::path(repo) / "node_modules" / "dep.js") << "shared\n";
  // What provisioning adds is ignored, so the next re-cut finds the checkout clean.
  std::ofstream(fs::path(repo) / ".gitignore") << "node_modules\nprovisioned.txt\n";
  // The pattern is node_modules without a trailing slash because provisioning adds a symbolic
  // link, and git's "node_modules/" form matches only directories. The file is committed so that
  // worktrees cut from this history carry it.
  run_git(repo, {"add", ".gitignore"});
  // The identity is passed on the command line so that the commit doesn't depend on the machine's
  // git configuration.
  run_git(repo, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "ignore"});
  const auto p = text_of(ok("create_project", R"({"name":"Web","key":"WEB","repoPaths":[)" + quote(repo) + "]}"),
                         "id");
  auto stored = state_->with_registry([&](calvorine_lib::store::Registry& r) -> calvorine_core::store::Result<void> {
    CV_TRY_VOID(reg::set_repo_env(r, p, repo, {{"STAGE", "recut"}}));
    reg::RepoProvisioning prov;
    prov.link_paths = {"node_modules"};
    // The first redirect truncates and the second appends, so the file describes only the latest
    // run: the branch checked out at that moment, then the stored variable.
    prov.setup_command = "git rev-parse --abbrev-ref HEAD > provisioned.txt; echo \"$STAGE\" >> provisioned.txt";
    return reg::set_repo_provisioning(r, p, repo, prov);
  });
  ASSERT_TRUE(stored) << stored.error().display();
  const auto t = task(p, "Ship it");
  // This event is what makes the task a started one, with a recorded workspace folder; the
  // repository's worktree is then expected beneath it, under the name web.
  payload::SessionStarted s;
  s.session_id = "s1";
  s.workspace = (root_ / "data" / "workspaces" / t).string();
  append(p, t, EventPayload(s));

  const std::string ids = R"("projectId":)" + quote(p) + R"(,"taskId":)" + quote(t);
  ok("set_task_branch", "{" + ids + R"(,"branch":"first"})");
  const fs::path wt = root_ / "data" / "workspaces" / t / "web";
  // The file is read straight after the command returns, so the worktree must be cut and its setup
  // finished before set_task_branch answers.
  EXPECT_EQ(read_file(wt / "provisioned.txt"), "first\nrecut\n");
  EXPECT_TRUE(fs::is_symlink(wt / "node_modules"));

  ok("set_task_branch", "{" + ids + R"(,"branch":"second"})");
  // The old checkout went through git: a fresh one on the new branch, provisioned again.
  EXPECT_EQ(read_file(wt / "provisioned.txt"), "second\nrecut\n");
  EXPECT_TRUE(fs::is_symlink(wt / "node_modules"));
  calvorine_lib::process::Command list;
  // The porcelain format prints a "branch refs/heads/..." line for each worktree with a branch
  // checked out. Finding no line for first means that no worktree still holds it; it doesn't say
  // that the branch was deleted.
  list.argv = {"git", "-C", repo, "worktree", "list", "--porcelain"};
  auto listed = calvorine_lib::process::run(list);
  ASSERT_TRUE(listed && listed->success());
  EXPECT_EQ(listed->out.find("branch refs/heads/first"), std::string::npos) << listed->out;
  EXPECT_NE(listed->out.find("branch refs/heads/second"), std::string::npos) << listed->out;
  EXPECT_EQ(read_task(p, t).branch, "second");
}

}  // namespace
}  // namespace calvorine_test
