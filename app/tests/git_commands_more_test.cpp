// The commands bound beside the review page's git bindings, through the command table: the
// mechanical part of a range on a real repository, the agent rebase's instruction and refusals,
// the cloud branch commands of a project not bound to the cloud, and every binding's argument
// errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "circuit/circuit.h"
#include "git_commands/ai_rebase.h"
#include "git_commands/branch_names.h"
#include "util/text.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// The tests call commands by name with hand-built JSON and compare either the answer, through ok,
// or the exact refusal text, through refusal. project_with and args build that JSON, and head
// supplies the revisions of the repositories that git_repo makes. Where a refusal must come before
// any work, the tests also look for side effects: a file git would have written, or a second event
// on a task whose creation recorded the first. The naming of later branch generations is checked
// on plain structs, without a project on disk.
class GitCommandsMore : public LinkFixture {
 protected:
  std::string project_with(const std::vector<std::string>& repos) {
    std::string paths = "[";
    // The text starts as the bracket alone, so its size passes one only after the first path,
    // which keeps a comma from leading the list. Two paths give ["a","b"] and no paths give [].
    for (const auto& p : repos) paths += (paths.size() > 1 ? "," : "") + quote(p);
    paths += "]";
    return text_of(ok("create_project", R"({"name":"Git","key":"GIT","repoPaths":)" + paths + "}"), "id");
  }
  // Values are always written as JSON strings, so a body that needs a number, a boolean or a list
  // is spelled out by hand, as the argument-error cases do.
  static std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
    std::string out = "{";
    for (const auto& [k, v] : kv) out += (out.size() > 1 ? "," : "") + quote(k) + ":" + quote(v);
    return out + "}";
  }
  std::string head(const std::string& dir) { return git_out(dir, {"rev-parse", "HEAD"}); }
};

TEST_F(GitCommandsMore, MechanicalFactsOfARangeThroughTheTable) {
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const std::string from = head(a);
  // The file is moved with its content unchanged, so git pairs the two names as a rename. That is
  // why the expected answer has one entry under renames and none under moves or formatOnly.
  run_git(a, {"mv", "README.md", "READ.md"});
  run_git(a, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "rename"});
  const std::string to = head(a);

  const auto facts = ok("changes_mechanical", args({{"projectId", p}, {"repo", "alpha"}, {"from", from}, {"to", to}}));
  EXPECT_EQ(calvorine_core::json::to_text(facts),
            R"({"formatOnly":[],"moves":[],"renames":[{"from":"README.md","to":"READ.md"}]})");

  EXPECT_EQ(refusal("changes_mechanical", args({{"projectId", p}, {"repo", "beta"}, {"from", from}, {"to", to}})),
            "this project has no repository named `beta`");
  // Without the refusal git would write the diff to this file.
  const fs::path proof = root_ / "written-by-git";
  // The project, the repository and `to` are all valid here, so the form of `from` is the one
  // thing left that can cause the refusal.
  EXPECT_EQ(refusal("changes_mechanical", args({{"projectId", p}, {"repo", "alpha"}, {"from", "--output=" + proof.string()},
                                                {"to", to}})),
            "`--output=" + proof.string() + "` is not a revision: it would read as an option");
  EXPECT_FALSE(fs::exists(proof));
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("changes_mechanical", args({{"projectId", unknown}, {"repo", "alpha"}, {"from", from}, {"to", to}})),
            "project not found: " + unknown);
}

TEST_F(GitCommandsMore, AgentRebaseInstruction) {
  // The whole instruction is compared word for word, apart from the base rule, which is taken from
  // its own function. A change to the wording has to be made here too, and the agent rebase tests
  // search for its opening words.
  EXPECT_EQ(calvorine_lib::git_commands::ai_rebase_prompt("main"),
            "rebase onto main and resolve conflicts as you go, in every repo in the workspace. " +
                calvorine_core::circuit::local_base_rule("main") +
                " When every repo's branch sits on top of main and the worktrees are clean, commit your work, call "
                "`submit_case` again (the rebase moved your branch; pass only `evidence` that moved, and leave `need` "
                "and `approach` to carry over), and use `update_status` to set 'in_review'.");
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  const auto p = project_with({git_repo("alpha")});
  EXPECT_EQ(refusal("rebase_with_ai", args({{"projectId", p}, {"taskId", unknown}})), "task not found: " + unknown);
}

TEST_F(GitCommandsMore, CloudBranchCommandsRefuseWithoutAControlPlane) {
  const std::string none = "Cloud agents work on a cloud Project \u2014 this one is only on this machine.";
  const auto a = git_repo("alpha");
  const auto p = project_with({a});
  const auto t = task(p, "Work");
  EXPECT_EQ(refusal("fetch_cloud_branch", args({{"projectId", p}, {"taskId", t}})), none);
  EXPECT_EQ(refusal("seed_cloud_mirror", args({{"projectId", p}})), none);
  // No checkout holds a mirrored branch, so there is nothing to retire and nothing to refuse.
  EXPECT_TRUE(ok("retire_finished_cloud_branches", args({{"projectId", p}})).as_array().empty());

  // With no repository there is no fetch to make, so nothing to refuse.
  const auto empty = text_of(ok("create_project", R"({"name":"Bare","key":"BAR","repoPaths":[]})"), "id");
  // This task belongs to the project without repositories, so the same command that was refused
  // above now answers with an empty list.
  const auto bare_task = task(empty, "Work");
  const auto rows = ok("fetch_cloud_branch", args({{"projectId", empty}, {"taskId", bare_task}}));
  ASSERT_TRUE(rows.is_array());
  EXPECT_TRUE(rows.as_array().empty());

  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  // The project is still not bound to the cloud, yet the answer is about the missing task. The ids
  // are therefore looked up before the cloud refusal is reached.
  EXPECT_EQ(refusal("fetch_cloud_branch", args({{"projectId", p}, {"taskId", unknown}})), "task not found: " + unknown);
  EXPECT_EQ(refusal("seed_cloud_mirror", args({{"projectId", unknown}})), "project not found: " + unknown);
  EXPECT_EQ(refusal("retire_finished_cloud_branches", args({{"projectId", unknown}})), "project not found: " + unknown);
  EXPECT_EQ(events_of(p, t).size(), 1u);  // nothing recorded
}

TEST_F(GitCommandsMore, BranchTemplatesAreCheckedPreviewedStoredAndCleared) {
  const auto p = text_of(ok("create_project", R"({"name":"Abc","key":"ABC","repoPaths":[]})"), "id");
  // Previewing and storing take the same two keys, so one builder serves both commands.
  const auto preview = [&](const std::string& t) { return args({{"projectId", p}, {"template", t}}); };
  // The third template lacks {number} and {id} as well, yet its refusal names {ticket}: an unknown
  // placeholder is reported before the rule about shared branch names. The first template fails
  // that rule because two tasks with one title would give the same slug.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"feature/{slug}", "Include {number} or {id}, or two Tasks with the same title would share a branch."},
      {"{number}/{slug}", "Only {key} may appear before the last `/` \u2014 Initiative branches share that part."},
      {"{key}/{ticket}-{slug}", "Unknown placeholder {ticket}. Use {key}, {number}, {id} or {slug}."},
      {"{key}/{number", "A `{` is never closed."},
  };
  // Both commands must refuse with the same text, so that a template the preview turns down can't
  // be stored either.
  for (const auto& [tmpl, text] : refused) {
    EXPECT_EQ(refusal("preview_branch_template", preview(tmpl)), text) << tmpl;
    EXPECT_EQ(refusal("set_branch_template", preview(tmpl)), text) << tmpl;
  }
  // Every preview renders the same sample task: number 42, "Fix the login page", and its id.
  EXPECT_EQ(ok("preview_branch_template", preview("{key}/{number}-{slug}")).as_string(), "abc/42-fix-the-login-page");
  // The id is shortened to its first eight characters, and the project key ABC is put in lower
  // case, as in the preview by number.
  EXPECT_EQ(ok("preview_branch_template", preview("{key}/{id}-{slug}")).as_string(), "abc/1a60c26d-fix-the-login-page");
  // A template of spaces counts as none, and the preview shows the default name. Only its
  // beginning is compared, which holds the key and the sample number.
  const std::string fallback = ok("preview_branch_template", preview("   ")).as_string();
  EXPECT_EQ(fallback.rfind("calvorine/abc-42-", 0), 0u) << fallback;

  // Spaces around the template are cut off before it is stored, so they can't end up in a branch
  // name.
  const auto stored = ok("set_branch_template", preview("  {key}/{number}-{slug} "));
  EXPECT_EQ(text_of(stored, "branchTemplate"), "{key}/{number}-{slug}");
  // Storing spaces clears the template, in line with the preview, which treated the same input as
  // no template.
  const auto cleared = ok("set_branch_template", preview("   "));
  ASSERT_TRUE(cleared.is_object());
  const auto* tmpl = cleared.find("branchTemplate");
  ASSERT_NE(tmpl, nullptr);  // the answer says the template is gone
  EXPECT_TRUE(tmpl->is_null());
  // The project as other commands answer it still leaves the key out.
  EXPECT_EQ(ok("get_project", args({{"projectId", p}})).find("branchTemplate"), nullptr);
  const std::string unknown = "0b7c2a52-5d3f-4f7e-9d52-6f1f2b0d9a11";
  EXPECT_EQ(refusal("set_branch_template", args({{"projectId", unknown}, {"template", "{key}/{number}"}})),
            "project not found: " + unknown);
}

// Generation 0 is the pinned name itself, and generation n adds the suffix -v(n+1): 1 gives
// feat/x-v2 and 9 gives feat/x-v10. No branch is ever called -v1 by this rule.
TEST(GitBranchGenerations, LaterGenerationsCountFromTwo) {
  calvorine_machine::project::Project project;
  project.key = "ABC";
  calvorine_core::domain::Task task;
  task.branch = "feat/x";
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {{0, "feat/x"}, {1, "feat/x-v2"}, {9, "feat/x-v10"}};
  for (const auto& [gen, want] : cases) EXPECT_EQ(calvorine_lib::git_commands::task_branch_name_gen(project, task, gen), want);
}

TEST_F(GitCommandsMore, BindingsRefuseMissingAndMistypedArgumentsBeforeAnyWork) {
  const auto p = project_with({git_repo("alpha")});
  const auto t = task(p, "Work");
  const std::string pid = args({{"projectId", p}});
  // Each case has a single fault, and the text must name that argument. A missing key and a wrong
  // type read differently: the second quotes the value found, such as integer `7`, and the type
  // expected.
  const struct {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"changes_mechanical", args({{"projectId", p}, {"repo", "alpha"}, {"from", "HEAD"}}),
       "invalid args `to` for command `changes_mechanical`: command changes_mechanical missing required key to"},
      {"changes_mechanical", R"({"projectId":)" + quote(p) + R"(,"repo":7,"from":"a","to":"b"})",
       "invalid args `repo` for command `changes_mechanical`: invalid type: integer `7`, expected a string"},
      {"rebase_with_ai", pid,
       "invalid args `taskId` for command `rebase_with_ai`: command rebase_with_ai missing required key taskId"},
      {"fetch_cloud_branch", pid,
       "invalid args `taskId` for command `fetch_cloud_branch`: command fetch_cloud_branch missing required key taskId"},
      {"seed_cloud_mirror", "{}",
       "invalid args `projectId` for command `seed_cloud_mirror`: command seed_cloud_mirror missing required key "
       "projectId"},
      {"retire_finished_cloud_branches", R"({"projectId":true})",
       "invalid args `projectId` for command `retire_finished_cloud_branches`: invalid type: boolean `true`, expected "
       "a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.text) << c.command;
  // One event is the task's creation, so none of the refused calls left a trace on it.
  EXPECT_EQ(events_of(p, t).size(), 1u);
}

}  // namespace
}  // namespace calvorine_test
