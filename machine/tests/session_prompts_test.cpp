// The first message of an agent session: each optional section of the task prompt, the plan and
// implementation tails, the standalone head and the opening of a resumed turn.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "session/prompts.h"

namespace {

namespace sc = calvorine_machine::session;
using calvorine_core::domain::Label;
using calvorine_core::domain::Task;
using calvorine_core::domain::TaskState;
using calvorine_machine::harness::PlanTool;

Task task(std::int64_t number, std::string title, TaskState state = TaskState::Todo) {
  Task t;
  t.id = "id-" + std::to_string(number);
  t.number = number;
  t.title = std::move(title);
  t.state = state;
  return t;
}

sc::PromptInputs bare() {
  sc::PromptInputs in;
  in.project_key = "CAL";
  in.task = task(7, "Fix the parser");
  return in;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(SessionPrompt, BareTaskIsTheHeadFollowedByTheImplementationTail) {
  const auto in = bare();
  const auto prompt = sc::initial_prompt(in);
  const std::string head = "You are working on task CAL-7: \"Fix the parser\".";
  EXPECT_EQ(prompt, head + sc::start_instructions("CAL", 0, 0, {}));
  EXPECT_EQ(prompt.rfind("Do not try to mark the task done — that happens when a human merges your work."),
            prompt.size() - std::string("Do not try to mark the task done — that happens when a human merges your work.").size());
  EXPECT_EQ(prompt.find("## Parent task"), std::string::npos);
  EXPECT_EQ(prompt.find("`request_start` — offer"), prompt.rfind("`request_start` — offer"));
  // Without upstream projects the read note names only this board and the filing note is empty.
  EXPECT_NE(prompt.find("`CAL-42` for a task on this board. You get"), std::string::npos);
  EXPECT_EQ(prompt.find("Pass `project`"), std::string::npos);
  EXPECT_NE(prompt.find("their filing.\n- `request_start`"), std::string::npos);
}

struct Branch {
  const char* name;
  std::function<void(sc::PromptInputs&)> set;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

class PromptBranches : public ::testing::TestWithParam<Branch> {};

TEST_P(PromptBranches, WritesItsSection) {
  auto in = bare();
  GetParam().set(in);
  const auto prompt = sc::initial_prompt(in);
  for (const auto& p : GetParam().present) EXPECT_NE(prompt.find(p), std::string::npos) << "missing: " << p << "\nin: " << prompt.substr(0, 900);
  for (const auto& a : GetParam().absent) EXPECT_EQ(prompt.find(a), std::string::npos) << "unexpected: " << a;
}

sc::Requester requester() {
  sc::Requester r;
  r.key = "APP";
  r.number = 3;
  r.title = "Show totals";
  r.project_name = "Shop";
  r.task_id = "req-3";
  return r;
}

sc::UpstreamTask upstream(std::int64_t n, std::optional<TaskState> state) {
  sc::UpstreamTask u;
  u.project_key = "LIB";
  u.project_name = "Library";
  u.number = n;
  u.title = "Expose hook " + std::to_string(n);
  u.task_id = "up-" + std::to_string(n);
  u.state = state;
  return u;
}

Label label(std::string name, std::optional<std::string> description, std::optional<std::string> briefing) {
  Label l;
  l.name = std::move(name);
  l.description = std::move(description);
  l.agent_briefing = std::move(briefing);
  return l;
}

const std::vector<Branch> kBranches = {
    {"requester_unknown_project",
     [](sc::PromptInputs& in) { in.cross.requester = requester(); },
     {"\n\n## Requested by another project\n\nThis task was requested by APP-3: \"Show totals\" in project **Shop**, "
      "which relies on this project and needs this work to continue its own.\n\nThat project is not on this machine, "
      "so only this summary is available.\n\nSolve it the way this project would"},
     {"That task is currently", "code lives at"}},
    {"requester_known_with_description_and_code",
     [](sc::PromptInputs& in) {
       auto r = requester();
       r.state = TaskState::InProgress;
       r.description = "Needs a total() call";
       r.code_paths = {"/src/shop", "/src/shop-web"};
       in.cross.requester = r;
     },
     {" That task is currently in_progress.\n\nWhat it says it needs (task_id: req-3 — read it with `get_task` for the "
      "latest):\n\nNeeds a total() call",
      "code lives at:\n- `/src/shop` (read-only)\n- `/src/shop-web` (read-only)\n\nRead it to see"},
     {"not on this machine"}},
    {"requester_blank_description",
     [](sc::PromptInputs& in) {
       auto r = requester();
       r.description = "  \n";
       in.cross.requester = r;
     },
     {"\n\nIt has no description of its own; read it with `get_task` (task_id: req-3) for its comments."},
     {"What it says it needs"}},
    {"ancestors_nearest_first_with_parent_description",
     [](sc::PromptInputs& in) {
       auto parent = task(2, "Parser work");
       parent.description = "All of the parser";
       in.ancestors = {parent, task(1, "Compiler")};
     },
     {"\n\n## Parent task hierarchy\n\n- CAL-2: \"Parser work\" (task_id: id-2)\n  - CAL-1: \"Compiler\" (task_id: id-1)\n"
      "\nImmediate parent task (CAL-2) description:\nAll of the parser\n\nYou can read the full description"},
     {}},
    {"ancestor_without_description",
     [](sc::PromptInputs& in) { in.ancestors = {task(2, "Parser work")}; },
     {"(task_id: id-2)\n\nYou can read the full description"},
     {"Immediate parent task"}},
    {"dependencies_all_landed",
     [](sc::PromptInputs& in) { in.dependencies = {task(4, "Lexer", TaskState::Done), task(5, "Old", TaskState::Canceled)}; },
     {"- CAL-4: \"Lexer\" (state: done, task_id: id-4)\n- CAL-5: \"Old\" (state: canceled, task_id: id-5)\n\nRead them "
      "with `get_task` before assuming what they cover: your work builds on theirs."},
     {"NOT finished yet", "not landed yet. The user started"}},
    {"one_dependency_open",
     [](sc::PromptInputs& in) { in.dependencies = {task(4, "Lexer", TaskState::InReview), task(5, "Old", TaskState::Done)}; },
     {"(state: in_review, task_id: id-4) — NOT finished yet\n", "\nCAL-4 has not landed yet. The user started this task "
      "anyway, which is their call — but read it with `get_task` first"},
     {"(state: done, task_id: id-5) — NOT"}},
    {"several_dependencies_open",
     [](sc::PromptInputs& in) { in.dependencies = {task(4, "A"), task(6, "B", TaskState::Backlog)}; },
     {"\nCAL-4, CAL-6 have not landed yet.", "but read them with `get_task` first"},
     {}},
    {"upstream_mixed_states",
     [](sc::PromptInputs& in) {
       in.cross.upstream = {upstream(1, std::nullopt), upstream(2, TaskState::Done), upstream(3, TaskState::Todo)};
     },
     {"- LIB-1: \"Expose hook 1\" in project Library (task_id: up-1) — that project is not on this machine, so its "
      "state is unknown here\n",
      "(task_id: up-2) — done\n", "(task_id: up-3) — todo, NOT landed yet\n",
      "\nWhere the upstream work has not landed, build what does not need it"},
     {"before assuming what they delivered"}},
    {"upstream_only_unknown_reads_as_delivered",
     [](sc::PromptInputs& in) { in.cross.upstream = {upstream(1, std::nullopt)}; },
     {"\nRead them with `get_task` before assuming what they delivered: your work builds on theirs."},
     {"Where the upstream work has not landed"}},
    {"unblocked_parent_still_waiting_and_last",
     [](sc::PromptInputs& in) {
       sc::UnblockedTask parent{task(2, "Parent", TaskState::OnHold), {task(9, "Sibling")}, true};
       sc::UnblockedTask next{task(8, "Next"), {}, false};
       sc::UnblockedTask other{task(10, "Other"), {task(9, "Sibling"), task(11, "X")}, false};
       in.unblocked = {parent, next, other};
     },
     {"- CAL-2: \"Parent\" (state: on_hold, task_id: id-2) — the task this one is filed under, which lands after "
      "everything under it; still waiting on CAL-9 as well\n",
      "- CAL-8: \"Next\" (state: todo, task_id: id-8) — this task is the last thing in its way\n",
      "task_id: id-10) — still waiting on CAL-9, CAL-11 as well\n", "4. Say what to tackle next."},
     {"4. Use `update_status`"}},
    {"unblocked_parent_waiting_on_nothing_else",
     [](sc::PromptInputs& in) {
       in.unblocked = {sc::UnblockedTask{task(2, "Parent"), {}, true}};
     },
     {"which lands after everything under it — this task is the last thing in its way\n"},
     {}},
    {"description",
     [](sc::PromptInputs& in) { in.task.description = "Make it fast"; },
     {"\n\nDescription:\nMake it fast"},
     {}},
    {"labels_each_kind",
     [](sc::PromptInputs& in) {
       in.task.labels = {"bug", "ux", "perf", "odd"};
       in.labels = {label("bug", "Something is broken", std::nullopt), label("ux", "Is it clear?", "Check the copy"),
                    label("perf", std::nullopt, "Measure first."), label("odd", std::nullopt, std::nullopt)};
     },
     {"This task is labelled **bug**, **ux**, **perf**, **odd**. These are the project's own words",
      "- **bug** — Something is broken.\n", "- **ux** — Is it clear?\n  - *Working a task labelled ux:* Check the copy.\n",
      "- **perf**\n  - *Working a task labelled perf:* Measure first.\n",
      "- **odd** — nobody has written down what this one is for\n",
      "\nThe indented instructions above are standing project policy"},
     {"Is it clear?."}},
    {"labels_without_guidance_skip_policy_line",
     [](sc::PromptInputs& in) {
       in.task.labels = {"bug"};
       in.labels = {label("bug", "broken", std::nullopt)};
     },
     {"- **bug** — broken.\n"},
     {"standing project policy"}},
    {"attachments",
     [](sc::PromptInputs& in) {
       in.task.attachments = {{"a1", "log.txt", "text/plain", 42, 0}};
     },
     {"\n\n## Attached files\n\n", "- **log.txt** (id: `a1`, text/plain, 42 bytes)\n",
      "\n- `copy_attachment` — copy an attached file into your workspace"},
     {}},
    {"policy_and_handover_sections_in_order",
     [](sc::PromptInputs& in) {
       in.policy_section = "## House rules\n\nBe kind.";
       in.handover_section = "## Earlier sessions\n\nIt was half done.";
     },
     {"\n\n## House rules\n\nBe kind.\n\n## Earlier sessions\n\nIt was half done.\n\nThis worktree is an isolated branch"},
     {}},
    {"upstream_projects_fill_both_notes",
     [](sc::PromptInputs& in) { in.cross.upstream_projects = {{"LIB", "Library"}, {"NET", "Net"}}; },
     {"for a task on this board, and `KEY-123` for one in a project this one relies on (`LIB` (Library), `NET` (Net))."
      ,
      "their filing.\n  Pass `project` to put the task on the board of a project this one relies on instead: `LIB` "
      "(Library), `NET` (Net). That creates it"},
     {}},
    {"plan_mode_submit_plan",
     [](sc::PromptInputs& in) { in.plan_tool = PlanTool::SubmitPlan; },
     {"do not edit files yet. This session's sandbox is read-only until the user approves the plan",
      "present it by calling the Calvorine MCP tool `submit_plan` with the full plan as markdown in its `plan` argument.",
      "without calling `submit_plan` again.", "the plan goes to the user through `submit_plan`.",
      "The plan itself is submitted with `submit_plan`, not written"},
     {"## Progress tracking", "Work waits on this task", "copy_attachment"}},
    {"plan_mode_exit_plan_mode_with_unblocked_and_attachments",
     [](sc::PromptInputs& in) {
       in.plan_tool = PlanTool::ExitPlanMode;
       in.unblocked = {sc::UnblockedTask{task(8, "Next"), {}, false}};
       in.task.attachments = {{"a1", "x.png", "image/png", 1, 0}};
     },
     {"do not edit files yet.\n\n## How your plan is reviewed", "present it by calling `ExitPlanMode` with the full plan "
      "as markdown.", "\n- `copy_attachment` — copy", " Work waits on this task (see \"What this task unblocks\")"},
     {"sandbox is read-only", "## Finishing"}},
};

INSTANTIATE_TEST_SUITE_P(Sections, PromptBranches, ::testing::ValuesIn(kBranches),
                         [](const auto& info) { return std::string(info.param.name); });

// A planning start asks its program for its plan tool, as a task's start does: only a program that
// hands its plan in through the tool server is told its sandbox is read-only; claude plans in its
// own plan mode, with its own tool.
TEST(SessionPrompt, EachProgramsPlanningStartNamesItsOwnPlanTool) {
  namespace harness = calvorine_machine::harness;
  const std::string sandbox = " This session's sandbox is read-only until the user approves the plan";
  struct Case {
    harness::HarnessId program;
    std::string by;
    bool read_only;
  } cases[] = {
      {harness::HarnessId::Claude, "present it by calling `ExitPlanMode` with the full plan as markdown.", false},
      {harness::HarnessId::Codex, "present it by calling the Calvorine MCP tool `submit_plan` with the full plan", true},
      {harness::HarnessId::Pi, "present it by calling the Calvorine MCP tool `submit_plan` with the full plan", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(harness::to_string(c.program)));
    auto in = bare();
    in.plan_tool = harness::driver(c.program).plan_tool();
    const std::string prompt = sc::initial_prompt(in);
    EXPECT_NE(prompt.find(c.by), std::string::npos) << prompt;
    EXPECT_EQ(count(prompt, sandbox), c.read_only ? 1u : 0u) << prompt;
    if (!c.read_only) {
      EXPECT_EQ(prompt.find("submit_plan"), std::string::npos) << prompt;
    }
  }
}

TEST(SessionPrompt, SentenceAddsAFullStopOnlyAfterOtherEndings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."}, {"done", "done."}, {"done.", "done."}, {"why?", "why?"}, {"go!", "go!"}, {"(see x)", "(see x)"},
      {"as follows:", "as follows:"}, {"trailing space ", "trailing space ."}, {"dash —", "dash —."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(sc::sentence(in), out) << in;
}

TEST(SessionPrompt, StandaloneHeadAndResumedTurn) {
  EXPECT_EQ(sc::standalone_preamble("CAL", task(7, "Fix")),
            "You are working in the workspace of task CAL-7: \"Fix\". Do only what is asked below — this is not a request "
            "to implement the task. Use the `mcp__calvorine__*` tools (e.g. `add_comment`, `update_status`) to report on it as usual.");
  EXPECT_EQ(sc::resumed_turn(std::nullopt, std::nullopt), "");
  EXPECT_EQ(sc::resumed_turn(std::string(" \n"), std::nullopt), "");
  const std::string notice =
      "The Calvorine MCP server is connected and its tools are available again — earlier in this transcript it may have "
      "disconnected (the app was stopped), but it has reconnected. Use the `mcp__calvorine__*` tools normally (e.g. "
      "`update_status`, `add_comment`).";
  EXPECT_EQ(sc::resumed_turn(std::string(" go on "), std::nullopt), notice + "\n\n go on ");
  EXPECT_EQ(sc::resumed_turn(std::string(""), std::string("TAIL")), notice + "TAIL");
  EXPECT_EQ(sc::resumed_turn(std::string("go"), std::string("TAIL")), notice + "\n\ngoTAIL");
}

TEST(SessionPrompt, StartInstructionsVaryWithAttachmentsAndUnblocked) {
  const auto plain = sc::start_instructions("CAL", 0, 0, {});
  const auto full = sc::start_instructions("CAL", 2, 1, {});
  EXPECT_EQ(count(plain, "copy_attachment"), 0u);
  EXPECT_EQ(count(full, "copy_attachment"), 1u);
  EXPECT_NE(plain.find("4. Use `update_status` to set 'in_review'."), std::string::npos);
  EXPECT_NE(full.find("4. Say what to tackle next."), std::string::npos);
  EXPECT_NE(full.find("5. Use `update_status` to set 'in_review'."), std::string::npos);
  EXPECT_EQ(plain.find("\n\nThis worktree is an isolated branch for this task. Make the changes needed to complete it, "
                       "and commit your work.\n\n## Available Calvorine MCP tools"),
            0u);
}

}  // namespace
