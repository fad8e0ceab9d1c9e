// The reads the agent prompts and the chat use: what a task's completion unblocks, its chain of
// parents and the chat's references; and the sync wake-up of the dependency commands.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "state/common.h"
#include "cross_project/dependencies.h"
#include "cross_project/references.h"
#include "domain/payloads/task_fields.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace payload = calvorine_core::domain::payload;
namespace commands = calvorine_lib::commands;
using calvorine_core::domain::EventPayload;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;

// Checks what the commands answer about links between tasks: what a completion frees, the chain of
// parents, what a chat reference points at, and when a dependency change wakes sync. The first
// tests shape a project by appending events through the helpers below, then call a command that
// reads the same state_ back. The reference test stores no project: it hands tasks and repository
// folders in directly and relies on files made under root_. The last test runs the named commands
// with JSON arguments and swaps in its own services, which it has to put back.
class LinkCommandsResolve : public LinkFixture {
 protected:
  // The event goes on the waiting task t and carries the id of the task it needs, so swapping the
  // last two arguments reverses the edge.
  void depends(const std::string& p, const std::string& t, const std::string& on) {
    append(p, t, EventPayload(payload::DependencyAdded{on}));
  }
  // Writes the state directly, so a task can be finished while a dependency of it is still open,
  // as `done` is below.
  void set_state(const std::string& p, const std::string& t, TaskState s) {
    append(p, t, EventPayload(payload::StateChanged{s, std::nullopt}));
  }
  // Keeps the order of the tasks, so comparing the result checks order as well as membership.
  static std::vector<std::string> ids(const std::vector<Task>& tasks) {
    std::vector<std::string> out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
  }
};

TEST_F(LinkCommandsResolve, UnblockedListsThoseWaitingOnNothingElseFirstAndTheParentLast) {
  const auto p = project("Resolve", "RES");
  const auto parent = task(p, "Parent");        // 1
  const auto given = task(p, "Given", parent);  // 2
  const auto other = task(p, "Other");          // 3
  const auto both = task(p, "Waits on both");   // 4
  const auto only = task(p, "Waits on given");  // 5
  const auto done = task(p, "Done already");    // 6
  const auto gone = task(p, "Canceled");        // 7
  // There are five candidates, four dependents and the parent. Two dependents are finished below
  // and must be left out, which leaves the three rows asserted. `given` itself stays open: the
  // command answers as if it were done.
  depends(p, both, given);
  depends(p, both, other);
  depends(p, only, given);
  depends(p, done, given);
  depends(p, gone, given);
  set_state(p, done, TaskState::Done);
  set_state(p, gone, TaskState::Canceled);

  auto r = commands::resolve_unblocked(*state_, p, read_task(p, given));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].task.id, only);
  EXPECT_FALSE((*r)[0].is_parent);
  EXPECT_TRUE((*r)[0].waiting_on.empty());
  EXPECT_EQ((*r)[1].task.id, parent);
  EXPECT_TRUE((*r)[1].is_parent);
  EXPECT_TRUE((*r)[1].waiting_on.empty());
  EXPECT_EQ((*r)[2].task.id, both);
  // `both` also depends on `given`, which is still open, yet `given` is not listed: waiting_on
  // holds what remains once it completes.
  EXPECT_EQ(ids((*r)[2].waiting_on), std::vector<std::string>{other});

  // A finished parent is not listed; a task nothing waits on unblocks nothing.
  set_state(p, parent, TaskState::Done);
  // The three rows less the parent leave `only` and `both`.
  auto again = commands::resolve_unblocked(*state_, p, read_task(p, given));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 2u);
  // `only` has no dependents and no parent, and that is a success with an empty list, not an
  // error.
  auto none = commands::resolve_unblocked(*state_, p, read_task(p, only));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(LinkCommandsResolve, UnblockedFailsOnlyWhenTheGivenTaskCannotBeRead) {
  const auto p = project("Resolve", "RES");
  Task ghost;
  ghost.id = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  auto r = commands::resolve_unblocked(*state_, p, ghost);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "task not found: " + ghost.id);
  // Neither the project nor the task exists here, and the error names the project, so that failure
  // takes precedence.
  auto bad_project = commands::resolve_unblocked(*state_, "not-a-project", ghost);
  ASSERT_FALSE(bad_project);
  EXPECT_EQ(bad_project.error().display(), "project not found: not-a-project");
}

TEST_F(LinkCommandsResolve, AncestorsAreTheTenNearestAndAMissingLinkFails) {
  const auto p = project("Resolve", "RES");
  std::vector<std::string> chain{task(p, "level 0")};
  // chain[0] is the root and chain[i] is the child of chain[i-1], 13 tasks in all, so the deepest
  // is chain[12].
  for (int i = 1; i < 13; ++i) chain.push_back(task(p, "level " + std::to_string(i), chain.back()));
  // Callers pass the task's parent: the walk starts at chain[11] for the deepest task.
  auto r = commands::resolve_ancestors(*state_, p, chain[11]);
  ASSERT_TRUE(r) << r.error().display();
  // chain[11] to chain[0] would be twelve ancestors. The ten nearest are kept and the two by the
  // root are left out without an error.
  ASSERT_EQ(r->size(), 10u);
  EXPECT_EQ(r->front().id, chain[11]);
  EXPECT_EQ(r->back().id, chain[2]);
  auto short_chain = commands::resolve_ancestors(*state_, p, chain[1]);
  ASSERT_TRUE(short_chain);
  // The starting task is part of the answer, and the nearest comes first.
  EXPECT_EQ(ids(*short_chain), (std::vector<std::string>{chain[1], chain[0]}));
  auto none = commands::resolve_ancestors(*state_, p, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // A parent that no longer resolves ends the walk with its error, dropping what was read.
  const std::string missing = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  append(p, chain[0], EventPayload(payload::ParentChanged{missing}));
  auto broken = commands::resolve_ancestors(*state_, p, chain[1]);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(), "task not found: " + missing);
}

TEST_F(LinkCommandsResolve, ChatReferencesResolveToTasksFilesFoldersOrMissing) {
  const auto web = root_ / "repos" / "web";
  std::filesystem::create_directories(web / "src");
  std::ofstream(web / "src" / "app.ts") << "x";
  // This file really exists at web/../../outside.txt, so a Missing answer for it comes from the
  // repository boundary and not from an absent file.
  std::ofstream(root_ / "outside.txt") << "secret";
  Task provisional;
  provisional.id = "t-provisional";
  provisional.number = 5;
  // Both tasks carry number 5. The pending one is passed first, so taking the first match would
  // give the wrong task.
  provisional.number_pending = true;
  Task final_five;
  final_five.id = "t-final";
  final_five.number = 5;
  final_five.title = "The real five";
  final_five.state = TaskState::InReview;

  using Ref = commands::ChatReference;
  const std::vector<Ref> refs{
      Ref{Ref::TaskNumber{5}},
      Ref{Ref::TaskNumber{9}},  // no such task: dropped
      Ref{Ref::Code{"web", "src", std::nullopt}},
      Ref{Ref::Code{"web", "src/app.ts", "main"}},
      Ref{Ref::Code{"web", "nope", std::nullopt}},
      Ref{Ref::Code{"api", "src", std::nullopt}},  // no repository of that name: dropped
      Ref{Ref::Code{"web", "../../outside.txt", std::nullopt}},
      Ref{Ref::Code{"web", (root_ / "outside.txt").string(), std::nullopt}},
  };
  // Two of the eight references are dropped and the other six keep their order. The folder
  // api-server does not answer to the name "api": a prefix is not enough.
  const auto out = commands::resolve_references(refs, {(root_ / "repos" / "api-server").string(), web.string()},
                                                {provisional, final_five}, "VOQ");
  using Kind = commands::ResolvedReference::Kind;
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].kind, Kind::Task);
  EXPECT_EQ(out[0].label, "VOQ-5");
  EXPECT_EQ(out[0].id, "t-final");
  EXPECT_EQ(out[0].title, "The real five");
  EXPECT_EQ(out[0].state, "in_review");
  EXPECT_EQ(out[1].kind, Kind::Directory);
  EXPECT_EQ(out[1].label, "@web/src");
  EXPECT_EQ(out[1].full_path, (web / "src").string());
  EXPECT_EQ(out[2].kind, Kind::File);
  EXPECT_EQ(out[2].symbol, std::optional<std::string>("main"));
  EXPECT_EQ(out[3].kind, Kind::Missing);
  EXPECT_EQ(out[3].label, "@web/nope");
  EXPECT_TRUE(out[3].full_path.empty());
  // Paths that leave the repository are never looked at.
  EXPECT_EQ(out[4].kind, Kind::Missing);
  EXPECT_TRUE(out[4].full_path.empty());
  EXPECT_EQ(out[5].kind, Kind::Missing);
  EXPECT_TRUE(out[5].full_path.empty());
}

TEST_F(LinkCommandsResolve, DependencyChangesWakeTheSyncEngineOnlyWhenTheySucceed) {
  const auto p = project("Deps", "DEP");
  const auto a = task(p, "A");
  const auto b = task(p, "B");
  auto woken = std::make_shared<std::atomic<int>>(0);
  commands::Services s;
  // The counter is shared by value with the callback, so it lives as long as the callback does.
  s.notify_local_change = [woken, p](std::string_view id) {
    if (id == p) ++*woken;
  };
  // Keeps the services that were set before, so the last line can restore them for later tests.
  const auto before = commands::set_services(s);
  // quote() supplies the quotation marks, so the raw pieces around it have none.
  auto args = [&](const std::string& t, const std::string& d) {
    return R"({"projectId":)" + quote(p) + R"(,"taskId":)" + quote(t) + R"(,"dependsOn":)" + quote(d) + "}";
  };
  ok("add_dependency", args(a, b));
  ok("add_dependency", args(a, b));  // nothing to write, still woken
  EXPECT_EQ(*woken, 2);
  // a already depends on b, so b on a would close a cycle, and a on a is a cycle by itself.
  refusal("add_dependency", args(b, a));
  refusal("add_dependency", args(a, a));
  EXPECT_EQ(*woken, 2);
  ok("remove_dependency", args(a, b));
  // The second removal finds no dependency left, yet it succeeds and wakes the engine: two more
  // make four.
  ok("remove_dependency", args(a, b));
  EXPECT_EQ(*woken, 4);
  commands::set_services(before);
}

}  // namespace
}  // namespace calvorine_test
