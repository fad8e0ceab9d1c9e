// The upstream tools through the tool server's entry, on two real project ledgers: VOQ declares
// MID as a project it relies on. Filing and requesting work there, waiting and no longer waiting
// on a task there, a chat session staging instead of writing, the two-project cycle, and the
// refusals of an undeclared project, an empty title and a project that is not on this machine.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "domain/payloads/task_fields.h"
#include "json/source.h"
#include "tool_attachment/headless.h"
#include "mcp_fixture.h"
#include "registry/projects.h"
#include "registry/registry_upstream.h"
#include "store/staged.h"
#include "store/upstream.h"
#include "task_tools/dispatch.h"
#include "upstream/registry_resolver.h"

namespace calvorine_lib::mcp {
namespace {

namespace json = calvorine_core::json;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Actor;
using calvorine_core::domain::ProjectTaskRef;
using calvorine_core::domain::TaskState;
using calvorine_test::McpFixture;

// Sends tool calls by name with JSON arguments and judges each by three outcomes: the reply text,
// the events stored in the two ledgers, and the notices sent to the pages. Each test builds a
// session with scope(), passes it to call(), then reads the ledgers back through tasks_of(),
// task() or payloads(). The edge between the projects runs one way, from VOQ to MID, and the calls
// are made on behalf of the VOQ task. Setting headless_ sends the same calls through a headless
// host, so both routes can be held to the same wording.
class McpUpstreamTools : public McpFixture {
 protected:
  // The order matters: both projects must exist before one can be declared upstream of the other,
  // and the tasks need their projects' ids.
  void SetUp() override {
    McpFixture::SetUp();
    voq_ = add_project("VOQ");
    mid_ = add_project("MID");
    auto reg = store::registry::open();
    ASSERT_TRUE(reg) << reg.error().display();
    ASSERT_TRUE(store::registry::add_upstream(*reg, voq_, mid_));
    // Each is the first task of its project, which is why the expected replies below say "Task 1"
    // and "MID-1", and why the next task made in MID is MID-2.
    mine_ = add_task(voq_, "Wire the client");
    theirs_ = add_task(mid_, "Expose the endpoint");
    upstream::install_registry_resolver();
    attach_app();
  }
  // The resolver is installed outside the fixture object, so it is taken out here; otherwise it
  // would stay in place after this test's projects are gone.
  void TearDown() override {
    calvorine_core::store::upstream::install(nullptr);
    McpFixture::TearDown();
  }

  // A coding session is identified by its task, so its calls may leave out task_id. A chat is
  // identified by "chat-1", the id its staged set is later looked up by, and its calls have to
  // name the task.
  TaskScope scope(SessionKind kind = SessionKind::Coding) const {
    return TaskScope{voq_, kind == SessionKind::Chat ? std::string("chat-1") : mine_, std::nullopt, kind};
  }
  // The reply text of a tools/call, or "ERR: " and the refusal.
  std::string call(const TaskScope& s, const std::string& name, const std::string& arguments) {
    // Both strings are pasted in unescaped, so `arguments` must be a complete JSON object and
    // `name` must hold nothing that needs escaping.
    auto params = json::parse(R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the next line leaves with an empty reply.
    EXPECT_TRUE(params);
    if (!params) return {};
    auto r = headless_ != nullptr ? calvorine_machine::mcp::tools::call(*headless_, s, *params, nullptr)
                                  : state_->call(s, *params);
    // Refusals leave here, before the chat note is looked for, so a chat's refusal is compared
    // whole.
    if (!r) return "ERR: " + r.error().display();
    std::string text = r->find("content")->as_array()[0].find("text")->as_string();
    // A chat's replies end with the dispatch's note on staging; the tool's own text comes before it.
    if (s.kind == SessionKind::Chat) {
      // Only the opening of the note is matched. Cutting from there lets a chat's reply be
      // compared with the same text a coding session gets; a missing note fails the test and
      // leaves the text uncut.
      const auto note = text.find("\n\nNote: in this chat, task changes are STAGED");
      EXPECT_NE(note, std::string::npos) << text;
      if (note != std::string::npos) text.resize(note);
    }
    return text;
  }
  // Opens the ledger anew on each call, so a test sees what has been stored up to that moment.
  std::vector<calvorine_core::domain::Task> tasks_of(const std::string& project_id) {
    auto ledger = store::open_ledger(project_id);
    EXPECT_TRUE(ledger);
    auto all = calvorine_core::store::events::list_tasks(*ledger);
    EXPECT_TRUE(all) << all.error().display();
    return all ? *all : std::vector<calvorine_core::domain::Task>{};
  }
  // "project/task" of each "task://updated" sent after the first `from`, each once.
  std::set<std::string> updated(std::size_t from = 0) {
    // `from` is a position in the list of notices, not a time: with 3 sent before and 5 now, those
    // at 3 and 4 are read. The set drops repeats, so tests that care how often a task was told
    // count sent() instead.
    std::set<std::string> out;
    const auto all = sent("task://updated");
    for (std::size_t i = from; i < all.size(); ++i) {
      out.insert(all[i].find("projectId")->as_string() + "/" + all[i].find("taskId")->as_string());
    }
    return out;
  }
  std::string mid_label() { return "MID-1 ('Expose the endpoint') in project Project MID"; }

  // Ids, not keys or numbers: two projects, the VOQ task the calls come from, and the MID task
  // they point at.
  std::string voq_, mid_, mine_, theirs_;
  // Set: the calls go to a headless run's host instead of the tool server.
  calvorine_machine::mcp::headless::HeadlessMcp* headless_ = nullptr;
};

TEST_F(McpUpstreamTools, FilingATaskUpstreamLeavesThisTaskFree) {
  const std::size_t told_before = sent("task://updated").size();
  // The padded title and description and the lower-case, padded key check that input is trimmed
  // and the key is matched without regard to case.
  const std::string reply =
      call(scope(), "create_task", R"({"title":"  Add paging ","description":" pages of 50 ","project":" mid ","wait":false})");
  const auto there = tasks_of(mid_);
  ASSERT_EQ(there.size(), 2u) << reply;
  // The order of the list is not relied on: the new task is whichever one is not theirs_. The size
  // check above makes both positions valid.
  const auto& made = there[0].id == theirs_ ? there[1] : there[0];
  EXPECT_EQ(reply, "Filed in project Project MID (MID): MID-2 \"Add paging\" (ID: " + made.id +
                       "). It is in that project's Backlog for its owners to pick up. Nothing here waits on it — your "
                       "task is not blocked, and no edge was recorded; refer to it as MID-2 if you need to mention it.");
  EXPECT_EQ(made.title, "Add paging");
  EXPECT_EQ(made.description, "pages of 50");
  // The link is kept on the new task in MID's ledger, naming VOQ as its origin; the VOQ task gets
  // no edge in return.
  const auto filed = payloads<payload::FiledFromProject>(mid_, made.id);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].origin.project_key, "VOQ");
  EXPECT_TRUE(task(voq_, mine_).upstream_depends_on.empty());
  // The VOQ task was not changed, so it must not be among those told.
  EXPECT_EQ(updated(told_before), std::set<std::string>{mid_ + "/" + made.id});
  // The task's agent signs what was written there.
  auto ledger = store::open_ledger(mid_);
  ASSERT_TRUE(ledger);
  auto evs = calvorine_core::store::events::list_events(*ledger, made.id);
  ASSERT_TRUE(evs);
  // The actor is the VOQ task's agent even though the events lie in MID's ledger.
  for (const auto& e : *evs) EXPECT_EQ(e.actor, Actor::agent(mine_));
}

TEST_F(McpUpstreamTools, RequestingWorkUpstreamMakesThisTaskWaitOnIt) {
  // The second round leaves `wait` out and expects the same result, so waiting is the default.
  // Each string brings its own leading comma, and the closing brace is added after it.
  for (const char* wait : {R"(,"wait":true)", ""}) {
    const std::size_t told_before = sent("task://updated").size();
    const std::string reply = call(scope(), "create_task", std::string(R"({"title":"Rate limits","project":"MID")") + wait + "}");
    const auto mine = task(voq_, mine_);
    ASSERT_FALSE(mine.upstream_depends_on.empty()) << reply;
    // The newest edge is last: MID-2 in the first round, MID-3 in the second.
    const ProjectTaskRef& ref = mine.upstream_depends_on.back();
    const std::string n = "MID-" + std::to_string(ref.number);
    EXPECT_EQ(reply, "Requested from project Project MID (MID): " + n + " \"Rate limits\" (ID: " + ref.task_id +
                         "). It is in that project's Backlog for its owners to start; your task now waits on it. Finish "
                         "what does not depend on it, and say in a comment which part waits on " +
                         n + ".");
    // A request is recorded on both sides: who asked in MID's ledger, and the edge in VOQ's. The
    // edge also shows up in blocked_by as the bare id of the foreign task.
    const auto by = payloads<payload::RequestedBy>(mid_, ref.task_id);
    ASSERT_EQ(by.size(), 1u);
    EXPECT_EQ(by[0].requester.task_id, mine_);
    EXPECT_EQ(mine.blocked_by.back(), ref.task_id);
    // Both ledgers were written, so a task in each is told, unlike plain filing.
    EXPECT_EQ(updated(told_before), (std::set<std::string>{voq_ + "/" + mine_, mid_ + "/" + ref.task_id}));
  }
  // The same title was sent twice, and each call made a request of its own.
  EXPECT_EQ(task(voq_, mine_).upstream_depends_on.size(), 2u);
}

TEST_F(McpUpstreamTools, FilingRefusalsWriteNothing) {
  // An upstream whose project is not on this machine: a declared row no local project answers to.
  sql("INSERT INTO project_upstreams (project_id, upstream, upstream_key, upstream_name, position) VALUES ('" + voq_ +
      "', 'cloud-far', 'FAR', 'Far away', 5)");
  // Most inputs come once with `wait` false and once without it, because filing and requesting
  // word their refusals differently: "a task needs a title" against "a request needs a title". FAR
  // is declared, so it appears in the list of upstream projects and is refused for a different
  // reason than NOPE.
  struct Case {
    std::string arguments;
    std::string want;
  };
  const Case cases[] = {
      {R"({"title":"X","project":"NOPE","wait":false})",
       "ERR: 'NOPE' is not an upstream project of this one. Declared upstream projects: MID, FAR."},
      {R"({"title":"X","project":"NOPE"})",
       "ERR: 'NOPE' is not an upstream project of this one. Declared upstream projects: MID, FAR."},
      {R"({"title":"   ","project":"MID","wait":false})", "ERR: a task needs a title"},
      {R"({"title":"   ","project":"MID"})", "ERR: a request needs a title"},
      {R"({"title":"X","project":"far","wait":false})",
       "ERR: upstream project FAR (Far away) is not on this machine, so there is no ledger to file the task in"},
      {R"({"title":"X","project":"FAR"})",
       "ERR: upstream project FAR (Far away) is not on this machine, so there is no ledger to file the request in"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(scope(), "create_task", c.arguments), c.want) << c.arguments;
  // Checked after all the cases, so a stray write by any one of them shows here; the one task is
  // theirs_.
  EXPECT_EQ(tasks_of(mid_).size(), 1u);
  EXPECT_TRUE(task(voq_, mine_).upstream_depends_on.empty());
  EXPECT_TRUE(updated().empty());
}

TEST_F(McpUpstreamTools, WaitingOnAnUpstreamTaskOnceAndNoLonger) {
  const std::string now_waits = "Task 1 now waits on " + mid_label() +
                                ", which has to land first. Nothing was written to their board — read it with "
                                "`get_task(MID-1)`.";
  // Removing an edge that is not there is an ordinary reply, not an "ERR: " refusal.
  EXPECT_EQ(call(scope(), "remove_dependency", R"({"depends_on":"MID-1"})"),
            "Task 1 did not wait on MID-1, so nothing changed.");
  EXPECT_EQ(call(scope(), "add_dependency", R"({"depends_on":" mid-1 "})"), now_waits);
  // The first call spelled it " mid-1 ", so the repeat is recognised by the task it resolves to,
  // not by the text given.
  EXPECT_EQ(call(scope(), "add_dependency", R"({"depends_on":"MID-1"})"), "Task 1 already waits on " + mid_label() + ".");
  const auto added = payloads<payload::UpstreamDependencyAdded>(voq_, mine_);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].upstream.task_id, theirs_);
  EXPECT_EQ(task(voq_, mine_).blocked_by, std::vector<std::string>{theirs_});
  // The edge lives in VOQ's ledger alone, so MID's task is not told.
  EXPECT_EQ(updated(), std::set<std::string>{voq_ + "/" + mine_});

  EXPECT_EQ(call(scope(), "remove_dependency", R"({"depends_on":"MID-1"})"), "Task 1 no longer waits on MID-1.");
  EXPECT_EQ(payloads<payload::UpstreamDependencyRemoved>(voq_, mine_).size(), 1u);
  EXPECT_TRUE(task(voq_, mine_).upstream_depends_on.empty());
  EXPECT_EQ(call(scope(), "remove_dependency", R"({"depends_on":"MID-1"})"),
            "Task 1 did not wait on MID-1, so nothing changed.");
  // Still one: the second removal left no event behind.
  EXPECT_EQ(payloads<payload::UpstreamDependencyRemoved>(voq_, mine_).size(), 1u);
  // Told once for each change, and not for the calls that changed nothing.
  EXPECT_EQ(sent("task://updated").size(), 2u);
}

// A headless run has no windows to tell, but its agent reaches upstream projects as in the application.
TEST_F(McpUpstreamTools, AHeadlessRunFilesRequestsAndWaitsUpstream) {
  // headless_ only borrows this host, which lives as long as the test body; every call() below
  // goes through it.
  calvorine_machine::mcp::headless::HeadlessMcp headless;
  headless_ = &headless;
  const std::size_t told_before = sent("task://updated").size();
  const std::string filed = call(scope(), "create_task", R"({"title":"Add paging","project":"MID","wait":false})");
  // Only the start is compared, since the reply goes on with an id made at run time.
  EXPECT_TRUE(filed.starts_with("Filed in project Project MID (MID): MID-2 \"Add paging\"")) << filed;
  const std::string requested = call(scope(), "create_task", R"({"title":"Rate limits","project":"MID","wait":true})");
  EXPECT_TRUE(requested.starts_with("Requested from project Project MID (MID): MID-3 \"Rate limits\"")) << requested;
  ASSERT_EQ(tasks_of(mid_).size(), 3u);
  // Of the two new tasks only the requested one, MID-3, is waited on; the filed MID-2 leaves no
  // edge.
  ASSERT_EQ(task(voq_, mine_).upstream_depends_on.size(), 1u);
  EXPECT_EQ(task(voq_, mine_).upstream_depends_on[0].number, 3);

  EXPECT_EQ(call(scope(), "add_dependency", R"({"depends_on":"MID-1"})"),
            "Task 1 now waits on " + mid_label() +
                ", which has to land first. Nothing was written to their board — read it with `get_task(MID-1)`.");
  EXPECT_EQ(task(voq_, mine_).upstream_depends_on.size(), 2u);
  EXPECT_EQ(call(scope(), "remove_dependency", R"({"depends_on":"MID-1"})"), "Task 1 no longer waits on MID-1.");
  // Removal takes the named edge and leaves the one to MID-3.
  EXPECT_EQ(task(voq_, mine_).upstream_depends_on.size(), 1u);
  // What the agent wrote there is signed by it, as in the application.
  for (const auto& t : tasks_of(mid_)) {
    // The fixture made this task, not the agent, so its events carry no such signature to check.
    if (t.id == theirs_) continue;
    auto ledger = store::open_ledger(mid_);
    ASSERT_TRUE(ledger);
    auto evs = calvorine_core::store::events::list_events(*ledger, t.id);
    ASSERT_TRUE(evs);
    for (const auto& e : *evs) EXPECT_EQ(e.actor, Actor::agent(mine_));
  }
  // The run's host tells no window itself: the pages heard only of the tasks it wrote, from their
  // ledgers' commits.
  for (const auto& told : updated(told_before)) {
    // This limits which tasks may be told but does not demand a notice: an empty set passes too.
    EXPECT_TRUE(told == voq_ + "/" + mine_ || told.starts_with(mid_ + "/")) << told;
  }
}

TEST_F(McpUpstreamTools, FinishedUpstreamWorkIsNoted) {
  // Canceled counts as finished just as Done does.
  for (TaskState state : {TaskState::Done, TaskState::Canceled}) {
    payload::StateChanged s;
    s.state = state;
    // Written straight into MID's ledger, standing in for its owners closing the task.
    append(mid_, theirs_, s);
    EXPECT_EQ(call(scope(), "add_dependency", R"({"depends_on":"MID-1"})"),
              "Task 1 now waits on " + mid_label() +
                  ", which has to land first. That work is already finished, so nothing is holding this task up. "
                  "Nothing was written to their board — read it with `get_task(MID-1)`.");
    // Clears the edge for the next round, where the add would otherwise answer "already waits".
    EXPECT_EQ(call(scope(), "remove_dependency", R"({"depends_on":"MID-1"})"), "Task 1 no longer waits on MID-1.");
  }
}

TEST_F(McpUpstreamTools, AChatSessionStagesTheEdgeInsteadOfWritingIt) {
  const TaskScope chat = scope(SessionKind::Chat);
  const std::string args = R"({"task_id":")" + mine_ + R"(","depends_on":"MID-1"})";
  EXPECT_EQ(call(chat, "add_dependency", args),
            "Task 1 now waits on " + mid_label() +
                ", which has to land first. Nothing was written to their board — read it with `get_task(MID-1)`.");
  // The repeat is recognised although the ledger holds no edge yet, so the tool takes the chat's
  // staged changes into account.
  EXPECT_EQ(call(chat, "add_dependency", args), "Task 1 already waits on " + mid_label() + ".");
  EXPECT_TRUE(task(voq_, mine_).upstream_depends_on.empty());
  EXPECT_TRUE(updated().empty());
  // One notice for two calls: the repeat staged nothing.
  EXPECT_EQ(sent("chat://changes").size(), 1u);

  auto ledger = store::open_ledger(voq_);
  ASSERT_TRUE(ledger);
  auto set = calvorine_core::store::staged::open_set(*ledger, "chat-1");
  // Two checks in one: that the lookup worked, and that it found an open set for this chat.
  ASSERT_TRUE(set && *set);
  auto staged = calvorine_core::store::staged::events_in(*ledger, (*set)->id);
  ASSERT_TRUE(staged);
  ASSERT_EQ(staged->size(), 1u);

  EXPECT_EQ(call(chat, "remove_dependency", args), "Task 1 no longer waits on MID-1.");
  staged = calvorine_core::store::staged::events_in(*ledger, (*set)->id);
  ASSERT_TRUE(staged);
  // The removal is staged as a second event after the add; it does not erase the first.
  EXPECT_EQ(staged->size(), 2u);
  EXPECT_EQ(call(chat, "remove_dependency", args), "Task 1 did not wait on MID-1, so nothing changed.");
  EXPECT_EQ(sent("chat://changes").size(), 2u);
  EXPECT_TRUE(payloads<payload::UpstreamDependencyAdded>(voq_, mine_).empty());
}

TEST_F(McpUpstreamTools, AnEdgeBackAcrossTheTwoProjectsIsRefused) {
  // MID-1 already waits on VOQ-1.
  auto reg = store::registry::open();
  ASSERT_TRUE(reg);
  // Appended by hand, because only VOQ declares an upstream and MID has no declared way back to
  // it.
  payload::UpstreamDependencyAdded back;
  // The project is named by its shared scope key, not by the local id that voq_ holds.
  back.upstream = ProjectTaskRef{*store::registry::shared_scope_key(*reg, voq_), "VOQ", "Project VOQ", mine_, 1,
                                 "Wire the client"};
  append(mid_, theirs_, back);
  const std::string refusal =
      "ERR: MID-1 already waits on this task, so this would make a cycle across the two projects with no first "
      "step. Drop that edge on their board first, or split whichever part of the work genuinely comes second.";
  EXPECT_EQ(call(scope(), "add_dependency", R"({"depends_on":"MID-1"})"), refusal);
  // A chat is refused at once, when it tries to stage the edge, and with the same words.
  EXPECT_EQ(call(scope(SessionKind::Chat), "add_dependency", R"({"task_id":")" + mine_ + R"(","depends_on":"MID-1"})"),
            refusal);
  EXPECT_TRUE(payloads<payload::UpstreamDependencyAdded>(voq_, mine_).empty());
  // The refused chat call staged nothing, so its page has no change to hear of.
  EXPECT_TRUE(sent("chat://changes").empty());
}

}  // namespace
}  // namespace calvorine_lib::mcp
