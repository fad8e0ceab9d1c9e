// Remotes: URL comparison and naming, fetch times of checkouts and linked worktrees, pushes to a
// local bare repository, and fetches bounded in time against a listener that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "git/remotes.h"
#include "git_fixture.h"

namespace calvorine_machine::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Comparison ignores how a URL is spelled, while the name taken from it keeps its letters as
// written.
TEST(GitRemoteUrls, NormalizedFormsAndNames) {
  const std::string same[] = {
      "https://github.com/Acme/Api.git", "git@github.com:acme/api.git", "  https://user@github.com/acme/api/  ",
      "ssh://git@github.com/acme/api", "github.com:acme/api.git/",
  };
  for (const auto& url : same) {
    EXPECT_EQ(normalized_remote(url), "github.com/acme/api") << url;
    EXPECT_TRUE(same_remote(url, same[0])) << url;
  }
  // The port stays as a segment of its own, so servers on two ports of one host are not taken for
  // the same remote.
  EXPECT_EQ(normalized_remote("https://host:8443/acme/api"), "host/8443/acme/api");
  EXPECT_FALSE(same_remote("https://host:8443/acme/api", "https://host/acme/api"));
  // The suffix is recognised only in lower case, so `.GIT` stays and is merely lowered with the
  // rest.
  EXPECT_EQ(normalized_remote("https://host/acme/api.GIT"), "host/acme/api.git");

  // The name is what follows the last slash or colon, without `.git`. If nothing is left, as with
  // `.git` or `/`, there is no name.
  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"https://github.com/acme/Api.git", "Api"}, {"https://github.com/acme/api/", "api"},
      {"host:tool.git", "tool"},                  {"https://host/acme/api.GIT", "api.GIT"},
      {".git", std::nullopt},                     {"  ", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [url, name] : names) EXPECT_EQ(remote_repo_name(url), name) << url;
}

class GitRemotes : public calvorine_test::GitFixture {
 protected:
  // A loopback listener that accepts and never answers; its URL.
  std::string silent_remote() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(listener_, 0);
    // The port stays zero, so the system picks a free one, and `getsockname` reads it back for the
    // URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing here calls `accept`, yet the system completes the handshake for waiting connections.
    // Git therefore connects, sends its request and waits for an answer.
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/r.git";
  }
  void TearDown() override {
    // The value -1 means that the test never opened a listener.
    if (listener_ >= 0) ::close(listener_);
    GitFixture::TearDown();
  }
  int listener_ = -1;
};

// Giving up in time is half of the check. The other half is that no process started by the fetch
// lives on, which is seen from the server's end of the connection.
TEST_F(GitRemotes, AFetchThatHangsGivesUpAtItsLimitAndItsGroupIsEnded) {
  const auto repo = plain_repo("api");
  must(repo, {"remote", "add", "origin", silent_remote()});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(fetch_remotes_within(repo.string(), 300ms, FetchTiming{5ms, 100ms}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The transport helper (a grandchild) held the connection; ending the group closes it.
  pollfd ready{listener_, POLLIN, 0};
  // The connection stays in the listen queue after the client has given up, so it can still be
  // accepted now.
  ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
  const int conn = ::accept(listener_, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char buf[4096];
  bool closed = false;
  // Waits in up to 300 rounds of 100 ms, about 30 seconds. The first reads return the request git
  // had sent; a result of zero or less means the other end is gone. A surviving helper would keep
  // its socket open, and `closed` would stay false.
  for (int i = 0; i < 300 && !closed; ++i) {
    pollfd c{conn, POLLIN, 0};
    if (::poll(&c, 1, 100) == 1) closed = ::read(conn, buf, sizeof buf) <= 0;
  }
  ::close(conn);
  EXPECT_TRUE(closed);
}

TEST_F(GitRemotes, LimitedFetchesOfManyRepositoriesAndAZeroLimit) {
  const auto a = plain_repo("a");
  const auto b = repo_with_origin("b");
  must(a, {"remote", "add", "origin", silent_remote()});
  // A limit of zero counts as used up, so the fetch reports failure.
  EXPECT_FALSE(fetch_remotes_within(a.string(), 0ms, FetchTiming{5ms, 50ms}));
  EXPECT_TRUE(fetch_remotes_within(b.string(), 30s));
  const auto start = std::chrono::steady_clock::now();
  // The silent repository comes first, so the time check also shows that it cannot hold up the
  // whole list beyond its limit.
  fetch_all_within({a.string(), b.string()}, 300ms, FetchTiming{5ms, 50ms});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(fetch_remotes(b.string()));
  EXPECT_FALSE(fetch_remotes((root_ / "nothing").string()));
}

TEST_F(GitRemotes, LastFetchTimeOfACheckoutAndALinkedWorktree) {
  const auto repo = repo_with_origin("api");
  // Having an origin is not enough; without a fetch there is no time to report.
  EXPECT_EQ(last_fetch_at(repo.string()), std::nullopt);
  must(repo, {"fetch", "--quiet", "origin"});
  const auto fetched = last_fetch_at(repo.string());
  ASSERT_TRUE(fetched);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The time is in milliseconds since the Unix epoch, by the system clock, and has to lie within
  // the last minute.
  EXPECT_LE(*fetched, now_ms);
  EXPECT_GT(*fetched, now_ms - 60'000);
  const fs::path wt = root_ / "wt";
  // `--detach` lets the worktree stand on main's commit without claiming the branch, which git
  // allows in one checkout at a time.
  must(repo, {"worktree", "add", "--quiet", "--detach", wt.string(), "main"});
  EXPECT_EQ(last_fetch_at(wt.string()), fetched);  // its own git folder never fetched
  EXPECT_EQ(last_fetch_at((root_ / "nothing").string()), std::nullopt);
}

TEST_F(GitRemotes, PushesReachTheBareRemoteAndBadNamesNeverReachGit) {
  const auto repo = repo_with_origin("api");
  must(repo, {"checkout", "--quiet", "-b", "task/one"});
  commit(repo, "work");
  ASSERT_TRUE(push_branch(repo.string(), "task/one"));
  const fs::path bare = root_ / "remotes" / "api.git";
  EXPECT_EQ(must(bare, {"rev-parse", "task/one"}), must(repo, {"rev-parse", "task/one"}));
  // `push_branch` also records the upstream, so later queries can find the remote branch.
  EXPECT_EQ(must(repo, {"rev-parse", "--abbrev-ref", "task/one@{upstream}"}), "origin/task/one");
  commit(repo, "more");
  // The target is a full ref, so the name on the remote may differ from the local one: `task/one`
  // arrives as `other`.
  ASSERT_TRUE(push_tracked(repo.string(), "task/one", "origin", "refs/heads/other"));
  EXPECT_EQ(must(bare, {"rev-parse", "other"}), must(repo, {"rev-parse", "task/one"}));

  // Installed after the good pushes, so the empty log below proves that both bad names were
  // stopped before git started.
  install_shim();
  auto bad = push_branch(repo.string(), "--receive-pack=touch x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "`--receive-pack=touch x` is not a branch name git accepts");
  auto bad_remote = push_tracked(repo.string(), "task/one", "--exec=x", "refs/heads/x");
  ASSERT_FALSE(bad_remote);
  EXPECT_EQ(bad_remote.error().display(), "`--exec=x` is not a remote name: it would read as an option");
  EXPECT_TRUE(git_calls().empty());
  // The remote's `other` holds the work commits that main lacks. The words of the command open the
  // message, and just that start is compared, because the rest is git's own text.
  auto rejected = push_tracked(repo.string(), "main", "origin", "refs/heads/other");  // not a fast-forward
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().display().starts_with("git push --quiet origin main:refs/heads/other failed: "));
}

}  // namespace
}  // namespace calvorine_machine::git
