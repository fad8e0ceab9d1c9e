/*
 * Turns a question about a task into a comment kept on that task and a headless agent run that is
 * told to answer it. The question's text, the project, the task and the agent program with its
 * configuration are settled before the comment is written, so a failure there leaves no comment
 * behind; the folders, the access token and the start of the run come after it. Two helpers need
 * no application state: one words the prompt, the other picks the folders. The token registered
 * for the run is revoked when the run reports its outcome or when it fails to start.
 */
#include "chat/ask_question.h"

#include <memory>
#include <optional>

#include "agent/session/harness_driver.h"
#include "agent/session/headless.h"
#include "agent_programs/run_config.h"
#include "desktop_host/host.h"
#include "domain/actor.h"
#include "domain/event.h"
#include "domain/payloads/notes.h"
#include "free_agent/registry_ops.h"
#include "git/names.h"
#include "harness/harness.h"
#include "harness/preflight.h"
#include "lib/app.h"
#include "project/workspace.h"
#include "state/common.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_lib::chat {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace session = calvorine_machine::agent::session;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
using calvorine_core::domain::Task;

namespace {

// The Agents page finds and stops a task's question runs by this kind.
constexpr const char* kRunKind = "ask_question";

}  // namespace

// Key "CAL", number 12 and title "Fix login" make the prompt open with: task CAL-12 ("Fix login").
// The prompt has to ask for the answer as a comment, because ask_question ignores the outcome the
// run hands back; without the `add_comment` call the answer would not reach the task from here.
std::string question_prompt(std::string_view project_key, std::int64_t number, std::string_view title,
                            std::string_view question) {
  std::string out = "You are answering a question a user asked about task ";
  out.append(project_key).append("-").append(std::to_string(number)).append(" (\"").append(title);
  out += "\"). Here is the question:\n\n----- BEGIN QUESTION -----\n";
  out.append(question);
  out +=
      "\n----- END QUESTION -----\n\n"
      "First call the `get_task` MCP tool to read the task's description and its prior comments — these hold the "
      "research, plan, or review output the question is about. Then read the surrounding source code to ground your "
      "answer in specifics.\n\n"
      "You have full access to the MCP server. In addition to answering, you may:\n"
      "- Update this task or other tasks (title, description, priority, labels)\n"
      "- Create new tasks or sub-tasks if the question implies new work\n"
      "- Add code references\n\n"
      "When you have the answer, post it with an `add_comment` MCP call, passing `kind: \"answer\"` so it threads to "
      "the question. Be concise and specific, use markdown, and cite the relevant files and lines. Do NOT modify any "
      "code and do NOT commit anything.";
  return out;
}

// The fallback is all or nothing. With repositories A and B and a worktree for B alone, the result
// is B's worktree only, which then becomes the working directory; A is not mixed in. The result is
// empty only when `repo_paths` is empty.
std::vector<std::string> question_folders(const fs::path& workspace, const std::vector<std::string>& repo_paths) {
  std::vector<std::string> out;
  for (const auto& repo : repo_paths) {
    const fs::path checkout = workspace / calvorine_machine::git::worktree_name(repo);
    // With the error code a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    // A dangling link is no folder to run in.
    if (fs::exists(checkout, ec)) out.push_back(checkout.string());
  }
  if (out.empty()) out = repo_paths;
  return out;
}

ChatResult<void> ask_question(App& app, commands::AppState& state, const std::string& project_id,
                              const std::string& task_id, const std::string& question) {
  // The trimmed text is both what is stored and what the prompt quotes. A question of nothing but
  // blanks ends here, before anything is read or written.
  const std::string asked = calvorine_core::util::trim(question);
  if (asked.empty()) return std::unexpected(StoreError::other("question is empty"));
  const auto ctx = CV_TRY(free_agent::project_context(state, project_id));
  const Task task = CV_TRY(state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c) {
    return events::get_task(c, task_id);
  }));
  // The task's own choice of program counts only when it names one exactly; else the project's.
  const harness::Harness& h = harness::resolve_harness(std::nullopt, task.harness, ctx.agent_program);
  const auto run = CV_TRY(commands::run_config_choosing(state, project_id, h, &task, std::nullopt));
  CV_TRY_VOID(harness::preflight(h, run));
  // The task's own model wins over the project's; when neither is set, the run is started without
  // a model choice.
  const std::optional<std::string> model = task.model ? task.model : ctx.agent_model;

  payload::CommentAdded comment;
  comment.comment_id = calvorine_core::domain::Event::new_id();
  comment.body = asked;
  comment.kind = calvorine_core::domain::CommentKind::Question;
  const std::int64_t at = commands::now_millis();
  // The closure moves `comment` into the event, so it can do its work only once; code after this
  // must use `asked`, not `comment.body`.
  CV_TRY_VOID(state.with_ledger(project_id, [&](calvorine_core::store::sqlite::Connection& c)
                                                -> calvorine_core::store::Result<void> {
    CV_TRY_VOID(events::append_event(c, task_id, calvorine_core::domain::Actor::user(),
                                     calvorine_core::domain::EventPayload(std::move(comment)), at));
    return {};
  }));

  // From here on the question stays on the task whatever fails.
  const auto workspace = CV_TRY(calvorine_machine::project::workspace_dir(task_id));
  const auto folders = question_folders(workspace, ctx.project.repo_paths);
  // This check is also what makes `folders.front()` and `folders.begin() + 1` valid below: a
  // single folder gives the run an empty list of further folders.
  if (folders.empty()) return std::unexpected(StoreError::other("project has no repos"));

  const std::string token = calvorine_core::domain::Event::new_id();
  auto mcp = state.mcp();
  // Registered before the start, because the run is handed the token and may use it at once.
  mcp->register_token(token, calvorine_machine::mcp::TaskScope{project_id, task_id, std::nullopt,
                                                               calvorine_machine::mcp::SessionKind::Full});
  const std::string prompt = question_prompt(ctx.project.key, task.number, task.title, asked);
  // The registry lives as long as the state; the run only borrows it.
  std::shared_ptr<session::HeadlessRegistry> borrowed(std::shared_ptr<void>(), &state.headless());
  // The outcome callback can run after this function has returned, so it holds copies. The weak
  // pointer keeps a pending run from holding the MCP state alive; if that state is gone by then,
  // the callback does nothing.
  std::weak_ptr<calvorine_machine::mcp::McpState> weak = mcp;
  auto started = session::run_headless(
      host::of(app), session::driver_for(h.id()), borrowed, task_id, folders.front(),
      std::vector<std::string>(folders.begin() + 1, folders.end()), prompt, mcp->url(), token, kRunKind, model,
      std::nullopt, run, false,
      // The answer has been posted, or never will be: the token has nothing left to do.
      [weak, token](session::HeadlessOutcome) {
        if (auto m = weak.lock()) m->revoke_token(token);
      },
      nullptr);
  // A run that did not start is not relied on to call the outcome callback, so its token is
  // withdrawn here.
  if (!started) mcp->revoke_token(token);
  return started;
}

namespace cmd {

ChatResult<void> ask_question(App& app, std::string project_id, std::string task_id, std::string question) {
  return chat::ask_question(app, app.state(), project_id, task_id, question);
}

}  // namespace cmd

}  // namespace calvorine_lib::chat
