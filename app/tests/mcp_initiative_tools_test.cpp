// The seven initiative tools as an agent reaches them: a session token, a JSON-RPC tools/call over
// the tool server's HTTP endpoint, and the text the agent reads. Which session kinds get which
// tools, what each refuses before it writes, what it writes and how it words its answer, and when
// it drives the initiative or wakes its Steward (through hooks that record the calls).
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "circuit_ledger/initiative_ledger.h"
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/initiative_steering.h"
#include "domain/payloads/task_fields.h"
#include "initiative_commands/frame.h"
#include "json/source.h"
#include "json/write.h"
#include "tool_attachment/start.h"
#include "mcp_fixture.h"
#include "tool_post.h"
#include "store/events.h"
#include "tool_handlers/initiative_tools.h"
#include "tool_handlers/tool_wiring.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Initiative;
using calvorine_core::domain::InitiativeState;
using calvorine_core::domain::StewardSettings;
using calvorine_core::domain::SuccessCriterion;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;
using calvorine_test::McpFixture;

// Successful `upsert_initiative` answers end with this text, even when nothing was changed. State
// changes, comments and wakes use a shorter closing of their own.
const std::string kSaved =
    "\n\nThis is SAVED \u2014 not staged, nothing for the user to approve on the card; they can read it in the "
    "Initiatives page. Tell them what you wrote.";

// Here a tool error clears `ok` as well, so a refusal is told from an answer whichever way the
// server reports it.
struct InitiativeReply {
  bool ok = false;
  std::string text;  // the reply text, or the error's message
};

// What the Steward's hooks were asked, from any thread.
struct Recorded {
  // Guards both lists. The hooks can run on other threads while the test reads, so every access
  // takes this lock.
  std::mutex mutex;
  std::vector<std::string> advanced;
  std::vector<std::string> woken;
};

// Tests write starting state straight into the ledger with `project` and `append`, act through
// `call` or `say`, then check the wording, the stored events and what the hooks recorded. The
// hooks stand in for driving an initiative and waking a Steward, so a test sees that it was asked
// for and no agents are started.
class McpInitiativeTools : public McpFixture {
 protected:
  void SetUp() override {
    McpFixture::SetUp();
    install_agent_tools();
    attach_app();
    project_ = add_project("VOQ");
    task_ = add_task(project_, "Write the parser");
    port_ = start_tool_server();
    ASSERT_NE(port_, 0);
    recorded_ = std::make_shared<Recorded>();
    // The hooks capture this copy of the shared pointer and not the fixture, so a late call on
    // another thread still has a live record to write to.
    auto r = recorded_;
    // The call returns the hooks that were set before, which TearDown puts back. They are set for
    // the process and not for one fixture, so leaving them would send a later test's calls to this
    // record.
    old_hooks_ = initiative::set_steward_hooks(initiative::StewardHooks{
        [r](App&, const std::string&, const std::string& id) -> commands::CmdResult<void> {
          std::lock_guard lock(r->mutex);
          r->advanced.push_back(id);
          // An empty result means success, so the tool carries on as if the initiative had been
          // driven.
          return {};
        },
        [r](App&, const std::string&, const std::string& id) {
          std::lock_guard lock(r->mutex);
          r->woken.push_back(id);
        },
        nullptr});
  }
  void TearDown() override {
    // Put back before the base fixture takes down the rest.
    initiative::set_steward_hooks(std::move(old_hooks_));
    McpFixture::TearDown();
  }

  // A chat gets the subject `chat-1`, which later appears as the agent in the stored events; other
  // kinds get the task's id. There is one token for each kind, so asking again registers the same
  // string.
  std::string token(SessionKind kind) {
    const std::string task = kind == SessionKind::Chat ? "chat-1" : task_;
    const std::string t = "tok-" + std::string(calvorine_machine::mcp::to_string(kind));
    state_->register_token(t, TaskScope{project_, task, std::nullopt, kind});
    return t;
  }

  InitiativeReply call(const std::string& tok, const std::string& tool, const std::string& arguments) {
    const auto p = calvorine_test::post_tool_call(port_, tok, tool, arguments);
    // All three conditions are needed: the server answered, there was no JSON-RPC error, and the
    // result was not marked as a tool error.
    return InitiativeReply{p.answered && !p.rpc_error && !p.tool_error, p.text};
  }
  // The refusal text or "ok: " and the answer, for table comparisons.
  std::string say(const std::string& tok, const std::string& tool, const std::string& arguments) {
    // The prefix goes on successful answers only, so in a table a refusal and an answer with the
    // same words cannot be mistaken for each other.
    const InitiativeReply r = call(tok, tool, arguments);
    return (r.ok ? "ok: " : "") + r.text;
  }

  // Appends an event directly, past the tools and their checks, so preparing state neither drives
  // an initiative nor wakes a Steward. The ASSERTs leave only this function: the failure is
  // recorded and the calling test goes on.
  void project(const EventPayload& p) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    ASSERT_TRUE(ledger) << ledger.error().display();
    // The fixed time 1000 makes the log's dates predictable; the log test reads it back as
    // 1970-01-01 00:00 UTC.
    auto r = events::append_project_event(*ledger, Actor::user(), p, 1000);
    ASSERT_TRUE(r) << r.error().display();
  }
  // Opens the ledger afresh to read what the tools stored. An initiative that is not found is
  // reported as a failure and comes back as a default one, so the comparison that follows does not
  // dereference an error.
  Initiative read(const std::string& id) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    auto i = calvorine_lib::circuit::initiatives::get_initiative_by_id(*ledger, id);
    EXPECT_TRUE(i) << i.error().display();
    return i ? *i : Initiative{};
  }
  // The events of one initiative, oldest first: tests take `front()` for its creation and `back()`
  // for the latest change.
  std::vector<calvorine_core::domain::Event> history(const std::string& id) {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    auto h = calvorine_lib::circuit::initiatives::initiative_history(*ledger, id);
    EXPECT_TRUE(h);
    return h ? *h : std::vector<calvorine_core::domain::Event>{};
  }
  // Counts the events stored under the project itself and not under a task. The upsert test uses
  // it to show that refused calls wrote nothing.
  std::size_t project_events() {
    auto ledger = calvorine_lib::store::open_ledger(project_);
    EXPECT_TRUE(ledger);
    auto e = events::load_task_events(*ledger, "__project__");
    return e ? e->size() : 0;
  }
  std::vector<std::string> advanced() {
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    // Do not call this while holding it: `std::mutex` cannot be locked twice by one thread.
    std::lock_guard lock(recorded_->mutex);
    return recorded_->advanced;
  }
  // "Alpha": active, no Steward; "Beta": a driven, stewarded draft.
  void two_initiatives() {
    project(payload::InitiativeCreated{"ia", "Alpha", InitiativeState::Active, false});
    project(payload::InitiativeCreated{"ib", "Beta", InitiativeState::Draft, false});
    StewardSettings s;
    // These settings show up in later texts: 1000 cents become the "$10.00 budget" of the
    // briefing, and having settings at all is what makes Beta stewarded.
    s.width = 2;
    s.budget_cents = 1000;
    project(payload::InitiativeStewardSet{"ib", s});
    // The wake answer names this machine as the one Beta is driven from.
    project(payload::InitiativeDriverClaimed{"ib", std::string("studio-mac")});
    // The name is in lower case on purpose: the task still counts as a member of "Alpha", because
    // names are matched without regard to case.
    append(project_, task_, payload::InitiativeChanged{std::string("alpha")});
  }

  std::string project_, task_;
  int port_ = 0;
  std::shared_ptr<Recorded> recorded_;
  // Whatever was installed before SetUp, kept so that TearDown can restore it.
  initiative::StewardHooks old_hooks_;
};

// Runs the seven calls as every kind of session in the table and tells a refusal at the gate from
// any other outcome by how the text begins.
TEST_F(McpInitiativeTools, EachSessionKindIsOfferedTheToolsItMayUse) {
  two_initiatives();
  const std::vector<std::pair<std::string, std::string>> calls{
      {"list_initiatives", "{}"},
      {"get_initiative", R"({"initiative":"Alpha"})"},
      {"get_initiative_log", R"({"initiative":"Alpha"})"},
      {"upsert_initiative", R"({"initiative":"Alpha"})"},
      {"set_initiative_state", R"({"initiative":"Alpha","state":"active"})"},
      {"comment_on_initiative", R"({"initiative":"Alpha","body":"hi"})"},
      {"wake_steward", R"({"initiative":"Beta"})"},
  };
  struct Case {
    SessionKind kind;
    // Matched by position with `calls`, so a tool added or moved there needs the same change in
    // every row here.
    std::vector<bool> allowed;  // per call above
  };
  const std::vector<Case> cases{
      {SessionKind::Chat, {true, true, true, true, true, true, true}},
      {SessionKind::Full, {true, true, true, false, false, false, false}},
      {SessionKind::Planning, {true, true, true, false, false, false, false}},
      {SessionKind::Coding, {false, false, false, false, false, false, false}},
  };
  // The chat comes first and its calls do go through, but they leave names and states as they
  // were, so the later kinds ask about the same two initiatives.
  for (const Case& c : cases) {
    const std::string tok = token(c.kind);
    for (std::size_t n = 0; n < calls.size(); ++n) {
      const InitiativeReply r = call(tok, calls[n].first, calls[n].second);
      const bool gated = r.text.starts_with("tool '" + calls[n].first + "' is not available");
      EXPECT_EQ(!gated, c.allowed[n]) << calvorine_machine::mcp::to_string(c.kind) << " " << calls[n].first << ": "
                                      << r.text;
      // A refusal by the tool itself would also count as not gated, so an allowed call must
      // succeed as well.
      if (c.allowed[n]) {
        EXPECT_TRUE(r.ok) << calls[n].first << ": " << r.text;
      }
    }
  }
}

TEST_F(McpInitiativeTools, ListsTheInitiativesWithWhatWaitsOnAPerson) {
  const std::string chat = token(SessionKind::Chat);
  EXPECT_EQ(say(chat, "list_initiatives", "{}"),
            "ok: This project has no Initiatives. `upsert_initiative` starts one; so does putting a task in a new "
            "name with `set_initiative`.");
  two_initiatives();
  // A plan that is proposed and not yet approved is what puts an entry in Beta's waiting list.
  project(payload::InitiativePlanProposed{"ib", "r1", "Do it in two steps"});
  // The goal is stored with spaces around it and must be listed without them.
  project(payload::InitiativeGoalSet{"ia", std::string("  Parse everything  ")});
  auto listed = json::parse(call(chat, "list_initiatives", "{}").text);
  ASSERT_TRUE(listed);
  const auto& items = listed->find("initiatives")->as_array();
  ASSERT_EQ(items.size(), 2u);
  // The row is compared as text, so an added, missing or renamed key fails here too. `tasks` is 1
  // because of the member added under the name "alpha".
  EXPECT_EQ(json::to_text(items[0]),
            R"({"goal":"Parse everything","id":"ia","landsAsItGoes":false,"name":"Alpha","parked":null,)"
            R"("state":"active","steward":false,"successCriteria":0,"tasks":1,"tasksDone":0,"waitingOnAPerson":[]})");
  EXPECT_EQ(json::to_text(*items[1].find("waitingOnAPerson")), R"(["an Initiative Plan to approve"])");
  EXPECT_EQ(json::to_text(*items[1].find("steward")), "true");
}

// Tries the same argument as an id, as a name in another case and as neither, and checks which
// initiative the briefing's first line names.
TEST_F(McpInitiativeTools, FindsAnInitiativeByIdFirstThenByNameAndNamesTheOthersWhenNotFound) {
  const std::string chat = token(SessionKind::Chat);
  EXPECT_EQ(say(chat, "get_initiative", R"({"initiative":"Alpha"})"),
            "there is no initiative \"Alpha\" \u2014 this project has none yet");
  two_initiatives();
  // An initiative whose name is another's id: the id wins.
  project(payload::InitiativeCreated{"ic", "ia", InitiativeState::Draft, true});
  struct Case {
    std::string asked, header;
  };
  const std::vector<Case> cases{
      {"  aLPHA ", "ok: # \"Alpha\" \u2014 active (id ia)"},
      {"ia", "ok: # \"Alpha\" \u2014 active (id ia)"},
      {"ib", "ok: # \"Beta\" \u2014 draft (id ib)"},
      {"Gamma", "there is no initiative \"Gamma\"; this project's are: \"Alpha\", \"Beta\", \"ia\""},
  };
  for (const Case& c : cases) {
    const std::string got = say(chat, "get_initiative", R"({"initiative":")" + c.asked + R"("})");
    // Only as many characters as the expected header has are compared; the rest of the briefing is
    // checked in the next test.
    EXPECT_EQ(got.substr(0, c.header.size()), c.header) << c.asked << "\n" << got;
  }
  EXPECT_EQ(say(chat, "get_initiative", "{}"), "missing required argument: initiative");
}

TEST_F(McpInitiativeTools, TheBriefingShowsGoalCriteriaPlanClaimProposalsAndTasks) {
  two_initiatives();
  // One criterion of each kind. The command's timeout of 0 means no limit, and the briefing has to
  // say so.
  project(payload::InitiativeCriteriaSet{
      "ib",
      {SuccessCriterion{SuccessCriterion::Command{"make test", 0}}, SuccessCriterion{SuccessCriterion::Check{"lint"}},
       SuccessCriterion{SuccessCriterion::Judged{"It reads well"}}}});
  payload::InitiativeCriterionVerdict v;
  v.initiative_id = "ib";
  // The verdict names its criterion by value, command and timeout included, and not by its
  // position in the list. It therefore shows on the first line only, and the other two stay "not
  // yet tested".
  v.criterion = SuccessCriterion{SuccessCriterion::Command{"make test", 0}};
  v.outcome = calvorine_core::domain::VerdictOutcome::Passing;
  v.evidence = "all 12 pass";
  project(v);
  project(payload::InitiativeProposalMade{"ib", "p1", calvorine_core::domain::ProposedChange{
                                                          calvorine_core::domain::ProposedChange::Cancel{task_}},
                                          "it is done elsewhere"});
  // Moves the task from Alpha to Beta. Beta's briefing then lists it, and Alpha is left without
  // members for the hint checked at the end.
  append(project_, task_, payload::InitiativeChanged{std::string("Beta")});
  const std::string got = call(token(SessionKind::Chat), "get_initiative", R"({"initiative":"beta"})").text;
  // The whole text is compared, so the order of the sections and the blank lines between them
  // count as well.
  EXPECT_EQ(got,
            "# \"Beta\" \u2014 draft (id ib)\n\n"
            "driven by a Steward \u2014 about $0.00 spent of a $10.00 budget; tasks collect on an Initiative Branch, "
            "landed once by a person (not cut yet).\n"
            "\n## Goal\n\n(No Goal has been written yet.)"
            "\n\n## Success Criteria\n\n"
            "1. objective \u2014 the command `make test` exits 0 (timeout_secs: 0 \u2014 no time limit) \u2014 last: "
            "passing \u2014 all 12 pass\n"
            "2. objective \u2014 the project Check \"lint\" passes \u2014 last: not yet tested\n"
            "3. judged \u2014 It reads well \u2014 last: not yet tested\n"
            "\n## Initiative Plan\n\nNone yet.\n"
            "\n## Proposals waiting for the user\n\n"
            "- cancel VOQ-1 \"Write the parser\" \u2014 the Steward says: it is done elsewhere\n"
            "\n## Tasks\n\n"
            "- VOQ-1 \"Write the parser\" (id " +
                task_ + ") \u2014 backlog\n");
  // Without a Steward and without plans there is no plan section; with no members, the hint.
  const std::string alpha = call(token(SessionKind::Chat), "get_initiative", R"({"initiative":"Alpha"})").text;
  // Alpha has neither a Steward nor a plan, so the section is left out entirely, whereas Beta's
  // says "None yet."
  EXPECT_EQ(alpha.find("## Initiative Plan"), std::string::npos) << alpha;
  EXPECT_NE(alpha.find("worked by hand (no Steward)"), std::string::npos) << alpha;
  EXPECT_NE(alpha.find("(None yet. `set_initiative` puts a task in it.)\n"), std::string::npos) << alpha;
}

// Starts from a project without initiatives, so the refused calls can be shown to have stored
// nothing, then creates one and edits it step by step.
TEST_F(McpInitiativeTools, UpsertStartsAndEditsAndSaysWhatItWrote) {
  const std::string chat = token(SessionKind::Chat);
  struct Case {
    std::string arguments, want;
  };
  // Each is refused before anything is written.
  const std::vector<Case> refusals{
      {R"({})",
       "missing required argument: name (the initiative to start) \u2014 or pass `initiative` to edit one from "
       "`list_initiatives`"},
      {R"({"name":"X","land_as_it_goes":"yes"})", "land_as_it_goes must be true or false"},
      {R"({"name":3})", "name must be a string"},
      {R"({"name":"X","success_criteria":{"kind":"judged"}})", "success_criteria must be a list"},
      {R"({"name":"X","add_success_criteria":[{"kind":"vibe","text":"a"}]})",
       "\"vibe\" is not a kind of criterion \u2014 pass `command`, `check` or `judged`"},
      {R"({"name":"X","success_criteria":[{"kind":"check","text":null,"check":"lint"}]})",
       "a `check` criterion needs its `text`"},
      {R"({"name":"X","success_criteria":[{"kind":"command","text":"make","timeout_secs":-1}]})",
       "`timeout_secs` is a whole number of seconds, `0` for no deadline"},
      {R"({"name":"  "})", "an initiative needs a name"},
  };
  for (const Case& c : refusals) EXPECT_EQ(say(chat, "upsert_initiative", c.arguments), c.want) << c.arguments;
  // Still zero project events after eight refusals: the arguments are checked before the first
  // write, so a bad criterion does not leave a half-made initiative behind.
  EXPECT_EQ(project_events(), 0u);

  // The name is stored without its surrounding spaces, as the answer shows.
  EXPECT_EQ(say(chat, "upsert_initiative", R"({"name":" Parser ","goal":"Parse it all"})"),
            "ok: Started the Initiative \"Parser\" as a Draft; tasks collect on an Initiative Branch, landed once by "
            "a person (not cut yet). Wrote: Goal." +
                kSaved);
  auto ledger = calvorine_lib::store::open_ledger(project_);
  ASSERT_TRUE(ledger);
  auto made = calvorine_lib::circuit::initiatives::get_initiative(*ledger, "parser");
  // Two checks in one: the lookup worked, and it found an initiative.
  ASSERT_TRUE(made && *made);
  const std::string id = (*made)->id;
  // The creation is recorded under the chat's own subject as an agent and not as the user.
  EXPECT_EQ(history(id).front().actor, Actor::agent("chat-1"));
  // Creating it drove the initiative exactly once, although the call wrote both a name and a goal.
  EXPECT_EQ(advanced(), std::vector<std::string>{id});

  // The order matters, because each edit starts from what the one before left. The third stores
  // one criterion from two equal ones, the fourth adds the same again and changes nothing, the
  // fifth clears criteria and goal, and so the sixth, a blank goal, has nothing left to clear.
  const std::vector<Case> edits{
      {R"({"initiative":"parser"})", "ok: Updated the Initiative \"Parser\". Nothing was changed \u2014 it already said that."},
      {R"({"initiative":"parser","name":"Parser","goal":"Parse it all"})",
       "ok: Updated the Initiative \"Parser\". Nothing was changed \u2014 it already said that."},
      // Duplicates among the added ones and of the stored ones count once.
      {R"({"initiative":"parser","add_success_criteria":[{"kind":"judged","text":"Reads well"},{"kind":"judged","sentence":"Reads well"}]})",
       "ok: Updated the Initiative \"Parser\". Wrote: 1 Success Criteria."},
      {R"({"initiative":"parser","add_success_criteria":[{"kind":"Judged","text":"Reads well"}]})",
       "ok: Updated the Initiative \"Parser\". Nothing was changed \u2014 it already said that."},
      {R"({"initiative":"parser","success_criteria":[],"goal":"  ","land_as_it_goes":true})",
       "ok: Updated the Initiative \"Parser\". Wrote: Goal cleared, 0 Success Criteria, lands as it goes."},
      {R"({"initiative":"parser","goal":"  "})",
       "ok: Updated the Initiative \"Parser\". Nothing was changed \u2014 it already said that."},
  };
  for (const Case& c : edits) EXPECT_EQ(say(chat, "upsert_initiative", c.arguments), c.want + kSaved) << c.arguments;

  // A rename carries the members to the new name.
  append(project_, task_, payload::InitiativeChanged{std::string("Parser")});
  EXPECT_EQ(say(chat, "upsert_initiative", R"({"initiative":"Parser","name":"Lexer"})"),
            "ok: Updated the Initiative \"Lexer\". Wrote: name \"Lexer\". 1 task moved onto the new name." + kSaved);
  // Members are tied to an initiative by its name, so a rename has to rewrite the task's own
  // field; otherwise the task would be left pointing at a name that is gone.
  EXPECT_EQ(task(project_, task_).initiative, "Lexer");
}

// An agent may set draft, active or paused, but not what is the user's to decide: reaching or
// abandoning an initiative, or activating one that has a Steward and would start spending.
TEST_F(McpInitiativeTools, TheStateToolMovesOnlyWhatAnAgentMayMove) {
  two_initiatives();
  const std::string chat = token(SessionKind::Chat);
  struct Case {
    std::string initiative, state, want;
  };
  // The first five rows are refused. The last is an answer, since Alpha is active already and
  // asking for that again changes nothing.
  const std::vector<Case> cases{
      {"Alpha", "done", "\"done\" is not a state \u2014 pass draft, active or paused"},
      {"Alpha", "reached",
       "\"Alpha\" is reached by a Goal Claim the user accepts, in the Initiatives page \u2014 accepting it is what "
       "lands its work, so it is theirs to do"},
      {"Alpha", "claimed",
       "\"Alpha\" is reached by a Goal Claim the user accepts, in the Initiatives page \u2014 accepting it is what "
       "lands its work, so it is theirs to do"},
      {"Alpha", "abandoned",
       "abandoning \"Alpha\" cancels the tasks its Steward filed and hands back the rest, and decides what becomes "
       "of its branch \u2014 the user does that in the Initiatives page. `paused` stops it without any of that"},
      {"Beta", "active",
       "\"Beta\" has a Steward, and making it active sets its agents working and spending \u2014 the user does that "
       "in the Initiatives page (by approving its Plan)"},
      {"Alpha", "active", "ok: \"Alpha\" is already active. Nothing was changed."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(say(chat, "set_initiative_state", R"({"initiative":")" + c.initiative + R"(","state":")" + c.state + R"("})"),
              c.want)
        << c.state;
  }
  // Neither a refusal nor a change to the same state drives the initiative.
  EXPECT_TRUE(advanced().empty());
  // "Paused " is accepted with its capital and trailing space, so the state is trimmed and matched
  // without regard to case.
  EXPECT_EQ(say(chat, "set_initiative_state", R"({"initiative":"alpha","state":"Paused "})"),
            "ok: \"Alpha\" is paused now (was active). Its driver starts nothing new until the user resumes it and its "
            "Steward does not wake; the agents running on its tasks on this machine were paused, and resuming it "
            "resumes them. Its tasks can still be worked by hand. SAVED \u2014 not staged.");
  EXPECT_EQ(read("ia").state, InitiativeState::Paused);
  EXPECT_EQ(history("ia").back().actor, Actor::agent("chat-1"));
  EXPECT_EQ(say(chat, "set_initiative_state", R"({"initiative":"alpha","state":"draft"})"),
            "ok: \"Alpha\" is draft now (was paused). SAVED \u2014 not staged.");
  // Two changes that took effect, pausing and going back to draft, and one drive for each.
  EXPECT_EQ(advanced(), (std::vector<std::string>{"ia", "ia"}));
}

TEST_F(McpInitiativeTools, CommentsAndWakesAreSavedAndReachTheSteward) {
  two_initiatives();
  const std::string chat = token(SessionKind::Chat);
  // A blank body and a missing one are refused in different words: the first is an empty comment,
  // the second a missing argument.
  EXPECT_EQ(say(chat, "comment_on_initiative", R"({"initiative":"Alpha","body":"   "})"),
            "a comment needs something in it");
  EXPECT_EQ(say(chat, "comment_on_initiative", R"({"initiative":"Alpha"})"), "missing required argument: body");
  EXPECT_EQ(say(chat, "comment_on_initiative", R"({"initiative":"Alpha","body":"Looks close"})"),
            "ok: Commented in \"Alpha\"'s thread. SAVED \u2014 not staged.");
  EXPECT_EQ(say(chat, "comment_on_initiative", R"({"initiative":"Beta","body":"Mind the API"})"),
            "ok: Commented in \"Beta\"'s thread. Its Steward reads it at its next Wake, which the comment calls for. "
            "SAVED \u2014 not staged.");
  // Both comments drove their initiative, Alpha's too, although it has no Steward to read it.
  EXPECT_EQ(advanced(), (std::vector<std::string>{"ia", "ib"}));

  EXPECT_EQ(say(chat, "wake_steward", R"({"initiative":"Alpha"})"), "\"Alpha\" has no Steward to wake");
  // A Wake that has started and not ended makes the tool say the Steward is awake and will answer
  // when the current Wake ends.
  project(payload::InitiativeWakeStarted{"ib", "w1", "a member landed", 1, 3});
  EXPECT_EQ(say(chat, "wake_steward", R"({"initiative":"Beta"})"),
            "ok: Asked the Steward of \"Beta\" to wake. It is awake now, and answers this when the current Wake ends. "
            "It is driven from studio-mac: on that machine it wakes at once, from anywhere else at the driver's next "
            "look. Its Wake ends with an entry in the Log (`get_initiative_log`). SAVED \u2014 not staged.");
  const auto h = history("ib");
  ASSERT_FALSE(h.empty());
  // The request is stored as an event of its own, and `get_if` gives null for an event of another
  // type. It must be the latest entry in Beta's history.
  EXPECT_NE(h.back().payload.get_if<payload::InitiativeWakeRequested>(), nullptr);
  EXPECT_EQ(h.back().actor, Actor::agent("chat-1"));
  // The wake hooks may be called after the reply is already back, so the test polls for up to 400
  // times 5 ms, about two seconds, and stops as soon as two calls for Beta are recorded.
  for (int i = 0; i < 400; ++i) {
    {
      // Held only while counting: keeping the lock during the sleep would block the very hooks the
      // loop is waiting for.
      std::lock_guard lock(recorded_->mutex);
      if (std::count(recorded_->woken.begin(), recorded_->woken.end(), "ib") >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard lock(recorded_->mutex);
  // Once for the comment's drive, once for the wake.
  EXPECT_EQ(std::count(recorded_->woken.begin(), recorded_->woken.end(), "ib"), 2);
}

TEST_F(McpInitiativeTools, TheLogTellsEachEntryInWordsAndHonoursAWholeLimit) {
  two_initiatives();
  // A Windows line ending and a trailing newline: the log must show two quoted lines, with no
  // stray carriage return and no empty line at the end.
  project(payload::InitiativeCommented{"ia", "first line\r\nsecond line\n"});
  project(payload::InitiativeStateChanged{"ia", InitiativeState::Paused});
  const std::string chat = token(SessionKind::Chat);
  const std::string all = call(chat, "get_initiative_log", R"({"initiative":"Alpha"})").text;
  const auto h = history("ia");
  // Created, commented and moved. Alpha's member was recorded on the task and does not appear
  // here, and `h[1]` is the comment whose id the text quotes.
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(all, "# The Log of \"Alpha\" (id ia)\n\n3 entries, oldest first.\n\n"
                 "- 1970-01-01 00:00 UTC \u2014 a person created \"Alpha\" as active, its tasks collecting on an "
                 "Initiative Branch\n"
                 "- 1970-01-01 00:00 UTC \u2014 a person commented (comment id " +
                     h[1].id +
                     "):\n\n  > first line\n  > second line\n\n"
                     "- 1970-01-01 00:00 UTC \u2014 a person moved it to paused\n");
  struct Case {
    std::string limit;
    std::string head;
  };
  // With three entries a limit of 1 leaves 2 out and a limit of 0 leaves out all 3. A limit at or
  // above the count shows everything, and so do -1 and the string "2", which are not usable as
  // limits.
  const std::vector<Case> cases{
      {"1", "(2 earlier entries left out; the 1 most recent follow, oldest first.)\n\n"},
      {"0", "(3 earlier entries left out; the 0 most recent follow, oldest first.)\n\n"},
      {"3", "3 entries, oldest first.\n\n"},
      {"9", "3 entries, oldest first.\n\n"},
      {"-1", "3 entries, oldest first.\n\n"},
      {"\"2\"", "3 entries, oldest first.\n\n"},
  };
  const std::string title = "# The Log of \"Alpha\" (id ia)\n\n";
  for (const Case& c : cases) {
    // The limit is pasted in as raw JSON, so the row with inner quotes sends a string and not a
    // number.
    const std::string got = call(chat, "get_initiative_log", R"({"initiative":"Alpha","limit":)" + c.limit + "}").text;
    EXPECT_EQ(got.substr(0, title.size() + c.head.size()), title + c.head) << c.limit;
  }
  // Compared as a whole, to show that after the heading of a zero limit no entry follows.
  EXPECT_EQ(call(chat, "get_initiative_log", R"({"initiative":"Alpha","limit":0})").text, title + cases[1].head);
}

// Tests the wording functions directly, without a server or a ledger, mainly at their limits:
// blank text, missing verdicts and evidence that is too long.
TEST(InitiativeWords, QuotesAndVerdictsAndCriteria) {
  namespace words = calvorine_lib::mcp::initiatives;
  EXPECT_EQ(words::quote("  \n "), "");
  // Surrounding spaces go and both kinds of line ending split the text, but the empty line in the
  // middle stays as a bare quote mark, so the paragraphs remain one quotation.
  EXPECT_EQ(words::quote(" a\r\nb\n\nc "), "  > a\n  > b\n  > \n  > c");
  calvorine_core::domain::CriterionVerdict v;
  v.outcome = calvorine_core::domain::VerdictOutcome::Unmet;
  EXPECT_EQ(words::verdict_line(std::nullopt), "not yet tested");
  // Without evidence the line ends after the outcome, with no dash left hanging.
  EXPECT_EQ(words::verdict_line(v), "judged not met yet");
  // One character past the limit: 301 are cut to 300 and followed by an ellipsis, while the
  // exactly 300 tested next are shown whole and without one.
  v.evidence = std::string(301, 'x');
  EXPECT_EQ(words::verdict_line(v), "judged not met yet \u2014 " + std::string(300, 'x') + "\u2026");
  v.evidence = std::string(300, 'x');
  EXPECT_EQ(words::verdict_line(v), "judged not met yet \u2014 " + std::string(300, 'x'));
  EXPECT_EQ(words::criterion_line(SuccessCriterion{SuccessCriterion::Command{"make", 30}}),
            "objective \u2014 the command `make` exits 0 (timeout_secs: 30)");
  // Without a timeout the line says nothing about one. That differs from a timeout of 0, which the
  // briefing spells out as no time limit.
  EXPECT_EQ(words::criterion_line(SuccessCriterion{SuccessCriterion::Command{"make", std::nullopt}}),
            "objective \u2014 the command `make` exits 0");
}

}  // namespace
}  // namespace calvorine_lib::mcp
