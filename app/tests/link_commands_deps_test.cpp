// Dependencies, the dependency graph, task references, upstream projects and moves through their
// bindings, on a real data directory: answers, refusals word for word and the edge cases.
#include <gtest/gtest.h>

#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::EventPayload;

// Checks how tasks come to wait on each other, first inside one project and then across projects
// where one has declared the other as upstream. Tests go through the commands and compare answers
// and refusals word for word; where a state is one the commands refuse to create, such as a cycle
// or an unknown id, the event is appended to the ledger directly. Counting a task's events before
// and after shows whether a command wrote anything, which its answer alone does not tell. The
// second fixture starts with two projects and no declaration between them, so a test has to
// declare the link before any cross-project command can succeed.
class LinkCommandsDeps : public LinkFixture {
 protected:
  // The order of the ids gives the direction: args(p, a, b) is about a waiting on b.
  std::string args(const std::string& pid, const std::string& tid, const std::string& dep) {
    return R"({"projectId":)" + quote(pid) + R"(,"taskId":)" + quote(tid) + R"(,"dependsOn":)" + quote(dep) + "}";
  }
  // Tells a command that wrote nothing from one that wrote and gave the same answer.
  std::size_t count_events(const std::string& pid, const std::string& tid) { return events_of(pid, tid).size(); }
};

TEST_F(LinkCommandsDeps, AddingAndRemovingAnswerTheDependentTask) {
  const auto p = project("Deps", "DEP");
  const auto a = task(p, "A");
  const auto b = task(p, "B");
  auto added = ok("add_dependency", args(p, a, b));
  EXPECT_EQ(text_of(added, "id"), a);
  EXPECT_EQ(json::to_text(*added.find("dependsOn")), "[" + quote(b) + "]");
  EXPECT_EQ(json::to_text(*added.find("blockedBy")), "[" + quote(b) + "]");
  // Adding it again writes nothing and still answers the task.
  const auto before = count_events(p, a);
  EXPECT_EQ(text_of(ok("add_dependency", args(p, a, b)), "id"), a);
  EXPECT_EQ(count_events(p, a), before);
  auto removed = ok("remove_dependency", args(p, a, b));
  EXPECT_EQ(text_of(removed, "id"), a);
  EXPECT_EQ(json::to_text(*removed.find("dependsOn")), "[]");
  // Removing one that is not recorded writes nothing.
  const auto after = count_events(p, a);
  ok("remove_dependency", args(p, a, b));
  EXPECT_EQ(count_events(p, a), after);
}

TEST_F(LinkCommandsDeps, RefusalsNameTheTasksByNumber) {
  const auto p = project("Deps", "DEP");
  const auto a = task(p, "A");  // 1
  const auto b = task(p, "B");  // 2
  const auto c = task(p, "C");  // 3
  // The id belongs to no task, yet the refusal is about depending on itself, so that comparison
  // comes before the lookup.
  EXPECT_EQ(refusal("add_dependency", args(p, "no-such-task", "no-such-task")), "a task cannot depend on itself");
  EXPECT_EQ(refusal("add_dependency", args(p, a, "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11")),
            "task not found: 0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11");
  ok("add_dependency", args(p, a, b));
  // Task 1 waits on task 2, so the opposite edge is refused. The sentence starts with the task
  // that would become the dependency, because that is the one already waiting.
  EXPECT_EQ(refusal("add_dependency", args(p, b, a)),
            "task 1 already waits on task 2 (directly or through other tasks), so this would make a cycle with no "
            "first step");
  // Now 1 waits on 2 and 2 on 3. Making 3 wait on 1 closes the loop through two edges, so the
  // check has to follow the chain and not just look at direct neighbours.
  ok("add_dependency", args(p, b, c));
  EXPECT_EQ(refusal("add_dependency", args(p, c, a)),
            "task 1 already waits on task 3 (directly or through other tasks), so this would make a cycle with no "
            "first step");
}

// A parent counts as waiting on its sub-tasks with no dependency recorded, and the cycle check has
// to include those implied edges.
TEST_F(LinkCommandsDeps, ParentsWaitOnTheirSubTasks) {
  const auto p = project("Deps", "DEP");
  const auto parent = task(p, "Parent");  // 1
  const auto child = task(p, "Child", parent);  // 2
  const auto waiter = task(p, "Waits on parent");  // 3
  ok("add_dependency", args(p, waiter, parent));
  // No edge between the two is recorded. The refusal rests on the implied one from parent to
  // child.
  EXPECT_EQ(refusal("add_dependency", args(p, child, parent)),
            "task 1 already waits on task 2 (directly or through other tasks), so this would make a cycle with no "
            "first step");
  // Mixes both kinds of edge: task 3 waits on the parent by a recorded edge, and the parent waits
  // on task 2 by an implied one.
  EXPECT_EQ(refusal("add_dependency", args(p, child, waiter)),
            "task 3 already waits on task 2 (directly or through other tasks), so this would make a cycle with no "
            "first step");
  // Recording the edge that is already implied runs in the same direction, so it makes no cycle
  // and is accepted.
  EXPECT_EQ(json::to_text(*ok("add_dependency", args(p, parent, child)).find("dependsOn")), "[" + quote(child) + "]");
}

TEST_F(LinkCommandsDeps, TaskDependenciesListsBothDirectionsAndSkipsDanglingIds) {
  const auto p = project("Deps", "DEP");
  const auto a = task(p, "A");
  const auto b = task(p, "B");
  const auto c = task(p, "C");
  const auto d = task(p, "D");
  ok("add_dependency", args(p, b, a));
  // D is linked before C, so the order checked below cannot come from the order in which the edges
  // were written.
  ok("add_dependency", args(p, d, b));
  ok("add_dependency", args(p, c, b));
  payload::DependencyAdded dangling;
  dangling.depends_on = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  // The command refuses an id that names no task, so the edge is appended as an event.
  append(p, b, EventPayload(dangling));
  auto deps = ok("task_dependencies", R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(b) + "}");
  // The ledger holds two dependencies for B, but the one that resolves to no task is left out of
  // the list.
  ASSERT_EQ(deps.find("dependsOn")->as_array().size(), 1u);
  EXPECT_EQ(text_of(deps.find("dependsOn")->as_array()[0], "id"), a);
  ASSERT_EQ(deps.find("blocks")->as_array().size(), 2u);
  EXPECT_EQ(text_of(deps.find("blocks")->as_array()[0], "id"), c);  // by number: C (3) before D (4)
  EXPECT_EQ(text_of(deps.find("blocks")->as_array()[1], "id"), d);
  EXPECT_EQ(json::to_text(*deps.find("upstream")), "[]");
  EXPECT_TRUE(deps.find("requestedBy")->is_null());
  // Removing the edge to the task that no longer resolves still writes dependency_removed.
  auto removed = ok("remove_dependency", args(p, b, dangling.depends_on));
  // The unknown id can still be removed, and the real dependency on A stays.
  EXPECT_EQ(json::to_text(*removed.find("dependsOn")), "[" + quote(a) + "]");
}

TEST_F(LinkCommandsDeps, GraphOfEmptyAndOfParentWithSubTasks) {
  const auto p = project("Graph", "GRA");
  // A project without tasks answers both lists as empty, not as missing.
  EXPECT_EQ(call("dependency_graph", R"({"projectId":)" + quote(p) + "}").json, R"({"nodes":[],"edges":[]})");
  const auto parent = task(p, "Parent");
  const auto s1 = task(p, "S1", parent);
  const auto s2 = task(p, "S2", parent);
  const auto s3 = task(p, "S3", parent);
  const auto other = task(p, "Other");
  ok("add_dependency", args(p, other, s1));
  // The raw text is kept so that the absence of a key can be checked: nodes of this project carry
  // no "external" at all.
  const auto text = call("dependency_graph", R"({"projectId":)" + quote(p) + "}").json;
  EXPECT_EQ(text.find("\"external\""), std::string::npos);
  auto g = json::parse(text);
  ASSERT_TRUE(g);
  const auto& nodes = g->find("nodes")->as_array();
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_TRUE(nodes[0].find("parentId")->is_null());
  EXPECT_EQ(text_of(nodes[1], "parentId"), parent);
  EXPECT_EQ(json::to_text(*nodes[0].find("layer")), "1");  // the parent waits on its open sub-tasks
  EXPECT_TRUE(nodes[0].find("blocked")->as_bool());
  // A sub-task with nothing to wait for is not blocked, although its parent is.
  EXPECT_FALSE(nodes[1].find("blocked")->as_bool());
  const auto& edges = g->find("edges")->as_array();
  // Three implied edges from the parent to its sub-tasks and one recorded edge from the other task
  // to S1.
  ASSERT_EQ(edges.size(), 4u);
  // The loop tells the two kinds apart by the flag, and the count afterwards makes sure that none
  // of the implied edges went missing.
  int implicit = 0;
  for (const auto& e : edges) {
    if (e.find("implicit")->as_bool()) {
      ++implicit;
      EXPECT_EQ(text_of(e, "dependent"), parent);
    } else {
      EXPECT_EQ(text_of(e, "dependent"), other);
      EXPECT_EQ(text_of(e, "dependency"), s1);
    }
    EXPECT_FALSE(e.find("inCycle")->as_bool());
  }
  EXPECT_EQ(implicit, 3);
  (void)s2;
  (void)s3;
}

// Cycles come from other machines' ledgers (the commands refuse to close one); the walk starts at
// the lowest number and marks only where each cycle closes.
TEST_F(LinkCommandsDeps, GraphMarksWhereACycleClosesAndLayersTheRest) {
  // One ledger with the graph expected from it. The layers and node flags are indexed by task, in
  // the order of creation.
  struct Case {
    const char* what;
    int tasks;
    std::vector<std::pair<int, int>> waits;  // (dependent, dependency), 0-based
    // A task that waits on nothing is in layer 0, and any other sits one above the highest task it
    // waits on, leaving out the edge that closes a cycle.
    std::vector<unsigned> layers;
    std::vector<bool> nodes_in_cycle;
    std::vector<bool> edges_in_cycle;  // in the order of `waits`
  };
  // In the cycle of three the walk goes 0, 1, 2 and meets 0 again, so the edge from 2 to 0 closes
  // the cycle. Without that edge the layers are 2, 1, 0, and the marks fall on tasks 2 and 0 but
  // not on 1. In all four cases an edge is marked exactly when both its ends are, which is why
  // both edges of the cycle of two are marked, while the edge from task 3 into a cycle is not.
  const Case cases[] = {
      {"a chain, whatever the numbers", 3, {{0, 1}, {1, 2}}, {2, 1, 0}, {false, false, false}, {false, false}},
      {"a cycle of three", 3, {{0, 1}, {1, 2}, {2, 0}}, {2, 1, 0}, {true, false, true}, {false, false, true}},
      {"a cycle of two", 2, {{0, 1}, {1, 0}}, {1, 0}, {true, true}, {true, true}},
      {"a task waiting on a cycle", 4, {{0, 1}, {1, 0}, {3, 0}}, {1, 0, 0, 2}, {true, true, false, false},
       {true, true, false}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a project and key of its own, CYA, CYB and so on, so the ledgers do not mix.
    const auto p = project(std::string("Cycles ") + c.what, "CY" + std::string(1, static_cast<char>('A' + n++)));
    std::vector<std::string> ids;
    for (int i = 0; i < c.tasks; ++i) ids.push_back(task(p, "T" + std::to_string(i)));
    for (const auto& [dependent, dependency] : c.waits) {
      payload::DependencyAdded added;
      added.depends_on = ids[dependency];
      append(p, ids[dependent], EventPayload(added));
    }
    auto g = ok("dependency_graph", R"({"projectId":)" + quote(p) + "}");
    const auto& nodes = g.find("nodes")->as_array();
    // The sizes are asserted before the loop because nodes and expectations are compared by index.
    ASSERT_EQ(nodes.size(), ids.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(text_of(nodes[i], "taskId"), ids[i]);
      EXPECT_EQ(nodes[i].find("layer")->as_u64(), c.layers[i]) << "task " << i;
      EXPECT_EQ(nodes[i].find("inCycle")->as_bool(), c.nodes_in_cycle[i]) << "task " << i;
    }
    const auto& edges = g.find("edges")->as_array();
    ASSERT_EQ(edges.size(), c.waits.size());
    // Edges are compared by position. The cases list their waits by rising dependent, so a new
    // case that does not may need its expectations ordered differently.
    for (std::size_t i = 0; i < edges.size(); ++i) {
      EXPECT_EQ(text_of(edges[i], "dependent"), ids[c.waits[i].first]);
      EXPECT_EQ(edges[i].find("inCycle")->as_bool(), c.edges_in_cycle[i]) << "edge " << i;
    }
  }
}

// Two projects with one task each, HOM-1 and UP-1. Neither project has declared the other, so
// tests can check the refusals first and then call declare.
class LinkCommandsUpstream : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    home = project("Home", "HOM");
    up = project("Upstream", "UP");
    home_task = task(home, "Needs a fix upstream");  // HOM-1
    up_task = task(up, "The fix");                   // UP-1
  }
  // The first project is the one that relies on the second. The answer is returned unchecked, so a
  // refused declaration shows up in a later expectation or where the caller compares the text.
  std::string declare(const std::string& from, const std::string& to) {
    return call("add_upstream_project", R"({"projectId":)" + quote(from) + R"(,"upstreamProjectId":)" + quote(to) + "}").json;
  }
  std::string home, up, home_task, up_task;
};

TEST_F(LinkCommandsUpstream, DeclaringAndListingUpstreamProjects) {
  EXPECT_EQ(call("list_upstream_projects", R"({"projectId":)" + quote(home) + "}").json, "[]");
  EXPECT_EQ(refusal("add_upstream_project", R"({"projectId":)" + quote(home) + R"(,"upstreamProjectId":)" + quote(home) + "}"),
            "a project cannot be its own upstream");
  // Both projects are local here, and the scope key of the upstream one is simply its project id.
  const std::string listed = R"([{"scopeKey":)" + quote(up) + R"(,"key":"UP","name":"Upstream","localProjectId":)" + quote(up) + "}]";
  EXPECT_EQ(declare(home, up), listed);
  EXPECT_EQ(declare(home, up), listed);  // declared twice: no change
  EXPECT_EQ(call("list_upstream_projects", R"({"projectId":)" + quote(home) + "}").json, listed);
}

TEST_F(LinkCommandsUpstream, UpstreamDependencyAndItsRefusals) {
  declare(home, up);
  // Stops right before the value of the last key, so each case adds the reference and the closing
  // brace.
  const std::string base = R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) + R"(,"upstreamTask":)";
  // The id belongs to a real task in the declared project and is still refused, because a
  // reference has to be a key and a number.
  EXPECT_EQ(refusal("add_upstream_dependency", base + quote(up_task) + "}"),
            "'" + up_task + "' does not name a task in another project. Write it the way a person does \u2014 "
            "'MID-123', where MID is the key of a project this one has declared it relies on. A task's id means "
            "nothing outside its own project.");
  // The lower-case key is recognised as this project's own, so the refusal points to an ordinary
  // dependency instead of an undeclared project.
  EXPECT_EQ(refusal("add_upstream_dependency", base + R"("hom-1"})"),
            "'hom-1' is a task on this board, not one in a project this one relies on \u2014 that is an ordinary "
            "dependency between two tasks in this project.");
  // Surrounding spaces and letter case do not matter: this reads as UP-1.
  auto t = ok("add_upstream_dependency", base + R"(" up-1 "})");
  ASSERT_EQ(t.find("upstreamDependsOn")->as_array().size(), 1u);
  EXPECT_EQ(text_of(t.find("upstreamDependsOn")->as_array()[0], "taskId"), up_task);

  // Stopping the wait and stopping it again: the second finds nothing to stop and is no error.
  {
    // The wait is already recorded, so asking again just answers the task. Its scope is read from
    // there because removing takes a scope key and a task id, not a reference such as UP-1.
    auto waited = ok("add_upstream_dependency", base + R"("UP-1"})");
    const std::string scope = text_of(waited.find("upstreamDependsOn")->as_array()[0], "project");
    const std::string stop = R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) +
                             R"(,"upstreamProject":)" + quote(scope) + R"(,"upstreamTaskId":)" + quote(up_task) + "}";
    // An empty list is left out of the task.
    auto waits = [](const json::Value& task) {
      const auto* list = task.find("upstreamDependsOn");
      return list == nullptr ? 0u : list->as_array().size();
    };
    EXPECT_EQ(waits(ok("remove_upstream_dependency", stop)), 0u);
    EXPECT_EQ(waits(ok("remove_upstream_dependency", stop)), 0u);
    // Records the wait once more, since the graph and the cycle check below depend on it.
    ok("add_upstream_dependency", base + R"("UP-1"})");
  }

  // The graph shows the upstream task as a node of another project, completed from the registry.
  auto g = ok("dependency_graph", R"({"projectId":)" + quote(home) + "}");
  const auto& nodes = g.find("nodes")->as_array();
  // The graph of this project has its own task and the one it waits on elsewhere, in that order.
  ASSERT_EQ(nodes.size(), 2u);
  const auto* ext = nodes[1].find("external");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(text_of(*ext, "direction"), "upstream");
  EXPECT_EQ(text_of(*ext, "localProjectId"), up);
  EXPECT_EQ(text_of(*ext, "projectKey"), "UP");
  EXPECT_EQ(text_of(g.find("edges")->as_array()[0], "dependency"), up_task);

  // The upstream task waiting back on this one would close a loop across the two projects.
  declare(up, home);
  // The upstream project has declared this one too by now. Without that, the refusal would be
  // about a missing declaration and the cycle check would not be reached.
  EXPECT_EQ(refusal("add_upstream_dependency", R"({"projectId":)" + quote(up) + R"(,"taskId":)" + quote(up_task) +
                                                   R"(,"upstreamTask":"HOM-1"})"),
            "HOM-1 already waits on this task, so this would make a cycle across the two projects with no first "
            "step. Drop that edge on their board first, or split whichever part of the work genuinely comes second.");
  // The refused edge leaves this side as it was, and the wait is listed with the state of the task
  // in the other project.
  auto deps = ok("task_dependencies", R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) + "}");
  EXPECT_EQ(text_of(deps.find("upstream")->as_array()[0], "state"), "backlog");
}

TEST_F(LinkCommandsUpstream, AReferenceNoDeclaredProjectCanAnswerIsRefusedInWords) {
  const std::string base = R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) + R"(,"upstreamTask":)";
  // Baseline for the end of the test, where none of the refusals may have added an event to the
  // task.
  const auto before = events_of(home, home_task).size();
  // Nothing declared yet: the sentence says so and where to declare.
  EXPECT_EQ(refusal("add_upstream_dependency", base + R"("up-1"})"),
            "'UP-1' names project UP, and this project (HOM) has not declared that it relies on any other project "
            "\u2014 so there is nothing here to read it from. Declare the projects this one relies on under Project "
            "Settings first.");
  declare(home, up);
  // A project from elsewhere, declared but with no ledger on this machine.
  auto far = state_->with_registry([&](calvorine_lib::store::Registry& reg) -> calvorine_core::store::Result<void> {
    // The key and name are stored in the row itself, which is how the sentences below can name a
    // project that has no ledger here. The position places it behind UP, matching the order in the
    // first refusal.
    auto stmt = CV_TRY(reg.connection().prepare(
        "INSERT INTO project_upstreams (project_id, upstream, upstream_key, upstream_name, position) "
        "VALUES (?1, 'cloud-far', 'FAR', 'Far away', 9)"));
    CV_TRY_VOID(stmt.bind(1, home));
    CV_TRY(stmt.step());
    return {};
  });
  ASSERT_TRUE(far) << far.error().display();
  // Three separate reasons, each with its own sentence: the key is not declared, the project is
  // readable but has no such number, or the project is declared but has no ledger here. The
  // references are given back in upper case.
  const std::pair<std::string, std::string> cases[] = {
      {"zz-3", "'ZZ-3' names project ZZ, which this project (HOM) has not declared it relies on. Readable projects: "
               "UP (Upstream), FAR (Far away)."},
      {"UP-9", "there is no UP-9 in project UP (Upstream)."},
      {"far-2", "FAR-2 is in project FAR (Far away), which this project relies on but which is not on this machine "
                "\u2014 there is no ledger here to read it from."},
  };
  for (const auto& [reference, text] : cases) {
    EXPECT_EQ(refusal("add_upstream_dependency", base + quote(reference) + "}"), text) << reference;
  }
  // Six events or one, the count has to be the same as before the first refusal.
  EXPECT_EQ(events_of(home, home_task).size(), before);
}

TEST_F(LinkCommandsUpstream, ResolvingReferences) {
  const std::string pid = R"({"projectId":)" + quote(home) + R"(,"references":)";
  // No references in means an empty object out, even with nothing declared.
  EXPECT_EQ(call("resolve_task_references", pid + "[]}").json, "{}");
  declare(home, up);
  // What cannot be resolved upstream is left out instead of failing the call: a task of this
  // project, named twice, a plain word, a key without a number and a number that does not exist.
  EXPECT_EQ(call("resolve_task_references", pid + R"(["HOM-1","HOM-1","hello","HOM-","UP-9"]})").json, "{}");
  auto views = ok("resolve_task_references", pid + R"([" up-1 "]})");
  // The answer is keyed by the reference exactly as it was sent, spaces included, so a caller can
  // look up its own text.
  const auto* v = views.find(" up-1 ");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(text_of(*v, "localProjectId"), up);
  EXPECT_EQ(text_of(*v, "title"), "The fix");
  EXPECT_EQ(text_of(*v, "state"), "backlog");
  auto candidates = ok("list_reference_candidates", R"({"projectId":)" + quote(home) + "}");
  // Just the upstream task is offered; this project's own task is not a candidate.
  ASSERT_EQ(candidates.as_array().size(), 1u);
  EXPECT_EQ(text_of(candidates.as_array()[0], "label"), "UP-1");
}

TEST_F(LinkCommandsUpstream, MovingATaskFilesItUpstreamAndCancelsItHere) {
  const std::string base = R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) + R"(,"destination":)";
  // Checked before any declaration, because the sentence differs once there are upstream projects
  // to list.
  EXPECT_EQ(refusal("move_task_to_project", base + R"("UP"})"),
            "'UP' is not an upstream project of this one \u2014 none are declared. Declare the projects this one relies "
            "on under Project Settings first.");
  declare(home, up);
  const auto third = project("Third", "THR");
  declare(home, third);
  // With projects declared, the refusal lists their keys in the order of declaration.
  EXPECT_EQ(refusal("move_task_to_project", base + R"("ELSE"})"),
            "'ELSE' is not an upstream project of this one. Declared upstream projects: UP, THR.");
  payload::DescriptionChanged d;
  // The spaces around the text are there to show that the move trims the description it files in
  // the other project.
  d.description = "  details  ";
  append(home, home_task, EventPayload(d));
  // The destination is a project key, read without regard to case or surrounding spaces.
  auto moved = ok("move_task_to_project", base + R"(" up "})");
  const auto& t = *moved.find("task");
  const auto& dest = *moved.find("destination");
  EXPECT_EQ(text_of(t, "state"), "canceled");
  // The moved task and the answer describe the destination in the same words, so a caller can use
  // either.
  EXPECT_EQ(json::to_text(*t.find("movedTo")), json::to_text(dest));
  EXPECT_EQ(text_of(dest, "projectKey"), "UP");
  // UP-1 exists from the set-up, so the moved work is filed as UP-2.
  EXPECT_EQ(json::to_text(*dest.find("number")), "2");
  const auto successor = read_task(up, text_of(dest, "taskId"));
  EXPECT_EQ(successor.title, "Needs a fix upstream");
  EXPECT_EQ(successor.description, "details");
  // The link runs both ways: the old task names its successor in movedTo, and the successor names
  // the old task here.
  ASSERT_TRUE(successor.moved_from);
  EXPECT_EQ(successor.moved_from->task_id, home_task);
  const auto events = events_of(home, home_task);
  // The cancellation has to be the last event of the old task. get_if answers null for another
  // kind of payload, so an event written after it would fail the test.
  const auto* last = events.back().payload.get_if<payload::StateChanged>();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->reason, std::optional<std::string>("moved to UP-2 in Upstream"));
  // A task can be moved once. A second attempt names where the work went and is refused even when
  // the call asks not to stop work.
  EXPECT_EQ(refusal("move_task_to_project", base + R"("UP","stopWork":false})"),
            "this task has already been moved \u2014 its work is UP-2 in Upstream");
  // Reading the move back completes it with the id of the local project. The other direction is
  // null, because this task did not come from anywhere.
  auto where = ok("task_move", R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task) + "}");
  EXPECT_EQ(text_of(*where.find("movedTo"), "localProjectId"), up);
  EXPECT_TRUE(where.find("movedFrom")->is_null());

  const auto done = task(home, "Finished");
  payload::StateChanged st;
  st.state = calvorine_core::domain::TaskState::Done;
  // The state is set through an event, and the task is HOM-2 because the set-up made HOM-1.
  append(home, done, EventPayload(st));
  EXPECT_EQ(refusal("move_task_to_project", R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(done) +
                                                R"(,"destination":"UP"})"),
            "HOM-2 is already done \u2014 there is no work left on it to move. File the work in the other project instead.");
}

TEST_F(LinkCommandsUpstream, FilingTasksAndRequestsUpstream) {
  const std::string pid = R"({"projectId":)" + quote(home);
  EXPECT_EQ(refusal("create_task_in_upstream", pid + R"(,"upstream":"UP","title":"x"})"),
            "'UP' is not an upstream project of this one \u2014 none are declared. Declare the projects this one relies "
            "on under Project Settings first.");
  declare(home, up);
  // A null description is accepted and stored as an empty string, as the next check on the filed
  // task shows.
  auto ref = ok("create_task_in_upstream", pid + R"(,"upstream":"up","title":"Filed","description":null})");
  EXPECT_EQ(text_of(ref, "projectKey"), "UP");
  EXPECT_EQ(read_task(up, text_of(ref, "taskId")).description, "");
  // One call files a task upstream and makes the requesting task wait on it. The answer is the
  // requester, so the filed task is found through its wait.
  auto requester = ok("create_upstream_request", pid + R"(,"taskId":)" + quote(home_task) +
                                                     R"(,"upstream":"UP","title":"Please","description":"Why"})");
  ASSERT_EQ(requester.find("upstreamDependsOn")->as_array().size(), 1u);
  const auto filed = read_task(up, text_of(requester.find("upstreamDependsOn")->as_array()[0], "taskId"));
  EXPECT_EQ(filed.description, "Why");
  // The filed task points back to the requester, which is what sets it apart from one filed with
  // create_task_in_upstream's plain form above.
  ASSERT_TRUE(filed.requested_by);
  EXPECT_EQ(filed.requested_by->task_id, home_task);
}

// A person's request goes through the same write as an agent's: a blank title is refused before
// anything is filed, the title is trimmed, and the requester's wait lands in its own stream once.
TEST_F(LinkCommandsUpstream, ARequestFromThePageIsTheAgentsWrite) {
  declare(home, up);
  const std::string base = R"({"projectId":)" + quote(home) + R"(,"taskId":)" + quote(home_task);
  // Baselines on both sides, since a request writes to the upstream project and to the requester's
  // own stream.
  const auto before = events_of(home, home_task).size();
  const auto numbered = ok("list_tasks", R"({"projectId":)" + quote(up) + "}").as_array().size();
  // Spaces and a tab count as no title.
  EXPECT_EQ(refusal("create_upstream_request", base + R"(,"upstream":"UP","title":"  \t ","description":null})"),
            "a request needs a title");
  // Nothing was filed upstream, so the title is checked before the first write and no orphaned
  // task is left there.
  EXPECT_EQ(ok("list_tasks", R"({"projectId":)" + quote(up) + "}").as_array().size(), numbered);
  EXPECT_EQ(events_of(home, home_task).size(), before);

  const auto requester =
      ok("create_upstream_request", base + R"(,"upstream":"UP","title":"  Please fix  ","description":null})");
  const auto& waits = requester.find("upstreamDependsOn")->as_array();
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(read_task(up, text_of(waits[0], "taskId")).title, "Please fix");
  // Exactly one event was added here, the wait. The filed task and its link back are recorded in
  // the other project.
  EXPECT_EQ(events_of(home, home_task).size(), before + 1);
}

}  // namespace
}  // namespace calvorine_test
