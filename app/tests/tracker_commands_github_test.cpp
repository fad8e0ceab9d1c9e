// The GitHub and tracker-offer commands against a scripted gh first on PATH, with real ledgers and
// registry in a temporary data directory.
#include <fstream>
#include <sys/stat.h>

#include "tracker/github_commands.h"
#include "tracker_github/github.h"
#include "tracker/service.h"
#include "tracker/tracker_offers.h"
#include "domain/payloads/commits_checks.h"
#include "bindings/commands_table.h"
#include "registry/tracker.h"
#include "fake_gh.h"
#include "tracker/claim.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace cmd = calvorine_lib::commands;

// Puts a scripted gh in place of the real program, so each test decides what gh prints and can
// read back the arguments it was given. The commands themselves run unchanged against the ledgers
// and registry of the base fixture.
class TrackerCommandsGithub : public TaskCommandsTest {
 protected:
  // The base runs first because the fake lives in a folder below dir_. The default script answers
  // with canned files, so a test that needs other behaviour replaces the script afterwards.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    gh_.emplace(dir_ / "bin");
    bin_ = gh_->dir();
    write_gh(0);
  }
  // Undone in the reverse order of SetUp: the fake goes while the base fixture's folder is still
  // there.
  void TearDown() override {
    gh_.reset();
    TaskCommandsTest::TearDown();
  }

  // A gh that fails with `exit_code` when it is not 0, else prints canned files.
  void write_gh(int exit_code) {
    // The script picks its answer by gh's first two arguments, and "issue view" takes the issue
    // number from the third, so issue 5 is read from view_5.json. Any other command exits with 3,
    // which turns an unplanned gh call into a visible failure.
    gh_->script("if [ " + std::to_string(exit_code) + " -ne 0 ]; then echo 'HTTP 401: Bad credentials' >&2; exit " +
                std::to_string(exit_code) + "; fi\n" +
                "case \"$1 $2\" in\n"
                "  'issue list') cat \"$D/list.json\" ;;\n"
                "  'issue view') cat \"$D/view_$3.json\" ;;\n"
                "  'api user') echo octo ;;\n"
                "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
                "esac\n");
  }
  void canned(const std::string& name, const std::string& text) { gh_->canned(name, text); }
  // Builds one issue as gh prints it. The text in `extra` is spliced in before the closing brace,
  // so it must start with a comma. It may name labels or assignees again: the later key wins over
  // the empty list written here, and several tests rely on that.
  static std::string issue_json(int n, const std::string& title, const std::string& state = "OPEN",
                                const std::string& extra = "") {
    return "{\"number\":" + std::to_string(n) + ",\"title\":" + q(title) +
           ",\"body\":\"Body " + std::to_string(n) + "\",\"url\":\"https://github.com/owner/name/issues/" +
           std::to_string(n) + "\",\"state\":\"" + state +
           "\",\"labels\":[],\"assignees\":[],\"author\":{\"login\":\"ann\"},\"createdAt\":\"2024-01-02T03:04:05Z\","
           "\"updatedAt\":\"2024-01-03T00:00:00Z\"" + extra + "}";
  }
  std::vector<std::vector<std::string>> gh_calls() { return gh_->calls(); }

  // Sorted, so tests can compare or count titles without depending on the order in which
  // list_tasks answers.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    auto v = ok("list_tasks", "{" + P() + "}");
    for (const auto& t : v.as_array()) out.push_back(t.find("title")->as_string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Stores the connection directly in the registry, without going through a command or gh. Calling
  // it again with another reference adds a second connection to the project.
  void connect(const std::string& ref, bool auto_sync = true) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for(ref);
    s.auto_sync = auto_sync;
    auto r = calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s);
    ASSERT_TRUE(r) << r.error().display();
  }

  // Optional because the fake needs dir_, which is not ready until the base fixture's SetUp has
  // run, and because TearDown must be able to end it early.
  std::optional<FakeGh> gh_;
  std::filesystem::path bin_;
};

TEST_F(TrackerCommandsGithub, RepositorySettingIsTrimmedClearedAndChecked) {
  EXPECT_EQ(ok("get_github_repo", "{" + P() + "}").as_string(), "");
  ok("set_github_repo", "{" + P() + ",\"repo\":\"  owner/name \"}");
  EXPECT_EQ(ok("get_github_repo", "{" + P() + "}").as_string(), "owner/name");
  ok("set_github_repo", "{" + P() + ",\"repo\":\"   \"}");
  EXPECT_EQ(ok("get_github_repo", "{" + P() + "}").as_string(), "");
  // Nothing that could read as an option of gh is ever stored.
  for (const char* bad : {"--repo=evil/x", "-o/name", "owner", "owner/name/extra", "own er/name", "owner/.."}) {
    // Each value breaks the owner/name form in one way: a leading dash, no slash, a second slash,
    // a blank inside, or ".." as the name. The refusal quotes the value as it was given.
    EXPECT_EQ(refused("set_github_repo", "{" + P() + ",\"repo\":" + q(bad) + "}"),
              "'" + std::string(bad) + "' is not a GitHub repository \u2014 write it as owner/name")
        << bad;
  }
}

// The repository setting is checked before gh is looked for. The first three refusals name the
// missing setting, and only after one is stored does the missing program show.
TEST_F(TrackerCommandsGithub, IssueCommandsNeedARepositoryAndGh) {
  const std::string no_repo = "no GitHub repository configured for this project \u2014 set one in Settings";
  EXPECT_EQ(refused("search_github_issues", "{" + P() + ",\"query\":\"bug\"}"), no_repo);
  EXPECT_EQ(refused("import_github_issue", "{" + P() + ",\"number\":1}"), no_repo);
  EXPECT_EQ(refused("import_all_github_issues", "{" + P() + "}"), no_repo);
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  // Removing the fake is not enough, as a gh installed on the machine could then be found. PATH is
  // therefore cut down to this one folder, now without a gh.
  std::filesystem::remove(bin_ / "gh");
  ::setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(refused("search_github_issues", "{" + P() + ",\"query\":\"bug\"}"),
            "the `gh` CLI was not found. Install GitHub CLI and run `gh auth login`, then try again.");
  EXPECT_TRUE(gh_calls().empty());
}

TEST_F(TrackerCommandsGithub, SearchPassesTheQueryAsAValueAndAnswersGhsOrder) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  canned("list.json", "[" + issue_json(7, "Seven") + "," + issue_json(3, "Three", "CLOSED") + "]");
  // The query starts like an option of gh. It is joined to "--search=" as a single argument, so gh
  // takes it as a value and no label option slips in.
  auto v = ok("search_github_issues", "{" + P() + ",\"query\":\"--label=x is:open\"}");
  ASSERT_EQ(v.as_array().size(), 2u);
  // The answer keeps the order 7, 3 in which gh listed the issues; they are not sorted by number.
  EXPECT_EQ(v.as_array()[0].find("number")->as_u64(), 7u);
  EXPECT_EQ(v.as_array()[1].find("state")->as_string(), "CLOSED");
  EXPECT_EQ(v.as_array()[0].find("author")->as_string(), "ann");
  auto calls = gh_calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::vector<std::string> want{"issue",         "list",    "--repo=owner/name", "--state=all", "--limit=50",
                                      "--search=--label=x is:open",
                                      "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt"};
  EXPECT_EQ(calls[0], want);
}

TEST_F(TrackerCommandsGithub, GhFailureIsAnsweredWithItsText) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  write_gh(1);
  // A failure is reported as the full gh command line, then "failed: " and what gh wrote to
  // stderr. Reading one issue asks for the comments field too, which the search leaves out, so the
  // two expected texts differ at the end of the field list.
  const std::string view_words =
      "gh issue view 4 --repo=owner/name "
      "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt,comments failed: ";
  EXPECT_EQ(refused("import_github_issue", "{" + P() + ",\"number\":4}"), view_words + "HTTP 401: Bad credentials");
  // The issue is fetched before anything is written, so a failed import leaves no half-made task
  // behind.
  EXPECT_TRUE(titles().empty());
  // gh's words are trimmed at both ends, whatever white space it puts around them.
  gh_->script("printf '  \\t HTTP 502: Bad Gateway \\n\\n' >&2; exit 1\n");
  EXPECT_EQ(refused("import_github_issue", "{" + P() + ",\"number\":4}"), view_words + "HTTP 502: Bad Gateway");
  gh_->script("printf 'could not resolve to a Repository\\n' >&2; exit 1\n");
  EXPECT_EQ(refused("search_github_issues", "{" + P() + ",\"query\":\"two words\"}"),
            "gh issue list --repo=owner/name --state=all --limit=50 --search=two words "
            "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt failed: "
            "could not resolve to a Repository");
}

TEST_F(TrackerCommandsGithub, ImportedCommentsAreStampedOneMillisecondApartInOrder) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  canned("view_6.json", issue_json(6, "Chatty", "OPEN",
                                   ",\"comments\":[{\"author\":{\"login\":\"a\"},\"body\":\"first\"},"
                                   "{\"author\":{\"login\":\"b\"},\"body\":\"second\"},"
                                   "{\"author\":{\"login\":\"c\"},\"body\":\"third\"}]"));
  auto t = ok("import_github_issue", "{" + P() + ",\"number\":6}");
  std::int64_t created = 0;
  std::vector<std::int64_t> stamps;
  for (const auto& e : events_of(t.find("id")->as_string())) {
    if (e.payload.type_name() == "task_created") created = e.timestamp;
    if (e.payload.type_name() == "comment_added") stamps.push_back(e.timestamp);
  }
  // The first comment shares the creation time of the task and each later one adds a millisecond:
  // created at T, the three stamps are T, T+1 and T+2. Equal stamps would leave their order open
  // wherever events are sorted by time.
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{created, created + 1, created + 2}));
  const auto& comments = t.find("comments")->as_array();
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[2].find("body")->as_string(), "**c** (from GitHub):\nthird");
}

// Shows how each part of an issue maps to the task: the title gains the "[owner/name#5]" prefix,
// the description opens with a link, CLOSED becomes done, and a comment names its author in bold.
TEST_F(TrackerCommandsGithub, ImportMakesTheTaskWithDescriptionStateLabelsAndComments) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  canned("view_5.json", issue_json(5, "Crash on start", "CLOSED",
                                   ",\"labels\":[{\"name\":\"bug\",\"color\":\"d73a4a\"}],\"comments\":[{\"author\":"
                                   "{\"login\":\"bob\"},\"body\":\"Same here\"},{\"author\":null,\"body\":\"+1\"}]"));
  auto t = ok("import_github_issue", "{" + P() + ",\"number\":5}");
  EXPECT_EQ(t.find("title")->as_string(), "[owner/name#5] Crash on start");
  EXPECT_EQ(t.find("description")->as_string(), "[View on GitHub](https://github.com/owner/name/issues/5)\n\nBody 5");
  EXPECT_EQ(t.find("state")->as_string(), "done");
  ASSERT_EQ(t.find("labels")->as_array().size(), 1u);
  EXPECT_EQ(t.find("labels")->as_array()[0].as_string(), "bug");
  const auto& comments = t.find("comments")->as_array();
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0].find("body")->as_string(), "**bob** (from GitHub):\nSame here");
  // A comment whose author is null is credited to "Unknown" and does not fail the import.
  EXPECT_EQ(comments[1].find("body")->as_string(), "**Unknown** (from GitHub):\n+1");
  auto labels = ok("list_labels", "{" + P() + "}");
  ASSERT_EQ(labels.as_array().size(), 1u);
  // GitHub gives colours without the hash sign; the stored label has it added.
  EXPECT_EQ(labels.as_array()[0].find("color")->as_string(), "#d73a4a");
  // No duplicate check on the single import.
  ok("import_github_issue", "{" + P() + ",\"number\":5}");
  EXPECT_EQ(titles().size(), 2u);
}

// An issue counts as imported only if a top-level task's title carries the exact "[owner/name#n]"
// prefix. Issue 1 matches and is skipped. Issue 2 differs in letter case and issue 3 sits on a
// sub-task, so both are imported.
TEST_F(TrackerCommandsGithub, ImportAllSkipsIssuesAlreadyTopLevelTasksExactly) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  new_task("[owner/name#1] One");
  new_task("[Owner/Name#2] Two, other spelling");
  const std::string parent = new_task("Parent");
  auto sub = ok("create_task", "{" + P() + ",\"title\":\"[owner/name#3] Three as a sub-task\",\"parentId\":" + q(parent) + "}");
  canned("list.json", "[" + issue_json(1, "One") + "," + issue_json(2, "Two") + "," + issue_json(3, "Three") + "]");
  for (int n : {1, 2, 3}) canned("view_" + std::to_string(n) + ".json", issue_json(n, "Issue " + std::to_string(n)));
  EXPECT_EQ(ok("import_all_github_issues", "{" + P() + "}").as_u64(), 2u);
  // Only the two not yet imported were fetched whole.
  auto calls = gh_calls();
  // One call for the list and one view for each of the two issues; the number is the third
  // argument of a view.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1][2], "2");
  EXPECT_EQ(calls[2][2], "3");
  // The first run gave issues 2 and 3 top-level tasks with the exact prefix, so the second run
  // matches all three. It costs only the list call, the fourth in total.
  EXPECT_EQ(ok("import_all_github_issues", "{" + P() + "}").as_u64(), 0u);
  EXPECT_EQ(gh_calls().size(), 4u);
}

// The project never gets a repository here, so the order of the checks can be read from the
// refusals. The task's state is checked first, and a live session is reported ahead of the missing
// repository.
TEST_F(TrackerCommandsGithub, PullRequestRefusalsComeBeforeGit) {
  ok("set_github_repo", "{" + P() + ",\"repo\":\"owner/name\"}");
  const std::string task = new_task("Ship it");
  ok("change_state", "{" + PT(task) + ",\"newState\":\"in_progress\"}");
  EXPECT_EQ(refused("create_github_pr", "{" + PT(task) + "}"), "a PR can only be created for a task that is In Review");
  ok("change_state", "{" + PT(task) + ",\"newState\":\"in_review\"}");
  EXPECT_EQ(refused("create_github_pr", "{" + PT(task) + "}"), "this project has no repos to open a PR from");
  auto s = cmd::services();
  s.live_session = [](std::string_view) { return std::optional<cmd::LiveSession>(cmd::LiveSession{"s", "w"}); };
  cmd::set_services(s);
  EXPECT_EQ(refused("create_github_pr", "{" + PT(task) + "}"), "stop the agent session before creating a PR");
  EXPECT_TRUE(gh_calls().empty());
}

TEST(TrackerCommandsGithubText, IdentifiersAndPullRequestNumbers) {
  // The identifier counts only in brackets at the very start of the title, closed, and with a "#"
  // inside. A key of another tracker such as "[VOQ-7]" gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> titles{
      {"[owner/name#42] Fix", "owner/name#42"}, {"[VOQ-7] x", std::nullopt}, {"[] x", std::nullopt},
      {"[owner/name] x", std::nullopt},          {"[owner/name#4 no close", std::nullopt}, {"x [a/b#1]", std::nullopt}};
  for (const auto& [title, want] : titles) EXPECT_EQ(cmd::github_identifier_from_title(title), want) << title;
  // The number is what follows the last slash, or the whole text when there is no slash. It must
  // be a complete integer with at most one sign: "1a", "+-1", an empty tail and a value too large
  // for 64 bits all give nothing, while "-3" is passed on as it is.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> urls{
      {"https://github.com/o/n/pull/17", 17}, {"https://github.com/o/n/pull/", std::nullopt}, {"+5", 5}, {"-3", -3},
      {"x/99999999999999999999", std::nullopt}, {"x/1a", std::nullopt}, {"x/+-1", std::nullopt}};
  for (const auto& [url, want] : urls) EXPECT_EQ(cmd::pr_number_from_url(url), want) << url;
}

// ---- Tracker offers ----------------------------------------------------------------------

TEST_F(TrackerCommandsGithub, NoConnectionListsNothingAndSweepsNothing) {
  // With no connection, listing answers an empty array and no error, while syncing and accepting
  // are refused because they need a tracker to act on.
  EXPECT_TRUE(ok("list_tracker_offers", "{" + P() + "}").as_array().empty());
  EXPECT_EQ(refused("sync_tracker", "{" + P() + "}"),
            "no tracker is connected to this project \u2014 connect one in Project Settings");
  EXPECT_EQ(refused("accept_tracker_offer", "{" + P() + ",\"key\":\"1\"}"),
            "no tracker is connected to this project \u2014 connect one in Project Settings");
}

TEST_F(TrackerCommandsGithub, PickingTheConnection) {
  connect("github:owner/name");
  connect("github:owner/other");
  // A tracker that is absent, null or blank means the same: none was chosen. With two connections
  // that is ambiguous, so the command refuses and does not guess.
  for (const std::string tracker : {"", ",\"tracker\":null", ",\"tracker\":\"  \""}) {
    EXPECT_EQ(refused("accept_tracker_offer", "{" + P() + tracker + ",\"key\":\"1\"}"),
              "this project has several trackers connected \u2014 say which one");
  }
  // A reference starting with "github:" is shown as "GitHub" and the repository. One without a
  // known kind, such as "jira", is shown just as it was given.
  EXPECT_EQ(refused("dismiss_tracker_offer", "{" + P() + ",\"tracker\":\"github:x/y\",\"key\":\"1\"}"),
            "GitHub \u00b7 x/y is not connected to this project on this machine \u2014 connect it in Project Settings");
  EXPECT_EQ(refused("dismiss_tracker_offer", "{" + P() + ",\"tracker\":\"jira\",\"key\":\"1\"}"),
            "jira is not connected to this project on this machine \u2014 connect it in Project Settings");
  EXPECT_TRUE(gh_calls().empty());
}

TEST_F(TrackerCommandsGithub, OffersLeaveOutLinkedAndDismissedIssuesAndAcceptLinksTheTask) {
  connect("github:owner/name");
  canned("list.json", "[" + issue_json(1, "One") + "," + issue_json(2, "Two") + "," + issue_json(3, "Three") + "]");
  auto offers = ok("list_tracker_offers", "{" + P() + "}").as_array();
  // Assigned and mentioned searches both return the three; each is offered once.
  ASSERT_EQ(offers.size(), 3u);
  EXPECT_EQ(offers[0].find("tracker")->as_string(), "github:owner/name");
  EXPECT_EQ(offers[0].find("key")->as_string(), "1");
  // The creation time 2024-01-02T03:04:05Z as milliseconds since the epoch, converted from gh's
  // text.
  EXPECT_EQ(offers[0].find("createdAt")->as_u64(), 1704164645000u);
  // Accepting fetches the issue anew by number, so the listed copy alone is not enough and this
  // file must be there.
  canned("view_2.json", issue_json(2, "Two"));
  auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"2\"}");
  ASSERT_NE(task.find("tracker"), nullptr);
  EXPECT_EQ(task.find("tracker")->find("key")->as_string(), "2");
  ok("dismiss_tracker_offer", "{" + P() + ",\"key\":\"3\"}");
  offers = ok("list_tracker_offers", "{" + P() + "}").as_array();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].find("key")->as_string(), "1");
  ok("restore_tracker_offers", "{" + P() + "}");
  // Restoring undoes the dismissal of issue 3 but not the link of issue 2, so 1 and 3 are offered.
  EXPECT_EQ(ok("list_tracker_offers", "{" + P() + "}").as_array().size(), 2u);
}

TEST_F(TrackerCommandsGithub, AnIssueFoundByBothSearchesIsOneRowThatSaysAssignedAndMentioned) {
  connect("github:owner/name");
  // gh is signed in as "octo"; the search for mentions finds issue 1 again and issue 2 besides.
  gh_->script("case \"$1 $2\" in\n"
              "  'api user') echo octo ;;\n"
              "  'issue list') case \"$*\" in *mentions:*) cat \"$D/mentions.json\" ;; *) cat \"$D/list.json\" ;; esac ;;\n"
              "esac\n");
  // The blanks and the capital in " Octo " test the comparison with the viewer's login "octo". It
  // still counts as the viewer and stays out of otherAssignees, while the assignees list shows the
  // name untouched.
  const std::string both = ",\"assignees\":[{\"login\":\" Octo \"},{\"login\":\"Dana\"}]";
  canned("list.json", "[" + issue_json(1, "Both", "OPEN", both) + "]");
  canned("mentions.json", "[" + issue_json(2, "Mentioned only", "OPEN", ",\"assignees\":[{\"login\":\"OCTOPUS\"}]") +
                              "," + issue_json(1, "Both", "OPEN", both) + "]");
  auto offers = ok("list_tracker_offers", "{" + P() + "}").as_array();
  ASSERT_EQ(offers.size(), 2u);
  auto names = [](const json::Value& list) {
    std::vector<std::string> out;
    for (const auto& v : list.as_array()) out.push_back(v.as_string());
    return out;
  };
  // Issue 1 comes first and appears once, with both flags set, although the mentions search lists
  // it after issue 2.
  EXPECT_EQ(offers[0].find("key")->as_string(), "1");
  EXPECT_TRUE(offers[0].find("viewerAssigned")->as_bool());
  EXPECT_TRUE(offers[0].find("viewerMentioned")->as_bool());
  EXPECT_EQ(names(*offers[0].find("otherAssignees")), std::vector<std::string>{"Dana"});
  EXPECT_EQ(names(*offers[0].find("assignees")), (std::vector<std::string>{" Octo ", "Dana"}));
  EXPECT_EQ(offers[1].find("key")->as_string(), "2");
  EXPECT_FALSE(offers[1].find("viewerAssigned")->as_bool());
  EXPECT_TRUE(offers[1].find("viewerMentioned")->as_bool());
  // Logins are compared whole, so "OCTOPUS" is somebody else even though it begins with the
  // viewer's name.
  EXPECT_EQ(names(*offers[1].find("otherAssignees")), std::vector<std::string>{"OCTOPUS"});
}

TEST_F(TrackerCommandsGithub, EveryFilterThatSearchesReadsTheViewerForTheAssignedFlags) {
  using calvorine_lib::store::tracker::OfferFilter;
  // gh is signed in as "octo"; the issue names the viewer in another case, and Dana.
  canned("list.json",
         "[" + issue_json(1, "Ours", "OPEN", ",\"assignees\":[{\"login\":\"OCTO\"},{\"login\":\"Dana\"}]") + "]");
  // Each filter needs the viewer's login for the flags, even All and Label, whose own searches do
  // not depend on who is signed in. Saving settings for the same reference replaces the earlier
  // ones, so each round still has one connection and one offer.
  const std::pair<OfferFilter, const char*> filters[] = {
      {OfferFilter::All, ""}, {OfferFilter::Label, "bug"}, {OfferFilter::Assigned, ""}};
  for (const auto& [filter, query] : filters) {
    SCOPED_TRACE(static_cast<int>(filter));
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for("github:owner/name");
    s.offer_filter = filter;
    s.offer_query = query;
    ASSERT_TRUE(calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s));
    auto offers = ok("list_tracker_offers", "{" + P() + "}").as_array();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_TRUE(offers[0].find("viewerAssigned")->as_bool());
    const auto& others = offers[0].find("otherAssignees")->as_array();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].as_string(), "Dana");
  }
}

TEST_F(TrackerCommandsGithub, TheViewerReadSaysWhetherGhIsSignedIn) {
  gh_->script("printf '  You are not logged into any GitHub hosts. To log in, run: gh auth login\\n' >&2; exit 1\n");
  EXPECT_EQ(refused("github_viewer_login", "{}"),
            "gh api user failed: You are not logged into any GitHub hosts. To log in, run: gh auth login");
  // Here gh succeeds but prints only blanks. That is taken as not being signed in, with a message
  // of its own, as there is no error text to pass on.
  gh_->script("echo '  '\n");
  EXPECT_EQ(refused("github_viewer_login", "{}"), "gh is not signed in \u2014 run `gh auth login`");
  // Signed in: the login, read once and kept.
  gh_->script("echo ' octo '\n");
  EXPECT_EQ(ok("github_viewer_login", "{}").as_string(), "octo");
  EXPECT_EQ(ok("github_viewer_login", "{}").as_string(), "octo");
  // Two failed reads and one good one. The failures were not kept, so each asked gh again, while
  // the second good answer came from the kept login.
  EXPECT_EQ(gh_calls().size(), 3u);
  std::filesystem::remove(bin_ / "gh");
  ::setenv("PATH", bin_.c_str(), 1);
  // The login kept a moment ago does not hide the missing program: the command still reports that
  // gh is gone.
  EXPECT_EQ(refused("github_viewer_login", "{}"),
            "the `gh` CLI was not found. Install GitHub CLI and run `gh auth login`, then try again.");
}

// What gh answers for the viewer is shown and compared as it is, so only a login's characters
// pass: escape codes, markup, further lines or a name no account can have are refused whole.
TEST_F(TrackerCommandsGithub, TheViewerReadTakesOnlyAGithubLogin) {
  // Without this a login accepted in one case would be kept and answer the next one too. A
  // lifetime of zero makes each case ask gh again. The setting outlives the test, so the previous
  // value is held here and put back at the end.
  const auto kept_ttl = calvorine_lib::github::set_viewer_login_ttl(std::chrono::milliseconds(0));
  const struct {
    const char* prints;  // the arguments of printf in gh's script
    const char* login;   // nullptr: refused
  } cases[] = {
      {"'octo-cat\\n'", "octo-cat"},
      {"'A1\\n'", "A1"},
      {"'\\033[31mocto\\033[0m\\n'", nullptr},
      {"'octo\\nsecond line\\n'", nullptr},
      {"'<b>octo</b>\\n'", nullptr},
      {"'octo cat\\n'", nullptr},
      {"'%s\\n' -octo", nullptr},
      {"'octo-\\n'", nullptr},
      {"'o\\342\\200\\256cto\\n'", nullptr},
      {"'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\n'", nullptr},  // 40
  };
  // The newline that ends gh's output is trimmed before the check, but one in the middle is not,
  // so a second line fails the whole answer. The last case has 40 letters, one more than GitHub
  // allows. "-octo" goes through "%s" so that printf does not take it for an option.
  for (const auto& c : cases) {
    gh_->script(std::string("printf ") + c.prints + "\n");
    if (c.login != nullptr) {
      EXPECT_EQ(ok("github_viewer_login", "{}").as_string(), c.login) << c.prints;
    } else {
      EXPECT_EQ(refused("github_viewer_login", "{}"), "gh api user answered something that is not a GitHub login") << c.prints;
    }
  }
  calvorine_lib::github::set_viewer_login_ttl(kept_ttl);
}

TEST(TrackerOfferSummary, FirstLineThatIsNeitherBlankNorATemplateCommentCutAt140Characters) {
  const std::string hundred_forty(140, 'a');
  // 138 letters, a blank and a 141st character: the cut's trailing blank goes before the ellipsis.
  const std::string blank_at_cut = std::string(138, 'b') + "  c";
  // Each é takes two bytes in UTF-8, so 141 of them are 282 bytes. The case proves that the limit
  // counts characters and that the cut does not split one.
  std::string accents;
  for (int i = 0; i < 141; ++i) accents += "\u00e9";
  std::string accents_cut;
  for (int i = 0; i < 139; ++i) accents_cut += "\u00e9";
  // A line of 140 characters is kept whole. At 141 the first 139 stay and the ellipsis makes it
  // 140 again. In the case with the blank, those 139 are 138 letters and a space, and the space is
  // dropped. Headings keep their "##", as only blank lines and comment lines are passed over.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {"  \n\t\n", ""},
      {"<!-- template -->\r\nSteps:\r\nmore", "Steps:"},
      {"\n\n   First line  \nSecond", "First line"},
      {"<!-- a -->\n<!--b-->\n", ""},
      {hundred_forty, hundred_forty},
      {hundred_forty + "z", std::string(139, 'a') + "\u2026"},
      {blank_at_cut, std::string(138, 'b') + "\u2026"},
      {accents, accents_cut + "\u2026"},
      {"## Diagnostics\n```\nversion 1\n```", "## Diagnostics"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(calvorine_lib::tracker::service::summarize(body), want) << body;
}

// Accepting an offer differs from the plain import: the title gets no prefix, the body no link
// line, and a closed issue does not make the task done. The tie to the issue is kept in the task's
// tracker field instead.
TEST_F(TrackerCommandsGithub, AnAcceptedIssueBecomesATaskOfItsOwnTextAndIsAdopted) {
  connect("github:owner/name");
  canned("view_9.json",
         R"({"number":9,"title":"Crash on save","body":"  Steps: open, save.  ","url":"https://github.com/owner/name/issues/9",)"
         R"("state":"CLOSED","labels":[{"name":"bug","color":"d73a4a"},{"name":" In Progress "},{"name":"  "}],)"
         R"("assignees":[],"author":{"login":"ann"},"createdAt":"2024-01-02T03:04:05Z","updatedAt":"2024-01-03T00:00:00Z"})");
  // Counted before the command, so that the check at the end sees only wakes this acceptance would
  // have caused.
  const std::size_t wakes_before = sync_wakes.size();
  auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"9\"}");
  EXPECT_EQ(task.find("title")->as_string(), "Crash on save");
  // The body is kept as it stands; the issue's state is not taken over.
  EXPECT_EQ(task.find("description")->as_string(), "  Steps: open, save.  ");
  EXPECT_NE(task.find("state")->as_string(), "done");
  // A state label of the mapping and a blank label stay off the task.
  const json::Value* labels = task.find("labels");
  ASSERT_NE(labels, nullptr);
  // Of the three labels only "bug" is left. " In Progress " matches a state label of the mapping
  // despite its blanks and capitals, and the third is blank.
  ASSERT_EQ(labels->as_array().size(), 1u);
  EXPECT_EQ(labels->as_array()[0].as_string(), "bug");
  EXPECT_TRUE(task.find("tracker")->find("adopted")->as_bool());
  // An import wakes no sync engine.
  EXPECT_EQ(sync_wakes.size(), wakes_before);
}

TEST_F(TrackerCommandsGithub, SweepReconcilesLinkedTasksOfEveryConnection) {
  // Automatic syncing is off, yet sync_tracker still covers the connection: that setting matters
  // to the poll and not to a sweep asked for by hand.
  connect("github:owner/name", false);
  canned("view_2.json", issue_json(2, "Two"));
  auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"2\"}");
  const std::string id = task.find("id")->as_string();
  // The issue changes at the tracker after it was accepted. The sweep compares it with what was
  // stored at acceptance and brings both changes over, the new title and the closing, which sets
  // the state to done.
  canned("view_2.json", issue_json(2, "Two, renamed", "CLOSED"));
  auto report = ok("sync_tracker", "{" + P() + "}");
  EXPECT_EQ(report.find("examined")->as_u64(), 1u);
  ASSERT_EQ(report.find("updated")->as_array().size(), 1u);
  EXPECT_EQ(report.find("updated")->as_array()[0].as_string(), id);
  auto after = ok("get_task", "{" + PT(id) + "}");
  EXPECT_EQ(after.find("title")->as_string(), "Two, renamed");
  EXPECT_EQ(after.find("state")->as_string(), "done");
  // Nothing changed since: the next sweep updates nothing.
  canned("list.json", "[]");
  EXPECT_TRUE(ok("sync_tracker", "{" + P() + "}").find("updated")->as_array().empty());
}

TEST_F(TrackerCommandsGithub, ATaskHeldByAnotherPassIsSkippedUntilReleased) {
  connect("github:owner/name", false);
  canned("view_2.json", issue_json(2, "Two"));
  const std::string id = ok("accept_tracker_offer", "{" + P() + ",\"key\":\"2\"}").find("id")->as_string();
  canned("view_2.json", issue_json(2, "Two, renamed"));
  {
    // The claim lives until the end of this block and stands in for another pass working on the
    // task. A second take fails while it is held, even on the same thread.
    auto held = calvorine_lib::tracker::service::Claim::take(id);
    ASSERT_TRUE(held);
    EXPECT_FALSE(calvorine_lib::tracker::service::Claim::take(id));
    const auto views_before = gh_calls().size();
    // A held task is no error: the sweep passes over it and reports no update. The rename is not
    // lost, as a later sweep picks it up.
    EXPECT_TRUE(ok("sync_tracker", "{" + P() + "}").find("updated")->as_array().empty());
    EXPECT_EQ(gh_calls().size(), views_before);  // the issue is not even fetched
  }
  // The next sweep asks for the issues changed since the last one; the renamed issue is among them.
  canned("list.json", "[" + issue_json(2, "Two, renamed") + "]");
  auto report = ok("sync_tracker", "{" + P() + "}");
  ASSERT_EQ(report.find("updated")->as_array().size(), 1u);
  EXPECT_EQ(ok("get_task", "{" + PT(id) + "}").find("title")->as_string(), "Two, renamed");
}

TEST_F(TrackerCommandsGithub, PollSelectsAutoSyncConnectionsInOrder) {
  using calvorine_lib::store::tracker::TrackerSettings;
  auto a = TrackerSettings::new_for("github:o/a");
  auto b = TrackerSettings::new_for("github:o/b");
  b.auto_sync = false;
  auto c = TrackerSettings::new_for("github:o/c");
  // Only connections with automatic syncing are kept, in the order given; the second one has it
  // switched off and falls out.
  EXPECT_EQ(cmd::swept_references({a, b, c}), (std::vector<std::string>{"github:o/a", "github:o/c"}));
  connect("github:owner/name");
  canned("list.json", "[]");
  // Each reference asked for gets its own result, in the same order. The unconnected one fails
  // with its own message and does not spoil the empty but successful result of the other.
  auto collected = cmd::collect_offers(*state_, project_, {"github:owner/name", "github:o/gone"});
  ASSERT_EQ(collected.size(), 2u);
  ASSERT_TRUE(collected[0].second);
  EXPECT_TRUE(collected[0].second->empty());
  ASSERT_FALSE(collected[1].second);
  EXPECT_EQ(collected[1].second.error().display(),
            "GitHub \u00b7 o/gone is not connected to this project on this machine \u2014 connect it in Project Settings");
}

TEST(TrackerCommandsFingerprint, SipHashAndOfferChanges) {
  // Reference values of SipHash-1-3 with zero keys.
  EXPECT_EQ(cmd::siphash13("hello"), 16350172494705860510ULL);
  // Eleven bytes make one full eight-byte word and a tail of three. The last byte has its top bit
  // set, so reading it as a signed char would change the hash.
  EXPECT_EQ(cmd::siphash13("abcdefghij\xff"), 16238524586398478154ULL);
  cmd::TrackerOffer o;
  o.tracker = "github:o/n";
  o.key = "1";
  o.title = "One";
  cmd::TrackerOffer p = o;
  p.key = "2";
  // The fingerprint serves to notice a changed list of offers. It must be the same for equal lists
  // and differ when the order or a title changes, so the checks swap the two offers, rename one
  // and finally empty the list.
  const auto base = cmd::offers_fingerprint({o, p});
  EXPECT_EQ(cmd::offers_fingerprint({o, p}), base);
  EXPECT_NE(cmd::offers_fingerprint({p, o}), base);
  p.title = "Two";
  EXPECT_NE(cmd::offers_fingerprint({o, p}), base);
  EXPECT_NE(cmd::offers_fingerprint({}), base);
}

TEST(TrackerCommandsScope, ReadsTheThreeNamesOnly) {
  EXPECT_EQ(*json::from_text<cmd::FeedbackScope>("\"blockers\""), cmd::FeedbackScope::Blockers);
  // A name may also come as an object with that name as its single key and null as the value; both
  // forms read as the same scope.
  EXPECT_EQ(*json::from_text<cmd::FeedbackScope>("{\"all\":null}"), cmd::FeedbackScope::All);
  auto bad = json::from_text<cmd::FeedbackScope>("\"some\"");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("unknown variant `some`, expected one of `unresolved`, `blockers`, `all`"),
            std::string::npos);
  // For an optional scope, null reads successfully as no value. The star takes the parsed result,
  // so the check is on the empty optional and not on a failed parse.
  EXPECT_FALSE(*json::from_text<std::optional<cmd::FeedbackScope>>("null"));
}

}  // namespace
}  // namespace calvorine_test
