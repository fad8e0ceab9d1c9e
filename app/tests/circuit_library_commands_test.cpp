// The circuit library, the editor's checks and dry run, and the default circuit through the real
// command table: answers read with the strict JSON reader, refusals word for word.
#include <gtest/gtest.h>

#include <thread>

#include "circuit/circuit.h"
#include "circuit/tree/node.h"
#include "link_commands_fixture.h"

namespace {

namespace cc = calvorine_core::circuit;
namespace json = calvorine_core::json;

// Commands are run by name with arguments built as JSON text, and the answers are read back as
// JSON or as circuits. `asking` and `tree_circuit` build a small graph and a small tree in memory;
// the fixture adds a project and wraps circuits into arguments. The tests follow a circuit through
// saving, forking and deleting, then validation and dry runs, and at last its use as the default
// of a project or the choice of a task. Through the fixture, `ok` gives the parsed answer,
// `refusal` the error text and `call` the raw result.
cc::Step step(std::string id, std::string name, cc::StepKind kind) {
  return cc::Step{.id = std::move(id), .name = std::move(name), .kind = std::move(kind)};
}
// The id is worked out from the two ends and the port, so a test never has to invent one.
cc::Edge edge(const std::string& from, const std::string& port, const std::string& to) {
  return cc::Edge{cc::edge_id(from, port, to), from, port, to};
}

// start -> ask -(approved)-> end, -(rejected)-> told -> end.
cc::Circuit asking(std::string id, std::string name) {
  cc::Circuit c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.description = "asks before it ends";
  // The steps have no positions, and fields not named keep their defaults. `ask` is the one step
  // that waits for a person, which is where a dry run without moves comes to rest.
  c.steps = {step("start", "Start", cc::StepKind::Start{}),
             step("ask", "Ask", cc::StepKind::WaitForUser{.title = "Go on?"}),
             step("told", "Told", cc::StepKind::Notify{.message = "declined"}),
             step("end", "End", cc::StepKind::End{})};
  // The order matters: the validation test erases the edge at index 2, which has to be the
  // "rejected" one.
  c.edges = {edge("start", "out", "ask"), edge("ask", "approved", "end"), edge("ask", "rejected", "told"),
             edge("told", "out", "end")};
  return c;
}

cc::Circuit tree_circuit(std::string id, std::string name, const std::string& root_json) {
  cc::Circuit c;
  c.id = std::move(id);
  c.name = std::move(name);
  // A root that can't be read is recorded as a failure and leaves the circuit without a tree,
  // since ASSERT can't be used in a function that returns a value.
  auto root = json::from_text<cc::tree::TreeNode>(root_json);
  EXPECT_TRUE(root) << root_json;
  if (root) c.tree = *root;
  return c;
}

// Every test gets a fresh fixture object and a project of its own, whose id is kept in `project_`.
class CircuitLibraryCommands : public calvorine_test::LinkFixture {
 protected:
  // The base set-up must come first, because `project` is one of its helpers.
  void SetUp() override {
    LinkFixture::SetUp();
    project_ = project("Circuits", "CIR");
  }
  // This returns a complete argument object, ready to send, but with no place for a second key.
  // Commands that need `script` as well build their text by hand.
  std::string circuit_arg(const cc::Circuit& c) const { return R"({"circuit":)" + json::to_text(c) + "}"; }
  // Only the key and its value, without braces, so that callers can join further keys to it before
  // closing the object.
  std::string pid() const { return R"("projectId":)" + quote(project_); }
  std::string project_;
};

TEST_F(CircuitLibraryCommands, ASavedCircuitReadsBackIdenticalAndKeepsItsCreationTime) {
  cc::Circuit c = asking("c-1", "Nightly");
  c.project_id = project_;
  // The answer to a save is the stored circuit, with a `builtin` mark added; it is compared with
  // the later read further down.
  const json::Value saved = ok("save_circuit", circuit_arg(c));
  EXPECT_EQ(saved.find("builtin")->as_bool(), false);
  auto back = json::from_value<cc::Circuit>(ok("get_circuit", R"({"circuitId":"c-1"})"));
  ASSERT_TRUE(back);
  EXPECT_GT(back->created_at, 0);
  // A first save sets both times to the same moment.
  EXPECT_EQ(back->created_at, back->updated_at);
  // Everything but the row's times is the circuit as the editor sent it.
  cc::Circuit untimed = *back;
  // The circuit sent had no times, so they are set back to 0 before the two are compared as a
  // whole.
  untimed.created_at = untimed.updated_at = 0;
  EXPECT_EQ(untimed, c);
  EXPECT_EQ(json::from_value<cc::Circuit>(saved).value(), *back);

  // Without a pause both saves could fall on the same clock value, and the strict comparison of
  // `updated_at` below would fail by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  c.name = "Nightly run";
  // The id is still "c-1", so this replaces the stored row. The circuit sent has no creation time
  // of its own, which means the one that comes back was kept from the first save.
  auto again = json::from_value<cc::Circuit>(ok("save_circuit", circuit_arg(c)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Nightly run");
  EXPECT_EQ(again->created_at, back->created_at);
  EXPECT_GT(again->updated_at, back->updated_at);

  // The project lists it after the built-in circuits.
  const json::Value listed = ok("list_circuits", "{" + pid() + "}");
  // The front and back of an empty list can't be read, so the test stops here if nothing was
  // listed.
  ASSERT_FALSE(listed.as_array().empty());
  EXPECT_EQ(text_of(listed.as_array().front(), "id"), "builtin:default");
  EXPECT_EQ(text_of(listed.as_array().back(), "id"), "c-1");
}

TEST_F(CircuitLibraryCommands, BuiltInCircuitsCanBeForkedButNotChanged) {
  // A snapshot taken before the refused calls; the same read is compared with it afterwards, as
  // text, to show that neither call left a trace.
  const json::Value before = ok("get_circuit", R"({"circuitId":"builtin:default"})");
  const std::string builtin_name = text_of(before, "name");
  cc::Circuit changed = json::from_value<cc::Circuit>(before).value();
  changed.name = "Mine now";
  // The refusal quotes the name that was sent, "Mine now", and not the built-in circuit's own, so
  // the circuit is recognised by its id.
  EXPECT_EQ(refusal("save_circuit", circuit_arg(changed)),
            "\"Mine now\" is a built-in circuit and can't be changed — save it as a copy instead");
  EXPECT_EQ(refusal("delete_circuit", R"({"circuitId":"builtin:default"})"), "built-in circuits can't be deleted");
  EXPECT_EQ(json::to_text(ok("get_circuit", R"({"circuitId":"builtin:default"})")), json::to_text(before));

  // A fork without a name is an ordinary copy, kept under the project given.
  const json::Value copy = ok("fork_circuit", R"({"circuitId":"builtin:default",)" + pid() + "}");
  EXPECT_EQ(text_of(copy, "name"), builtin_name + " (copy)");
  EXPECT_EQ(copy.find("builtin")->as_bool(), false);
  EXPECT_NE(text_of(copy, "id"), "builtin:default");
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(text_of(copy, "id").size(), 36u);
  EXPECT_EQ(text_of(copy, "projectId"), project_);
  // The steps are copied as they are, ids included; only the circuit itself gets a new id.
  EXPECT_EQ(json::to_text(*copy.find("steps")), json::to_text(*before.find("steps")));
  // ... which can be deleted; a second delete of the same id changes nothing.
  const std::string copy_id = R"({"circuitId":)" + quote(text_of(copy, "id")) + "}";
  // Deleting answers null both times, and reading a deleted circuit answers null too. Forking an
  // unknown id, at the end of this test, is refused instead.
  EXPECT_EQ(call("delete_circuit", copy_id).json, "null");
  EXPECT_EQ(call("delete_circuit", copy_id).json, "null");
  EXPECT_EQ(call("get_circuit", copy_id).json, "null");

  // An empty name stays empty; a fork without a project is kept without one.
  const json::Value unnamed = ok("fork_circuit", R"({"circuitId":"builtin:default","name":""})");
  EXPECT_EQ(text_of(unnamed, "name"), "");
  EXPECT_TRUE(unnamed.find("projectId")->is_null());
  EXPECT_EQ(refusal("fork_circuit", R"({"circuitId":"gone"})"), "that circuit no longer exists");
}

TEST_F(CircuitLibraryCommands, ArgumentsAreCheckedBeforeAnythingIsStored) {
  struct Case {
    const char* command;
    std::string args;
    std::string refusal;
  };
  // Each row leaves out one required key and supplies what comes before it: `simulate_circuit` has
  // a sound circuit and lacks only `script`, and `set_task_circuit` has its project and lacks only
  // `taskId`.
  const Case cases[] = {
      {"save_circuit", "{}", "invalid args `circuit` for command `save_circuit`: command save_circuit missing required key circuit"},
      {"get_circuit", "{}", "invalid args `circuitId` for command `get_circuit`: command get_circuit missing required key circuitId"},
      {"simulate_circuit", circuit_arg(asking("s", "S")),
       "invalid args `script` for command `simulate_circuit`: command simulate_circuit missing required key script"},
      {"set_task_circuit", "{" + pid() + "}",
       "invalid args `taskId` for command `set_task_circuit`: command set_task_circuit missing required key taskId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(refusal(c.command, c.args), c.refusal);
  }
  // A script move the simulator does not know is a wrong type, not a dry run.
  const std::string bad_move = refusal(
      "simulate_circuit", R"({"circuit":)" + json::to_text(asking("s", "S")) + R"(,"script":[{"action":"teleport"}]})");
  // Only the prefix is compared, as what follows is the reader's own wording. Searching backwards
  // from position 0 can match nowhere but at the start.
  EXPECT_EQ(bad_move.rfind("invalid args `script` for command `simulate_circuit`: ", 0), 0u) << bad_move;
  // The rows are the built-ins only.
  const json::Value rows = ok("list_circuits", "{" + pid() + "}");
  for (const json::Value& row : rows.as_array())
    EXPECT_TRUE(row.find("builtin")->as_bool()) << text_of(row, "id");
}

TEST_F(CircuitLibraryCommands, ValidationNamesTheStepEachIssueIsAbout) {
  cc::Circuit c = asking("v", "V");
  // This step gets no edges at all, so nothing leads to it and nothing leaves it.
  c.steps.push_back(step("lonely", "Lonely", cc::StepKind::Notify{.message = "hi"}));
  c.edges.erase(c.edges.begin() + 2);  // ask's "rejected" goes nowhere now, and "told" is cut off
  // `start` keeps its proper edge to `ask`; this second one leaves from a port that `start`
  // doesn't have.
  c.edges.push_back(edge("start", "sideways", "end"));
  const json::Value issues = ok("validate_circuit", circuit_arg(c));
  struct Want {
    std::string step;
    std::string part;
    bool blocking;
  };
  // The rows are compared by position, so the order is part of the promise: the unknown output
  // first, then the unreachable steps in step order, then the open output. "Lonely" has an open
  // output as well but is listed only once, as unreachable. Only the unknown output blocks a run.
  const std::vector<Want> want = {
      {"start", "has no output called \"sideways\"", true},
      {"told", "\"Told\" can never be reached", false},
      {"lonely", "\"Lonely\" can never be reached", false},
      {"ask", "has nothing connected to its \"rejected\" output", false},
  };
  // The count must match before the rows are compared, or the loop could read past the end of a
  // shorter list.
  ASSERT_EQ(issues.as_array().size(), want.size()) << json::to_text(issues);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const json::Value& issue = issues.as_array()[i];
    EXPECT_EQ(text_of(issue, "stepId"), want[i].step);
    // Only the telling part of each message is looked for, so the words around it may change.
    EXPECT_NE(text_of(issue, "message").find(want[i].part), std::string::npos) << text_of(issue, "message");
    EXPECT_EQ(issue.find("blocking")->as_bool(), want[i].blocking);
  }
  // A sound circuit has nothing to say.
  EXPECT_EQ(call("validate_circuit", circuit_arg(asking("v", "V"))).json, "[]");
}

TEST_F(CircuitLibraryCommands, AReviewCheckListsTheGeneralIssuesFirst) {
  cc::Circuit c = asking("r", "R");
  // The agent session is the one step added to an otherwise sound circuit, and it isn't connected
  // to anything.
  c.steps.push_back(step("agent", "Agent", cc::StepKind::AgentSession{}));
  const json::Value general = ok("validate_circuit", circuit_arg(c));
  const json::Value review = ok("validate_review_circuit", circuit_arg(c));
  // The review check must find more than the general one. This also keeps the loop below within
  // the longer list.
  ASSERT_GT(review.as_array().size(), general.as_array().size());
  for (std::size_t i = 0; i < general.as_array().size(); ++i)
    EXPECT_EQ(json::to_text(review.as_array()[i]), json::to_text(general.as_array()[i]));
  // The review rules refuse what a review may not run; every such issue blocks.
  bool names_agent = false;
  // Starting after the general issues matters: one of those could be about "agent" too, and it
  // would not show that the review rules had refused the step.
  for (std::size_t i = general.as_array().size(); i < review.as_array().size(); ++i) {
    EXPECT_TRUE(review.as_array()[i].find("blocking")->as_bool());
    names_agent = names_agent || text_of(review.as_array()[i], "stepId") == "agent";
  }
  EXPECT_TRUE(names_agent) << json::to_text(review);
}

TEST_F(CircuitLibraryCommands, ADryRunGoesStepByStepThroughTheScript) {
  const cc::Circuit c = asking("d", "D");
  // With no moves the run waits on the person at "ask".
  const json::Value idle = ok("simulate_circuit", R"({"circuit":)" + json::to_text(c) + R"(,"script":[]})");
  // A run without moves still has one moment: the start, up to the point where it has to wait.
  ASSERT_EQ(idle.find("moments")->as_array().size(), 1u);
  ASSERT_EQ(idle.find("waiting")->as_array().size(), 1u);
  EXPECT_EQ(text_of(idle.find("waiting")->as_array()[0], "stepId"), "ask");
  EXPECT_EQ(text_of(*idle.find("state"), "status"), "running");

  // Declining goes round by "told" and completes.
  const json::Value run = ok("simulate_circuit", R"({"circuit":)" + json::to_text(c) +
                                                     R"(,"script":[{"action":"finish","stepId":"ask","port":"rejected"}]})");
  // One moment for the start and one for the single move. The first has no action; the second
  // repeats the move that caused it.
  const auto& moments = run.find("moments")->as_array();
  ASSERT_EQ(moments.size(), 2u);
  EXPECT_TRUE(moments[0].find("action")->is_null());
  EXPECT_EQ(text_of(moments[0], "status"), "running");
  EXPECT_EQ(text_of(*moments[1].find("action"), "action"), "finish");
  EXPECT_EQ(text_of(moments[1], "status"), "completed");
  std::vector<std::string> second;
  for (const json::Value& change : moments[1].find("changes")->as_array()) second.push_back(text_of(change, "stepId"));
  // One move carries the run as far as it can go by itself. Finishing `ask` through "rejected"
  // sets off `told` and then `end`, and the changes are listed in that order.
  EXPECT_EQ(second, (std::vector<std::string>{"ask", "told", "end"}));
  EXPECT_TRUE(run.find("waiting")->as_array().empty());
}

TEST_F(CircuitLibraryCommands, ADryRunWritesUsedTreesInPlaceOrSaysWhyItCannot) {
  const cc::Circuit inner = tree_circuit(
      "inner", "Inner",
      R"({"id":"root","name":"Root","kind":"in_order","children":[{"id":"a","name":"A","kind":"notify","message":"a"}]})");
  // The inner circuit has to be stored first, because the use refers to it by id alone.
  ok("save_circuit", circuit_arg(inner));
  // The id under test is written with `to_text`, which adds the quotes. The circuit built here is
  // sent with the command and is not saved.
  const auto outer = [](const std::string& used) {
    return tree_circuit("outer", "Outer",
                        R"({"id":"root","name":"Root","kind":"in_order","children":[{"id":"u","name":"Use","kind":"use_circuit","circuit":)" +
                            json::to_text(used) + "}]}");
  };
  // A notify step waits for nobody, so the run completes without moves. In the result the inner
  // step "a" has become "u/a": the id of the use goes in front, which keeps ids unique when one
  // circuit is used twice.
  const json::Value sim = ok("simulate_circuit", R"({"circuit":)" + json::to_text(outer("inner")) + R"(,"script":[]})");
  EXPECT_EQ(text_of(*sim.find("state"), "status"), "completed");
  const std::string text = json::to_text(sim);
  EXPECT_NE(text.find(R"("nodeId":"u/a")"), std::string::npos) << text;

  struct Case {
    std::string used;
    std::string refusal;
  };
  // The second row uses "outer", the id of the very circuit being simulated. It was not saved, so
  // the loop must be noticed from the circuit that was sent.
  const Case cases[] = {
      {"nope", "this circuit can't be simulated — \"Use\" uses a circuit that doesn't exist (nope)."},
      {"outer", "this circuit can't be simulated — \"Use\" uses the circuit \"outer\", which leads back to itself."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    const std::string args = R"({"circuit":)" + json::to_text(outer(c.used)) + R"(,"script":[]})";
    EXPECT_EQ(refusal("simulate_circuit", args), c.refusal);
    // Validation answers the same circuit with issues, never a failure.
    EXPECT_TRUE(call("validate_circuit", R"({"circuit":)" + json::to_text(outer(c.used)) + "}").ok);
  }
}

// Uses below a retry's Before retrying and a node's On failure are written in place too; a
// built-in tree resolves by its id, and a stored graph is refused by its name (a node's On failure
// is written first, so its refusal is the one said).
TEST_F(CircuitLibraryCommands, ADryRunWritesInPlaceEveryUseWhereverItHangs) {
  // Stored under an id that differs from its name, so the refusal at the end can be seen to quote
  // the name.
  cc::Circuit graph = asking("plain-graph", "Plain graph");
  ok("save_circuit", circuit_arg(graph));
  // The same circuit is used twice, once under `beforeRetrying` and once under `onFailure`, so
  // both places must be walked and neither may disturb the other's ids.
  const auto outer = [](const std::string& used) {
    return tree_circuit(
        "hanging", "Hanging",
        R"({"id":"root","name":"Root","kind":"retry","max":2,"children":[{"id":"a","name":"A","kind":"notify","message":"a"}],)"
        R"("beforeRetrying":{"id":"b","name":"Before","kind":"use_circuit","circuit":)" + json::to_text(used) + "},"
        R"("onFailure":{"id":"f","name":"Undo","kind":"use_circuit","circuit":)" + json::to_text(used) + "}}");
  };
  const json::Value sim =
      ok("simulate_circuit", R"({"circuit":)" + json::to_text(outer("builtin:tree:default")) + R"(,"script":[]})");
  // The run's state carries the circuit it really ran, with the uses already replaced. That tree
  // is read here, not the one that was sent.
  const json::Value* tree = sim.find("state")->find("circuit")->find("tree");
  ASSERT_NE(tree, nullptr) << json::to_text(sim);
  auto root = json::from_value<cc::tree::TreeNode>(*tree);
  ASSERT_TRUE(root) << json::to_text(*tree);
  // Each use keeps its own id and becomes an `in_order` node with one child, whose id starts with
  // the use's id and a slash. The two copies of the default tree are told apart by "b/" and "f/".
  for (const char* id : {"b", "f"}) {
    const cc::tree::TreeNode* node = root->find(id);
    ASSERT_NE(node, nullptr) << id;
    EXPECT_TRUE(node->is(cc::tree::Control::Kind::InOrder)) << id;
    ASSERT_EQ(node->control.children.size(), 1u) << id;
    EXPECT_TRUE(node->control.children[0].id().starts_with(std::string(id) + "/")) << node->control.children[0].id();
  }
  EXPECT_EQ(refusal("simulate_circuit", R"({"circuit":)" + json::to_text(outer("plain-graph")) + R"(,"script":[]})"),
            "this circuit can't be simulated — \"Undo\" uses \"Plain graph\", which is a graph circuit — "
            "only a tree circuit can run inside a tree.");
}

TEST_F(CircuitLibraryCommands, TheDefaultCircuitIsKeptOnTheStreamAndInTheRegistry) {
  const std::string p = "{" + pid() + "}";
  // A project without a default answers null to both commands rather than refusing.
  EXPECT_EQ(call("get_default_circuit", p).json, "null");
  EXPECT_EQ(call("get_default_circuit_ref", p).json, "null");
  ok("save_circuit", circuit_arg(asking("c-9", "Careful")));

  // `id` and `ref` are the exact JSON the two reading commands must give after the default is set.
  struct Case {
    std::string circuit;  // the argument's JSON, empty for none
    std::string id;
    std::string ref;
  };
  // The rows run in order on one project, so each starts from what the last one left. "c-9" is set
  // again before the final row so that leaving the key out has something to clear, just as an
  // explicit null does in the third row.
  const Case cases[] = {
      {R"("c-9")", R"("c-9")", R"({"circuitId":"c-9","name":"Careful"})"},
      // Any id is recorded; one that names no stored circuit has no name.
      {R"("not-stored")", R"("not-stored")", R"({"circuitId":"not-stored","name":null})"},
      {"null", "null", "null"},
      {R"("c-9")", R"("c-9")", R"({"circuitId":"c-9","name":"Careful"})"},
      {"", "null", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.circuit);
    // An empty `circuit` sends the project alone, which is how a missing key is told from a null.
    const std::string args = c.circuit.empty() ? p : "{" + pid() + R"(,"circuitId":)" + c.circuit + "}";
    EXPECT_EQ(call("set_default_circuit", args).json, "null");
    EXPECT_EQ(call("get_default_circuit", p).json, c.id);
    EXPECT_EQ(call("get_default_circuit_ref", p).json, c.ref);
  }
  EXPECT_EQ(refusal("get_default_circuit_ref", R"({"projectId":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
            "project not found: 0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(CircuitLibraryCommands, ATaskChoosesItsOwnCircuitAndGivesItBack) {
  const std::string t = task(project_, "Pick a circuit");
  // The object is left open on purpose: each call below adds its own keys, or none, and closes it.
  const std::string base = "{" + pid() + R"(,"taskId":)" + quote(t);
  // No circuit called "anything" is stored; the choice is recorded without looking it up, as with
  // the project's default.
  EXPECT_EQ(text_of(ok("set_task_circuit", base + R"(,"circuitId":"anything"})"), "circuitId"), "anything");
  EXPECT_EQ(read_task(project_, t).circuit_id, std::optional<std::string>("anything"));
  // Leaving `circuitId` out takes the task's own choice away again. The answer may then lack the
  // key or hold a null, and both are accepted.
  const json::Value cleared = ok("set_task_circuit", base + "}");
  EXPECT_TRUE(cleared.find("circuitId") == nullptr || cleared.find("circuitId")->is_null());
  const auto evs = events_of(project_, t);
  // Choosing and clearing should each leave an event, and the last event can be read only if there
  // is one. Clearing is recorded under the same type as choosing, `circuit_selected`.
  ASSERT_GE(evs.size(), 2u);
  EXPECT_EQ(evs.back().payload.type_name(), "circuit_selected");
  EXPECT_EQ(refusal("set_task_circuit", "{" + pid() + R"(,"taskId":"no-such-task"})"), "task not found: no-such-task");
}

}  // namespace
