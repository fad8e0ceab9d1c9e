// Tasks an agent files from a member's session, through the tools as start-up wires them and the
// tool server an agent program posts to: which filings join the member's initiative as spin-offs
// for its Steward, and which stay on the board with nothing recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/proposal_ops.h"
#include "mcp_fixture.h"
#include "store/events.h"
#include "tool_attachment/start.h"
#include "tool_handlers/tool_wiring.h"
#include "tool_post.h"

namespace calvorine_lib::mcp {
namespace {

namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace ledger = calvorine_lib::circuit::initiatives;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::StewardSettings;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Compared in full by the first test, so a change to the tool's wording must be made here too. The
// leading newline puts it on a line of its own after the "Task created" sentence.
const std::string kJoined =
    "\nYour task is in the \"Launch\" initiative, so this one joined it too. Its Steward triages it: it may keep "
    "it, close it as a duplicate of work another task already did, or send it back to the board.";

// Each test files tasks into a real project ledger and reads the outcome back from it. Filings in
// the first two tests go over HTTP, under a token scoped to the task the session works on; the
// last test calls the filing operation directly.
class McpSpinOffs : public calvorine_test::McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    install_agent_tools();
    attach_app();
    project_ = add_project("VOQ");
    port_ = start_tool_server();
    // A fatal failure in SetUp keeps gtest from running the test body, so no test posts to port 0.
    ASSERT_NE(port_, 0);
    // Launch has a Steward; Quiet has none; Shipped and Dropped have ended.
    initiative("il", "Launch", InitiativeState::Active, true);
    initiative("iq", "Quiet", InitiativeState::Active, false);
    initiative("is", "Shipped", InitiativeState::Reached, true);
    initiative("id", "Dropped", InitiativeState::Abandoned, true);
  }

  // Creation is recorded as Active and an ending follows as a separate event, after the Steward is
  // set. Shipped and Dropped therefore do have a Steward, and their state alone is what rules a
  // spin-off out.
  void initiative(const std::string& id, const std::string& name, InitiativeState state, bool steward) {
    project_event(payload::InitiativeCreated{id, name, InitiativeState::Active, false});
    if (steward) project_event(payload::InitiativeStewardSet{id, StewardSettings{}});
    if (state != InitiativeState::Active) project_event(payload::InitiativeStateChanged{id, state});
  }
  // Opens the ledger anew for every event. The assertions leave this helper but not its caller, so
  // a test runs on after a failed append, with the failure recorded.
  void project_event(const EventPayload& p) {
    auto conn = calvorine_lib::store::open_ledger(project_);
    ASSERT_TRUE(conn) << conn.error().display();
    auto done = events::append_project_event(*conn, Actor::user(), p, 1000);
    ASSERT_TRUE(done) << done.error().display();
  }
  // A task of the board in the named initiative (none: in no initiative).
  std::string member(const std::string& title, const std::optional<std::string>& in) {
    const std::string id = add_task(project_, title);
    // The event carries the initiative's name, not its id, and nothing here checks that such an
    // initiative exists: "Nowhere" below relies on that.
    if (in) append(project_, id, payload::InitiativeChanged{in});
    return id;
  }
  // The token is built from the task and the session kind, so different sessions get different
  // scopes. The title is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
  calvorine_test::PostedCall create(SessionKind kind, const std::string& from, const std::string& title) {
    const std::string token = "tok-" + from + "-" + std::string(calvorine_machine::mcp::to_string(kind));
    state_->register_token(token, TaskScope{project_, from, std::nullopt, kind});
    return calvorine_test::post_tool_call(port_, token, "create_task", R"({"title":")" + title + R"("})");
  }
  std::string made_id(const std::string& reply) {
    const auto at = reply.find("(ID: ");
    if (at == std::string::npos) return {};
    // Skips the five characters of "(ID: " and stops before the comma. In "Task created: Handle
    // CRLF (ID: abc, Number: 2)" the bracket is at 26, the id starts at 31 and the comma is at 34,
    // which leaves three characters.
    return reply.substr(at + 5, reply.find(',', at) - at - 5);
  }
  std::vector<payload::InitiativeSpinOffFiled> spin_offs() {
    return payloads<payload::InitiativeSpinOffFiled>(project_, "__project__");
  }
  Initiative read(const std::string& id) {
    auto conn = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(conn);
    auto i = ledger::get_initiative_by_id(*conn, id);
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }

  std::string project_;
  int port_ = 0;
};

TEST_F(McpSpinOffs, ATaskFiledFromAStewardedMembersSessionJoinsAsASpinOffTheStewardIsWokenFor) {
  // Lower case on purpose: the initiative is called "Launch", and the new task is expected to
  // carry that spelling further down.
  const std::string from = member("Write the parser", "launch");
  const auto posted = create(SessionKind::Coding, from, "Handle CRLF");
  ASSERT_TRUE(posted.answered && !posted.rpc_error && !posted.tool_error) << posted.text;
  const std::string made = made_id(posted.text);
  ASSERT_FALSE(made.empty()) << posted.text;
  // The member was the project's first task, so the filed one is number 2.
  EXPECT_EQ(posted.text, "Task created: Handle CRLF (ID: " + made + ", Number: 2)" + kJoined);

  EXPECT_EQ(task(project_, made).initiative, std::optional<std::string>("Launch"));
  const auto filed = spin_offs();
  ASSERT_EQ(filed.size(), 1u);
  // The record ties three ids together: the initiative, the new task and the task whose session
  // filed it.
  EXPECT_EQ(filed[0], (payload::InitiativeSpinOffFiled{"il", made, from}));
  const Initiative launch = read("il");
  EXPECT_TRUE(launch.awaits_triage(made));
  // The Steward's next look has the spin-off among its reasons to wake.
  auto conn = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(conn);
  auto reasons = ledger::pending_wake_triggers(*conn, launch, 0, 2);
  ASSERT_TRUE(reasons) << reasons.error().display();
  // Matches the opening words alone, so the rest of the sentence may change without breaking the
  // test.
  EXPECT_NE(std::find_if(reasons->begin(), reasons->end(),
                         [](const std::string& r) { return r.rfind("A member's session filed a Spin-off", 0) == 0; }),
            reasons->end());
}

TEST_F(McpSpinOffs, FilingsThatAreNoSpinOffStayOnTheBoardWithNothingRecorded) {
  struct Case {
    const char* what;
    SessionKind kind;
    std::optional<std::string> from_initiative;
  };
  // The Global case names Launch, where a Coding session's filing does become a spin-off, so the
  // session kind is the one thing that rules it out.
  const std::vector<Case> cases{
      {"a member of an initiative without a Steward", SessionKind::Coding, "Quiet"},
      {"a member of a reached initiative", SessionKind::Coding, "Shipped"},
      {"a member of an abandoned initiative", SessionKind::Coding, "Dropped"},
      {"a task in no initiative", SessionKind::Coding, std::nullopt},
      {"a task naming no initiative the project knows", SessionKind::Coding, "Nowhere"},
      {"a board-wide session scoped to a member", SessionKind::Global, "Launch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string from = member(std::string("From ") + c.what, c.from_initiative);
    const auto posted = create(c.kind, from, "Filed");
    ASSERT_TRUE(posted.answered && !posted.rpc_error && !posted.tool_error) << posted.text;
    // The title "Filed" does not contain the word, so a hit could come only from the answer's own
    // wording about joining.
    EXPECT_EQ(posted.text.find("initiative"), std::string::npos) << posted.text;
    const std::string made = made_id(posted.text);
    ASSERT_FALSE(made.empty()) << posted.text;
    EXPECT_EQ(task(project_, made).initiative, std::nullopt);
  }
  // Checked once after the loop: the cases share one project and nothing clears its ledger, so a
  // record left by any of them would still show.
  EXPECT_TRUE(spin_offs().empty());
}

// The new task's own ties, which a filing through the tools never has, are checked by the operation.
TEST_F(McpSpinOffs, ANewTaskWithAParentOrAnInitiativeIsNoSpinOff) {
  // The filing member sits in a stewarded, active initiative, so the new task's own ties are what
  // is left to stop the spin-off.
  const std::string from = member("Member", "Launch");
  const std::string parent = member("Parent", std::nullopt);
  const std::string child = add_task(project_, "Child");
  append(project_, child, payload::ParentChanged{parent});
  const std::string placed = member("Already placed", "Quiet");
  auto conn = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(conn);
  for (const std::string& made : {child, placed}) {
    auto filed = initiative::file_spin_off(*conn, Actor::agent(from), made, from, 3000);
    ASSERT_TRUE(filed) << filed.error().display();
    // Not being a spin-off is a success with an empty result, not an error; a caller has to test
    // both layers.
    EXPECT_FALSE(filed->has_value());
  }
  EXPECT_EQ(task(project_, child).initiative, std::nullopt);
  // The task keeps the initiative it had; the filing member's Launch does not replace it.
  EXPECT_EQ(task(project_, placed).initiative, std::optional<std::string>("Quiet"));
  EXPECT_TRUE(spin_offs().empty());
}

}  // namespace
}  // namespace calvorine_lib::mcp
