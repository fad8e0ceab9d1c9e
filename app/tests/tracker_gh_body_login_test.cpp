// Two things of the gh client against a scripted gh: a new issue's body of any size reaches gh on
// its standard input and never the argument list, and the signed-in login is read once per kept
// length while failures are read again every time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "fake_gh.h"
#include "tracker_github/github.h"

namespace calvorine_test {
namespace {

namespace gh = calvorine_lib::github;

// Each test gets its own directory and a scripted gh in it. The script leaves its traces there as
// files, which the helpers read back: the last body in stdin and one line per login check in
// user_runs. Files named down and signed_out, set through flag(), choose how the next login check
// ends.
class GhBodyAndLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time in separate
    // directories.
    dir_ = std::filesystem::temp_directory_path() / ("gh-body-login-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, and an old user_runs left here would be added to the
    // counts of login_runs().
    std::filesystem::remove_all(dir_);
    fake_.emplace(dir_);
    fake_->canned("issue42.json",
                  R"({"number":42,"title":"Big","body":"x","url":"https://github.com/acme/app/issues/42","state":"OPEN"})");
    // The login branch writes its line to user_runs before it looks at the flag files, so failed
    // checks are counted too. Being signed out is played as blank output with exit code 0, and the
    // good answer has blanks around the name, so the client has to trim in both cases.
    fake_->script(
        "case \"$1 $2\" in\n"
        "  'issue create') cat > \"$D/stdin\"; echo 'Creating issue in acme/app'; echo 'https://github.com/acme/app/issues/42' ;;\n"
        "  'issue view') cat \"$D/issue42.json\" ;;\n"
        "  'api user') echo run >> \"$D/user_runs\";"
        " if [ -e \"$D/down\" ]; then echo 'HTTP 503: Service Unavailable' >&2; exit 1; fi;"
        " if [ -e \"$D/signed_out\" ]; then echo '  '; exit 0; fi; echo ' octo ' ;;\n"
        "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
        "esac\n");
  }
  void TearDown() override {
    fake_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A file that does not exist reads as an empty string, which makes login_runs() 0 before gh was
  // ever asked.
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::size_t login_runs() const {
    const std::string runs = read("user_runs");
    return static_cast<std::size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }
  // The script only tests whether the file exists, so its content does not matter.
  void flag(const std::string& name, bool on) const {
    if (on) fake_->canned(name, "");
    else std::filesystem::remove(dir_ / name);
  }

  std::filesystem::path dir_;
  std::optional<FakeGh> fake_;
};

TEST_F(GhBodyAndLogin, ABodyOf200KiBGoesOnStandardInput) {
  // The first line looks like a gh option, which would matter if the body were ever passed as a
  // word. The loop then adds whole lines until 204800 bytes are reached, more than Linux takes in
  // a single argument.
  std::string body = "--title=not an option\n";
  while (body.size() < 200 * 1024) body += "line of the report with a \"quote\" and a $dollar\n";
  auto client = gh::GithubClient::create("acme/app");
  ASSERT_TRUE(client) << client.error();
  auto issue = client->create_issue("Big", body, {"bug"}, {"octo"});
  ASSERT_TRUE(issue) << issue.error();
  EXPECT_EQ(issue->number, 42);
  EXPECT_EQ(read("stdin"), body);
  const auto calls = fake_->calls();
  // The create is followed by one more call, for which the script holds issue 42 ready under
  // `issue view`.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"issue", "create", "--repo=acme/app", "--title=Big", "--body-file=-",
                                                "--label=bug", "--assignee=octo"}));
  // With every word under 64 bytes the body cannot have travelled in the argument list under any
  // flag.
  for (const auto& word : calls[0]) EXPECT_LT(word.size(), 64u) << word.substr(0, 64);
}

TEST_F(GhBodyAndLogin, TheLoginIsReadOnceWhileKept) {
  auto first = gh::viewer_login();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "octo");
  auto client = gh::GithubClient::create("acme/app");
  ASSERT_TRUE(client);
  // The client's method and the free function share one kept login, so three reads in this test
  // add up to a single run of gh.
  EXPECT_EQ(client->viewer_login(), std::string("octo"));
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  EXPECT_EQ(login_runs(), 1u);
}

TEST_F(GhBodyAndLogin, AFailedCheckIsNeverKept) {
  flag("down", true);
  for (int i = 0; i < 2; ++i) {
    auto down = gh::viewer_login();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "gh api user failed: HTTP 503: Service Unavailable");
  }
  flag("down", false);
  flag("signed_out", true);
  for (int i = 0; i < 2; ++i) {
    auto out = gh::viewer_login();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "gh is not signed in \u2014 run `gh auth login`");
  }
  // Two reads while down and two while signed out give four runs: neither kind of failure is
  // served from memory.
  EXPECT_EQ(login_runs(), 4u);
  flag("signed_out", false);
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  // This read is answered from the one before it, so the count stops at 5 instead of reaching 6.
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  EXPECT_EQ(login_runs(), 5u);
}

TEST_F(GhBodyAndLogin, AnOlderReadIsReadAgain) {
  // A read older than a millisecond's length is read again: the sleep only makes sure it is older,
  // however slowly gh ran. Kept a minute, the same read is then read once, however busy the machine.
  const auto kept = gh::set_viewer_login_ttl(std::chrono::milliseconds(1));
  // The setter hands back the length that was in force. It is put back at the end of the test,
  // because the setting outlives the fixture and would reach later tests in the same process.
  EXPECT_EQ(kept, std::chrono::seconds(300));
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  EXPECT_EQ(login_runs(), 2u);
  gh::set_viewer_login_ttl(std::chrono::minutes(1));
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  EXPECT_EQ(gh::viewer_login(), std::string("octo"));
  // Two reads add only one run to the earlier two: the login read under the one-millisecond length
  // is not used again, while the one read under the minute is.
  EXPECT_EQ(login_runs(), 3u);
  gh::set_viewer_login_ttl(kept);
}

}  // namespace
}  // namespace calvorine_test
