// A project's tracker connections through the command table: connecting in the canonical form,
// listing, storing settings, the default mapping, disconnecting (and when a Feedback server's key
// is forgotten), and unlinking a task from its issue; real registry and ledgers in a temporary
// data directory, keys in an in-memory credential store.
#include "registry/tracker.h"
#include "secrets/secret_store.h"
#include "task_commands_fixture.h"
#include "tracker_feedback/feedback.h"
#include "tracker_records/ledger_ops.h"

namespace calvorine_test {
namespace {

namespace fb = calvorine_lib::tracker::feedback;
namespace tops = calvorine_lib::tracker::ledger_ops;

// Every test gets its own in-memory credential store, installed as the default one, so saving or
// forgetting a key leaves no trace outside the test. The helpers below only wrap the base
// fixture's ok(), which runs a command that is expected to succeed.
class TrackerConnections : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
  }
  void TearDown() override {
    // The default store is a global that outlives the fixture, so it is reset here. Otherwise a
    // later test in the same process would start with this test's keys.
    calvorine_lib::secrets::set_default_store(nullptr);
    TaskCommandsTest::TearDown();
  }
  // An empty project stands for the fixture's own, for which P() already yields the whole
  // projectId member. Another project's id has to be quoted into such a member here.
  json::Value connect(const std::string& ref, const std::string& project = "") {
    const std::string p = project.empty() ? P() : "\"projectId\":" + q(project);
    return ok("connect_tracker", "{" + p + ",\"trackerRef\":" + q(ref) + "}");
  }
  // Reads the connections back through the list command and keeps their order, so a comparison
  // with refs() checks order and duplicates as well as content.
  std::vector<std::string> refs() {
    std::vector<std::string> out;
    const json::Value list = ok("list_tracker_settings", "{" + P() + "}");
    for (const auto& s : list.as_array()) out.push_back(s.find("trackerRef")->as_string());
    return out;
  }
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
};

TEST_F(TrackerConnections, ConnectingStoresTheCanonicalReferenceOnce) {
  EXPECT_TRUE(ok("list_tracker_settings", "{" + P() + "}").as_array().empty());
  // The prefix is lowercased and the spaces around the repository are dropped, but the case of
  // owner and name stays: "GitHub: Owner/Repo " becomes "github:Owner/Repo".
  const json::Value first = connect("GitHub: Owner/Repo ");
  EXPECT_EQ(first.find("trackerRef")->as_string(), "github:Owner/Repo");
  EXPECT_EQ(first.find("offerFilter")->as_string(), "assigned");
  EXPECT_TRUE(first.find("capabilities")->find("create")->as_bool());
  // The project's first GitHub connection becomes its repository; a second one does not.
  EXPECT_EQ(ok("get_github_repo", "{" + P() + "}").as_string(), "Owner/Repo");
  // Both answers are written out as text and compared whole, so connecting again has to return the
  // same settings in full, not merely the same reference.
  std::string again;
  json::write_json(again, connect("github:Owner/Repo"));
  std::string stored;
  json::write_json(stored, first);
  EXPECT_EQ(again, stored);
  connect("feedback:reports.example.com");
  connect("github:other/one");
  EXPECT_EQ(ok("get_github_repo", "{" + P() + "}").as_string(), "Owner/Repo");
  // Four connects leave three entries in the order they were made, because the repeated Owner/Repo
  // added none.
  EXPECT_EQ(refs(), (std::vector<std::string>{"github:Owner/Repo", "feedback:reports.example.com", "github:other/one"}));
  // Index 1 relies on the order asserted just above. A Feedback connection starts by offering
  // "all" where a GitHub one starts with "assigned", and it cannot create issues.
  const json::Value fb_settings = ok("list_tracker_settings", "{" + P() + "}").as_array()[1];
  EXPECT_EQ(fb_settings.find("offerFilter")->as_string(), "all");
  EXPECT_FALSE(fb_settings.find("capabilities")->find("create")->as_bool());
}

TEST_F(TrackerConnections, RefusalsComeBeforeAnyChange) {
  // There are two kinds of refusal. Text that is no reference at all is quoted whole and
  // untrimmed, as in "` github:  `". With a known prefix and a bad repository only the trimmed
  // repository part is quoted, so "github: --repo=evil/x" is reported as '--repo=evil/x'.
  const std::pair<std::string, std::string> cases[] = {
      {"gitlab:owner/repo", "`gitlab:owner/repo` is not a tracker reference"},
      {" github:  ", "` github:  ` is not a tracker reference"},
      {"owner/repo", "`owner/repo` is not a tracker reference"},
      // Nothing that gh could read as an option is ever connected.
      {"github:-R/x", "'-R/x' is not a GitHub repository \u2014 write it as owner/name"},
      {"github:owner/--help", "'owner/--help' is not a GitHub repository \u2014 write it as owner/name"},
      {"github: --repo=evil/x", "'--repo=evil/x' is not a GitHub repository \u2014 write it as owner/name"},
      {"github:owner", "'owner' is not a GitHub repository \u2014 write it as owner/name"},
      {"github:owner/name/extra", "'owner/name/extra' is not a GitHub repository \u2014 write it as owner/name"},
  };
  for (const auto& [ref, text] : cases) {
    EXPECT_EQ(refused("connect_tracker", "{" + P() + ",\"trackerRef\":" + q(ref) + "}"), text) << ref;
  }
  EXPECT_NE(refused("connect_tracker", "{\"trackerRef\":\"github:o/r\"}").find("projectId"), std::string::npos);
  EXPECT_FALSE(call("connect_tracker", "{\"projectId\":\"no-such-project\",\"trackerRef\":\"github:o/r\"}").ok);
  // None of the refused calls above may have left a connection behind.
  EXPECT_TRUE(refs().empty());

  // This carries every key the command requires, so the refusal that follows is about the missing
  // connection and not about the form of the settings.
  const std::string unconnected =
      "{\"trackerRef\":\"github:a/b\",\"mapping\":{},\"offerFilter\":\"all\"}";
  EXPECT_EQ(refused("set_tracker_settings", "{" + P() + ",\"settings\":" + unconnected + "}"),
            "GitHub \u00b7 a/b is not connected to this project on this machine \u2014 connect it in Project Settings");
  EXPECT_EQ(refused("set_tracker_settings",
                    "{" + P() + ",\"settings\":{\"trackerRef\":\"jira:x\",\"mapping\":{},\"offerFilter\":\"all\"}}"),
            "`jira:x` is not a tracker reference");
  // The settings' required keys are the frame's refusal.
  EXPECT_NE(refused("set_tracker_settings", "{" + P() + ",\"settings\":{\"trackerRef\":\"github:a/b\"}}").find("settings"),
            std::string::npos);
  // With the connection in place, the next refusal can only come from the mapping being an array.
  connect("github:a/b");
  EXPECT_EQ(refused("set_tracker_settings",
                    "{" + P() + ",\"settings\":{\"trackerRef\":\"github:a/b\",\"mapping\":[],\"offerFilter\":\"all\"}}"),
            "a tracker's mapping must be a JSON object");
}

TEST_F(TrackerConnections, SettingsAreStoredOverTheConnection) {
  connect("github:a/b");
  // Every capability is sent as false on purpose, so the last assertion can tell whether the
  // stored value came from this text or from the reference.
  const std::string settings =
      "{\"trackerRef\":\"github:a/b\",\"capabilities\":{\"workflowStates\":[],\"labels\":false,\"assignees\":false,"
      "\"bulkChangesSince\":false,\"issueFields\":false,\"create\":false,\"comments\":false,\"pushFields\":false},"
      "\"mapping\":{\"entries\":{\"done\":{\"open\":false,\"labels\":[\"shipped\"]}},\"excludedLabels\":[\"wip\"]},"
      "\"people\":{\"entries\":{\"octo\":\"m1\"}},\"offerFilter\":\"label\",\"offerQuery\":\"triage\","
      "\"pushAgentComments\":true,\"autoSync\":false}";
  // The command answers null, so what was stored has to be read back with a separate list call.
  EXPECT_TRUE(ok("set_tracker_settings", "{" + P() + ",\"settings\":" + settings + "}").is_null());
  const json::Value s = ok("list_tracker_settings", "{" + P() + "}").as_array().at(0);
  EXPECT_EQ(s.find("offerFilter")->as_string(), "label");
  EXPECT_EQ(s.find("offerQuery")->as_string(), "triage");
  EXPECT_TRUE(s.find("pushAgentComments")->as_bool());
  EXPECT_FALSE(s.find("autoSync")->as_bool());
  EXPECT_EQ(s.find("mapping")->find("excludedLabels")->as_array().at(0).as_string(), "wip");
  EXPECT_EQ(s.find("people")->find("entries")->find("octo")->as_string(), "m1");
  // Capabilities come from the reference, whatever the call said.
  EXPECT_TRUE(s.find("capabilities")->find("create")->as_bool());
}

TEST_F(TrackerConnections, DefaultMappingIsTheStartingMapping) {
  // call() keeps the raw answer text, which lets the next check pin the order of the members as
  // well as their values.
  Answer a = call("default_tracker_mapping", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json,
            "{\"entries\":{\"backlog\":{\"open\":true,\"labels\":[]},\"canceled\":{\"open\":false,\"labels\":[\"wontfix\"]},"
            "\"done\":{\"open\":false,\"labels\":[]},\"in_progress\":{\"open\":true,\"labels\":[\"in progress\"]},"
            "\"in_review\":{\"open\":true,\"labels\":[\"in review\"]},\"needs_attention\":{\"open\":true,\"labels\":[\"blocked\"]},"
            "\"on_hold\":{\"open\":true,\"labels\":[\"on hold\"]},\"todo\":{\"open\":true,\"labels\":[]}},"
            "\"fields\":{\"priorityField\":\"Priority\",\"priorityOptions\":{\"high\":\"High\",\"low\":\"Low\","
            "\"medium\":\"Medium\",\"urgent\":\"Urgent\"},\"dueDateField\":\"Due date\"},\"excludedLabels\":[]}");
  // The same mapping a new connection is stored with.
  json::Value stored = calvorine_lib::store::tracker::default_mapping();
  // The answer above carries an empty excludedLabels list, so the same list is set on the store's
  // mapping before the two are compared.
  stored.set("excludedLabels", json::Value(json::Array{}));
  EXPECT_EQ(a.value(), stored);
}

TEST_F(TrackerConnections, DisconnectingForgetsAFeedbackKeyOnlyWhenNoProjectUsesIt) {
  // A second project in the same registry lets one server be connected twice, which is the case
  // where its key must outlive the first disconnect.
  auto other = calvorine_lib::store::registry::create_project(reg_->connection(), "Other", "OTH", {}, 2);
  ASSERT_TRUE(other) << other.error().display();
  const std::string server = "reports.example.com";
  connect("feedback:" + server);
  connect("feedback:" + server, other->id);
  connect("github:a/b");
  // The key is saved directly because connect_tracker takes none. It has the usual form: vrz_, the
  // server, an underscore and 64 hex digits.
  ASSERT_TRUE(fb::keys::save(server, "vrz_" + server + "_" + std::string(64, 'a')));
  // One dismissed offer gives the disconnect something to clear. Line by line below, the
  // connection and its dismissals go while the shared key stays.
  ASSERT_TRUE(tops::dismiss_offer(*state_, project_, "feedback:" + server, "r1"));

  EXPECT_TRUE(ok("disconnect_tracker", "{" + P() + ",\"trackerRef\":\"feedback:" + server + "\"}").is_null());
  EXPECT_EQ(refs(), std::vector<std::string>{"github:a/b"});
  EXPECT_TRUE(tops::dismissed_keys(*state_, project_, "feedback:" + server)->empty());
  EXPECT_TRUE(fb::keys::load(server)->has_value()) << "the other project still uses the key";

  ok("disconnect_tracker", "{\"projectId\":" + q(other->id) + ",\"trackerRef\":\"feedback:" + server + "\"}");
  // The second project was the last one connected to this server, so its disconnect takes the key
  // along.
  EXPECT_FALSE(fb::keys::load(server)->has_value());
  // A text that names no connection changes nothing.
  ok("disconnect_tracker", "{" + P() + ",\"trackerRef\":\"github:A/B\"}");
  EXPECT_EQ(refs(), std::vector<std::string>{"github:a/b"});
}

TEST_F(TrackerConnections, UnlinkingDropsTheLinkAndItsSnapshot) {
  connect("github:a/b");
  const std::string task = new_task("Fix login");
  // Link and snapshot are written straight to the ledger, so the test needs no answer from GitHub.
  ASSERT_TRUE(tops::link_issue(*state_, project_, task, "github:a/b", "12", "https://github.com/a/b/issues/12", true));
  ASSERT_TRUE(tops::save_first_snapshot(*state_, project_, task, "github:a/b", "12",
                                        json::Value::object({{"title", json::Value("Fix login")}}), 5));
  // Counted after the setup, so events appended by linking or by the snapshot do not disturb the
  // check for exactly one new event.
  const std::size_t before = event_types(task).size();

  const json::Value after = ok("unlink_task_from_tracker", "{" + PT(task) + "}");
  // A missing member and a null one both count as unlinked.
  EXPECT_TRUE(after.find("tracker") == nullptr || after.find("tracker")->is_null());
  const auto types = event_types(task);
  ASSERT_EQ(types.size(), before + 1);
  EXPECT_EQ(types.back(), "tracker_unlinked");
  EXPECT_FALSE(tops::read_snapshot(*state_, project_, task)->has_value());

  // Again: unchanged, nothing appended.
  ok("unlink_task_from_tracker", "{" + PT(task) + "}");
  EXPECT_EQ(event_types(task).size(), before + 1);
  // An unknown task is an error, whereas a known task without a link was answered normally just
  // before.
  EXPECT_FALSE(call("unlink_task_from_tracker", "{" + PT("no-such-task") + "}").ok);
}

}  // namespace
}  // namespace calvorine_test
