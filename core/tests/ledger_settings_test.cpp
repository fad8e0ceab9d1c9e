#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domain/event_payload.h"
#include "ledger_fixture.h"
#include "store/events.h"
#include "store/paths.h"
#include "store/settings.h"
#include "util/uuid.h"

namespace calvorine_core::store::events {
namespace {


class LedgerSettings : public LedgerTest {
 protected:
  // The project stream's stored payload texts, in append order.
  std::vector<std::string> payloads() {
    std::vector<std::string> out;
    auto stmt = conn().prepare("SELECT payload FROM events WHERE task_id = '__project__' ORDER BY seq");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  // A row written straight into the events table, as another machine's broken writer might leave it.
  void insert_raw(const std::string& id, const std::string& type, const std::string& payload, std::int64_t wall) {
    auto stmt = conn().prepare(
        "INSERT INTO events (id, task_id, seq, type, actor, timestamp, payload, hlc_wall, hlc_counter, replica_id) "
        "VALUES (?1, '__project__', ?2, ?3, '{\"kind\":\"user\"}', ?4, ?5, ?4, 0, 'other')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, id));
    ASSERT_TRUE(stmt->bind(2, wall));
    ASSERT_TRUE(stmt->bind(3, type));
    ASSERT_TRUE(stmt->bind(4, wall));
    ASSERT_TRUE(stmt->bind(5, payload));
    ASSERT_TRUE(stmt->step());
  }
};

TEST_F(LedgerSettings, EmptyStreamFoldsToNothing) {
  auto config = project_config(conn());
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_TRUE(config->labels.empty());
  EXPECT_TRUE(config->settings.empty());
  EXPECT_TRUE(config->repos.empty());
  EXPECT_FALSE(config->default_circuit);
  EXPECT_TRUE(config->tours.empty());
  EXPECT_TRUE(config->probe_checks.empty());
  EXPECT_EQ(*default_circuit(conn()), std::nullopt);
}

TEST_F(LedgerSettings, SettingsAreWrittenAsGivenAndTheLastOneWins) {
  ASSERT_TRUE(set_project_setting(conn(), "agent_model", std::string(" opus "), 1000));
  ASSERT_TRUE(set_project_setting(conn(), "rebase_model", std::string("m"), 1001));
  ASSERT_TRUE(set_project_setting(conn(), "agent_model", std::nullopt, 1002));
  EXPECT_EQ(payloads(), (std::vector<std::string>{
                            R"({"type":"project_setting_changed","key":"agent_model","value":" opus "})",
                            R"({"type":"project_setting_changed","key":"rebase_model","value":"m"})",
                            R"({"type":"project_setting_changed","key":"agent_model","value":null})",
                        }));
  auto config = project_config(conn());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->setting("agent_model"), std::nullopt);
  EXPECT_EQ(config->setting("rebase_model"), "m");

  auto events = load_task_events(conn(), domain::kProjectStream);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  for (const auto& e : *events) EXPECT_EQ(e.actor, domain::Actor::user());
  EXPECT_EQ((*events)[2].timestamp, 1002);
}

TEST_F(LedgerSettings, DefaultCircuitSetAndCleared) {
  ASSERT_TRUE(set_default_circuit(conn(), std::string("c-1"), std::string("Review first"), 10));
  auto set = default_circuit(conn());
  ASSERT_TRUE(set);
  EXPECT_EQ(*set, (domain::DefaultCircuitRef{"c-1", "Review first"}));

  ASSERT_TRUE(set_default_circuit(conn(), std::string("c-2"), std::nullopt, 11));
  EXPECT_EQ(*default_circuit(conn()), (domain::DefaultCircuitRef{"c-2", std::nullopt}));

  ASSERT_TRUE(set_default_circuit(conn(), std::nullopt, std::nullopt, 12));
  EXPECT_EQ(*default_circuit(conn()), std::nullopt);
  // Without a name the key is left out; the circuit id is written as null.
  const auto texts = payloads();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"({"type":"default_circuit_changed","circuitId":"c-1","name":"Review first"})");
  EXPECT_EQ(texts[1], R"({"type":"default_circuit_changed","circuitId":"c-2"})");
  EXPECT_EQ(texts[2], R"({"type":"default_circuit_changed","circuitId":null})");

  // Other writers' forms: a one-element array and an explicit null name.
  auto one = domain::read_payload(R"(["default_circuit_changed","c"])");
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(one->get_if<domain::payload::DefaultCircuitChanged>()->name, std::nullopt);
  auto none = domain::read_payload(R"(["default_circuit_changed"])");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "invalid length 0, expected struct variant EventPayload::DefaultCircuitChanged with 2 elements");
}

TEST_F(LedgerSettings, RepoBindingsAreCleanedBeforeTheyAreShared) {
  auto blank = set_repo_binding(conn(), "   ", std::string("https://h/r.git"), std::nullopt, 1);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().display(), "a repo binding needs the repo's name");
  EXPECT_TRUE(payloads().empty());

  struct Case {
    std::optional<std::string> remote;
    std::optional<std::string> branch;
    std::string stored;  // the payload's remote and defaultBranch
  } cases[] = {
      {" https://user:s3cret@github.com/o/r.git ", " main ", R"("remote":"https://github.com/o/r.git","defaultBranch":"main")"},
      {"https://x-access-token:ghp_abc@host/o/r?token=ghp_abc#frag", std::nullopt,
       R"("remote":"https://host/o/r","defaultBranch":null)"},
      {"ssh://git@host:22/o/r.git", std::string("   "), R"("remote":"ssh://host:22/o/r.git","defaultBranch":null)"},
      {"git@github.com:o/r.git", std::string("dev"), R"("remote":"git@github.com:o/r.git","defaultBranch":"dev")"},
      {std::string("   "), std::nullopt, R"("remote":null,"defaultBranch":null)"},
      {std::nullopt, std::nullopt, R"("remote":null,"defaultBranch":null)"},
  };
  std::int64_t t = 10;
  for (const Case& c : cases) {
    ASSERT_TRUE(set_repo_binding(conn(), " api ", c.remote, c.branch, ++t));
    EXPECT_EQ(payloads().back(), R"({"type":"repo_binding_set","name":"api",)" + c.stored + "}")
        << c.remote.value_or("(none)");
  }

  ASSERT_TRUE(set_repo_binding(conn(), "web", std::string("https://a@h/web"), std::string("trunk"), ++t));
  auto config = project_config(conn());
  ASSERT_TRUE(config);
  ASSERT_EQ(config->repos.size(), 2u);
  EXPECT_EQ(config->repo("API"), (domain::RepoBinding{"api", std::nullopt, std::nullopt}));
  EXPECT_EQ(config->repo("web"), (domain::RepoBinding{"web", "https://h/web", "trunk"}));
}

TEST_F(LedgerSettings, UnreadableRowsAreSkippedAndTriggerKindsNeverRead) {
  ASSERT_TRUE(set_project_setting(conn(), "a", std::string("1"), 100));
  insert_raw(util::new_uuid_v4(), "project_setting_changed", "{not json", 200);
  // A trigger-board row is left out by the query itself: even a broken one is never decoded.
  insert_raw(util::new_uuid_v4(), "triggers_published", "{also not json", 300);
  ASSERT_TRUE(set_project_setting(conn(), "b", std::string("2"), 400));

  ::testing::internal::CaptureStderr();
  auto config = project_config(conn());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->setting("a"), "1");
  EXPECT_EQ(config->setting("b"), "2");
  EXPECT_EQ(err.rfind("skipping unreadable event on the project stream: serialization error: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace
}  // namespace calvorine_core::store::events
