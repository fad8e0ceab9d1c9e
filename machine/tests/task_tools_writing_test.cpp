// The writing tools: new tasks and sub-tasks, comments and code references, dependencies, parents,
// titles, descriptions and base branches; their refusals and their staging in a chat.
#include "domain/payloads/initiative_definition.h"
#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "store/staged.h"
#include "task_tools/task_tools.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::TaskState;

// Takes the text between the first "(ID: " and the next comma. In "Task created: New (ID: abc,
// Number: 4)" the marker is at 18, the id starts at 23 and the comma is at 26, so the length is 26
// - 18 - 5 = 3. A reply without the marker, such as a refusal, gives an empty string. A title
// containing the marker would mislead it.
std::string created_id(const std::string& reply) {
  const auto at = reply.find("(ID: ");
  if (at == std::string::npos) return "";
  return reply.substr(at + 5, reply.find(',', at) - at - 5);
}

TEST_F(TaskToolsTest, CreateTaskLocallyInChatsAndUpstream) {
  const Task own = make("Own");
  // The blank project counts as no project, so the task is made on this board and not sent
  // upstream.
  const std::string reply = call(scope(own.id), "create_task", R"({"title":"New","description":"Why","project":"  "})");
  const std::string id = created_id(reply);
  const Task made = read(id);
  EXPECT_EQ(reply, "Task created: New (ID: " + id + ", Number: " + std::to_string(made.number) + ")");
  EXPECT_EQ(made.description, "Why");
  // The host is told the new task's id, so a create counts as an update like any other change.
  EXPECT_EQ(host.updated.back(), id);
  // An empty description writes no description_changed.
  const std::string bare = created_id(call(scope(own.id), "create_task", R"({"title":"Bare"})"));
  EXPECT_EQ(event_count(bare), 1U);

  // A chat stages it; the cloud flag adds the provisional note.
  host.project_record.is_cloud = true;
  const std::string chat_reply = call(scope("chat", SessionKind::Chat), "create_task", R"({"title":"Staged"})");
  EXPECT_NE(chat_reply.find("is PROVISIONAL"), std::string::npos) << chat_reply;
  // The reply gives an id although the ledger doesn't know it yet: the task exists only among the
  // chat's staged changes.
  EXPECT_FALSE(events::get_task(*conn, created_id(chat_reply)));
  EXPECT_EQ(call(scope("chat", SessionKind::Chat), "create_task", R"({"title":"X","project":"UP"})"),
            "ERR: the chat cannot put a task on another project's board: its changes are staged here for the user to "
            "approve, and a task in another project's tracker has no card to stage on. Ask the user to file it from "
            "that project.");

  // Upstream: a session without a task of its own must pass wait: false (the boolean).
  const std::string needs_own =
      "ERR: requesting work from another project needs a task of your own to wait on it, and this session has none. "
      "Pass wait: false to file the task on their board without waiting on it, or ask the user to raise the request "
      "from a task's Dependencies section.";
  EXPECT_EQ(call(scope("steward:i", SessionKind::Steward), "create_task", R"({"title":"X","project":"UP","wait":"false"})"),
            needs_own);
  // With the boolean false a session without its own task may file upstream. The reply is the
  // host's own text, passed through unchanged.
  EXPECT_EQ(call(scope("steward:i", SessionKind::Steward), "create_task", R"({"title":"X","project":" UP ","wait":false})"),
            "filed upstream");
  // A single entry shows that neither the chat's attempt nor the one with the string "false" got
  // as far as the host. The project name arrives trimmed, " UP " as UP.
  EXPECT_EQ(host.upstream_calls, std::vector<std::string>{"create|UP|X|nowait"});
  EXPECT_EQ(call(scope(own.id), "create_task", R"({"description":"d"})"), "ERR: missing required argument: title");
}

TEST_F(TaskToolsTest, CreateTaskJoinsTheOwnTasksInitiative) {
  const Task own = make("Own");
  // Neighbours holds optional hooks into other parts of the program. Only file_spin_off is set
  // here. It captures the local spins by reference, so it must not be called once this test has
  // returned.
  tools::Neighbours n;
  std::vector<std::string> spins;
  n.file_spin_off = [&](calvorine_core::store::sqlite::Connection&, const calvorine_core::domain::Actor& actor,
                        const std::string& from, const std::string& made,
                        std::int64_t) -> std::expected<std::optional<std::string>, StoreError> {
    // Records who filed the task, from which task, and which task was made, as actor:from>made.
    spins.push_back(actor.id() + ":" + from + ">" + made);
    // Returning a name means the new task joined that initiative, and the tool then adds a
    // sentence to its reply. The optional leaves room for having joined none.
    return std::optional<std::string>("Launch");
  };
  tools::set_neighbours(n);
  const std::string reply = call(scope(own.id), "create_task", R"({"title":"Spin"})");
  EXPECT_NE(reply.find(")\nYour task is in the \"Launch\" initiative, so this one joined it too."), std::string::npos)
      << reply;
  // The actor and the source are both the own task, because the session acts as that task's agent.
  EXPECT_EQ(spins, std::vector<std::string>{own.id + ":" + own.id + ">" + created_id(reply)});
  // A global session has no own task to spin off from, so the hook must not run and the count
  // stays at one.
  call(scope("global", SessionKind::Global), "create_task", R"({"title":"Board"})");
  EXPECT_EQ(spins.size(), 1U);
}

TEST_F(TaskToolsTest, CommentsAndCodeReferences) {
  const Task own = make("Own");
  const Task other = make("Other");
  // The kind "question" doesn't fail the call, but the comment is stored without a kind. "answer"
  // below is kept.
  EXPECT_EQ(call(scope(own.id), "add_comment", R"({"body":"Q","kind":"question"})"), "Comment added.");
  EXPECT_FALSE(read(own.id).comments.back().kind.has_value());
  EXPECT_EQ(call(scope(own.id), "add_comment", R"({"body":"A","kind":"answer"})"), "Comment added.");
  EXPECT_EQ(read(own.id).comments.back().kind, calvorine_core::domain::CommentKind::Answer);
  // Another task: no question unless the setting asks for one.
  EXPECT_EQ(call(scope(own.id), "add_comment", R"({"body":"hi","task_id":")" + other.id + R"("})"), "Comment added.");
  EXPECT_TRUE(host.cross_task_asks.empty());
  // The author is the agent of the session's own task, even when the comment sits on another one.
  EXPECT_EQ(read(other.id).comments.back().author, Actor::agent(own.id));
  // With the setting on, a comment on another task goes through the same question as other foreign
  // changes. No answer has been set in this test, and the reply is the plain refusal used for an
  // unanswered question.
  host.comments_need_approval = true;
  EXPECT_EQ(call(scope(own.id), "add_comment", R"({"body":"hi","task_id":")" + other.id + R"("})"),
            "ERR: this session may only act on its own task, not '" + other.id + "'");
  EXPECT_EQ(host.cross_task_asks, std::vector<std::string>{"add_comment|comment on|" + other.id});

  // Arguments are checked in order, repo before path, and only the first missing one is named. The
  // symbol is optional: neither refusal mentions it.
  EXPECT_EQ(call(scope(own.id), "add_code_reference", "{}"), "ERR: missing required argument: repo");
  EXPECT_EQ(call(scope(own.id), "add_code_reference", R"({"repo":"web"})"), "ERR: missing required argument: path");
  EXPECT_EQ(call(scope(own.id), "add_code_reference", R"({"repo":"web","path":"src/a.ts","symbol":"run"})"),
            "Code reference added.");
  const auto ref = read(own.id).code_refs.back();
  EXPECT_EQ(ref.repo, "web");
  EXPECT_EQ(ref.symbol, "run");
}

TEST_F(TaskToolsTest, SubtasksUnderTheOwnTaskAndOutsideIt) {
  const Task root = make("Root");
  const Task own = make("Own", root.id);
  // Despite its name this task has no parent and no link to Own, so filing under it falls outside
  // the own work.
  const Task uncle = make("Uncle");
  const std::string reply = call(scope(own.id), "create_subtask", R"({"title":"Part","description":"d"})");
  const std::string id = created_id(reply);
  const Task sub = read(id);
  EXPECT_EQ(reply, "Sub-task created under task " + std::to_string(own.number) + " ('Own'): Part (ID: " + id +
                       ", Number: " + std::to_string(sub.number) + ")");
  EXPECT_EQ(sub.parent_id, own.id);
  // Creating a sub-task also leaves a comment on the parent, which names the new task by title and
  // number, not by id.
  EXPECT_EQ(read(own.id).comments.back().body, "Created sub-task: Part (" + std::to_string(sub.number) + ")");

  host.cross_task_answer = mcp::CrossTaskAnswer::Denied;
  EXPECT_EQ(call(scope(own.id), "create_subtask", R"({"title":"Far","task_id":")" + uncle.id + R"("})"),
            "ERR: the user was asked whether this session could file work under '" + uncle.id +
                "', and said no. Do not ask again for the same change — say what you would have changed, and why, in "
                "a comment on your own task instead.");
  // A refusal must leave nothing behind, so no sub-task was created before the person was asked.
  EXPECT_EQ(events::list_subtasks(*conn, uncle.id)->size(), 0U);
  // Under the parent (its own work's ancestor) nothing is asked.
  const std::size_t asked = host.cross_task_asks.size();
  // Finding the text with rfind at position 0 tests that the reply starts with it. The person's
  // answer is still Denied, so success here also shows that they were not asked.
  EXPECT_EQ(call(scope(own.id), "create_subtask", R"({"title":"Beside","task_id":")" + root.id + R"("})").rfind(
                "Sub-task created under task", 0),
            0U);
  EXPECT_EQ(host.cross_task_asks.size(), asked);

  // A chat stages the sub-task and may file under it again.
  host.project_record.is_cloud = true;
  const auto chat = scope("chat", SessionKind::Chat);
  // The staged task's id is taken from the reply and used as the next parent. This works only if
  // the parent lookup also sees the chat's staged tasks, since the ledger doesn't have this one.
  const std::string staged = created_id(call(chat, "create_subtask", R"({"title":"S1","task_id":")" + own.id + R"("})"));
  const std::string nested = call(chat, "create_subtask", R"({"title":"S2","task_id":")" + staged + R"("})");
  // The parent S1 is itself provisional, so the reply gives its id beside its number. The note
  // about the new task's own number comes on top of that.
  EXPECT_NE(nested.find("(provisional number; ID " + staged + ")"), std::string::npos) << nested;
  EXPECT_NE(nested.find("is PROVISIONAL"), std::string::npos);
  EXPECT_EQ(call(scope("g", SessionKind::Global), "create_subtask", R"({"title":"x"})").rfind(
                "ERR: this session is not attached to a task", 0),
            0U);
}

TEST_F(TaskToolsTest, DependenciesAskOnlyOutsideTheOwnWork) {
  const Task root = make("Root");
  const Task own = make("Own", root.id);
  const Task sibling = make("Sibling", root.id);
  const Task stranger = make("Stranger");
  const Task stranger2 = make("Stranger 2");

  // A sibling is part of the own work, so the edge is recorded without a question.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"depends_on":")" + sibling.id + R"("})"),
            "Task " + std::to_string(own.number) + " now depends on task " + std::to_string(sibling.number) +
                " ('Sibling'), which has to land first.");
  EXPECT_TRUE(host.cross_task_asks.empty());
  // Adding the same edge again is not an error; the reply just says that it already exists.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"depends_on":")" + sibling.id + R"("})"),
            "Task " + std::to_string(own.number) + " already depends on task " + std::to_string(sibling.number) +
                " ('Sibling').");

  host.cross_task_answer = mcp::CrossTaskAnswer::Allowed;
  // The prerequisite is given as a # number here, but the question names its id, so the reference
  // is resolved before the person is asked.
  call(scope(own.id), "add_dependency", R"({"depends_on":"#)" + std::to_string(stranger.number) + R"("})");
  EXPECT_EQ(host.cross_task_asks, std::vector<std::string>{"add_dependency|change the order of work around|" + stranger.id});
  // Two tasks outside the own work: asked twice, the waiting end first.
  host.cross_task_asks.clear();
  const Task stranger3 = make("Stranger 3");
  // Consent is asked for each end on its own, because the edge changes the order of work around
  // both tasks. Allowing one doesn't cover the other.
  call(scope(own.id), "add_dependency",
       R"({"task_id":")" + stranger2.id + R"(","depends_on":")" + stranger3.id + R"("})");
  EXPECT_EQ(host.cross_task_asks,
            (std::vector<std::string>{"add_dependency|change the order of work around|" + stranger2.id,
                                      "add_dependency|change the order of work around|" + stranger3.id}));

  // A cycle through the ledger; a finished prerequisite gets the note.
  EXPECT_EQ(call(scope(sibling.id, SessionKind::Planning), "add_dependency", R"({"depends_on":")" + own.id + R"("})"),
            "ERR: task " + std::to_string(own.number) + " already waits on task " + std::to_string(sibling.number) +
                " (directly or through other tasks), so this would make a cycle with no first step");
  // A cancelled task counts as finished. The dependency is still accepted, and the note tells the
  // caller that it holds nothing up.
  const Task gone = make("Gone");
  append(gone.id, payload::StateChanged{TaskState::Canceled, std::nullopt});
  EXPECT_NE(call(scope(own.id, SessionKind::Planning), "add_dependency", R"({"depends_on":")" + gone.id + R"("})")
                .find("which has to land first. That work is already finished, so nothing is holding this task up."),
            std::string::npos);

  // A blank value is treated as missing and gets its own message, before any lookup of a task.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"depends_on":"  "})"),
            "ERR: `depends_on` is required — pass the id of the task that has to land first");
  // The wording follows the argument: it speaks of `depends_on` where the same refusal for the
  // target speaks of `task_id`.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"depends_on":"ghost"})"),
            "ERR: no task with id 'ghost' in this project — `depends_on` is a task's id, not the number shown in the "
            "UI; read it from `list_subtasks` or `list_tasks`");

  // Removing: the own work, then nothing to remove.
  host.updated.clear();
  EXPECT_EQ(call(scope(own.id), "remove_dependency", R"({"depends_on":")" + sibling.id + R"("})"),
            "Task " + std::to_string(own.number) + " no longer depends on task " + std::to_string(sibling.number) + ".");
  // Removing an edge reports both ends to the host, the waiting task first, since the change
  // concerns both.
  EXPECT_EQ(host.updated, (std::vector<std::string>{own.id, sibling.id}));
  host.updated.clear();
  // Removing an edge that isn't there succeeds without a change, and so no update is reported for
  // either task.
  EXPECT_EQ(call(scope(own.id), "remove_dependency", R"({"depends_on":")" + sibling.id + R"("})"),
            "Task " + std::to_string(own.number) + " did not depend on task " + std::to_string(sibling.number) +
                ", so nothing changed.");
  EXPECT_TRUE(host.updated.empty());
}

TEST_F(TaskToolsTest, UpstreamDependencyEndsGoToTheHost) {
  const Task own = make("Own");
  calvorine_machine::mcp::NamedTask named;
  // The host will answer references with this task. The refusal below takes the project's name
  // from it.
  named.ref = {"up", "UP", "Upstream", "up-1", 4, "Theirs"};
  host.reference = named;
  // When the prerequisite is on another board, the tool hands the change to the host and passes
  // its reply on.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"depends_on":"UP-4"})"), "upstream added");
  EXPECT_EQ(call(scope(own.id), "remove_dependency", R"({"depends_on":"UP-4"})"), "upstream removed");
  // The waiting end has to be local: a dependency is recorded on the task that waits, and that
  // task belongs to the other project. The opposite direction above is allowed.
  EXPECT_EQ(call(scope(own.id), "add_dependency", R"({"task_id":"UP-4","depends_on":")" + own.id + R"("})"),
            "ERR: UP-4 is in project Upstream, so its order is recorded on their board rather than here — `task_id` "
            "has to be a task in this project. If it is this project's work that has to come second, name that task "
            "instead.");
  // Only the creation event is there, so the tool itself wrote nothing to the local ledger for the
  // upstream edge.
  EXPECT_EQ(event_count(own.id), 1U);
}

TEST_F(TaskToolsTest, ChatDependenciesAreStagedAndCyclesCountStagedEdges) {
  const Task a = make("A");
  const Task b = make("B");
  const auto chat = scope("chat", SessionKind::Chat);
  // The reply reads as if the edge were in place, yet the ledger still has none, as the next check
  // shows.
  EXPECT_NE(call(chat, "add_dependency", R"({"task_id":")" + a.id + R"(","depends_on":")" + b.id + R"("})").find(
                "now depends on"),
            std::string::npos);
  EXPECT_TRUE(read(a.id).depends_on.empty());
  // A waits on B only among the staged changes, and still B may not wait on A. Checked against the
  // ledger alone, this call would pass and approving both edges would close a loop.
  EXPECT_EQ(call(chat, "add_dependency", R"({"task_id":")" + b.id + R"(","depends_on":")" + a.id + R"("})").rfind(
                "ERR: task " + std::to_string(a.number) + " already waits on task " + std::to_string(b.number), 0),
            0U);
  // A task naming itself gets its own message and not the one about cycles.
  EXPECT_EQ(call(chat, "add_dependency", R"({"task_id":")" + a.id + R"(","depends_on":")" + a.id + R"("})"),
            "ERR: a task cannot depend on itself");
}

TEST_F(TaskToolsTest, SetParentRefilesOnlyWhatTheSessionFiled) {
  // Own has to be the first task made here: no branch is recorded for it, and the branch name
  // expected below is built from the project key, its number 1 and its title.
  const Task own = make("Own");
  const Task other = make("Other");
  // Filed by this session with create_task and without a parent. Having filed it is what lets the
  // session move it below without asking.
  const std::string sub = created_id(call(scope(own.id), "create_task", R"({"title":"Mine"})"));
  // A task it filed moves under its own task without a question, and will start from its branch.
  EXPECT_EQ(call(scope(own.id), "set_parent", R"({"task_id":")" + sub + R"(","parent_id":")" + own.id + R"("})"),
            "Task " + std::to_string(read(sub).number) + " is now a sub-task of task " + std::to_string(own.number) +
                " ('Own'); when started it will branch from 'calvorine/voq-1-own', that task's branch.");
  EXPECT_TRUE(host.cross_task_asks.empty());
  // Its own task needs the person; unanswered, it is refused.
  EXPECT_EQ(call(scope(own.id), "set_parent", R"({"parent_id":")" + other.id + R"("})"),
            "ERR: this session may only re-file the tasks it filed itself with `create_task` or `create_subtask` — "
            "not '" + own.id + "'. Where the rest of the work sits in the tree is the user's filing of their own "
            "board, its own task included; say where you think it belongs in a comment instead.");
  // The question is put for the session's own task too, because moving it changes the person's
  // board. The refusal then explains the rule about filed tasks instead of using the general
  // wording.
  EXPECT_EQ(host.cross_task_asks, std::vector<std::string>{"set_parent|re-file|" + own.id});

  const auto planning = scope(own.id, SessionKind::Planning);
  // A blank parent_id asks for the top level. The task is already there, so nothing changes.
  // Leaving the argument out altogether is an error, as the last check shows.
  EXPECT_EQ(call(planning, "set_parent", R"({"task_id":")" + other.id + R"(","parent_id":"  "})"),
            "Task " + std::to_string(other.number) + " is already top-level.");
  // Sub was moved under Own above, so the chain is now Own, Mine, Grandchild. The next call would
  // put Own below its own grandchild, which shows that the check looks further than direct
  // children.
  const Task grandchild = make("Grandchild", sub);
  EXPECT_EQ(call(planning, "set_parent", R"({"task_id":")" + own.id + R"(","parent_id":")" + grandchild.id + R"("})"),
            "ERR: task " + std::to_string(grandchild.number) + " is a descendant of task " + std::to_string(own.number) +
                ", so making it the parent would create a cycle");
  // An unknown parent is refused by id, in wording that names `parent_id`.
  EXPECT_EQ(call(planning, "set_parent", R"({"task_id":")" + other.id + R"(","parent_id":"ghost"})"),
            "ERR: no task with id 'ghost' in this project — `parent_id` is a task's id, not the number shown in the "
            "UI; read it from `list_tasks` or `get_task`");
  EXPECT_EQ(call(planning, "set_parent", R"({"task_id":")" + other.id + R"("})"),
            "ERR: missing required argument: parent_id");
}

TEST_F(TaskToolsTest, SetParentNamesTheBranchANewChildWillStartFrom) {
  const Task parent = make("Parent");
  // A recorded branch takes precedence over a name built from number and title, so the reply must
  // say feature/x.
  append(parent.id, payload::BranchChanged{"feature/x"});
  const Task child = make("Child");
  EXPECT_EQ(call(scope(child.id, SessionKind::Planning), "set_parent",
                 R"({"task_id":")" + child.id + R"(","parent_id":")" + parent.id + R"("})"),
            "Task " + std::to_string(child.number) + " is now a sub-task of task " + std::to_string(parent.number) +
                " ('Parent'); when started it will branch from 'feature/x', that task's branch.");
  // Repeating the move is reported as no change, without the sentence about the branch.
  EXPECT_EQ(call(scope(child.id, SessionKind::Planning), "set_parent",
                 R"({"task_id":")" + child.id + R"(","parent_id":")" + parent.id + R"("})"),
            "Task " + std::to_string(child.number) + " is already a sub-task of task " + std::to_string(parent.number) +
                ".");
  // In a chat a cycle made only of staged moves is refused.
  const Task a = make("A");
  const Task b = make("B");
  const auto chat = scope("chat", SessionKind::Chat);
  // The reply isn't checked, but the call is needed: it stages A under B, the first half of the
  // loop.
  call(chat, "set_parent", R"({"task_id":")" + a.id + R"(","parent_id":")" + b.id + R"("})");
  // The ledger has neither move, so the refusal depends on reading the staged parents as well.
  EXPECT_EQ(call(chat, "set_parent", R"({"task_id":")" + b.id + R"(","parent_id":")" + a.id + R"("})"),
            "ERR: task " + std::to_string(a.number) + " is a descendant of task " + std::to_string(b.number) +
                ", so making it the parent would create a cycle");
  EXPECT_FALSE(read(a.id).parent_id);
}

TEST_F(TaskToolsTest, TitlesAndDescriptions) {
  const Task own = make("Own");
  const Task other = make("Other");
  EXPECT_EQ(call(scope(own.id), "set_title", R"({"title":"  "})"), "ERR: a task's title can't be empty");
  // Blanks count only when deciding whether a title is empty; the title itself is stored as given,
  // outer spaces included. The reply names the task by its id, not its number.
  EXPECT_EQ(call(scope(own.id), "set_title", R"({"title":"  Spaced  "})"), "Title of task " + own.id + " updated.");
  EXPECT_EQ(read(own.id).title, "  Spaced  ");
  // set_title never asks; set_description asks for another task.
  EXPECT_EQ(call(scope(own.id), "set_title", R"({"title":"X","task_id":")" + other.id + R"("})"),
            "ERR: this session may only act on its own task, not '" + other.id + "'");
  EXPECT_TRUE(host.cross_task_asks.empty());
  // Set only now, after the title call, so that the description call can pass the question.
  host.cross_task_answer = mcp::CrossTaskAnswer::Allowed;
  // An empty description is a valid value, unlike an empty title, because it is the way to clear
  // the text.
  EXPECT_EQ(call(scope(own.id), "set_description", R"({"description":"","task_id":")" + other.id + R"("})"),
            "Description of task " + other.id + " updated.");
  EXPECT_EQ(host.cross_task_asks, std::vector<std::string>{"set_description|rewrite the description of|" + other.id});
  // One event for the creation and one for the description. Setting an empty text is still
  // recorded, whereas create_task skips it.
  EXPECT_EQ(event_count(other.id), 2U);
}

TEST_F(TaskToolsTest, BaseBranchChecksTheNameAndSkipsNoChange) {
  const Task own = make("Own");
  // A blank name means clearing the base. This task has none, so no event is written and the count
  // stays at one.
  EXPECT_EQ(call(scope(own.id), "set_base_branch", R"({"base_branch":"   "})"),
            "Task " + own.id + " has no base of its own; nothing changed.");
  EXPECT_EQ(event_count(own.id), 1U);
  // A branch name is accepted only if one of the project's repos has it, so a typo is caught here
  // and not when the task starts.
  EXPECT_EQ(call(scope(own.id), "set_base_branch", R"({"base_branch":"nope"})"),
            "ERR: there is no branch `nope` in any of this project's repos — name a branch that exists (check with "
            "`git branch -a`), or pass an empty string to clear the base");
  // Written straight to the ledger, past the name check, to give the task a base that can be
  // cleared.
  append(own.id, payload::BaseBranchChanged{"release"});
  EXPECT_EQ(call(scope(own.id), "set_base_branch", R"({"base_branch":""})"),
            "Task " + own.id + "'s own base was cleared; it now follows the repo's base.");
  // Clearing leaves no value at all, not an empty string, so the task follows the repo's base
  // again.
  EXPECT_FALSE(read(own.id).base_branch);
}

TEST_F(TaskToolsTest, ChatInitiativeChangesFollowTheParentAndEndedInitiatives) {
  // The initiative is created already in the Reached state, which the refusal for the loose task
  // needs.
  auto created = events::append_project_event(
      *conn, Actor::user(),
      payload::InitiativeCreated{"ini-1", "Launch", calvorine_core::domain::InitiativeState::Reached, false}, 1500);
  ASSERT_TRUE(created) << created.error().display();
  const Task parent = make("Parent");
  // No initiative named Rollout is created in this test; the parent only carries the name. A
  // sub-task is compared with that name.
  append(parent.id, payload::InitiativeChanged{"Rollout"});
  const Task sub = make("Sub", parent.id);
  const Task loose = make("Loose");
  // Taken before the chat calls, so that the last check can show they wrote nothing to this task.
  const std::size_t sub_events = event_count(sub.id);
  const auto chat = scope("chat", SessionKind::Chat);
  // The application's extension answers set_initiative with the engine's function, as here.
  auto set = [&](const Task& t, std::string_view name) {
    // The last argument of call handles tools that the engine doesn't answer itself. Names other
    // than set_initiative go on to no_other_tools.
    return call(chat, "set_initiative", R"({"task_id":")" + t.id + R"(","initiative":")" + std::string(name) + R"("})",
                [&](const std::string& n, const json::Value& a) {
                  return n == "set_initiative" ? tools::set_initiative(host, chat, a) : tools::no_other_tools(n);
                });
  };
  const std::string sub_refusal = "ERR: task " + std::to_string(sub.number) + " is a sub-task of task " +
                                  std::to_string(parent.number) +
                                  ", which is in the \"Rollout\" initiative — a sub-task's initiative is its parent's";
  // Clearing is refused as well, since the sub-task would then differ from its parent.
  EXPECT_EQ(set(sub, ""), sub_refusal);
  EXPECT_EQ(set(sub, "Other"), sub_refusal);
  // Naming the parent's initiative is allowed, and outer blanks and case don't matter: " rollout "
  // matches Rollout. The note at the end tells the caller that the change is only staged.
  EXPECT_EQ(set(sub, " rollout "), "Initiative of task " + sub.id + " updated.\n\n" + std::string(tools::kStagedNote));
  // The name is matched without regard to case, and the refusal uses the stored spelling, Launch.
  EXPECT_EQ(set(loose, "LAUNCH"), "ERR: \"Launch\" is reached — an initiative that has ended takes no new tasks");
  // Unlike Sub, this task has no parent to follow, so a blank name is accepted, even though it was
  // in no initiative before.
  EXPECT_EQ(set(loose, "  "), "Task " + loose.id + " is in no initiative now.\n\n" + std::string(tools::kStagedNote));
  EXPECT_EQ(event_count(sub.id), sub_events);  // staged only
}

TEST_F(TaskToolsTest, InitiativeChangesOutsideAChatRecordThenReportWhatMoved) {
  const Task own = make("Own");
  // Errors are folded into one fixed text, so an unexpected refusal shows up as a plain mismatch
  // in the comparison below.
  auto set = [&](std::string_view arguments) {
    return tools::set_initiative(host, scope(own.id), args(arguments)).value_or("(refused)");
  };
  // This has to come before set_neighbours: without the set_task_initiative hook the tool has
  // nothing to record the change with and refuses.
  EXPECT_EQ(tools::set_initiative(host, scope(own.id), args(R"({"initiative":"Launch"})")).error().display(),
            "changing a task's initiative is not available here");
  tools::Neighbours n;
  std::vector<std::string> recorded;
  // Stands in for the part that records the change. A missing name, which would mean leaving the
  // initiative, is written as "-".
  n.set_task_initiative = [&](calvorine_core::store::sqlite::Connection&, const Actor& actor, const std::string& task,
                              const std::optional<std::string>& name, std::int64_t) -> std::expected<void, StoreError> {
    recorded.push_back(actor.id() + "|" + task + "|" + name.value_or("-"));
    return {};
  };
  // Called after the change to report what was moved. The first list holds the numbers of moved
  // tasks, shown as #3, #5; the third holds finished sentences without a full stop, which the
  // reply adds. The empty second list adds nothing.
  n.root_joined = [](mcp::ToolHost&, calvorine_core::store::sqlite::Connection&, const TaskScope&,
                     const std::string&) -> std::expected<tools::Neighbours::Rooted, StoreError> {
    return tools::Neighbours::Rooted{{3, 5}, {}, {"#7 is running, so its branch is still on its old base"}};
  };
  tools::set_neighbours(n);
  EXPECT_EQ(set(R"({"initiative":" Launch "})"),
            "Initiative of task " + own.id +
                " updated. Moved onto the initiative's branch, keeping only their own commits: #3, #5. #7 is running, "
                "so its branch is still on its old base.");
  // The name reaches the hook trimmed, " Launch " as Launch, and the actor is the agent of the own
  // task.
  EXPECT_EQ(recorded, std::vector<std::string>{own.id + "|" + own.id + "|Launch"});
  EXPECT_EQ(host.updated.back(), own.id);
}

}  // namespace
}  // namespace calvorine_test
