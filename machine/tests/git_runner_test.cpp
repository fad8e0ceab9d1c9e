// The git runner and the repository queries on real repositories: the words each query runs (seen
// through a logging `git` first on PATH), option-like caller text stopped before git, a start
// failure as an I/O error, the time limit, and the branch-name rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "git/runner.h"
#include "process/spawn.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

class GitRunner : public calvorine_test::GitFixture {};

// Text that begins with a dash would be taken by git as an option and not as a name. The queries
// answer with nothing for it, and `plain_word` turns it into an error that names the kind of word
// expected.
TEST_F(GitRunner, OptionLikeTextNeverReachesGit) {
  const auto repo = plain_repo("api").string();
  install_shim();
  // The three forms are an option that writes a file, a short option, and an option that makes git
  // run a program.
  for (const std::string text : {"--output=/tmp/x", "-n", "--upload-pack=touch /tmp/pwned"}) {
    EXPECT_EQ(rev_parse(repo, text), std::nullopt) << text;
    EXPECT_EQ(resolve_rev(repo, text), std::nullopt) << text;
    EXPECT_EQ(upstream_of(repo, text), std::nullopt) << text;
    auto refused = plain_word(text, "branch name");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "`" + text + "` is not a branch name: it would read as an option");
  }
  // resolve_rev tries "origin/-n", which git reads as a name, not an option.
  for (const auto& call : git_calls()) {
    // Looks at how each word begins, so `origin/--output=/tmp/x` is fine: the prefix makes it an
    // ordinary name.
    for (const auto& word : call) EXPECT_FALSE(word.starts_with("--output") || word.starts_with("--upload-pack")) << word;
  }
  EXPECT_TRUE(plain_word("main"));
  EXPECT_TRUE(plain_word("a..-b"));  // a range whose second name begins with "-" is still a range
}

// Pins the words and the number of git runs for each query. An extra process or a changed flag
// fails here even if the answer stays right.
TEST_F(GitRunner, QueriesRunExactlyTheirWords) {
  const auto repo = plain_repo("api").string();
  must(repo, {"branch", "feature"});
  install_shim();
  // The call checks its own answer; the word lists hold the git runs expected from it, in order.
  struct Case {
    std::function<void()> call;
    std::vector<Words> words;
  };
  const Case cases[] = {
      {[&] { EXPECT_TRUE(has_commits(repo)); }, {{"rev-parse", "--verify", "--quiet", "HEAD"}}},
      {[&] { EXPECT_TRUE(is_repo(repo)); }, {{"rev-parse", "--git-dir"}}},
      {[&] { EXPECT_TRUE(path_exists(repo, "README.md")); }, {{"ls-files", "--error-unmatch", "--", "README.md"}}},
      {[&] { EXPECT_EQ(current_branch(repo), "main"); }, {{"symbolic-ref", "--short", "--quiet", "HEAD"}}},
      {[&] { EXPECT_EQ(local_branch(repo, "feature"), "refs/heads/feature"); },
       {{"rev-parse", "--verify", "--quiet", "refs/heads/feature^{commit}"}}},
      {[&] { EXPECT_EQ(origin_url(repo), std::nullopt); }, {{"remote", "get-url", "origin"}}},
      // No remote configured: the merge ref is never asked for.
      {[&] { EXPECT_EQ(tracked_ref(repo, "feature"), std::nullopt); }, {{"config", "--get", "branch.feature.remote"}}},
      {[&] { EXPECT_EQ(default_branch(repo), "main"); },
       {{"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}, {"rev-parse", "--abbrev-ref", "HEAD"}}},
      {[&] { EXPECT_EQ(resolve_rev(repo, "nope"), std::nullopt); },
       {{"rev-parse", "--verify", "--quiet", "nope^{commit}"},
        {"rev-parse", "--verify", "--quiet", "origin/nope^{commit}"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].call();
    // Reading the log empties it, so each row sees its own runs alone. The row is named by index,
    // as a lambda has nothing to print.
    EXPECT_EQ(git_calls(), cases[i].words) << "case " << i;
  }
}

TEST_F(GitRunner, HeadsBranchesAndUpstreams) {
  const auto repo = repo_with_origin("api").string();
  const auto head = branch_head(repo);
  ASSERT_TRUE(head);
  // A full SHA-1 id has 40 hex digits. The short one is compared as a prefix, since git chooses
  // its length.
  EXPECT_EQ(head->size(), 40u);
  const auto short_id = short_head(repo);
  ASSERT_TRUE(short_id);
  EXPECT_TRUE(head->starts_with(*short_id));
  must(repo, {"tag", "v1"});
  EXPECT_EQ(local_branch(repo, "v1"), std::nullopt);  // a tag is not a local branch
  // The origin exists, but no upstream has been set for main yet, and the query does not guess one
  // from the matching name.
  EXPECT_EQ(upstream_of(repo, "main"), std::nullopt);
  must(repo, {"branch", "--set-upstream-to=origin/main", "main"});
  EXPECT_EQ(upstream_of(repo, "main"), "origin/main");
  using Tracked = std::pair<std::string, std::string>;
  // The pair holds the remote's name and the full ref on that remote, not the local tracking name
  // `origin/main`.
  EXPECT_EQ(tracked_ref(repo, "main"), Tracked("origin", "refs/heads/main"));
  EXPECT_EQ(origin_url(repo), (root_ / "remotes" / "api.git").string());
  EXPECT_TRUE(ref_exists(repo, "main"));
  EXPECT_FALSE(ref_exists(repo, "nope"));
  // A detached HEAD names a commit and not a branch, so there is no current branch to report.
  must(repo, {"checkout", "--quiet", "--detach"});
  EXPECT_EQ(current_branch(repo), std::nullopt);
}

// Goes down the order of sources: the remote's HEAD, then the branch checked out, then the fixed
// answer "main".
TEST_F(GitRunner, DefaultBranchFromOriginHeadTheCheckoutOrMain) {
  const fs::path empty = root_ / "empty";
  fs::create_directories(empty);
  must(empty, {"init", "--quiet"});
  // A fresh repository answers its unborn branch from HEAD only after a commit; before it, "main".
  EXPECT_EQ(default_branch(empty.string()), "main");

  const auto repo = repo_with_origin("api").string();
  must(repo, {"checkout", "--quiet", "-b", "trunk"});
  must(repo, {"push", "--quiet", "origin", "trunk"});
  // This writes `refs/remotes/origin/HEAD`, the first source asked. Going back to main afterwards
  // makes the two sources disagree, so the answer "trunk" can only come from the remote's HEAD.
  must(repo, {"remote", "set-head", "origin", "trunk"});
  must(repo, {"checkout", "--quiet", "main"});
  EXPECT_EQ(default_branch(repo), "trunk");

  const auto plain = plain_repo("web").string();
  // Without an origin the first source fails, and the branch checked out answers instead.
  must(plain, {"checkout", "--quiet", "-b", "develop"});
  EXPECT_EQ(default_branch(plain), "develop");
  // For a detached checkout git prints the word "HEAD", which is not a branch, so the answer falls
  // back to "main".
  must(plain, {"checkout", "--quiet", "--detach"});
  EXPECT_EQ(default_branch(plain), "main");
  // Outside a repository both questions fail, and the caller still gets a name and no error.
  EXPECT_EQ(default_branch((root_ / "not-a-repo").string()), "main");
}

TEST_F(GitRunner, EnclosingRepositoryOfExistingAndFuturePaths) {
  const auto repo = plain_repo("api");
  fs::create_directories(repo / "src");
  EXPECT_EQ(enclosing_repo(repo / "README.md"), repo.string());
  // Just `src` exists on this path. The search has to climb to a folder that is there before git
  // can be asked, which lets a file be placed before it is created.
  EXPECT_EQ(enclosing_repo(repo / "src" / "not" / "yet" / "there.cpp"), repo.string());
  EXPECT_EQ(enclosing_repo(root_ / "outside"), std::nullopt);
  // A relative path that does not exist gives no repository, even if the tests themselves run
  // inside one.
  EXPECT_EQ(enclosing_repo("no/such/relative/path"), std::nullopt);
}

// A monitor a repository's configuration names is a program the runner never starts, whichever
// form of run reads the worktree; hooks run unless a run turns them off.
TEST_F(GitRunner, NoRunStartsAConfiguredMonitorAndHooksRunOnlyWhenAllowed) {
  const auto repo = plain_repo("api");
  // The scripts below append a word here when they run, so the file tells which of them were
  // started.
  const fs::path mark = root_ / "ran";
  // Writes an executable script that appends its word to the mark and exits with the given status,
  // and returns its path.
  const auto script = [&](const std::string& name, const std::string& word, int status) {
    const fs::path file = root_ / name;
    std::ofstream(file) << "#!/bin/sh\necho " << word << " >> '" << mark.string() << "'\nexit " << status << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file;
  };
  must(repo, {"config", "core.fsmonitor", script("monitor", "monitor", 1).string()});
  fs::create_directories(root_ / "hooks");
  // Git finds a hook by its file name. This one runs when refs are updated, so `update-ref` below
  // is enough to trigger it.
  script("hooks/reference-transaction", "hook", 0);
  must(repo, {"config", "core.hooksPath", (root_ / "hooks").string()});
  // Gives status and diff a change to report. The mark is removed next, since the setup commands
  // may already have written to it.
  std::ofstream(repo / "README.md") << "changed\n";
  fs::remove(mark);

  // git on its own runs the monitor here.
  calvorine_core::process::Command plain;
  // This is the control: plain git with the same configuration does start the monitor. Without it,
  // a missing mark later on would prove nothing. Hooks are pointed at /dev/null so that they add
  // nothing to the mark.
  plain.argv = {"git", "-C", repo.string(), "-c", "core.hooksPath=/dev/null", "status", "--porcelain"};
  ASSERT_TRUE(calvorine_core::process::run(plain));
  ASSERT_NE(read_file(mark).find("monitor"), std::string::npos);
  fs::remove(mark);

  // The three forms of run are tried one after another without clearing the mark, so a single
  // check afterwards covers them all.
  EXPECT_TRUE(git_with(repo.string(), {"status", "--porcelain"}, {}));
  EXPECT_TRUE(git_raw(repo.string(), {"diff", "--no-ext-diff", "--no-textconv"}));
  std::string streamed;
  EXPECT_TRUE(git_stream(repo.string(), {"status", "--porcelain"}, [&](std::string_view c) { streamed += c; }));
  EXPECT_EQ(streamed, " M README.md\n");
  GitOptions unhooked;
  unhooked.hooks = false;
  // Creating a branch is a ref update, which would call the hook if hooks were on.
  EXPECT_TRUE(git_with(repo.string(), {"update-ref", "refs/heads/quiet", "HEAD"}, unhooked));
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);
  // The same kind of update with default options lets the hook run, and the monitor stays silent
  // here too.
  EXPECT_TRUE(git_with(repo.string(), {"update-ref", "refs/heads/heard", "HEAD"}, {}));
  EXPECT_NE(read_file(mark).find("hook"), std::string::npos);
  EXPECT_EQ(read_file(mark).find("monitor"), std::string::npos) << read_file(mark);
}

// PATH now points to a folder without a git. The error kind separates a program that could not
// start from a git that ran and failed.
TEST_F(GitRunner, AProgramThatCannotStartIsAnIoError) {
  const auto repo = plain_repo("api").string();
  ::setenv("PATH", (root_ / "no-bin").c_str(), 1);
  auto ran = git_indexed(repo, {"status"});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(ran.error().display(), "io error: No such file or directory");
  // A yes-or-no query has no room for the error, so a missing git reads as "not a repository".
  EXPECT_FALSE(is_repo(repo));
}

// The listener lets the system take the connection but never replies, so the fetch would wait if
// the limit did not end it.
TEST_F(GitRunner, ARemoteThatNeverAnswersIsCutAtTheTimeLimit) {
  const auto repo = plain_repo("api").string();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r.git";
  GitOptions options;
  options.timeout = std::chrono::milliseconds(500);
  options.network = true;
  const auto start = std::chrono::steady_clock::now();
  auto fetched = git_with(repo, {"fetch", url}, options);
  ::close(listener);
  // The listener is closed before the first ASSERT after the run, so leaving the test here does
  // not leak the socket.
  ASSERT_FALSE(fetched);
  // The message repeats the command's words and gives the limit in milliseconds, so a timeout can
  // be told from a refusal by the remote.
  EXPECT_EQ(fetched.error().display(), "git fetch " + url + " failed: timed out after 500 ms");
  // The bound is far above the 500 ms limit to allow for a slow machine, yet still catches a fetch
  // that was not cut.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(GitRefNames, BranchNameRule) {
  // A name may have up to 200 bytes: 200 passes and 201 is refused.
  const std::string long_ok(200, 'a');
  // Near misses show how narrow each rule is: `x.lock` is refused but `x.lockx` passes, and `@` or
  // `@{` is refused but `a@b` passes. Bytes above ASCII are allowed. The `"a\x7f" "b"` literal is
  // split because a hex escape takes in all hex digits that follow, and `b` is one of them.
  const std::pair<std::string, bool> cases[] = {
      {"", false},         {std::string(201, 'a'), false}, {long_ok, true},     {"feature/x", true},
      {"-x", false},       {".x", false},                  {"/x", false},       {"x/", false},
      {"x.", false},       {"x.lock", false},              {"a..b", false},     {"a//b", false},
      {"a/.b", false},     {"a@{b", false},                {"@", false},        {"a b", false},
      {"a~b", false},      {"a:b", false},                 {"a\tb", false},     {"a^b", false},
      {"a?b", false},      {"a*b", false},                 {"a[b", false},      {"a\\b", false},
      {"a\x7f" "b", false}, {"a@b", true},                 {"caf\xC3\xA9", true}, {"x.lockx", true},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(valid_ref_name(name), ok) << name;
}

}  // namespace
}  // namespace calvorine_machine::git
