// Which task a call means: the own task, another one by id, number or reference, the person's
// approval for a change outside the own work, and how replies name provisional numbers.
#include "task_tools/targets.h"

#include "domain/payloads/task_fields.h"
#include "task_tools_fixture.h"

namespace calvorine_test {
namespace {

// Full text of the refusal when a call names no usable task and the session kind has no task to
// fall back on. The table compares the whole string, so any rewording in the tool has to be
// repeated here.
const std::string kNotAttached =
    "this session is not attached to a task, so there is no \"your task\" to act on — pass `task_id` to say which "
    "task you mean (the task_id from the user's current view, or one from `search_tasks`)";

// target_task gets only the scope and the arguments, no host or connection, so it cannot look an
// id up. That is why "other" is a valid answer for Planning and Steward although no such task is
// ever made.
TEST_F(TaskToolsTest, TargetTaskByKind) {
  struct Case {
    SessionKind kind;
    std::string_view task_id;  // JSON of the argument, or empty for none
    std::string expected;      // the id, or "ERR: …"
  };
  // Coding and Eval may name only their own task. Planning falls back to its own task but may name
  // another. Review, Global and Chat get no fallback even though the scope carries "own". A blank
  // string counts as no argument, and so does the unquoted 7, which is a JSON number and not a
  // string.
  const std::vector<Case> cases = {
      {SessionKind::Coding, "", "own"},
      {SessionKind::Coding, R"("  own  ")", "own"},
      {SessionKind::Coding, R"("other")", "ERR: this session may only act on its own task, not 'other'"},
      {SessionKind::Eval, R"("other")", "ERR: this session may only act on its own task, not 'other'"},
      {SessionKind::Planning, R"("other")", "other"},
      {SessionKind::Planning, "", "own"},
      {SessionKind::Review, "", "ERR: " + kNotAttached},
      {SessionKind::Global, R"("   ")", "ERR: " + kNotAttached},
      {SessionKind::Chat, "7", "ERR: " + kNotAttached},
      {SessionKind::Steward, R"("other")", "other"},
  };
  for (const auto& c : cases) {
    // The cell is spliced in as raw JSON, so the quotes have to come from the table: "other" in
    // quotes gives a string argument, a bare 7 gives a number, and an empty cell gives {}.
    const std::string text = c.task_id.empty() ? "{}" : R"({"task_id":)" + std::string(c.task_id) + "}";
    auto r = tools::target_task(scope("own", c.kind), args(text));
    EXPECT_EQ(r ? *r : "ERR: " + r.error().display(), c.expected) << mcp::to_string(c.kind) << " " << text;
  }
}

TEST_F(TaskToolsTest, WriteTargetAsksThePersonOnlyForCodingSessions) {
  const Task own = make("Own");
  const Task other = make("Other");
  const json::Value a = args(R"({"task_id":")" + other.id + R"("})");

  // A "no" from the person has its own refusal, which forbids asking again and points to a
  // comment. The last argument of the call is the phrase that completes "could … '<id>'", so it
  // has to read as a verb phrase.
  host.cross_task_answer = mcp::CrossTaskAnswer::Denied;
  auto denied = tools::write_target_checked(host, scope(own.id), a, "set_description", "rewrite the description of");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().display(),
            "the user was asked whether this session could rewrite the description of '" + other.id +
                "', and said no. Do not ask again for the same change — say what you would have changed, and why, in "
                "a comment on your own task instead.");
  // Without an answer the reply is the plain refusal, because nobody has actually said no.
  host.cross_task_answer = mcp::CrossTaskAnswer::Unanswered;
  auto unanswered = tools::write_target_checked(host, scope(own.id), a, "set_description", "rewrite the description of");
  EXPECT_EQ(unanswered.error().display(), "this session may only act on its own task, not '" + other.id + "'");
  host.cross_task_answer = mcp::CrossTaskAnswer::Allowed;
  EXPECT_EQ(tools::write_target_checked(host, scope(own.id), a, "set_description", "x").value(), other.id);
  // The front entry comes from the denied call at the top. The tool name, the phrase and the
  // target id are joined with bars.
  EXPECT_EQ(host.cross_task_asks.front(), "set_description|rewrite the description of|" + other.id);

  // Eval is refused without a question; a missing task is refused before one.
  const std::size_t asked = host.cross_task_asks.size();
  // The answer is still Allowed from above, so this refusal can only come from the session kind.
  EXPECT_FALSE(tools::write_target_checked(host, scope(own.id, SessionKind::Eval), a, "t", "i"));
  // Existence is checked before the person is asked; otherwise they could be asked to approve a
  // change to a task that isn't there.
  auto missing = tools::write_target_checked(host, scope(own.id), args(R"({"task_id":"ghost"})"), "t", "i");
  EXPECT_EQ(missing.error().display(),
            "no task with id 'ghost' in this project — `task_id` is a task's id, not the number shown in the UI; read "
            "it from the user's current view or `list_tasks`");
  EXPECT_EQ(host.cross_task_asks.size(), asked);
}

TEST_F(TaskToolsTest, BareNumbersAndReferences) {
  const Task seven = make("First");
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> number;
  };
  // Outer blanks and one leading # are dropped, and the rest must be digits only, so both signs
  // are refused. The twenty-digit value is larger than an int64 can hold and gives no number
  // instead of a wrapped one.
  for (const Case& c : std::vector<Case>{{"7", 7}, {"#7", 7}, {"  #12 ", 12}, {"#", {}}, {"+7", {}}, {"7a", {}},
                                         {"-7", {}}, {"99999999999999999999", {}}}) {
    EXPECT_EQ(tools::parse_bare_number(c.text), c.number) << c.text;
  }
  // A number of this project resolves to the string alternative of the result, which holds the
  // task's id.
  auto by_number = tools::referenced_task(host, scope(seven.id), args(R"({"task_id":"#)" +
                                                                      std::to_string(seven.number) + R"("})"));
  ASSERT_TRUE(by_number);
  EXPECT_EQ(std::get<std::string>(*by_number), seven.id);
  // An unknown bare number is an error, not NoReference, since it can't be meant as an id. The
  // message puts the project key in front: 4242 becomes VOQ-4242.
  auto none = tools::referenced_task(host, scope(seven.id), args(R"({"task_id":"4242"})"));
  EXPECT_EQ(none.error().display(), "there is no VOQ-4242 in this project");
  // Ids, one-letter keys and eleven-letter keys never reach the host.
  for (std::string_view text : {"abc", "V-7", "ABCDEFGHIJK-7", "VOQ-"}) {
    // The error works as a tripwire: if the text were passed on to the host, the call would fail
    // with it and the assertion below would stop the test.
    host.reference_error = StoreError::other("host asked");
    auto r = tools::referenced_task(host, scope(seven.id), args(R"({"task_id":")" + std::string(text) + R"("})"));
    ASSERT_TRUE(r) << text;
    // NoReference is a successful result, which leaves it to the caller to treat the text as a
    // plain id.
    EXPECT_TRUE(std::holds_alternative<tools::NoReference>(*r)) << text;
  }
  host.reference_error.reset();
  calvorine_machine::mcp::NamedTask named;
  // A task that isn't local comes back as a ProjectTaskRef instead of an id string, so callers
  // must handle both alternatives.
  named.local = false;
  named.ref.task_id = "up-1";
  named.ref.project_key = "UP";
  host.reference = named;
  auto upstream = tools::referenced_task(host, scope(seven.id), args(R"({"task_id":"UP-3"})"));
  ASSERT_TRUE(upstream);
  EXPECT_EQ(std::get<calvorine_core::domain::ProjectTaskRef>(*upstream).task_id, "up-1");
}

TEST_F(TaskToolsTest, OwnWorkCoversFamilyFilingsAndOrder) {
  const Task root = make("Root");
  const Task own = make("Own", root.id);
  // Sibling shares the parent and counts as own work, but its child Cousin does not. Below the own
  // task the relation goes deeper: Grandchild, two levels down, still counts.
  const Task sibling = make("Sibling", root.id);
  const Task cousin = make("Cousin", sibling.id);
  const Task child = make("Child", own.id);
  const Task grandchild = make("Grandchild", child.id);
  const Task prerequisite = make("Prerequisite");
  const Task dependent = make("Dependent");
  const Task stranger = make("Stranger");
  append(own.id, calvorine_core::domain::payload::DependencyAdded{prerequisite.id});
  append(dependent.id, calvorine_core::domain::payload::DependencyAdded{own.id});
  auto filed = events::create_task(*conn, Actor::agent(own.id), "Filed", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(filed);

  struct Case {
    std::string id;
    bool related;
  };
  for (const Case& c : std::vector<Case>{{root.id, true}, {sibling.id, true}, {child.id, true},
                                         {grandchild.id, true}, {prerequisite.id, true}, {dependent.id, true},
                                         {filed->task.id, true}, {cousin.id, false}, {stranger.id, false}}) {
    // The result wraps a bool, so this assertion only says the lookup worked; the answer itself is
    // *r.
    auto r = tools::related_to_own(*conn, scope(own.id), c.id);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, c.related) << read(c.id).title;
  }
}

TEST_F(TaskToolsTest, ReceiptsMarkProvisionalNumbers) {
  const Task local = make("Local");
  EXPECT_EQ(tools::receipt_number(host, scope(local.id), *conn, local), std::to_string(local.number));
  auto cloud = events::create_cloud_task(*conn, Actor::user(), "Cloud", std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(cloud);
  const Task pending = read(cloud->task.id);
  ASSERT_TRUE(pending.number_pending);
  EXPECT_EQ(tools::receipt_number(host, scope(local.id), *conn, pending),
            std::to_string(pending.number) + " (provisional number; ID " + pending.id + ")");

  // A task only a chat staged: provisional only in a chat of a cloud-bound project.
  Task staged_only;
  // This task is never written to the ledger. It counts as provisional only when that holds
  // together with a chat session and a cloud project; the three checks below change one condition
  // at a time.
  staged_only.id = "staged-task";
  staged_only.number = 9;
  EXPECT_FALSE(tools::number_is_provisional(host, scope("chat", SessionKind::Chat), *conn, staged_only));
  host.project_record.is_cloud = true;
  EXPECT_TRUE(tools::number_is_provisional(host, scope("chat", SessionKind::Chat), *conn, staged_only));
  EXPECT_FALSE(tools::number_is_provisional(host, scope("chat", SessionKind::Planning), *conn, staged_only));
  std::vector<Task> list{staged_only, local};
  // The list is changed in place. Local keeps its plain number even in this chat, because it is
  // recorded in the ledger.
  tools::mark_provisional_numbers(host, scope("chat", SessionKind::Chat), *conn, list);
  EXPECT_TRUE(list[0].number_pending);
  EXPECT_FALSE(list[1].number_pending);

  EXPECT_EQ(tools::provisional_number_note(12),
            "\n\nNumber 12 is PROVISIONAL: this project's task numbers are assigned by the server when the task "
            "syncs, so this task will end up with a different number, and 12 may by then belong to another task. "
            "Refer to it by its ID in every later call, and when telling the user about it, name it by its title "
            "rather than by 12.");
}

}  // namespace
}  // namespace calvorine_test
