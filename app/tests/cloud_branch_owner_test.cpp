// Which finished task a mirror branch belongs to: by the task's branch name or a numbered
// generation of it, else by the title-independent stem of its name; only a done or canceled
// owner lets the branch go, and the first owner found ends the search.
#include <gtest/gtest.h>

#include "project/task_branch.h"
#include "session_commands/branch_owner.h"

namespace {

using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_lib::session_commands::finished_task_owning;
using calvorine_machine::project::Project;

Project owning_project(bool cloud, std::optional<std::string> tmpl = std::nullopt) {
  Project p;
  p.id = "p1";
  p.key = "MIR";
  p.is_cloud = cloud;
  p.branch_template = std::move(tmpl);
  return p;
}

Task owning_task(std::string id, std::int64_t number, std::string title, TaskState state,
             std::optional<std::string> pinned = std::nullopt) {
  Task t;
  t.id = std::move(id);
  t.number = number;
  t.title = std::move(title);
  t.state = state;
  t.branch = std::move(pinned);
  return t;
}

struct OwnerCase {
  const char* branch;
  const char* owner;  // the finished task's id, or "" for none
};

void expect_branch_owners(const Project& project, const std::vector<Task>& tasks, const std::vector<OwnerCase>& cases) {
  for (const auto& c : cases) {
    const Task* owner = finished_task_owning(project, tasks, c.branch);
    EXPECT_EQ(owner ? owner->id : std::string(), c.owner) << c.branch;
  }
}

TEST(FinishedTaskOwning, ByNameOrANumberedGenerationOfIt) {
  // A local project's default template has no stem, so only the name rules decide here.
  const Project local = owning_project(false);
  const std::vector<Task> tasks = {owning_task("t-done", 3, "Ship it", TaskState::Done),
                                   owning_task("t-pinned", 4, "Anything", TaskState::Canceled, "feature/pinned")};
  ASSERT_EQ(calvorine_machine::project::task_branch_stem(local, tasks[0]), std::nullopt);
  expect_branch_owners(local, tasks,
                {
                    {"calvorine/mir-3-ship-it", "t-done"},
                    {"calvorine/mir-3-ship-it-v2", "t-done"},
                    {"calvorine/mir-3-ship-it-v+2", "t-done"},
                    {"calvorine/mir-3-ship-it-v0007", "t-done"},
                    {"calvorine/mir-3-ship-it-v4294967295", "t-done"},
                    {"calvorine/mir-3-ship-it-v4294967296", ""},  // past 32 bits
                    {"calvorine/mir-3-ship-it-v", ""},
                    {"calvorine/mir-3-ship-it-v+", ""},
                    {"calvorine/mir-3-ship-it-v++2", ""},
                    {"calvorine/mir-3-ship-it-v-2", ""},
                    {"calvorine/mir-3-ship-it-vx", ""},
                    {"calvorine/mir-3-ship-it-v2x", ""},
                    {"calvorine/mir-3-ship-it-extra", ""},
                    {"calvorine/mir-3-ship", ""},
                    {"calvorine/mir-30-ship-it", ""},
                    {"feature/pinned", "t-pinned"},
                    {"feature/pinned-v3", "t-pinned"},
                    {"", ""},
                });
}

TEST(FinishedTaskOwning, AStemClaimsWhatNoNameDoesAndAnOpenOwnerKeepsItsBranch) {
  // Both ids begin alike, so both tasks have the stem "calvorine/mir-abcdef12-".
  const Project cloud = owning_project(true);
  const std::vector<Task> tasks = {owning_task("abcdef12-aaaa", 1, "First", TaskState::Done),
                                   owning_task("abcdef12-bbbb", 2, "Second", TaskState::InReview),
                                   owning_task("99999999-cccc", 3, "Third", TaskState::Canceled)};
  ASSERT_EQ(calvorine_machine::project::task_branch_stem(cloud, tasks[0]), "calvorine/mir-abcdef12-");
  expect_branch_owners(cloud, tasks,
                {
                    {"calvorine/mir-abcdef12-first", "abcdef12-aaaa"},
                    // The second task owns its own name; in review, its branch stays even though the
                    // first, finished task's stem would also fit.
                    {"calvorine/mir-abcdef12-second", ""},
                    {"calvorine/mir-abcdef12-second-v2", ""},
                    // Not a generation by name ("-v", a minus sign and digits): the first stem that fits.
                    {"calvorine/mir-abcdef12-second-v-2", "abcdef12-aaaa"},
                    // Renamed since the branch was made.
                    {"calvorine/mir-99999999-old-title", "99999999-cccc"},
                    {"calvorine/mir-99999999", ""},  // the stem ends in "-": a bare id does not begin with it
                    {"calvorine/mir-12345678-third", ""},
                });
}

TEST(FinishedTaskOwning, ATemplateStemNeedsTheIdBeforeTheSlug) {
  const std::vector<Task> tasks = {owning_task("abcdef12-aaaa", 5, "Now", TaskState::Done)};
  // The project's own template decides, cloud or not.
  expect_branch_owners(owning_project(true, "team/{key}-{number}-{slug}"), tasks,
                {{"team/mir-5-now", "abcdef12-aaaa"}, {"team/mir-5-before", ""}});
  expect_branch_owners(owning_project(false, "team/{id}/{slug}"), tasks,
                {{"team/abcdef12/now", "abcdef12-aaaa"}, {"team/abcdef12/before", "abcdef12-aaaa"}, {"team/abcdef1/x", ""}});
}

}  // namespace
