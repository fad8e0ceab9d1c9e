// The Linear commands against a fake GraphQL server on 127.0.0.1, with real ledgers and registry in a
// temporary data directory and the key in an in-memory credential store.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "tracker_linear/linear_commands.h"
#include "bindings/commands_table.h"
#include "secrets/secret_store.h"
#include "registry/registry_settings.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace cmd = calvorine_lib::commands;

// Runs the Linear commands end to end: a command goes through the inherited ok() or refused()
// helpers, reads its key from the in-memory store, and sends GraphQL to an HTTP server running on
// its own thread in this process. The handler answers from issues_, which a test fills with
// set_issues() beforehand, and records bodies and Authorization headers for later checks. mu_
// guards these three, since handler and test body run on different threads. Certain issue ids
// trigger canned failures instead of a lookup. A test that needs a key calls set_key() first.
class TrackerCommandsLinear : public TaskCommandsTest {
 protected:
  // The base runs first because reg_ is used below. The store and the server address must both be
  // in place before a test issues its first command.
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    server_.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Recording comes before any parsing or branching, so requests that end in an error are
        // counted too. Both vectors grow under one lock, which keeps a body and its header at the
        // same index.
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        auths_.push_back(req.get_header_value("Authorization"));
      }
      auto v = json::parse(req.body);
      const std::string query = v->find("query")->as_string();
      std::string issues;
      {
        // Takes a copy so that the parsing and reply building below run without the lock.
        std::lock_guard lock(mu_);
        issues = issues_;
      }
      // Tells the two queries apart by text: a single lookup contains "issue(id", while the
      // listing has "issues(first" and falls through. Rewording the query in the client can send a
      // request down the wrong branch.
      if (query.find("issue(id") != std::string::npos) {
        const std::string id = v->find("variables")->find("id")->as_string();
        if (id == "fail500") {
          res.status = 500;
          res.set_content("upstream went away", "text/plain");
          return;
        }
        if (id == "garbled") {
          res.set_content("<html>maintenance</html>", "text/html");
          return;
        }
        // Sends the received key back in the error body, so a test can check that it is masked
        // before the message reaches the user.
        if (id == "echo500") {
          res.status = 500;
          res.set_content("bad key " + req.get_header_value("Authorization"), "text/plain");
          return;
        }
        // Looks the issue up by its id, such as "a", not by its identifier, such as "ENG-1".
        auto all = json::parse(issues);
        for (const auto& i : all->as_array()) {
          if (i.find("id")->as_string() == id) {
            std::string one;
            json::write_json(one, i);
            res.set_content("{\"data\":{\"issue\":" + one + "}}", "application/json");
            return;
          }
        }
        // An unknown id gets status 200 with an errors array, the way GraphQL reports a failed
        // query, so the client has to look inside the body to notice.
        res.set_content("{\"errors\":[{\"message\":\"Entity not found: Issue\"}],\"data\":null}", "application/json");
        return;
      }
      // Two pages: the first issue, then the rest.
      auto all = json::parse(issues)->as_array();
      // A missing cursor and an explicit null both mean the first page. Any other value gets the
      // rest; the cursor's text is not checked here.
      const json::Value* after = v->find("variables")->find("after");
      const bool first = after == nullptr || after->is_null();
      json::Array page;
      for (std::size_t i = 0; i < all.size(); ++i) {
        // With three issues, the first request gets index 0 and the follow-up gets 1 and 2. An
        // empty list gives an empty page.
        if ((i == 0) == first) page.push_back(all[i]);
      }
      std::string nodes;
      json::write_json(nodes, json::Value(page));
      // True only on the first page and only if something remains, so a client that follows pages
      // stops after at most two requests. endCursor is sent even when no page follows.
      const bool more = first && all.size() > 1;
      res.set_content("{\"data\":{\"issues\":{\"nodes\":" + nodes + ",\"pageInfo\":{\"hasNextPage\":" +
                          (more ? "true" : "false") + ",\"endCursor\":\"c1\"}}}}",
                      "application/json");
    });
    // Binding happens before the thread starts, so the port the system picked is known when the
    // URL is stored below.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop() is called, hence the separate thread.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto set = calvorine_lib::store::registry::set_app_setting(
        reg_->connection(), "linear_api_url", "http://127.0.0.1:" + std::to_string(port_) + "/graphql");
    ASSERT_TRUE(set) << set.error().display();
  }
  // stop() must come before join(), which would otherwise wait forever on the listening thread.
  // GoogleTest calls this even after a fatal failure in SetUp, so the thread is joined then too.
  void TearDown() override {
    server_.stop();
    thread_.join();
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }

  // Stores the key for project_ in the same store that SetUp made the default. A failed ASSERT
  // here leaves only this helper; the calling test carries on.
  void set_key(const std::string& key = "lin_api_secret") {
    auto r = calvorine_lib::store::registry::set_linear_api_key(reg_->connection(), *secrets_, project_, key);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Takes a complete JSON array and replaces the previous list; the next request sees it.
  void set_issues(const std::string& text) {
    std::lock_guard lock(mu_);
    issues_ = text;
  }
  // Takes mu_, which is not recursive, so a test already holding the lock must read bodies_.size()
  // directly.
  std::size_t requests() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }
  static std::string issue(const std::string& id, const std::string& ident, const std::string& title,
                           const std::string& state_type = "unstarted", const std::string& labels = "") {
    return "{\"id\":\"" + id + "\",\"identifier\":\"" + ident + "\",\"title\":" + q(title) +
           ",\"description\":\"About " + ident + "\",\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":"
           "\"2024-01-02T00:00:00Z\",\"state\":{\"name\":\"Todo\",\"type\":\"" + state_type +
           "\"},\"project\":null,\"labels\":{\"nodes\":[" + labels + "]},\"comments\":{\"nodes\":[{\"body\":\"Hi\","
           "\"user\":{\"name\":\"Ann\"}}]}}";
  }


  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  // Has to be a valid array from the start, because tests such as ApiErrorsAreWrapped send
  // requests without calling set_issues().
  std::string issues_ = "[]";
  std::vector<std::string> bodies_;
  std::vector<std::string> auths_;
};

TEST_F(TrackerCommandsLinear, WithoutAKeyNothingIsAsked) {
  // The second part is appended straight after P(), so it brings its own leading comma; the two
  // bulk commands take no issue id.
  for (const auto& [command, extra] : std::vector<std::pair<std::string, std::string>>{
           {"import_linear_issue", ",\"issueId\":\"a\""}, {"import_all_linear_issues", ""},
           {"sync_linear_issue", ",\"issueId\":\"a\""}, {"sync_all_linear_issues", ""}}) {
    EXPECT_EQ(refused(command, "{" + P() + extra + "}"), "Linear API key not set for this project") << command;
  }
  // Shows that the missing key is noticed before anything goes over the wire.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(TrackerCommandsLinear, ImportFillsTheTaskAndSendsTheKeyOnlyAsHeader) {
  set_key();
  set_issues("[" + issue("a", "ENG-1", "First", "started", "{\"id\":\"l1\",\"name\":\"Bug\",\"color\":\"#ff0000\"}") + "]");
  auto t = ok("import_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
  EXPECT_EQ(t.find("title")->as_string(), "[ENG-1] First");
  EXPECT_EQ(t.find("description")->as_string(), "About ENG-1");
  EXPECT_EQ(t.find("state")->as_string(), "in_progress");
  EXPECT_EQ(t.find("labels")->as_array()[0].as_string(), "Bug");
  EXPECT_EQ(t.find("comments")->as_array()[0].find("body")->as_string(), "**Ann** (from Linear):\nHi");
  // Holds the lock to the end of the test because the two vectors belong to the server thread as
  // well.
  std::lock_guard lock(mu_);
  EXPECT_EQ(auths_.back(), "lin_api_secret");
  EXPECT_EQ(bodies_.back().find("lin_api_secret"), std::string::npos);
}

TEST_F(TrackerCommandsLinear, ApiErrorsAreWrapped) {
  set_key();
  EXPECT_EQ(refused("import_linear_issue", "{" + P() + ",\"issueId\":\"nope\"}"),
            "Linear API error: Entity not found: Issue");
  // A failed import must leave no half-made task behind.
  EXPECT_TRUE(ok("list_tasks", "{" + P() + "}").as_array().empty());
}

TEST_F(TrackerCommandsLinear, ARefusedAnswerNamesItsStatusAndBody) {
  set_key();
  EXPECT_EQ(refused("import_linear_issue", "{" + P() + ",\"issueId\":\"fail500\"}"),
            "Linear API error: API error 500 Internal Server Error: upstream went away");
  // A body that echoes the key is shown without it.
  EXPECT_EQ(refused("import_linear_issue", "{" + P() + ",\"issueId\":\"echo500\"}"),
            "Linear API error: API error 500 Internal Server Error: bad key (hidden)");
  // An answer that is no JSON says so in the reader's words.
  EXPECT_TRUE(refused("import_linear_issue", "{" + P() + ",\"issueId\":\"garbled\"}")
                  .starts_with("Linear API error: Failed to parse response: "));
  EXPECT_TRUE(ok("list_tasks", "{" + P() + "}").as_array().empty());
}

TEST_F(TrackerCommandsLinear, AKeyIsRefusedWhenBlankOrHoldingAControlByte) {
  // Storing such a key succeeds; the refusal comes when a command uses it. The cases cover a
  // newline inside and at the end, a leading carriage return, and DEL. The trailing newline is
  // refused rather than trimmed away.
  for (const std::string& key : std::vector<std::string>{"lin\napi", "lin_api\n", "\rlin", "lin\x7f"}) {
    set_key(key);
    const std::string why = refused("import_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
    // Every key in the list contains "lin", so finding it would mean the key leaked. The search is
    // case-sensitive, so "Linear" in the message would not match.
    EXPECT_TRUE(why.starts_with("Invalid API key format: ")) << why;
    // The key never shows in the refusal.
    EXPECT_EQ(why.find("lin"), std::string::npos) << why;
  }
  // Only spaces and a tab: this counts as empty and gets its own message, not the format error.
  set_key("  \t ");
  EXPECT_EQ(refused("import_all_linear_issues", "{" + P() + "}"), "Linear API key cannot be empty");
  EXPECT_EQ(requests(), 0u);
  // A tab inside the key is no control byte a header refuses; it goes as it is.
  set_key("lin\tapi");
  set_issues("[" + issue("a", "ENG-1", "First") + "]");
  ok("import_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
  std::lock_guard lock(mu_);
  EXPECT_EQ(auths_.back(), "lin\tapi");
}

TEST_F(TrackerCommandsLinear, TheListingAsksForAllIssuesOldestFirst250APage) {
  set_key();
  set_issues("[" + issue("a", "ENG-1", "First") + "," + issue("b", "ENG-2", "Second") + "]");
  // The server hands out one issue per first page whatever size is asked for, so two issues
  // already force the second request checked below.
  EXPECT_EQ(ok("import_all_linear_issues", "{" + P() + "}").as_u64(), 2u);
  std::lock_guard lock(mu_);
  // Fatal on mismatch, since bodies_[1] is read further down.
  ASSERT_EQ(bodies_.size(), 2u);
  for (std::size_t n = 0; n < bodies_.size(); ++n) {
    const std::string query = json::parse(bodies_[n])->find("query")->as_string();
    EXPECT_TRUE(query.starts_with("query ListAllIssues($after: String) {")) << query;
    EXPECT_NE(query.find("issues(first: 250, after: $after, orderBy: createdAt)"), std::string::npos) << query;
  }
  const auto first = json::parse(bodies_[0]);
  const json::Value* first_after = first->find("variables")->find("after");
  // The server treats a missing cursor like null, so only this check proves that the variable is
  // sent explicitly.
  ASSERT_NE(first_after, nullptr);
  EXPECT_TRUE(first_after->is_null());
  const auto second = json::parse(bodies_[1]);
  EXPECT_EQ(second->find("variables")->find("after")->as_string(), "c1");
}

TEST_F(TrackerCommandsLinear, AnImportWritesTheDescriptionEvenEmptyAndStampsCommentsInOrder) {
  set_key();
  std::string bare = issue("a", "ENG-1", "No text");
  bare.replace(bare.find("\"About ENG-1\""), std::string("\"About ENG-1\"").size(), "null");
  // Replaces just the opening bracket, putting two comments ahead of the existing one: one with a
  // null user, one with no user field, then Ann's "Hi".
  bare.replace(bare.find("[{\"body\":\"Hi\""), 1, "[{\"body\":\"Zero\",\"user\":null},{\"body\":\"One\"},");
  set_issues("[" + bare + "]");
  auto t = ok("import_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
  const std::string id = t.find("id")->as_string();
  EXPECT_EQ(t.find("description")->as_string(), "");
  const auto types = event_types(id);
  // The null description still yields one event, with an empty text as the result.
  EXPECT_EQ(std::count(types.begin(), types.end(), "description_changed"), 1) << ::testing::PrintToString(types);
  std::vector<std::int64_t> stamps;
  std::int64_t created = 0;
  for (const auto& e : events_of(id)) {
    if (e.payload.type_name() == "task_created") created = e.timestamp;
    if (e.payload.type_name() == "comment_added") stamps.push_back(e.timestamp);
  }
  // Comments are stamped one unit apart from the task's creation time, so three comments get
  // created, created + 1 and created + 2, which keeps their order distinct.
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{created, created + 1, created + 2}));
  const auto& comments = t.find("comments")->as_array();
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0].find("body")->as_string(), "**Unknown** (from Linear):\nZero");
}

TEST_F(TrackerCommandsLinear, ImportAllFollowsPagesAndSkipsImportedOnes) {
  set_key();
  set_issues("[" + issue("a", "ENG-1", "First") + "," + issue("b", "ENG-2", "Second") + "]");
  EXPECT_EQ(ok("import_all_linear_issues", "{" + P() + "}").as_u64(), 2u);
  // Both issues already have tasks, so the return value counts new imports only, not issues seen.
  EXPECT_EQ(ok("import_all_linear_issues", "{" + P() + "}").as_u64(), 0u);
  EXPECT_EQ(ok("list_tasks", "{" + P() + "}").as_array().size(), 2u);
}

// Past one commit's worth of issues: every task whole, numbered once, and a second run adds none.
TEST_F(TrackerCommandsLinear, ImportAllOfMoreIssuesThanOneCommitKeepsEachWhole) {
  set_key();
  std::string all = "[";
  for (int i = 1; i <= 250; ++i) {
    if (i > 1) all += ",";
    all += issue("i" + std::to_string(i), "ENG-" + std::to_string(i), "Issue " + std::to_string(i), "completed",
                 "{\"id\":\"l\",\"name\":\"Docs\"}");
  }
  set_issues(all + "]");
  EXPECT_EQ(ok("import_all_linear_issues", "{" + P() + "}").as_u64(), 250u);
  EXPECT_EQ(ok("import_all_linear_issues", "{" + P() + "}").as_u64(), 0u);
  const auto tasks = ok("list_tasks", "{" + P() + "}").as_array();
  ASSERT_EQ(tasks.size(), 250u);
  // The set drops duplicates. 250 distinct numbers with a smallest of 1 and a largest of 250 leave
  // no room for gaps, so the numbering is exactly 1 to 250.
  std::set<std::uint64_t> numbers;
  for (const auto& t : tasks) {
    numbers.insert(t.find("number")->as_u64());
    EXPECT_EQ(t.find("state")->as_string(), "done") << t.find("title")->as_string();
    EXPECT_EQ(t.find("labels")->as_array().size(), 1u) << t.find("title")->as_string();
  }
  EXPECT_EQ(numbers.size(), 250u);
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 250u);
}

TEST_F(TrackerCommandsLinear, SyncFindsTheTaskByItsTitleBracket) {
  set_key();
  set_issues("[" + issue("a", "ENG-1", "First") + "]");
  auto t = ok("import_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
  const std::string id = t.find("id")->as_string();
  // Everything already agrees: nothing appended.
  const auto before = event_types(id).size();
  // The result counts tasks that changed. Comparing event counts as well catches a sync that
  // writes events without reporting a change.
  EXPECT_EQ(ok("sync_all_linear_issues", "{" + P() + "}").as_u64(), 0u);
  EXPECT_EQ(event_types(id).size(), before);
  // Keeps the id and identifier but changes title, state type and labels, so one sync has three
  // differences to apply.
  set_issues("[" + issue("a", "ENG-1", "First, reworded", "completed", "{\"id\":\"l\",\"name\":\"Docs\"}") + "]");
  auto synced = ok("sync_linear_issue", "{" + P() + ",\"issueId\":\"a\"}");
  EXPECT_EQ(synced.find("title")->as_string(), "[ENG-1] First, reworded");
  EXPECT_EQ(synced.find("state")->as_string(), "done");
  EXPECT_EQ(synced.find("labels")->as_array().size(), 1u);
  // A repeat finds nothing left to do, so the single sync brought the task fully in line.
  EXPECT_EQ(ok("sync_all_linear_issues", "{" + P() + "}").as_u64(), 0u);
  // Renamed out of the bracket form: no longer tied to its issue.
  ok("set_title", "{" + PT(id) + ",\"title\":\"First, without bracket\"}");
  EXPECT_EQ(refused("sync_linear_issue", "{" + P() + ",\"issueId\":\"a\"}"),
            "ENG-1 hasn't been imported yet \u2014 import it first");
}

TEST(TrackerCommandsLinearText, IdentifiersAndStates) {
  EXPECT_EQ(cmd::linear_identifier_from_title("[ENG-4] x"), "ENG-4");
  EXPECT_EQ(cmd::linear_identifier_from_title("[owner/name#4] x"), "owner/name#4");
  // Empty brackets give a present but empty identifier, unlike a title with no leading bracket or
  // an unclosed one, which gives nullopt.
  EXPECT_EQ(cmd::linear_identifier_from_title("[] x"), "");
  EXPECT_EQ(cmd::linear_identifier_from_title("ENG-4 x"), std::nullopt);
  EXPECT_EQ(cmd::linear_identifier_from_title("[ENG-4 x"), std::nullopt);
  using calvorine_core::domain::TaskState;
  using calvorine_lib::linear::LinearState;
  // A known type decides first, with the name used to split "started" into InReview and
  // InProgress. For the unknown type "custom" the name is tried, so "On Hold" gives OnHold, and an
  // unknown name falls back to Backlog.
  const std::vector<std::pair<LinearState, TaskState>> cases{
      {{"Triage", "triage"}, TaskState::Backlog},          {{"Todo", "unstarted"}, TaskState::Todo},
      {{"In Review", "started"}, TaskState::InReview},     {{"Doing", "started"}, TaskState::InProgress},
      {{"Shipped", "completed"}, TaskState::Done},         {{"Nope", "cancelled"}, TaskState::Canceled},
      {{"On Hold", "custom"}, TaskState::OnHold},          {{"To Do", "custom"}, TaskState::Todo},
      {{"Whatever", "custom"}, TaskState::Backlog}};
  for (const auto& [s, want] : cases) EXPECT_EQ(cmd::linear_state_to_task_state(s), want) << s.name;
  // With no state at all the result is nullopt, not the Backlog fallback, so callers can tell
  // "absent" from "unrecognised".
  EXPECT_EQ(cmd::linear_state_to_task_state(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace calvorine_test
