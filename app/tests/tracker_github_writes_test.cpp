// Writing to a GitHub issue through gh: one edit with its flags (bodies on standard input, names
// quoted so a comma stays inside one label), closing and reopening, comments posted and deleted, and
// the list of issues changed since a time. A scripted gh first on PATH logs each call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fake_gh.h"
#include "tracker_github/github.h"

namespace calvorine_test {
namespace {

namespace gh = calvorine_lib::github;
using Words = std::vector<std::string>;

// Each test calls the client directly and compares the exact words that reached gh. What went to
// standard input is checked apart from them, since the call log holds only arguments.
class GithubWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("gh-writes-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    fake_.emplace(dir_);
    // Standard input is kept per call; "fail:<text>" in the file named fail makes gh fail so.
    fake_->script(
        "cat > \"$D/stdin\"\n"
        "if [ -f \"$D/fail\" ]; then cat \"$D/fail\" >&2; exit 1; fi\n"
        "case \"$1 $2\" in\n"
        "  'issue comment') echo 'posting...'; echo ' https://github.com/acme/app/issues/7#issuecomment-99 ';;\n"
        "  'issue list') echo '[]';;\n"
        "esac\n");
    auto client = gh::GithubClient::create("acme/app");
    // If no client could be made, gtest skips the test body, so client_ is set wherever a test
    // uses it.
    ASSERT_TRUE(client) << client.error();
    client_.emplace(std::move(*client));
  }
  void TearDown() override {
    fake_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The script overwrites the file on every run, so this is the input of the latest call only, and
  // empty if that call sent none.
  std::string stdin_text() const {
    std::ifstream in(dir_ / "stdin");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before gh
  // runs next. The file stays, which makes all later calls of the test fail, and a second call
  // replaces the text.
  void fail_with(const std::string& text) const { std::ofstream(dir_ / "fail") << text; }

  std::filesystem::path dir_;
  std::optional<FakeGh> fake_;
  std::optional<gh::GithubClient> client_;
};

TEST_F(GithubWrites, OneEditCarriesEveryChange) {
  const std::string body(200 * 1024, 'x');  // beyond what one argument may hold
  // The title begins with a dash and is safe from being read as an option because it is joined to
  // --title= in one word. Names are wrapped in quotes with inner quotes doubled, so in "progress"
  // becomes "in ""progress""", and a,b stays one label.
  ASSERT_TRUE(client_->edit_issue(7, "-rm title", body, {"in review", "a,b"}, {"in \"progress\""}, {"bob"}, {"alice"}));
  EXPECT_EQ(fake_->calls(), (std::vector<Words>{{"issue", "edit", "7", "--repo=acme/app", "--title=-rm title",
                                                  "--body-file=-", "--add-label=\"in review\"", "--add-label=\"a,b\"",
                                                  "--remove-label=\"in \"\"progress\"\"\"", "--add-assignee=\"bob\"",
                                                  "--remove-assignee=\"alice\""}}));
  EXPECT_EQ(stdin_text(), body);

  // Nothing to change runs nothing; an empty title given is still written.
  ASSERT_TRUE(client_->edit_issue(7, std::nullopt, std::nullopt, {}, {}, {}, {}));
  // Still the one call from above: with every argument unset or empty the edit succeeds without
  // starting gh.
  EXPECT_EQ(fake_->calls().size(), 1u);
  ASSERT_TRUE(client_->edit_issue(8, std::string(), std::nullopt, {}, {}, {}, {}));
  EXPECT_EQ(fake_->calls().back(), (Words{"issue", "edit", "8", "--repo=acme/app", "--title="}));
}

TEST_F(GithubWrites, OpenCloseAndComments) {
  ASSERT_TRUE(client_->set_issue_open(7, false));
  ASSERT_TRUE(client_->set_issue_open(7, true));
  auto url = client_->comment_on_issue(7, "--looks like an option\nsecond line");
  ASSERT_TRUE(url) << url.error();
  // The script prints a progress line first and then the address with blanks around it. Only the
  // address, trimmed, may come back.
  EXPECT_EQ(*url, "https://github.com/acme/app/issues/7#issuecomment-99");
  // The text arrives unchanged, line break included, and its leading dashes do no harm since it is
  // not an argument.
  EXPECT_EQ(stdin_text(), "--looks like an option\nsecond line");
  EXPECT_EQ(fake_->calls(), (std::vector<Words>{{"issue", "close", "7", "--repo=acme/app"},
                                                 {"issue", "reopen", "7", "--repo=acme/app"},
                                                 {"issue", "comment", "7", "--repo=acme/app", "--body-file=-"}}));
}

TEST_F(GithubWrites, DeletingAComment) {
  // A comment may be named by its bare number or by its address. In an address the digits after
  // the last #issuecomment- count and reading stops at the first other character, so the fourth
  // form gives 12345 and not 1.
  for (const std::string ref : {"12345", " 12345 ", "https://github.com/acme/app/issues/7#issuecomment-12345",
                                "x#issuecomment-1#issuecomment-12345abc"}) {
    ASSERT_TRUE(client_->delete_comment(ref)) << ref;
    EXPECT_EQ(fake_->calls().back(), (Words{"api", "--method=DELETE", "repos/acme/app/issues/comments/12345"})) << ref;
  }
  const auto before = fake_->calls().size();
  // No digits, a sign, and a number too large for 64 bits are all refused, and the error quotes
  // the text as it was given.
  for (const std::string ref : {"#issuecomment-", "abc", "-5", "#issuecomment-99999999999999999999999"}) {
    auto r = client_->delete_comment(ref);
    ASSERT_FALSE(r) << ref;
    EXPECT_EQ(r.error(), "`" + ref + "` does not name a GitHub issue comment");
  }
  EXPECT_EQ(fake_->calls().size(), before);  // nothing reached gh

  fail_with("HTTP 404: Not Found (https://api.github.com/repos/acme/app/issues/comments/1)");
  // A 404 counts as success because the comment is gone either way, so a delete can be repeated.
  // Other failures, like the 403 below, are still reported.
  EXPECT_TRUE(client_->delete_comment("1"));  // already gone
  fail_with("HTTP 403: Resource not accessible by integration");
  auto refused = client_->delete_comment("1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Resource not accessible"), std::string::npos) << refused.error();
}

TEST_F(GithubWrites, IssuesChangedSince) {
  struct Case {
    std::int64_t millis;
    std::string query;
  };
  // Times are rounded down to the whole second, also before 1970: -1 gives 23:59:59 of the day
  // before, where cutting towards zero would give 1970-01-01T00:00:00Z and start the search too
  // late. In the third case 789 milliseconds are dropped. The last case checks that the year is
  // padded to four digits.
  for (const auto& c : std::vector<Case>{{0, "updated:>=1970-01-01T00:00:00Z"},
                                         {-1, "updated:>=1969-12-31T23:59:59Z"},
                                         {1'714'979'289'789, "updated:>=2024-05-06T07:08:09Z"},
                                         {-62'135'596'800'000, "updated:>=0001-01-01T00:00:00Z"}}) {
    EXPECT_EQ(gh::updated_since_query(c.millis), c.query) << c.millis;
  }
  ASSERT_TRUE(client_->issues_updated_since(0));
  const Words call = fake_->calls().back();
  // Without at least six words the range built below would run past the end of the call.
  ASSERT_GE(call.size(), 6u);
  // Only the first six words are fixed here; what follows them may change without breaking this
  // test.
  EXPECT_EQ((Words{call.begin(), call.begin() + 6}),
            (Words{"issue", "list", "--repo=acme/app", "--search=updated:>=1970-01-01T00:00:00Z", "--state=all",
                   "--limit=1000"}));
}

}  // namespace
}  // namespace calvorine_test
