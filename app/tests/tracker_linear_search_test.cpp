// Searching Linear: telling an identifier from search text, and the search command against a fake
// GraphQL server on 127.0.0.1 that checks the Authorization header and fails on demand.
#include <httplib.h>

#include <mutex>
#include <thread>

#include "registry/registry_settings.h"
#include "secrets/secret_store.h"
#include "task_commands_fixture.h"
#include "tracker_linear/linear.h"

namespace calvorine_test {
namespace {

using calvorine_lib::linear::client::Identifier;
using calvorine_lib::linear::client::parse_identifier;

// An identifier is a team key of ASCII letters and digits, a dash and a number that fits a signed
// 64-bit integer. Whatever does not fit that form completely gives nothing and is then treated as
// search text.
TEST(LinearIdentifier, TeamKeyAndNumberOrNothing) {
  // Blanks at the ends are trimmed, but the key keeps its case: "  abc-7 \n" gives abc and 7.
  // Leading zeros and one plus sign are accepted in the number, so ABC-007 is 7 and ABC-+5 is 5,
  // while a second dash is not. The two long numbers are the largest value that fits and the first
  // that does not.
  const std::pair<std::string, std::optional<Identifier>> cases[] = {
      {"ABC-42", Identifier{"ABC", 42}},
      {"  abc-7 \n", Identifier{"abc", 7}},
      {"ABC-007", Identifier{"ABC", 7}},
      {"ABC-+5", Identifier{"ABC", 5}},
      {"A1-0", Identifier{"A1", 0}},
      {"ABC-", std::nullopt},
      {"-42", std::nullopt},
      {"ABC42", std::nullopt},
      {"AB C-1", std::nullopt},
      {"ABC-4a", std::nullopt},
      {"ABC-1-2", std::nullopt},
      {"ABC--5", std::nullopt},
      {"ABC-+", std::nullopt},
      {"\u00c4BC-1", std::nullopt},
      {"ABC-9223372036854775807", Identifier{"ABC", 9223372036854775807LL}},
      {"ABC-9223372036854775808", std::nullopt},
      {"login page", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_identifier(text), want) << text;
}

// Runs the search command from its JSON arguments down to a real HTTP request. The server runs on
// its own thread, gives the answer the test has set and keeps each request body, so a test can
// check both what the command returned and what it asked for.
class LinearSearch : public TaskCommandsTest {
 protected:
  void SetUp() override {
    // Has to come first, because the setting written further down needs the registry connection of
    // the base fixture.
    TaskCommandsTest::SetUp();
    // Keys go to a store in memory, which is also made the default one, so a test does not use the
    // secret store of the machine.
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    server_.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The body is kept before the header is checked, so requests() counts refused requests as
      // well.
      bodies_.push_back(req.body);
      // The header must be the bare key, without a scheme such as Bearer in front of it.
      if (req.get_header_value("Authorization") != "lin_api_secret") {
        res.status = 401;
        res.set_content("{\"errors\":[{\"message\":\"Authentication required\"}]}", "application/json");
        return;
      }
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
    // The system picks a free port, and binding before the thread starts means that its number is
    // known when the address is written to the settings.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto set = calvorine_lib::store::registry::set_app_setting(
        reg_->connection(), "linear_api_url", "http://127.0.0.1:" + std::to_string(port_) + "/graphql");
    ASSERT_TRUE(set) << set.error().display();
  }
  void TearDown() override {
    // The listening call returns only once the server is stopped, so joining first would wait
    // forever. Destroying the thread without a join would end the process.
    server_.stop();
    thread_.join();
    // The default store belongs to the whole process, so it is cleared here and no later test
    // finds the keys of this one.
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  void set_key(const std::string& key) {
    auto r = calvorine_lib::store::registry::set_linear_api_key(reg_->connection(), *secrets_, project_, key);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Sets what the server gives to every request with the right key until the next call. A request
  // with another key still gets the 401.
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    answer_ = std::move(body);
  }
  // Returns the filter of the latest request, after checking that it was the issue search and did
  // not ask for comments.
  json::Value last_filter() {
    std::lock_guard lock(mu_);
    EXPECT_FALSE(bodies_.empty());
    // The ASSERT macros cannot be used in a function that returns a value, so the empty case is
    // noted by the EXPECT above and left by hand before back() would be called on an empty vector.
    if (bodies_.empty()) return json::Value();
    auto v = json::parse(bodies_.back());
    EXPECT_NE(v->find("query")->as_string().find("SearchIssues"), std::string::npos);
    EXPECT_EQ(v->find("query")->as_string().find("comments"), std::string::npos) << "a search asks for no comments";
    return *v->find("variables")->find("filter");
  }
  std::size_t requests() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }
  std::string search(const std::string& query) { return "{" + P() + ",\"query\":" + q(query) + "}"; }

  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards status_, answer_ and bodies_, which the test thread and the server's threads both use.
  std::mutex mu_;
  int status_ = 200;
  std::string answer_ = "{\"data\":{\"issues\":{\"nodes\":[]}}}";
  std::vector<std::string> bodies_;
};

TEST_F(LinearSearch, AnIdentifierIsLookedUpByTeamAndNumberAndTextByContent) {
  set_key("lin_api_secret");
  answer(200,
         "{\"data\":{\"issues\":{\"nodes\":[{\"id\":\"i1\",\"identifier\":\"ABC-42\",\"title\":\"Login fails\","
         "\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-02T00:00:00Z\",\"priority\":2,"
         "\"labels\":{\"nodes\":[{\"id\":\"l1\",\"name\":\"Bug\"}]},\"project\":{\"id\":\"p1\",\"name\":\"Web\"},"
         "\"state\":null}]}},\"extensions\":{}}");
  Answer a = call("search_linear_issues", search("abc-42"));
  ASSERT_TRUE(a.ok) << a.json;
  // The output has a fixed shape whatever the server left out: description and color become null
  // and comments an empty list. Members the output has no place for, here priority and extensions,
  // are dropped.
  EXPECT_EQ(a.json,
            "[{\"id\":\"i1\",\"identifier\":\"ABC-42\",\"title\":\"Login fails\",\"description\":null,"
            "\"createdAt\":\"2024-01-01T00:00:00Z\",\"updatedAt\":\"2024-01-02T00:00:00Z\",\"comments\":{\"nodes\":[]},"
            "\"labels\":{\"nodes\":[{\"id\":\"l1\",\"name\":\"Bug\",\"color\":null}]},"
            "\"project\":{\"id\":\"p1\",\"name\":\"Web\"},\"state\":null}]");
  const json::Value id = last_filter();
  ASSERT_TRUE(id.is_object());
  // Exactly two conditions, team and number, so a lookup by identifier does not search the text as
  // well.
  EXPECT_EQ(id.as_object().size(), 2u);
  // The key is sent as it was typed, and the comparison that ignores case is what lets abc find
  // ABC-42. The number goes out as a JSON number, not as a string.
  EXPECT_EQ(id.find("team")->find("key")->find("eqIgnoreCase")->as_string(), "abc");
  EXPECT_EQ(json::to_string(*id.find("number")), "{\"eq\":42}");

  answer(200, "{\"data\":{\"issues\":{\"nodes\":[]}}}");
  EXPECT_TRUE(ok("search_linear_issues", search(" login page ")).as_array().empty());
  const json::Value words = last_filter();
  ASSERT_TRUE(words.is_object());
  EXPECT_EQ(words.as_object().size(), 1u);
  // Search text keeps its outer blanks. Only the identifier check trims, and it works on the text
  // without changing what is sent.
  EXPECT_EQ(words.find("searchableContent")->find("contains")->as_string(), " login page ");
}

// Errors beside usable data take nothing from it; errors without data are the call's failure.
TEST_F(LinearSearch, AnAnswerWithUsableDataIsUsedWhateverErrorsComeWithIt) {
  set_key("lin_api_secret");
  answer(200, "{\"data\":{\"issues\":{\"nodes\":[]}},\"errors\":[{\"message\":\"Field labels: not permitted\"}]}");
  Answer empty = call("search_linear_issues", search("login"));
  EXPECT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "[]");
  answer(200,
         "{\"errors\":[{\"message\":\"Field labels: not permitted\"}],\"data\":{\"issues\":{\"nodes\":[{\"id\":\"i1\","
         "\"identifier\":\"ABC-1\",\"title\":\"Kept\",\"createdAt\":\"2024-01-01T00:00:00Z\","
         "\"updatedAt\":\"2024-01-02T00:00:00Z\",\"labels\":null,\"project\":null,\"state\":null}]}}}");
  // Labels, project and state are all null here and the issue is still listed, so a field the key
  // may not read does not cost the whole result.
  Answer one = call("search_linear_issues", search("login"));
  ASSERT_TRUE(one.ok) << one.json;
  const auto listed = json::parse(one.json);
  // Checked as one condition and fatally, because the next line takes the first element.
  ASSERT_TRUE(listed && listed->is_array() && listed->as_array().size() == 1u) << one.json;
  EXPECT_EQ(listed->as_array()[0].find("title")->as_string(), "Kept");
  answer(200, "{\"errors\":[{\"message\":\"Field labels: not permitted\"}],\"data\":null}");
  EXPECT_EQ(refused("search_linear_issues", search("login")), "Linear API error: Field labels: not permitted");
}

TEST_F(LinearSearch, FailuresAreTextsAndNothingIsAskedWithoutAKey) {
  EXPECT_EQ(refused("search_linear_issues", search("x")), "Linear API key not set for this project");
  // The missing key is noticed before any connection is made.
  EXPECT_EQ(requests(), 0u);
  set_key("wrong key");
  EXPECT_FALSE(call("search_linear_issues", search("x")).ok) << "the fake refuses any other Authorization";
  set_key("lin_api_secret");
  // Each answer must end in a failure, whichever layer it breaks: the HTTP status, errors inside a
  // 200, data that is null, text that is not JSON, and an issue that has only its id. Two of them
  // repeat the key in their message, once alone and once behind a header name.
  const std::pair<int, std::string> failing[] = {
      {500, "oops"},
      // GraphQL reports its errors with a 200.
      {200, "{\"errors\":[{\"message\":\"Argument filter is invalid\"}],\"data\":null}"},
      // A server that echoes the key it was sent.
      {401, "{\"errors\":[{\"message\":\"API key lin_api_secret is not valid\"}]}"},
      {400, "{\"errors\":[{\"message\":\"bad header: Authorization: lin_api_secret\"}],\"data\":null}"},
      {200, "{\"data\":null}"},
      {200, "not json"},
      {200, "{\"data\":{\"issues\":{\"nodes\":[{\"id\":\"i1\"}]}}}"},
  };
  for (const auto& [status, body] : failing) {
    answer(status, body);
    Answer a = call("search_linear_issues", search("x"));
    EXPECT_FALSE(a.ok) << status << " " << body << " -> " << a.json;
    // The key has to be taken out of the message without leaving the user an empty one.
    EXPECT_FALSE(a.error().empty());
    EXPECT_EQ(a.error().find("lin_api_secret"), std::string::npos) << "the key never shows";
  }
}

}  // namespace
}  // namespace calvorine_test
