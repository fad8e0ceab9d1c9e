// The tool server as start-up joins it: the task session manager answers stand-by and own
// approvals (false for a task it does not know), coding sessions' tool calls feed the activity
// trail, and a Review session's findings tools read the Changes it is bound to.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>

#include "agent/trail.h"
#include "circuit/builtin.h"
#include "domain/payloads/plans_reviews.h"
#include "domain/payloads/sessions_runs.h"
#include "domain/payloads/task_fields.h"
#include "json/value.h"
#include "lib/process.h"
#include "mcp/hooks.h"
#include "store/events_tasks.h"
#include "tool_server/turn_policies.h"
#include "tool_server/review_sessions.h"
#include "tool_handlers/session_services.h"
#include "tool_server/trail_worker.h"
#include "mcp_fixture.h"

namespace calvorine_test {
namespace {

namespace json = calvorine_core::json;
using calvorine_machine::mcp::SessionKind;
using calvorine_machine::mcp::TaskScope;

// Folds both outcomes into one string, so a test can compare a refusal and an answer in the same
// way. A success must hold a `content` list whose first entry has a `text`, as tool answers do;
// other replies cannot be passed here.
std::string text_of(const std::expected<json::Value, calvorine_core::store::StoreError>& r) {
  if (!r) return "refused: " + r.error().display();
  return r->find("content")->as_array()[0].find("text")->as_string();
}

// Uses a task id that no session was started for, then a real task. The first part shows that the
// joined services answer for an unknown id without failing, the second that a hook post ends up as
// a step in the trail.
TEST_F(McpFixture, SessionServicesAnswerFromTheTaskSessionManager) {
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const auto services = state_->services();
  // Stops the test if any of these was left unset, since the lines below call straight through
  // them.
  ASSERT_TRUE(services.is_on_standby && services.reviews_own_approvals && services.spawned_read_only &&
              services.trail_observe && services.assign_session_id);
  EXPECT_FALSE(services.is_on_standby("unknown"));
  EXPECT_FALSE(services.reviews_own_approvals("unknown"));
  // Empty, not false: the manager does not know the session, which is a different answer from
  // knowing that it can write.
  EXPECT_EQ(services.spawned_read_only("unknown"), std::nullopt);
  services.assign_session_id("unknown", "s-1");  // no session: nothing to name, nothing fails

  // A coding session's post-tool post reaches the trail through the hook endpoint.
  const std::string project = add_project();
  const std::string task = add_task(project);
  // Follows the layout of a task's workspace under the data directory, with one folder for each
  // repository. The path in the trail is relative to that folder, so the last part must be the
  // repository.
  const auto workspace = std::filesystem::path(std::getenv("CALVORINE_DATA_DIR")) / "workspaces" / task / "api";
  std::filesystem::create_directories(workspace / ".git");  // a repository, as the trail counts them
  std::ofstream(workspace / "a.txt") << "one\ntwo\n";
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};
  // Both paths are absolute, as the agent's hook sends them. The trail must cut them down to
  // "a.txt".
  const std::string body = R"({"hook_event_name":"PostToolUse","tool_name":"Read","cwd":")" + workspace.string() +
                           R"(","tool_input":{"file_path":")" + (workspace / "a.txt").string() +
                           R"("},"tool_response":{}})";
  (void)state_->hook(scope, body);
  // The hook hands the work to the trail worker, so the steps are read only after its queue is
  // empty. Without this the list could still be short.
  calvorine_machine::mcp::trail_worker::drain();
  const auto steps = calvorine_machine::agent::trail::Trails::global().steps(task);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].path, "a.txt");
}

// The trail as a started tool server feeds it: an agent's Read of a committed TypeScript file over
// the hook route names the definitions its lines cover, parsed by the program's own index from the
// file on disk, in the trail and in the "trail://step" sent to the windows.
TEST_F(McpFixture, AReadOverTheHookRouteNamesTheDefinitionsItCovers) {
  // The app is attached and the services installed before the server starts, so the first post
  // over HTTP already finds the trail joined.
  attach_app();
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::uint16_t port = start_tool_server();
  // Port 0 would mean that no server is listening, and the posts below would fail with a far less
  // clear message.
  ASSERT_NE(port, 0);
  const std::string project = add_project();
  const std::string task = add_task(project);
  const auto workspace = std::filesystem::path(std::getenv("CALVORINE_DATA_DIR")) / "workspaces" / task / "api";
  std::filesystem::create_directories(workspace / "src");
  git_in(workspace, {"init", "-q", "-b", "main"});
  std::ofstream(workspace / "src" / "a.ts") << "export function alpha(): number {\n  return 1;\n}\n"
                                               "export function beta(): number {\n  return 2;\n}\n";
  git_in(workspace, {"add", "."});
  git_in(workspace, {"commit", "-q", "-m", "init"});
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
  // The post itself names no project or task. The server finds them from the bearer token, so the
  // token has to be registered before the first read.
  state_->register_token("trail-tok", TaskScope{project, task, std::nullopt, SessionKind::Coding});

  // `offset` is the first line, counted from 1, and `limit` the number of lines. The assertion
  // inside leaves just this function when it fails, so the test goes on and the step counts below
  // catch the missing read.
  auto read = [&](int offset, int limit) {
    const std::string body = R"({"hook_event_name":"PostToolUse","tool_name":"Read","cwd":")" + workspace.string() +
                             R"(","tool_input":{"file_path":")" + (workspace / "src" / "a.ts").string() +
                             R"(","offset":)" + std::to_string(offset) + R"(,"limit":)" + std::to_string(limit) +
                             R"(},"tool_response":{}})";
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/hook", {{"Authorization", "Bearer trail-tok"}}, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  };
  read(1, 3);
  read(3, 2);
  calvorine_machine::mcp::trail_worker::drain();

  const auto steps = calvorine_machine::agent::trail::Trails::global().steps(task);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].path, "src/a.ts");
  EXPECT_EQ(steps[0].defs, std::vector<std::string>{"alpha"});
  EXPECT_EQ(steps[1].defs, (std::vector<std::string>{"alpha", "beta"}));
  std::vector<std::string> sent;
  for (const auto& e : shell_.emitted()) {
    // The order of the tests matters: the task id is looked up before it is read, so an event
    // without one is skipped and never dereferenced. Events for other tasks are left out of the
    // count.
    if (e.event != "trail://step" || !e.payload.find("taskId") || e.payload.find("taskId")->as_string() != task) continue;
    sent.push_back(json::to_text(*e.payload.find("steps")));
  }
  // One event for each read, in the order they were made, so the first must name `alpha` alone.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find(R"("defs":["alpha"])"), std::string::npos) << sent[0];
  (void)calvorine_machine::agent::trail::Trails::global().take(task);
}

// An unattended agent that tries to end its turn is told what its committed work may reach: on
// Debian's adler crate, a changed `write_slice` reaches `adler32_slice`, which calls it (a line
// lower once the change adds one above it).
TEST_F(McpFixture, TheUnattendedReasonCarriesTheBranchImpact) {
  const std::filesystem::path crate = "/usr/share/cargo/registry/adler-1.0.2";
  if (!std::filesystem::exists(crate / "src" / "lib.rs")) GTEST_SKIP() << "Debian's adler crate sources are not installed";
  // The sources are copied into a repository of the test's own, so the installed crate is read but
  // never changed or committed to.
  const auto source = dir_ / "repos" / "adler";
  std::filesystem::create_directories(source / "src");
  for (const char* f : {"src/lib.rs", "src/algo.rs"}) std::filesystem::copy_file(crate / f, source / f);
  // The identity is passed on the command line, so commits work on a machine with no git user set
  // up. A failing command shows git's own error text.
  auto git = [](const std::filesystem::path& in, std::vector<std::string> args) {
    calvorine_lib::process::Command c;
    c.argv = {"git", "-C", in.string(), "-c", "user.email=t@example.test", "-c", "user.name=t"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    auto out = calvorine_lib::process::run(c);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message());
  };
  git(source, {"init", "-q", "-b", "main"});
  git(source, {"add", "."});
  git(source, {"commit", "-q", "-m", "init"});
  const std::string project = add_project("VOQ", {source.string()});
  const std::string task = add_task(project);
  const auto worktree = dir_ / "data" / "workspaces" / task / "adler";
  std::filesystem::create_directories(worktree.parent_path());
  // The task works on its own branch in a separate worktree while `main` stays at the first
  // commit. The difference between the two is the committed work whose impact is measured.
  git(source, {"worktree", "add", "-q", "-b", "task-branch", worktree.string(), "main"});
  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};
  auto ledger = calvorine_lib::store::open_ledger(project);
  ASSERT_TRUE(ledger);
  // Read once and passed to both calls below. The answers differ because of the commit in the
  // worktree, not because the task changed.
  auto read = calvorine_core::store::events::get_task(*ledger, task);
  ASSERT_TRUE(read);
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::string bare(calvorine_machine::mcp::hooks::kUnattendedReason);
  // Nothing committed yet: nothing reached, the reason alone.
  EXPECT_EQ(calvorine_machine::mcp::unattended_turn_end_reason(*state_, scope, *read), bare);

  std::string text;
  {
    // The block closes the file before the same path is opened for writing further down.
    std::ifstream in(worktree / "src" / "lib.rs");
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Holds the indent and the line break too, so the insertion after it starts a fresh line and
  // leaves the code around it as it was.
  const std::string call = "        self.compute(bytes);\n";
  const auto at = text.find(call);
  // Guards the sum below: with no match, adding the length to `npos` would wrap round to a wrong
  // position.
  ASSERT_NE(at, std::string::npos);
  text.insert(at + call.size(), "        let _ = bytes.len();\n");
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the commit picks it up.
  std::ofstream(worktree / "src" / "lib.rs") << text;
  git(worktree, {"commit", "-q", "-am", "count the bytes"});

  const std::string reason = calvorine_machine::mcp::unattended_turn_end_reason(*state_, scope, *read);
  // The impact is added after the usual reason, with a blank line on each side of the preamble.
  // The bare reason must stay unchanged at the front.
  const std::string opening = bare + "\n\n" + std::string(calvorine_machine::mcp::hooks::kImpactPreamble) + "\n\n";
  ASSERT_TRUE(reason.starts_with(opening)) << reason;
  EXPECT_NE(reason.find("- `adler32_slice` in `src/lib.rs:171` \u2014 reaches `write_slice`"), std::string::npos)
      << reason;
}

TEST_F(McpFixture, AReviewSessionsFindingsToolsReadItsChanges) {
  const std::string project = add_project();
  const std::string task = add_task(project);
  calvorine_core::domain::payload::ReviewCommentAdded c;
  c.comment_id = "c1";
  c.body = "Cache it.";
  append(project, task, c);
  const TaskScope review{project, "review:s1", std::nullopt, SessionKind::Review};
  const json::Value call = *json::parse(R"({"name":"get_findings","arguments":{}})");
  // Asked before any session is registered: the scope alone does not tell the tool which Changes
  // to read, so it refuses instead of returning an empty list.
  EXPECT_EQ(text_of(state_->call(review, call)), "refused: this review session is not bound to any Changes");

  // A copy of the services is changed and handed back whole, which keeps the other members as they
  // were.
  auto services = state_->services();
  auto sessions = std::make_shared<calvorine_machine::mcp::review::ReviewSessions>();
  auto binding = std::make_shared<calvorine_machine::mcp::review::ReviewBinding>();
  binding->subject = calvorine_core::domain::ChangesSubject{calvorine_core::domain::ChangesSubject::Task{task}};
  binding->session = "s1";
  binding->project = project;
  calvorine_machine::mcp::review::ReviewEntry entry;
  entry.binding = binding;
  // Keyed by "s1" to match "review:s1" in the scope. This is all that differs between the refused
  // call above and the same call below.
  sessions->insert("s1", entry);
  services.review_sessions = sessions;
  state_->set_services(std::move(services));
  // The tool's answer is JSON carried as text inside the reply, so it has to be parsed a second
  // time.
  const auto listed = json::parse(text_of(state_->call(review, call)));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->find("findings")->as_array().size(), 1u);
  EXPECT_EQ(listed->find("findings")->as_array()[0].find("commentId")->as_string(), "c1");
  EXPECT_EQ(text_of(state_->call(review, *json::parse(R"({"name":"get_fix_report","arguments":{}})"))),
            "refused: nothing has been handed back on these Changes yet, so there is no Fix Report: the reader sends "
            "findings to the agent with Send to Agent, and its answers come back here");
  // Another kind's call of the same name is no reviewer tool.
  const TaskScope coding{project, task, std::nullopt, SessionKind::Coding};
  EXPECT_EQ(text_of(state_->call(coding, *json::parse(R"({"name":"get_fix_report","arguments":{}})"))),
            "refused: tool 'get_fix_report' is not available to a Coding session");
}

TEST_F(McpFixture, StartUpFillsTheRefusalTheKeyAndSupervision) {
  namespace payload = calvorine_core::domain::payload;
  calvorine_lib::mcp::install_tool_server_services(*app_);
  const std::string project = add_project("ZED");
  const std::string task = add_task(project);
  // The refusal quotes the task's state, so the task is moved to in-progress first to give the
  // sentence below its word.
  append(project, task, payload::StateChanged{calvorine_core::domain::TaskState::InProgress, std::nullopt});
  const TaskScope scope{project, task, std::nullopt, SessionKind::Coding};

  // A plan outside the program's own plan mode is refused with the tools' explanation.
  auto reply = state_->hook(scope, R"({"hook_event_name":"PreToolUse","tool_name":"ExitPlanMode",)"
                                   R"("permission_mode":"default","tool_input":{"plan":"x"}})");
  ASSERT_TRUE(reply);
  const std::string text = json::to_text(*reply);
  EXPECT_NE(text.find("Calvorine: this task is in_progress, not planning, so a plan cannot be submitted."),
            std::string::npos)
      << text;

  // The catalogue's examples name the scope's own project.
  const std::string listed = json::to_text(state_->tools(scope));
  // Checked from both sides: finding "ZED-" alone would not rule out an example that still names
  // another project's key.
  EXPECT_NE(listed.find("ZED-"), std::string::npos);
  EXPECT_EQ(listed.find("VOQ-"), std::string::npos);

  // A child of a parent working its sub-tasks is the parent's run's to start; an unknown project
  // is nobody's.
  const std::string child = add_task(project, "Child");
  append(project, child, payload::ParentChanged{task});
  append(project, task,
         payload::RunStarted{"run-1", "builtin:work-subtasks", calvorine_core::circuit::builtin::work_subtasks_circuit()});
  const auto services = state_->services();
  ASSERT_TRUE(services.scheduled_by_a_supervisor);
  // Opens the ledger afresh each time, so the child is seen with its parent already set.
  auto read = [&](const std::string& id) {
    auto ledger = calvorine_lib::store::open_ledger(project);
    return *calvorine_core::store::events::get_task(*ledger, id);
  };
  // A started run is not enough. The parent's circuit has to be at the step that works the
  // sub-tasks, otherwise nothing would start the child.
  EXPECT_FALSE(services.scheduled_by_a_supervisor(project, read(child))) << "the run has not reached the step";
  // "subtasks" is the step's id in the built-in circuit. With it running, the same question about
  // the same child turns to true.
  append(project, task, payload::StepStarted{"run-1", "sr-1", "subtasks", 1, std::nullopt, std::nullopt});
  EXPECT_TRUE(services.scheduled_by_a_supervisor(project, read(child)));
  EXPECT_FALSE(services.scheduled_by_a_supervisor("no-such-project", read(child)));
}

}  // namespace
}  // namespace calvorine_test
