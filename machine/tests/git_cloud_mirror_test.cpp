// The checkout's side of the cloud mirror on real repositories: a bare repository stands in for
// the mirror (reached by its path; the network form differs only in the URL), a task branch pushed
// to it and fetched back, the local branch moved only forward, the marks of fetched work and the
// refusal they make, the token seen by git only through its environment, and cloud branch names
// that could read as options refused before git runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent/cloud_review.h"
#include "git/cloud_marks.h"
#include "git/cloud_mirror.h"
#include "git_fixture.h"

namespace {

namespace git = calvorine_machine::git;
namespace fs = std::filesystem;

// One recognisable value for the whole suite, so a test can search argument lists and config files
// for it and know that a match is the token itself.
constexpr const char* kToken = "mirror-secret-7f3a";

// Two separate checkouts that meet only at the bare repository: work goes from `cloud_` to
// `mirror_` to `here_`. `cloud_pushes` drives the first half, and the tests call
// `fetch_from_mirror` on `here_` for the second. `GIT_CONFIG_COUNT` belongs to the whole process,
// so it is cleared before each test and put back afterwards.
class CloudMirror : public calvorine_test::GitFixture {
 protected:
  // The base fixture goes first because `root_` and the repositories made below it depend on it.
  void SetUp() override {
    GitFixture::SetUp();
    // The value is copied before the variable is unset, since the pointer from `getenv` may not
    // outlive a change to the environment. A count inherited from the shell would also shift the
    // numbering of the config entries that the tests expect.
    const char* count = std::getenv("GIT_CONFIG_COUNT");
    saved_count_ = count ? std::optional<std::string>(count) : std::nullopt;
    ::unsetenv("GIT_CONFIG_COUNT");
    mirror_ = root_ / "mirror.git";
    fs::create_directories(mirror_);
    must(mirror_, {"init", "--quiet", "--bare", "--initial-branch=main"});
    cloud_ = plain_repo("cloud");
    here_ = plain_repo("here");
    // The mirror's path takes the place of its URL, so the same credential works for both pushing
    // and fetching without a network.
    credential_ = {mirror_.string(), kToken};
  }
  void TearDown() override {
    // Unset and set are restored as different states: a variable that was absent before the test
    // is removed again, not left behind with some value.
    if (saved_count_) ::setenv("GIT_CONFIG_COUNT", saved_count_->c_str(), 1);
    else ::unsetenv("GIT_CONFIG_COUNT");
    GitFixture::TearDown();
  }
  // The cloud machine's side: a commit on `branch` pushed to the mirror; its id.
  std::string cloud_pushes(const std::string& branch, const std::string& message) {
    // The branch is created from whatever `cloud_` has checked out, and an existing branch is not
    // checked out again. A test must therefore finish with one branch before it starts another,
    // because the commit lands on the current one.
    if (!git::ref_exists(cloud_.string(), "refs/heads/" + branch)) must(cloud_, {"checkout", "--quiet", "-b", branch});
    commit(cloud_, message);
    // The remote is set on every push, which is fine because a repeated call with the same URL
    // succeeds. The checks here are `EXPECT`s because gtest's fatal assertions cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(git::ensure_mirror_remote(cloud_.string(), mirror_.string()));
    auto pushed = git::push_to_mirror(cloud_.string(), credential_, "refs/heads/" + branch, branch);
    EXPECT_TRUE(pushed) << pushed.error().display();
    return must(cloud_, {"rev-parse", "HEAD"});
  }
  // The result stays optional, so a test can compare it directly with a commit id or just ask
  // whether the name resolves.
  std::optional<std::string> ref(const fs::path& dir, const std::string& name) {
    return git::rev_parse(dir.string(), name);
  }

  fs::path mirror_, cloud_, here_;
  git::MirrorCredential credential_;
  // Empty when the variable was not set before the test.
  std::optional<std::string> saved_count_;
};

// Git reads numbered key and value pairs from the environment, counting from zero up to
// `GIT_CONFIG_COUNT`. New entries have to start at the inherited count, or they would replace
// entries the caller had set. With an inherited "3", the header is entry 3, the helper entry 4,
// and the new count 5.
TEST_F(CloudMirror, TheTokenGoesAfterTheInheritedConfigEntriesAndOnlyIntoTheEnvironment) {
  struct Case {
    std::optional<std::string> inherited;
    // The index expected for the header entry; the helper entry takes the next one, and the count
    // is two more than this.
    int first;
  };
  // Counts that are not a usable number, such as "abc", "-1" and "+", start the numbering at 0. A
  // leading plus before digits is accepted: "+2" gives entries 2 and 3 and a count of 4.
  for (const Case& c : {Case{std::nullopt, 0}, Case{"3", 3}, Case{"abc", 0}, Case{"-1", 0}, Case{"+", 0}, Case{"", 0},
                        Case{"+2", 2}}) {
    // `authorize_mirror` takes no count as an argument and reads it from this process's
    // environment, so it must be set before the call.
    if (c.inherited) ::setenv("GIT_CONFIG_COUNT", c.inherited->c_str(), 1);
    else ::unsetenv("GIT_CONFIG_COUNT");
    const auto options = git::authorize_mirror({"https://cp.example/git/p/r.git", kToken});
    std::map<std::string, std::string> env(options.env.begin(), options.env.end());
    const std::string n = std::to_string(c.first), m = std::to_string(c.first + 1);
    EXPECT_EQ(env["GIT_CONFIG_KEY_" + n], "http.https://cp.example/git/p/r.git.extraHeader") << n;
    EXPECT_EQ(env["GIT_CONFIG_VALUE_" + n], std::string("Authorization: Bearer ") + kToken);
    EXPECT_EQ(env["GIT_CONFIG_KEY_" + m], "credential.https://cp.example/git/p/r.git.helper");
    EXPECT_EQ(env["GIT_CONFIG_VALUE_" + m], "");
    EXPECT_EQ(env["GIT_CONFIG_COUNT"], std::to_string(c.first + 2));
    // With this at 0, git fails when it lacks a login instead of waiting for someone to type one
    // at a terminal.
    EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  }
  ::unsetenv("GIT_CONFIG_COUNT");
  // git itself reads the header for that URL from the environment, and for no other URL.
  const std::string url = "http://127.0.0.1:9/git/cp-1/here.git";
  // `--get-urlmatch` only compares the URL with the configured ones, so nothing is contacted. The
  // key is lower case here although it was set as `extraHeader`, because git ignores case in
  // variable names.
  auto seen = git::git_with(here_.string(), {"config", "--get-urlmatch", "http.extraheader", url},
                            git::authorize_mirror({url, kToken}));
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(*seen, std::string("Authorization: Bearer ") + kToken);
  // `git config` exits with an error when no entry matches, so the expected outcome for another
  // host is a failed call.
  EXPECT_FALSE(git::git_with(here_.string(), {"config", "--get-urlmatch", "http.extraheader", "http://other.example/x.git"},
                             git::authorize_mirror({url, kToken})));
}

// The shim is installed first so that the empty call log proves the URL is refused before git is
// started at all.
TEST_F(CloudMirror, TheRemoteIsSetOnceAndAUrlWithACredentialIsNeverWritten) {
  install_shim();
  auto refused = git::ensure_mirror_remote(here_.string(), "https://user:pw@cp.example/git/p/r.git");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "a mirror URL with a credential in it is never written into a checkout");
  EXPECT_TRUE(git_calls().empty());

  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  // `skipFetchAll` keeps an ordinary `git fetch --all` away from this remote, and `--no-tags`
  // stops tags from following the commits that are fetched.
  EXPECT_EQ(must(here_, {"config", "remote.calvorine.skipFetchAll"}), "true");
  EXPECT_EQ(must(here_, {"config", "remote.calvorine.tagOpt"}), "--no-tags");
  // Reading the log here discards the calls made so far, so the count below covers only the
  // repeated `ensure_mirror_remote`.
  git_calls();
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  const auto calls = git_calls();
  // When the URL already matches, the work is one read of the URL and two config runs, with no
  // call that adds the remote or changes its URL.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"remote", "get-url", "calvorine"}));
  EXPECT_EQ(calls[1][0], "config");
  EXPECT_EQ(calls[2][0], "config");
  // Another URL moves the remote.
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), (root_ / "other.git").string()));
  EXPECT_EQ(must(here_, {"remote", "get-url", "calvorine"}), (root_ / "other.git").string());
}

// Walks one branch through the three outcomes of a fetch. The shim is installed before the first
// push and its log is read only at the end, so the search for the token covers the whole exchange.
TEST_F(CloudMirror, AFetchedBranchIsCreatedThenUpToDateThenFastForwardedAndMarkedEachTimeItMoves) {
  install_shim();
  const std::string branch = "calvorine/clr-1-ship";
  const std::string first = cloud_pushes(branch, "one");
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));

  auto created = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->kind, git::MirrorFetched::Kind::created);
  EXPECT_EQ(created->head, first);
  EXPECT_EQ(ref(here_, "refs/heads/" + branch), first);
  EXPECT_EQ(git::unreviewed(here_.string(), branch), first);
  // The name comes back without the remote's own prefix. Since the remote is also called
  // `calvorine`, the tracking ref behind it is `refs/remotes/calvorine/calvorine/clr-1-ship`.
  EXPECT_EQ(git::mirrored_task_branches(here_.string()), std::vector<std::string>{branch});

  // The first mark has to be cleared here. Otherwise it would still be present after the next
  // fetch, and the test could not tell an old mark from a new one.
  ASSERT_TRUE(git::acknowledge_fetched(here_.string(), branch, first));
  auto again = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, git::MirrorFetched::Kind::up_to_date);
  EXPECT_EQ(git::unreviewed(here_.string(), branch), std::nullopt);  // nothing new, nothing marked

  const std::string second = cloud_pushes(branch, "two");
  auto moved = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->kind, git::MirrorFetched::Kind::fast_forwarded);
  // `from` is where the local branch stood before the move, so `from` and `head` together bound
  // the new commits.
  EXPECT_EQ(moved->from, first);
  EXPECT_EQ(moved->head, second);
  // Acknowledging the first commit does not cover later ones: the new tip gets a mark of its own.
  EXPECT_EQ(git::unreviewed(here_.string(), branch), second);

  // The token was in no argument list and in no file of either checkout.
  for (const auto& call : git_calls()) {
    for (const auto& word : call) EXPECT_EQ(word.find(kToken), std::string::npos) << word;
  }
  // `.git/config` is where git stores a remote's URL and settings, so a credential saved with the
  // remote would show up there.
  for (const auto& dir : {here_, cloud_}) {
    EXPECT_EQ(read_file(dir / ".git" / "config").find(kToken), std::string::npos);
  }
}

TEST_F(CloudMirror, ABranchIsMovedOnlyForwardAndNeverInACheckoutWithUncommittedChanges) {
  const std::string branch = "calvorine/clr-2";
  cloud_pushes(branch, "cloud-one");
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  ASSERT_TRUE(git::fetch_from_mirror(here_.string(), credential_, branch));

  // Diverged: a local commit the mirror lacks.
  must(here_, {"checkout", "--quiet", branch});
  commit(here_, "local-only");
  const std::string local = must(here_, {"rev-parse", "HEAD"});
  // Both `local-only` and `cloud-two` have `cloud-one` as their parent, so neither side contains
  // the other and no fast-forward exists.
  const std::string mirrored = cloud_pushes(branch, "cloud-two");
  auto diverged = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_FALSE(diverged);
  EXPECT_EQ(diverged.error().display(), branch + " here has commits the mirror's copy does not, so it was left as it is. "
                                                 "The mirror's copy is at calvorine/" + branch + ".");
  EXPECT_EQ(ref(here_, "refs/heads/" + branch), local);
  // The tracking ref does move even though the local branch is refused, and this is what lets the
  // message point to the mirror's copy.
  EXPECT_EQ(ref(here_, "refs/remotes/calvorine/" + branch), mirrored);

  // Checked out with an edit: refused, the edit kept.
  must(here_, {"reset", "--quiet", "--hard", "refs/remotes/calvorine/" + branch + "~1"});
  std::ofstream(here_ / "README.md") << "edited\n";
  const std::string before = must(here_, {"rev-parse", "HEAD"});
  auto dirty = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().display(), branch + " is checked out at " + here_.string() +
                                         " with uncommitted changes, so it was not moved. The mirror's copy is at calvorine/" +
                                         branch + ".");
  EXPECT_EQ(must(here_, {"rev-parse", "HEAD"}), before);
  EXPECT_EQ(read_file(here_ / "README.md"), "edited\n");

  // Clean again: the checkout itself moves forward.
  must(here_, {"checkout", "--quiet", "--", "README.md"});
  auto clean = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_TRUE(clean) << clean.error().display();
  // The tracking ref had already reached this commit during the refused fetches. The outcome is
  // still a fast-forward because it describes the local branch, not whether the mirror had
  // anything new.
  EXPECT_EQ(clean->kind, git::MirrorFetched::Kind::fast_forwarded);
  EXPECT_EQ(must(here_, {"rev-parse", "HEAD"}), mirrored);
}

// Once the checkout has moved onto them, the hooks a cloud commit brings sit in the hooks folder of
// every later fetch, of the checked-out branch and of one that is not checked out.
TEST_F(CloudMirror, AHookTheCloudCommitAddsNeverRunsWhenTheCheckoutMovesForward) {
  // Hook managers point core.hooksPath into the tree, so a cloud commit can bring its own hooks.
  const std::string branch = "calvorine/clr-hook";
  // The first push carries no hooks, so the branch can be checked out in `here_` before the
  // scripts arrive by a fetch.
  cloud_pushes(branch, "cloud-one");
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  ASSERT_TRUE(git::fetch_from_mirror(here_.string(), credential_, branch));
  // A relative hooks path is resolved from the top of the working tree, so it follows whatever the
  // checked-out commit contains. It is set only in `here_`; the cloud side never runs these
  // scripts.
  must(here_, {"config", "core.hooksPath", ".githooks"});
  must(here_, {"checkout", "--quiet", branch});

  // Kept outside both checkouts so it cannot count as an uncommitted change. Each script appends
  // its own name, so a failure shows which hook ran.
  const fs::path mark = root_ / "hook-ran";
  fs::create_directories(cloud_ / ".githooks");
  // Every hook a fetch, a ref update or a merge (fast-forward or not) may run.
  for (const char* hook : {"reference-transaction", "post-merge", "post-checkout", "post-index-change", "pre-merge-commit",
                           "prepare-commit-msg", "commit-msg", "post-commit", "post-rewrite", "pre-auto-gc"}) {
    const fs::path script = cloud_ / ".githooks" / hook;
    std::ofstream(script) << "#!/bin/sh\necho " << hook << " >> '" << mark.string() << "'\n";
    // Git skips a hook that is not executable. The bit is also recorded in the commit, so the copy
    // in `here_` arrives ready to run.
    fs::permissions(script, fs::perms::owner_all);
  }
  must(cloud_, {"add", "--", ".githooks"});
  std::string mirrored = cloud_pushes(branch, "cloud-hooks");

  auto moved = git::fetch_from_mirror(here_.string(), credential_, branch);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->kind, git::MirrorFetched::Kind::fast_forwarded);
  EXPECT_EQ(must(here_, {"rev-parse", "HEAD"}), mirrored);
  // Without this check, a missing mark could simply mean that the scripts never reached the
  // checkout.
  ASSERT_TRUE(fs::exists(here_ / ".githooks" / "post-merge"));
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);

  // During the first move the scripts were only just arriving, so a hook that runs early would
  // have found no file. In these rounds they are in place before the fetch begins.
  for (int round = 0; round < 2; ++round) {
    mirrored = cloud_pushes(branch, "cloud-later-" + std::to_string(round));
    auto later = git::fetch_from_mirror(here_.string(), credential_, branch);
    ASSERT_TRUE(later) << later.error().display();
    EXPECT_EQ(later->kind, git::MirrorFetched::Kind::fast_forwarded);
    EXPECT_EQ(must(here_, {"rev-parse", "HEAD"}), mirrored);
    EXPECT_FALSE(fs::exists(mark)) << round << ": " << read_file(mark);
  }

  // A branch checked out nowhere is created, then moved forward by its ref alone.
  const std::string side = "calvorine/clr-side";
  // The side branch starts from the cloud's current branch, while `here_` stays on the first one.
  // Its hooks folder therefore still holds the scripts during these fetches.
  cloud_pushes(side, "side-one");
  auto created = git::fetch_from_mirror(here_.string(), credential_, side);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->kind, git::MirrorFetched::Kind::created);
  const std::string side_tip = cloud_pushes(side, "side-two");
  auto side_moved = git::fetch_from_mirror(here_.string(), credential_, side);
  ASSERT_TRUE(side_moved) << side_moved.error().display();
  EXPECT_EQ(side_moved->kind, git::MirrorFetched::Kind::fast_forwarded);
  // The ref is compared and not `HEAD`, because `here_` has the other branch checked out.
  EXPECT_EQ(ref(here_, "refs/heads/" + side), side_tip);
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);
}

TEST_F(CloudMirror, HostileBranchNamesAreRefusedBeforeGitFetchesAndAFailedFetchLeavesRefsAsTheyWere) {
  // Done before the shim is installed, so that its own git runs stay out of the log checked below.
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  install_shim();
  // Besides names that start with a dash, the list has forms that git's ref rules forbid: two
  // dots, a space and a `.lock` ending.
  for (const std::string name : {"--upload-pack=touch /tmp/x", "-b", "", "a..b", "x y", "calvorine/t.lock"}) {
    auto fetched = git::fetch_from_mirror(here_.string(), credential_, name);
    EXPECT_FALSE(fetched) << name;
    // The local ref is a valid one here, so only the mirror-side name can be the cause of the
    // refusal.
    EXPECT_FALSE(git::push_to_mirror(here_.string(), credential_, "refs/heads/main", name)) << name;
    EXPECT_FALSE(git::forget_mirror_branch(here_.string(), name)) << name;
    // Asking git whether a name is well formed is the one run allowed. The loop also holds when a
    // name is turned down without any git run.
    for (const auto& call : git_calls()) {
      ASSERT_FALSE(call.empty());
      EXPECT_EQ(call[0], "check-ref-format") << name;
    }
  }
  // Lists each ref with its id, so comparing the text later catches a ref that was added, removed
  // or moved.
  const std::string refs_before = must(here_, {"for-each-ref"});
  auto missing = git::fetch_from_mirror(here_.string(), credential_, "calvorine/nowhere");
  ASSERT_FALSE(missing);
  // Only the start is compared, since what follows is git's own wording and can differ between
  // installations.
  EXPECT_TRUE(missing.error().display().starts_with("fetching calvorine/nowhere from the mirror failed: "))
      << missing.error().display();
  EXPECT_EQ(must(here_, {"for-each-ref"}), refs_before);
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), (root_ / "no-such.git").string()));
  auto unpushable = git::push_to_mirror(here_.string(), {(root_ / "no-such.git").string(), kToken}, "refs/heads/main", "main");
  ASSERT_FALSE(unpushable);
  EXPECT_TRUE(unpushable.error().display().starts_with("pushing refs/heads/main to the mirror failed: "));
  EXPECT_EQ(must(here_, {"for-each-ref"}), refs_before);
}

TEST_F(CloudMirror, ForgettingDropsOnlyTheTrackingRefAndListingOutsideARepoIsEmpty) {
  const std::string branch = "calvorine/clr-3";
  cloud_pushes(branch, "three");
  ASSERT_TRUE(git::ensure_mirror_remote(here_.string(), mirror_.string()));
  ASSERT_TRUE(git::fetch_from_mirror(here_.string(), credential_, branch));
  ASSERT_TRUE(git::forget_mirror_branch(here_.string(), branch));
  // The listing is built from tracking refs, so dropping the only one empties it even though the
  // local branch still exists.
  EXPECT_TRUE(git::mirrored_task_branches(here_.string()).empty());
  EXPECT_TRUE(ref(here_, "refs/heads/" + branch));  // the local branch stays
  fs::create_directories(root_ / "not-a-repo");
  // A directory that is not a repository gives an empty list, not an error that callers would have
  // to handle.
  EXPECT_TRUE(git::mirrored_task_branches((root_ / "not-a-repo").string()).empty());
}

TEST_F(CloudMirror, AMarkedCommitBlocksStartsInCheckoutsThatContainItUntilAcknowledged) {
  // The commit before any marked work. It serves below both as a checkout that lacks the marked
  // commit and as an id that does not match the mark.
  const std::string start = must(here_, {"rev-parse", "HEAD"});
  install_shim();
  EXPECT_EQ(git::unread_cloud_work_refusal(here_.string()), std::nullopt);
  EXPECT_EQ(git_calls().size(), 1u);  // no marks: the current commit is not read

  commit(here_, "cloud-work");
  const std::string marked = must(here_, {"rev-parse", "HEAD"});
  // A mark ties a branch name to a commit id, so no mirror or real branch is needed. `b` is
  // recorded before `a` so that the refusal naming `a` cannot come from the order of recording.
  ASSERT_TRUE(git::record_fetched(here_.string(), "calvorine/b", marked));
  ASSERT_TRUE(git::record_fetched(here_.string(), "calvorine/a", marked));
  const std::string refusal =
      "This checkout holds work a cloud session wrote on calvorine/a, and nobody has read it on this machine yet. Its "
      "hooks, scripts and checks would run here outside the sandbox it was written in, so nothing runs in it until its "
      "changes are read: open the Task, read what changed, and mark it read.";
  EXPECT_EQ(git::unread_cloud_work_refusal(here_.string()), refusal);  // the first in ref-name order
  EXPECT_EQ(calvorine_machine::agent::cloud_review::refusal_in(here_), refusal);
  commit(here_, "after");
  EXPECT_EQ(git::unread_cloud_work_refusal(here_.string()), refusal);  // a descendant
  must(here_, {"checkout", "--quiet", "--detach", start});
  EXPECT_EQ(git::unread_cloud_work_refusal(here_.string()), std::nullopt);  // does not contain it
  // Back on a commit that contains the marked one, so the refusals checked below apply again.
  must(here_, {"checkout", "--quiet", "main"});

  // The caller must pass the id it was shown. If a newer fetch has replaced the mark in the
  // meantime, the call fails and the mark stays, so unread commits are not cleared by mistake.
  auto stale = git::acknowledge_fetched(here_.string(), "calvorine/a", start);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(),
            "calvorine/a was fetched from the cloud again since these changes were shown; read the new ones first.");
  EXPECT_EQ(git::unreviewed(here_.string(), "calvorine/a"), marked);
  ASSERT_TRUE(git::acknowledge_fetched(here_.string(), "calvorine/a", marked));
  ASSERT_TRUE(git::acknowledge_fetched(here_.string(), "calvorine/a", marked));  // nothing left to do
  // Both marks name the same commit but are cleared separately, so `b` still blocks after `a` is
  // read. The comma matches the refusal text, where it follows the branch name.
  EXPECT_TRUE(git::unread_cloud_work_refusal(here_.string())->find("calvorine/b,") != std::string::npos);
  ASSERT_TRUE(git::acknowledge_fetched(here_.string(), "calvorine/b", marked));
  EXPECT_EQ(git::unread_cloud_work_refusal(here_.string()), std::nullopt);
}

TEST_F(CloudMirror, FilesThatRunOnTheirOwnAreToldApart) {
  // Some of these count because of a folder anywhere in the path, as with `web/.vscode`, others
  // because of the file name at any depth. A leading `./` makes no difference.
  for (const char* yes : {".husky/pre-commit", "web/.vscode/settings.json", "./Makefile", "tools/gen/build.rs",
                          ".cargo/config.toml", "a/b/package.json", ".env", "x/.claude/settings.json"}) {
    EXPECT_TRUE(git::runs_on_its_own(yes)) << yes;
  }
  // Near misses: a folder without its dot, another file inside `.cargo`, a longer file name, and a
  // name that differs only in case.
  for (const char* no : {"src/husky/x", ".cargo/env", "README.md", "docs/Makefile.md", "Package.json", ".cargo/conf"}) {
    EXPECT_FALSE(git::runs_on_its_own(no)) << no;
  }
  must(here_, {"checkout", "--quiet", "-b", "work"});
  fs::create_directories(here_ / ".husky");
  std::ofstream(here_ / ".husky" / "pre-commit") << "echo\n";
  // An ordinary file in the same commit, there to show that the result is filtered and not just a
  // list of changed files.
  std::ofstream(here_ / "notes.md") << "n\n";
  std::ofstream(here_ / "Makefile") << "all:\n";
  must(here_, {"add", "."});
  must(here_, {"commit", "--quiet", "-m", "work"});
  EXPECT_EQ(git::self_running_changes(here_.string(), "main", "work"),
            (std::vector<std::string>{".husky/pre-commit", "Makefile"}));
  // An unknown base gives an empty list, so an empty result does not by itself prove that nothing
  // of this kind changed.
  EXPECT_TRUE(git::self_running_changes(here_.string(), "no-such-base", "work").empty());
}

}  // namespace
