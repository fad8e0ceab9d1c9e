// The agents' remote-issue tools through the tool server, against a scripted gh: one issue in full
// with its linked task, the open issues with the first-N note, the tracker search appended to
// `search_tasks`, and what a project without tracker or an unreachable one answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/payloads/commits_checks.h"
#include "fake_gh.h"
#include "json/source.h"
#include "json/write.h"
#include "mcp_fixture.h"
#include "tool_handlers/remote_issue_tools.h"
#include "registry/tracker.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// A project without a tracker and a scripted gh that succeeds. Tests call connect() when they want
// the tracker, so what is checked before that call shows the answers of an unconnected project.
class RemoteIssueTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    attach_app();
    project_ = add_project("VOQ", {"/src/web"});
    // Built here and not as a plain member because its folder lies under the fixture's `dir_`,
    // which is why `gh_` is optional.
    gh_.emplace(dir_ / "bin");
    write_gh(0);
  }
  // Undoes SetUp in reverse: the fake gh goes first, while the fixture it was built on is still
  // up.
  void TearDown() override {
    gh_.reset();
    McpFixture::TearDown();
  }
  // A gh that fails with `exit_code` when it is not 0, else prints canned files: the listing for
  // "issue list" (by its --state word) and one file per issue for "issue view".
  void write_gh(int exit_code) {
    // The script picks its answer by argument position: `$3` is the issue number for a view, while
    // for a list `$3` is `--repo=...` and `$4` the state. If the tools order their arguments
    // differently, the wrong file is printed. A state other than open falls through to all.json,
    // and an unknown subcommand exits with 3 so that it shows up as a failure.
    gh_->script("if [ " + std::to_string(exit_code) + " -ne 0 ]; then echo 'HTTP 401: Bad credentials' >&2; exit " +
                std::to_string(exit_code) + "; fi\n" +
                "case \"$1 $2\" in\n"
                "  'issue list') case \"$4\" in --state=open) cat \"$D/open.json\" ;; *) cat \"$D/all.json\" ;; esac ;;\n"
                "  'issue view') cat \"$D/view_$3.json\" ;;\n"
                "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
                "esac\n");
  }
  // Stores the tracker for `project_` in the registry, where the tools find it on their next call,
  // so it can be used in the middle of a test. A failed assertion leaves this helper only.
  void connect() {
    auto reg = calvorine_lib::store::registry::open();
    ASSERT_TRUE(reg);
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for("github:owner/name");
    ASSERT_TRUE(calvorine_lib::store::tracker::set_settings(reg->connection(), project_, s));
  }
  // Builds one issue in gh's JSON by joining text, so nothing is escaped. `updated` has to bring
  // its own quotes, and `extra` is a run of complete members without a comma at either end. With n
  // = 5 the body is "Body 5" and the address ends in /issues/5.
  static std::string issue_json(int n, const std::string& title, const std::string& state, const std::string& updated,
                                const std::string& extra = R"("labels":[],"assignees":[])") {
    return "{\"number\":" + std::to_string(n) + ",\"title\":\"" + title + "\",\"body\":\"Body " + std::to_string(n) +
           "\",\"url\":\"https://github.com/owner/name/issues/" + std::to_string(n) + "\",\"state\":\"" + state +
           "\"," + extra + ",\"author\":{\"login\":\"ann\"},\"createdAt\":\"2024-01-02T03:04:05Z\",\"updatedAt\":" +
           updated + "}";
  }
  TaskScope scope(SessionKind kind = SessionKind::Planning) const { return TaskScope{project_, "t-1", std::nullopt, kind}; }
  // The words gh was called with, each call's joined by spaces.
  std::vector<std::string> gh_calls() {
    std::vector<std::string> out;
    for (const auto& words : gh_->calls()) {
      std::string line;
      for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
      out.push_back(line);
    }
    return out;
  }
  std::string project_;
  std::optional<FakeGh> gh_;
};

TEST_F(RemoteIssueTools, WithoutATrackerThereIsNothingToReadOrList) {
  // The argument is checked before the tracker: there is no tracker here either, yet the missing
  // key is what gets reported.
  EXPECT_EQ(call(scope(), "get_remote_issue", "{}"), "ERR: missing required argument: key");
  EXPECT_EQ(call(scope(), "get_remote_issue", R"({"key":"5"})"),
            "ERR: this project has no tracker connected and no GitHub repository configured, so there is no issue to "
            "read");
  // Unlike reading one issue, listing without a tracker is a normal answer and no error, since the
  // agent can go on with its work.
  EXPECT_EQ(call(scope(), "list_remote_issues", "{}"),
            "No remote issues to list: this project has no tracker connected and no GitHub repository configured. The "
            "user can set one under Project settings; until then there are no issues for this board to close.");
  EXPECT_TRUE(gh_calls().empty());
  // Before the application hands over its handle.
  auto early = calvorine_lib::mcp::tools::list_remote_issues(nullptr, project_, json::Value(json::Object{}));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().display(),
            "could not list the tracker's issues (the app is not ready). This is a sign-in or a network problem, not an "
            "empty tracker \u2014 do not report that there are no open issues.");
  auto early_get = calvorine_lib::mcp::tools::get_remote_issue(nullptr, project_, *json::parse(R"({"key":"1"})"));
  ASSERT_FALSE(early_get);
  EXPECT_EQ(early_get.error().display(), "the app is not ready to reach the tracker");
}

TEST_F(RemoteIssueTools, OneIssueIsReadInFullWithTheTaskLinkedToIt) {
  connect();
  const std::string task = add_task(project_, "Fix the crash");
  // Links the task to issue 5 under the same tracker reference that connect() stores. This is
  // where the `linked_task_*` values expected below come from.
  append(project_, task,
         calvorine_core::domain::payload::TrackerLinked{"github:owner/name", "5", "https://github.com/owner/name/issues/5", true});
  gh_->canned("view_5.json",
              issue_json(5, "Crash on start", "CLOSED", "\"2024-01-03T00:00:00Z\"",
                         R"("labels":[{"name":"bug"}],"assignees":[{"login":"bo"}],"comments":[{"author":{"login":"cy"},"body":"Seen it"}])"));
  // An empty `updatedAt` stands for an unknown time, and the answer then has to leave the key out
  // instead of showing a zero date.
  gh_->canned("view_6.json", issue_json(6, "Plain", "OPEN", "\"\"", R"("labels":[],"assignees":[],"comments":[])"));

  const std::string five = call(scope(), "get_remote_issue", R"({"key":"5"})");
  const std::string head = "Issue 5 on GitHub \u00b7 owner/name:\n";
  ASSERT_TRUE(five.starts_with(head)) << five;
  // What changes on the way from gh: the state becomes lower case, labels and assignees shrink to
  // plain names, and the time becomes milliseconds, so 2024-01-03T00:00:00Z is 1704240000 seconds
  // and then 1704240000000. The task number is 1 because it is the project's first task.
  const json::Value want = json::Value::object({
      {"key", json::Value("5")},
      {"title", json::Value("Crash on start")},
      {"state", json::Value("closed")},
      {"linked_task_number", json::Value(std::int64_t{1})},
      {"linked_task_id", json::Value(task)},
      {"linked_task_state", json::Value("backlog")},
      {"summary", json::Value("Body 5")},
      {"labels", json::Value(json::Array{json::Value("bug")})},
      {"url", json::Value("https://github.com/owner/name/issues/5")},
      {"updated_at", json::Value(std::int64_t{1704240000000})},
      {"assignees", json::Value(json::Array{json::Value("bo")})},
      {"body", json::Value("Body 5")},
      {"comments", json::Value(json::Array{json::Value::object({{"author", json::Value("cy")}, {"body", json::Value("Seen it")}})})},
  });
  // `head` ends with the line break, so what remains after it is exactly the JSON text.
  EXPECT_EQ(five.substr(head.size()), json::to_string_pretty(want));

  // No labels, assignees, update time or linked task: none of those keys; comments an empty list.
  const std::string six = call(scope(), "get_remote_issue", R"({"key":"#6"})");
  auto six_json = json::parse(six.substr(six.find('\n') + 1));
  ASSERT_TRUE(six_json) << six;
  for (const char* absent : {"labels", "assignees", "updated_at", "linked_task_number", "linked_task_id", "linked_task_state"}) {
    EXPECT_EQ(six_json->find(absent), nullptr) << absent;
  }
  EXPECT_EQ(six_json->find("state")->as_string(), "open");
  EXPECT_TRUE(six_json->find("comments")->as_array().empty());

  // A key that is no issue number never reaches gh; a failing gh is the tool's error.
  const std::size_t before = gh_calls().size();
  EXPECT_TRUE(call(scope(), "get_remote_issue", R"({"key":"--help"})").starts_with("ERR: ")) ;
  EXPECT_EQ(gh_calls().size(), before);
  write_gh(4);
  // The error quotes the full gh command and its stderr, so a change to the requested fields
  // changes this text. A single read also asks for `comments`, which the listing leaves out.
  EXPECT_EQ(call(scope(), "get_remote_issue", R"({"key":"5"})"), "ERR: gh issue view 5 --repo=owner/name --json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt,comments failed: "
            "HTTP 401: Bad credentials");
  // What gh prints that is no issue is said as such, the reader's own words after.
  write_gh(0);
  // Cut-off JSON is checked by its beginning only, since the rest is the parser's wording. Valid
  // JSON without a number, as for issue 8, has a fixed message and is compared whole.
  gh_->canned("view_7.json", "{\"number\": 7,");
  EXPECT_TRUE(call(scope(), "get_remote_issue", R"({"key":"7"})").starts_with("ERR: failed to parse gh issue: "));
  gh_->canned("view_8.json", R"({"title":"No number"})");
  EXPECT_EQ(call(scope(), "get_remote_issue", R"({"key":"8"})"), "ERR: failed to parse gh issue: an issue has no number");
}

TEST_F(RemoteIssueTools, OpenIssuesAreListedNewestFirstWithTheLimitSaid) {
  connect();
  // gh's output has the older issue first, so "New" can lead the answer only if the tool sorts by
  // update time itself.
  gh_->canned("open.json", "[" + issue_json(1, "Old", "OPEN", "\"2024-01-01T00:00:00Z\"") + "," +
                               issue_json(2, "New", "OPEN", "\"2024-02-01T00:00:00Z\"") + "]");
  struct Case {
    std::string arguments;
    std::string limit_word;  // as gh is asked
    bool first_n_note;
  };
  // The limit is held between 1 and 200: 1000 becomes 200 and 0 becomes 1, while a missing or
  // negative limit gives the default 50. The fake gh prints its two issues whatever the limit, so
  // the note that this is only the first part appears when two rows reach the limit, as with 1 and
  // 2, and not with 50 or 200.
  const std::vector<Case> cases{
      {"{}", "--limit=50", false},
      {R"({"limit":1000})", "--limit=200", false},
      {R"({"limit":0})", "--limit=1", true},
      {R"({"limit":2,"query":"crash"})", "--limit=2", true},
      {R"({"limit":-3})", "--limit=50", false},
  };
  for (const Case& c : cases) {
    const std::string answer = call(scope(SessionKind::Chat), "list_remote_issues", c.arguments);
    ASSERT_FALSE(answer.starts_with("ERR")) << answer;
    const std::string last = gh_calls().back();
    EXPECT_NE(last.find(c.limit_word), std::string::npos) << c.arguments << ": " << last;
    EXPECT_EQ(answer.find("This is the first") != std::string::npos, c.first_n_note) << c.arguments;
    // The rows are a JSON array that starts on a line of its own after the explanation. The text
    // is cut at that line break, which the parser skips as white space.
    const auto rows = json::parse(answer.substr(answer.find("\n[")));
    ASSERT_TRUE(rows) << answer;
    ASSERT_FALSE(rows->as_array().empty());
    EXPECT_EQ(rows->as_array()[0].find("title")->as_string(), "New") << c.arguments;
  }
  // The query reaches gh as the value of its search word, and only when one was given.
  std::size_t searched = 0;
  // Adds one for each call that holds the search word. Of the five cases only one has a query,
  // hence 1. The count has to be taken before the next call below, which searches for the same
  // word again.
  for (const auto& line : gh_calls()) searched += line.find("--search=crash") != std::string::npos;
  EXPECT_EQ(searched, 1u);
  EXPECT_TRUE(call(scope(), "list_remote_issues", R"({"query":"crash"})")
                  .starts_with("Open issues on GitHub \u00b7 owner/name matching \"crash\" \u2014 issues on the tracker"));

  gh_->canned("open.json", "[]");
  // The query is shown as a quoted string, so its own quotes come back escaped and the reader can
  // see where it ends.
  EXPECT_EQ(call(scope(), "list_remote_issues", R"({"query":"say \"hi\""})"),
            "GitHub \u00b7 owner/name: no open issues matching \"say \\\"hi\\\"\".");
  EXPECT_EQ(call(scope(), "list_remote_issues", "{}"), "GitHub \u00b7 owner/name: no open issues.");
  write_gh(4);
  // The quoted command has no search word because no query was given. The message keeps a failed
  // listing apart from the empty one above, which is a normal answer.
  EXPECT_EQ(call(scope(), "list_remote_issues", "{}"),
            "ERR: could not list the tracker's issues (gh issue list --repo=owner/name --state=open --limit=50 "
            "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt failed: HTTP 401: Bad credentials). This is a "
            "sign-in or a network problem, not an empty tracker \u2014 do not report that there are no open issues.");
}

TEST_F(RemoteIssueTools, TheTaskSearchTellsWhatTheTrackerHolds) {
  add_task(project_, "Queue depth alarm");
  const auto remote_part = [&](const std::string& arguments) {
    const std::string answer = call(scope(), "search_tasks", arguments);
    const auto at = answer.find("\n\nRemote issues");
    return at == std::string::npos ? std::string("<none>: " + answer) : answer.substr(at + 2);
  };
  EXPECT_EQ(remote_part(R"({"query":"queue","include_remote":true})"),
            "Remote issues: not searched \u2014 this project has no tracker connected and no GitHub repository "
            "configured, so the tasks above are all there is to check against.");
  // Only a real true asks for the tracker: the string "yes" counts as not asked, so there is no
  // remote part at all, not even the note that nothing was searched.
  EXPECT_EQ(remote_part(R"({"query":"queue","include_remote":"yes"})").rfind("<none>", 0), 0u);

  connect();
  // The search reads all.json, as it asks for every state. A closed issue has to turn up too,
  // since it can still be a duplicate of the task being planned.
  gh_->canned("all.json", "[" + issue_json(9, "Queue alarm", "CLOSED", "\"2024-01-01T00:00:00Z\"") + "]");
  const std::string found = remote_part(R"({"query":"queue","include_remote":true})");
  EXPECT_TRUE(found.starts_with("Remote issues (GitHub \u00b7 owner/name) \u2014 issues on the tracker, not tasks on this "
                                "board, best match first."))
      << found;
  EXPECT_EQ(found.find("looser search"), std::string::npos);
  EXPECT_NE(found.find("\"key\": \"9\""), std::string::npos) << found;
  EXPECT_NE(gh_calls().back().find("--state=all"), std::string::npos);

  gh_->canned("all.json", "[]");
  EXPECT_EQ(remote_part(R"({"query":"queue","include_remote":true})"),
            "Remote issues (GitHub \u00b7 owner/name): none matched \"queue\", open or closed.");
  write_gh(4);
  // A failing gh does not turn the search into an error: the task results stay and the failure is
  // told in the remote part. The command shows this search's own limit of 20 and the query as the
  // value of the search word.
  EXPECT_EQ(remote_part(R"({"query":"queue","include_remote":true})"),
            "Remote issues: the search failed (gh issue list --repo=owner/name --state=all --limit=20 --search=queue "
            "--json=number,title,body,url,state,labels,assignees,author,createdAt,updatedAt failed: HTTP 401: Bad credentials). The tasks above are "
            "unaffected; this only means the tracker could not be asked \u2014 do not report that there is no remote "
            "duplicate.");
}

// Covers the refused session kinds. No tracker is connected here, so getting the refusal and not
// the message about a missing tracker shows that the session kind is checked first.
TEST_F(RemoteIssueTools, OnlyPlanningFullChatAndGlobalSessionsReadTheTracker) {
  for (SessionKind kind : {SessionKind::Coding, SessionKind::Review, SessionKind::Fill}) {
    // Both tools get the same arguments. The key means nothing to the listing, but the refusal
    // comes before arguments matter.
    for (const char* name : {"get_remote_issue", "list_remote_issues"}) {
      EXPECT_EQ(call(scope(kind), name, R"({"key":"1"})"),
                std::string("ERR: tool '") + name + "' is not available to a " +
                    std::string(calvorine_machine::mcp::to_string(kind)) + " session");
    }
  }
  EXPECT_TRUE(gh_calls().empty());
}

}  // namespace
}  // namespace calvorine_test
