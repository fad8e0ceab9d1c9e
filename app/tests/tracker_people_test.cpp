// The people mapping of a tracker connection: its lookups and JSON form, and its use when an
// accepted offer names the task's assignee and when a promoted task's issue is assigned (a scripted
// gh first on PATH, real ledgers and registry in a temporary data directory).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "registry/tracker.h"
#include "fake_gh.h"
#include "task_commands_fixture.h"
#include "tracker/people.h"

namespace calvorine_test {
namespace {

using calvorine_lib::tracker::people::HandleLookup;
using calvorine_lib::tracker::people::PeopleMapping;
using Strings = std::vector<std::string>;

PeopleMapping mapping_of(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  PeopleMapping m;
  m.entries = entries;
  return m;
}

const std::string kUuid = "0a1b2c3d-0000-4000-8000-00000000000F";

TEST(TrackerPeople, HandleForAnAssignee) {
  const PeopleMapping none;
  const PeopleMapping dana = mapping_of({{"Dana", "dana-lee"}, {"Spaced", "  sam  "}, {kUuid, "ux"}});
  struct Case {
    const PeopleMapping* mapping;
    std::optional<std::string> assignee;
    HandleLookup want;
  };
  const std::vector<Case> cases{
      {&none, "dana-lee", HandleLookup::of("dana-lee")},
      {&none, " \u00a0dana-lee\u2003", HandleLookup::of("dana-lee")},  // Unicode white space trimmed
      {&none, kUuid, HandleLookup::unknown()},
      {&none, "0A1B2C3D-0000-4000-8000-00000000000F", HandleLookup::unknown()},
      // One character short of the UUID form is an ordinary handle.
      {&none, "0a1b2c3d-0000-4000-8000-00000000000", HandleLookup::of("0a1b2c3d-0000-4000-8000-00000000000")},
      {&none, "Dana Lee", HandleLookup::unknown()},
      {&none, "dana_lee", HandleLookup::unknown()},
      {&none, "d\u00e4na", HandleLookup::unknown()},
      {&none, std::string(39, 'a'), HandleLookup::of(std::string(39, 'a'))},
      {&none, std::string(40, 'a'), HandleLookup::unknown()},
      {&none, std::nullopt, HandleLookup::nobody()},
      {&none, "", HandleLookup::nobody()},
      {&none, "   ", HandleLookup::nobody()},
      {&dana, "Dana", HandleLookup::of("dana-lee")},
      {&dana, "  Dana\t", HandleLookup::of("dana-lee")},
      // Keys match byte for byte: "dana" is no key, but has handle form itself.
      {&dana, "dana", HandleLookup::of("dana")},
      // The value is answered as stored, spaces and all.
      {&dana, "Spaced", HandleLookup::of("  sam  ")},
      // A mapped local in UUID form has the handle its entry gives.
      {&dana, kUuid, HandleLookup::of("ux")},
      {&dana, std::nullopt, HandleLookup::nobody()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mapping->handle_for(c.assignee), c.want) << c.assignee.value_or("<none>");
  }
}

TEST(TrackerPeople, LocalForHandles) {
  const PeopleMapping m = mapping_of({{"Dana", "dana-lee"}, {"alex2", "ax"}, {"Alex", "ax"}, {"Spaced", " sam "}});
  const std::vector<std::pair<std::string, std::optional<std::string>>> one{
      {"  DANA-LEE ", "Dana"},
      {"sam", "sam"},  // the stored " sam " never matches
      {" Sam ", "Sam"},
      {"ax", "Alex"},  // both hold it; "Alex" sorts first by bytes
      {"AX", "Alex"},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [handle, want] : one) EXPECT_EQ(m.local_for(handle), want) << "'" << handle << "'";

  const std::vector<std::pair<Strings, std::optional<std::string>>> any{
      {{"sam", "dana-lee"}, "Dana"},  // a mapped handle wins over an unmapped one before it
      {{"sam", "kim"}, "sam"},
      {{"  ", " kim "}, "kim"},
      {{"Zed", "AX", "dana-lee"}, "Alex"},
      {{}, std::nullopt},
      {{"", "  "}, std::nullopt},
  };
  for (const auto& [handles, want] : any) {
    std::string shown;
    for (const auto& h : handles) shown += "[" + h + "]";
    EXPECT_EQ(m.local_for_any(handles), want) << shown;
  }
}

TEST(TrackerPeople, JsonFormReadsAndWrites) {
  namespace json = calvorine_core::json;
  EXPECT_EQ(json::to_text(PeopleMapping{}), "{\"entries\":{}}");
  EXPECT_EQ(json::to_text(mapping_of({{"b", "x"}, {"B", "y"}, {"a", "z"}})),
            "{\"entries\":{\"B\":\"y\",\"a\":\"z\",\"b\":\"x\"}}");

  const std::vector<std::pair<std::string, PeopleMapping>> good{
      {"{}", PeopleMapping{}},
      {"[]", PeopleMapping{}},
      {R"({"entries":{}})", PeopleMapping{}},
      {R"({"other":1,"entries":{"Dana":"dana-lee"}})", mapping_of({{"Dana", "dana-lee"}})},
      {R"({"entries":{"Dana":"one","Dana":"two"}})", mapping_of({{"Dana", "two"}})},
      {R"([{"Dana":"dana-lee"}])", mapping_of({{"Dana", "dana-lee"}})},
  };
  for (const auto& [text, want] : good) {
    auto read = json::from_text<PeopleMapping>(text);
    ASSERT_TRUE(read) << text << ": " << read.error().display();
    EXPECT_EQ(*read, want) << text;
  }

  const std::vector<std::pair<std::string, std::string>> bad{
      {R"({"entries":{},"entries":{}})", "duplicate field `entries`"},
      {R"({"entries":{"Dana":5}})", "invalid type: integer `5`, expected a string"},
      {R"("people")", "invalid type: string \"people\", expected struct PeopleMapping"},
      {R"([{},{}])", "trailing characters"},  // the array form holds the entries object alone
  };
  for (const auto& [text, want] : bad) {
    auto read = json::from_text<PeopleMapping>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_NE(read.error().display().find(want), std::string::npos) << text << ": " << read.error().display();
  }

  auto longer = json::from_value<PeopleMapping>(*json::parse(R"([{},{}])"));
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().display(), "invalid length 2, expected fewer elements in array");

  // What the connection stores is read the same way; a stored value that does not read is empty.
  EXPECT_EQ(PeopleMapping::from_stored(*json::parse(R"({"entries":{"Dana":"dana-lee"}})")),
            mapping_of({{"Dana", "dana-lee"}}));
  for (const char* unreadable : {R"({"entries":{"Dana":null}})", R"({"entries":[]})", "7", "null"}) {
    EXPECT_EQ(PeopleMapping::from_stored(*json::parse(unreadable)), PeopleMapping{}) << unreadable;
  }
}

// Offers accepted and tasks promoted through the command table, gh answering from canned files.
class TrackerPeopleCommands : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    gh_.emplace(dir_ / "bin");
    gh_->script(
        "case \"$1 $2\" in\n"
        "  'issue view') cat \"$D/view_$3.json\" ;;\n"
        "  'label list') echo '[]' ;;\n"
        // Each new issue gets the next number, from 42 on.
        "  'issue create') n=$(( $(cat \"$D/last\" 2>/dev/null || echo 41) + 1 )); echo $n > \"$D/last\";"
        " echo \"https://github.com/owner/name/issues/$n\" ;;\n"
        "  'api user') echo octo ;;\n"
        "  *) echo \"unexpected $1 $2\" >&2; exit 3 ;;\n"
        "esac\n");
  }
  void TearDown() override {
    gh_.reset();
    TaskCommandsTest::TearDown();
  }

  void connect(const std::string& people_json) {
    auto s = calvorine_lib::store::tracker::TrackerSettings::new_for("github:owner/name");
    s.people = *json::parse(people_json);
    auto r = calvorine_lib::store::tracker::set_settings(reg_->connection(), project_, s);
    ASSERT_TRUE(r) << r.error().display();
  }
  // An open issue of the repository with the given assignee logins.
  void issue_on_github(int n, const Strings& logins) {
    std::string assignees;
    for (const auto& l : logins) assignees += (assignees.empty() ? "" : ",") + std::string("{\"login\":") + q(l) + "}";
    gh_->canned("view_" + std::to_string(n) + ".json",
                "{\"number\":" + std::to_string(n) + ",\"title\":\"Issue " + std::to_string(n) +
                    "\",\"body\":\"Body\",\"url\":\"https://github.com/owner/name/issues/" + std::to_string(n) +
                    "\",\"state\":\"OPEN\",\"labels\":[],\"assignees\":[" + assignees +
                    "],\"author\":{\"login\":\"ann\"},\"createdAt\":\"2024-01-02T03:04:05Z\","
                    "\"updatedAt\":\"2024-01-03T00:00:00Z\",\"comments\":[]}");
  }
  // The --assignee= arguments of each `gh issue create` call so far.
  std::vector<Strings> assignees_created() {
    std::vector<Strings> out;
    for (const auto& call : gh_->calls()) {
      if (call.size() < 2 || call[0] != "issue" || call[1] != "create") continue;
      Strings who;
      for (const auto& a : call) {
        if (a.starts_with("--assignee=")) who.push_back(a);
      }
      out.push_back(std::move(who));
    }
    return out;
  }

  std::optional<FakeGh> gh_;
};

TEST_F(TrackerPeopleCommands, AnAcceptedOfferIsAssignedTheMappedLocalPerson) {
  connect(R"({"entries":{"Dana Lee":"dana-lee","Kim":"kim-p"}})");
  struct Case {
    int issue;
    Strings logins;
    std::optional<std::string> assignee;
  };
  const std::vector<Case> cases{
      // The mapped handle wins over the unmapped one, matched ignoring case and blanks.
      {1, {"sam", " DANA-LEE "}, "Dana Lee"},
      // Unmapped handles are taken as the snapshot records them: lower-cased, sorted first.
      {2, {"Zed", "Bo"}, "bo"},
      {3, {}, std::nullopt},
      {4, {"  "}, std::nullopt},
  };
  for (const auto& c : cases) {
    issue_on_github(c.issue, c.logins);
    auto task = ok("accept_tracker_offer", "{" + P() + ",\"key\":" + q(std::to_string(c.issue)) + "}");
    ASSERT_TRUE(task.is_object()) << c.issue;
    const json::Value* assignee = task.find("assignee");
    if (c.assignee) {
      ASSERT_TRUE(assignee != nullptr && assignee->is_string()) << c.issue << ": " << json::to_text(task);
      EXPECT_EQ(assignee->as_string(), *c.assignee) << c.issue;
    } else {
      EXPECT_TRUE(assignee == nullptr || assignee->is_null()) << c.issue << ": " << json::to_text(task);
    }
    const auto types = event_types(task.find("id")->as_string());
    EXPECT_EQ(std::count(types.begin(), types.end(), "assignee_changed"), c.assignee ? 1 : 0) << c.issue;
  }
}

TEST_F(TrackerPeopleCommands, APromotedTaskIsAssignedTheMappedHandle) {
  connect(R"({"entries":{"Dana Lee":"dana-lee","Blank":"  "}})");
  for (int n = 42; n < 46; ++n) issue_on_github(n, {});
  const std::vector<std::pair<std::string, Strings>> cases{
      {"Dana Lee", {"--assignee=dana-lee"}},  // mapped: its handle
      {"Kim Park", {}},                       // unmapped and no handle form: nobody is assigned
      {"Blank", {}},                          // mapped to a blank handle: nothing the tracker would refuse
      {"kim-p", {"--assignee=kim-p"}},        // unmapped but of handle form: taken as it is
  };
  for (const auto& [who, want] : cases) {
    const std::string t = new_task("Task of " + who);
    ok("set_assignee", "{" + PT(t) + ",\"assignee\":" + q(who) + "}");
    auto out = ok("promote_task", "{" + PT(t) + "}");
    ASSERT_TRUE(out.is_object()) << who;
    EXPECT_EQ(out.find("kind")->as_string(), "promoted") << who;
    const auto created = assignees_created();
    ASSERT_FALSE(created.empty()) << who;
    EXPECT_EQ(created.back(), want) << who;
  }
  EXPECT_EQ(assignees_created().size(), cases.size());
}

}  // namespace
}  // namespace calvorine_test
