/*
 * Moves a task's agent session from the app to an external terminal. It first gathers all that can
 * be refused or looked up: the session, the harness and its program, the run configuration, the
 * terminal, the server address and the model. Only then does it pause the in-app session, register
 * a new token, and write a launcher script that the terminal runs. That order matters, because an
 * error after the pause leaves the session paused.
 */
#include "launch/popout.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "agent_programs/run_config.h"
#include "domain/event.h"
#include "harness/preflight.h"
#include "launch/open_commands.h"
#include "launch/setup_terminal.h"
#include "registry/registry_settings.h"
#include "session/prompt_texts.h"
#include "session/spans.h"
#include "store/events_tasks.h"
#include "util/text.h"

namespace calvorine_lib::launch {

namespace fs = std::filesystem;
namespace harness = calvorine_machine::harness;
namespace mcp = calvorine_machine::mcp;
namespace registry = store::registry;
using calvorine_core::store::StoreError;

namespace {

// Blank text becomes none, but other text is returned untrimmed.
std::optional<std::string> popout_blank_is_none(std::optional<std::string> value) {
  if (value && calvorine_core::util::trim(*value).empty()) return std::nullopt;
  return value;
}

// The task id names the launcher file: only a plain word may become part of a path.
bool popout_plain_tag(const std::string& tag) {
  // An empty id is refused, and since '.' and '/' are outside the set, "../x" fails while
  // "task_7-a" passes.
  return !tag.empty() && std::ranges::all_of(tag, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

CmdResult<void> popout_session(AppState& state, const std::string& project_id, const std::string& task_id) {
  const calvorine_core::domain::Task task = CV_TRY(state.with_ledger(
      project_id, [&](commands::sqlite::Connection& c) { return calvorine_core::store::events::get_task(c, task_id); }));
  CV_TRY_VOID(calvorine_machine::session::ensure_session_local(state, project_id, task));
  if (!task.session) return std::unexpected(StoreError::other("this task has no session to pop out"));
  const calvorine_core::domain::SessionInfo session = *task.session;

  const auto project_harness = CV_TRY(
      state.with_registry([&](store::Registry& r) { return registry::get_agent_harness(r, project_id); }));
  const harness::Harness& h = harness::resolve_harness(task.harness, project_harness, std::nullopt);
  if (!h.session_exists(session.session_id)) {
    return std::unexpected(StoreError::other("this session can no longer be resumed in an external terminal"));
  }
  const harness::RunConfig run = CV_TRY(commands::run_config_choosing(state, project_id, h, &task, std::nullopt));
  // Run before the pause, so a harness that is not ready to start leaves the in-app session going.
  CV_TRY_VOID(harness::preflight(h, run));
  const fs::path program = CV_TRY(harness::cli_for(h));
  const auto terminal = popout_blank_is_none(
      CV_TRY(state.with_registry([&](store::Registry& r) { return registry::get_terminal_app(r, project_id); })));
  const auto url = state.mcp_url();
  if (!url) return std::unexpected(StoreError::other("the MCP server is not running"));
  const auto project_model =
      CV_TRY(state.with_registry([&](store::Registry& r) { return registry::get_agent_model(r, project_id); }));
  // The task's own model wins unless it is blank, then the project's, and if both are blank none
  // is passed on. A task model of " " with a project model of "m1" gives "m1".
  const auto model = popout_blank_is_none(task.model) ? task.model : popout_blank_is_none(project_model);
  if (!popout_plain_tag(task_id)) {
    return std::unexpected(StoreError::other("this task's id cannot name a launcher file"));
  }

  CV_TRY_VOID(calvorine_machine::session::pause_session_inner(state, project_id, task_id));
  // After the pause: it revokes every token of the task, this one included had it come first.
  const std::string token = calvorine_core::domain::Event::new_id();
  // Registered before the terminal starts, so the token is already known when the resumed program
  // first presents it. Its scope is this one project and task.
  state.register_token(token, mcp::TaskScope{project_id, task_id, std::nullopt, mcp::SessionKind::Coding});

  harness::PopOutSpec spec;
  spec.program = program;
  spec.session_id = session.session_id;
  spec.mcp_url = *url;
  spec.mcp_token = token;
  spec.model = model;
  spec.prompt = std::string(calvorine_machine::session::prompt_texts::kMcpBack);
  const auto words = h.pop_out_argv(spec);
  // The environment is built from the same address and token as the arguments above; both must
  // name the token just registered.
  const auto env = harness::spawn_env(h, harness::McpAccess{*url, token}, run);
  const fs::path launcher = CV_TRY(write_popout_launcher(task_id, session.workspace, words, env));
  return open_terminal_running(launcher, terminal);
}

}  // namespace calvorine_lib::launch
