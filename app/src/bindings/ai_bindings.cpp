/*
 * Connects the interface's AI, house-rule, settings and launch calls to the commands that do the
 * work; apart from the model catalogues, a binding here passes app.state() and its arguments on
 * and returns the command's result, error included, as it came. list_ai_models and
 * warm_model_catalogs instead hand the catalogue code a callback that leads to refresh_behind,
 * which queues a job to fetch one program's catalogue again and tells the windows if it differs.
 * The flags in `refreshing`, one per program, are shared between the calling threads and those
 * jobs and keep two refreshes of one program from overlapping.
 */
#include "bindings/ai_bindings.h"

#include <atomic>

#include "json/source.h"
#include "lib/jobs.h"

namespace calvorine_lib::ai_bindings {

namespace assists = ai::assists;

CmdResult<std::string> get_ai_provider(App& app) { return assists::get_ai_provider(app.state()); }
CmdResult<void> set_ai_provider(App& app, std::string provider) {
  return assists::set_ai_provider(app.state(), provider);
}
namespace {

namespace catalog = ai::catalog;

// One background refresh per program at a time.
std::atomic<bool> refreshing[std::size(catalog::kPrograms)];

// Claims the program's flag, then leaves the slow fetch to a job, so the caller goes on without
// waiting for it. A call that finds the flag taken is dropped, not queued: two calls for one
// program in quick succession give one job, while calls for two different programs give two.
// `previous` is both the starting point of the refresh and what its result is compared with. The
// caller learns nothing of the outcome; the event is the sole signal.
void refresh_behind(App& app, const catalog::Sources& sources, catalog::Program program,
                    ai::client::AiProvider provider, catalog::ModelCatalog previous) {
  // The enumerator's value is the index, so the values of Program must stay within 0 to
  // size(kPrograms) - 1. An enumerator added without an entry in kPrograms would index past the
  // end of the array.
  std::atomic<bool>& flag = refreshing[static_cast<std::size_t>(program)];
  bool idle = false;
  // Test and set are one atomic step, so of two threads arriving together one gets false to true
  // and goes on, and the other sees true and returns. A separate load and store would let both
  // through.
  if (!flag.compare_exchange_strong(idle, true)) return;
  // The job may run after this function has returned, so it owns its copy of the sources and the
  // previous catalogue. The flag can be held by reference because it lives in a static array; the
  // app is held by reference too and must outlive the queued job.
  const bool queued = app.jobs().submit([&app, &flag, sources, program, provider, previous = std::move(previous)] {
    auto next = catalog::refresh_model_catalog(app.state(), previous, program, provider, sources);
    // Cleared once the fetch is over, whether it succeeded or not, and before the early return
    // below; otherwise a failed or unchanged refresh would block this program's later ones. From
    // here on a new refresh may start even while this job is still sending its event.
    flag = false;
    // A failed refresh and an unchanged catalogue both end silently, so the windows keep what they
    // already show.
    if (!next || !catalog::differs(*next, previous)) return;
    std::string text;
    catalog::write_json(text, *next);
    // The catalogue is written as text and parsed back because the event carries a JSON value. If
    // the text does not parse, no event is sent.
    if (auto payload = calvorine_core::json::parse(text)) app.shell().emit_all("models://updated", *payload);
  });
  // A job that was not accepted will never reach the line that clears the flag, so it is released
  // here. Without this, one refused submit would leave the program marked as refreshing for good.
  if (!queued) flag = false;
}

}  // namespace

// The catalogue code decides whether the callback is needed and for which program; the callback
// adds just the sources and the app, then moves the old catalogue on into the job.
CmdResult<catalog::ModelCatalog> list_ai_models(App& app, std::optional<std::string> harness,
                                                std::optional<bool> force_refresh) {
  return catalog::list_ai_models(app.state(), harness, force_refresh, catalog::program_sources(),
                                 [&app](catalog::Program program, ai::client::AiProvider provider,
                                        catalog::ModelCatalog previous) {
                                   refresh_behind(app, catalog::program_sources(), program, provider,
                                                  std::move(previous));
                                 });
}

// The sources passed here need to last just for this call, since refresh_behind copies them into
// each job.
void warm_model_catalogs(App& app) { warm_model_catalogs(app, catalog::program_sources()); }

void warm_model_catalogs(App& app, const catalog::Sources& sources) {
  // The callback borrows `sources` by reference, which holds while the caller's object is alive;
  // the job behind it works on its own copy.
  catalog::warm_model_catalogs(app.state(), [&app, &sources](catalog::Program program, ai::client::AiProvider provider,
                                                             catalog::ModelCatalog previous) {
    refresh_behind(app, sources, program, provider, std::move(previous));
  });
}

CmdResult<std::string> get_ai_api_key(App& app, std::string provider) {
  return assists::get_ai_api_key(app.state(), provider);
}
CmdResult<void> set_ai_api_key(App& app, std::string provider, std::string api_key) {
  return assists::set_ai_api_key(app.state(), provider, api_key);
}
CmdResult<std::string> explain_code(App& app, std::string repo, std::string path, std::string status, std::string diff,
                                    std::optional<std::uint32_t> start_line, std::optional<std::uint32_t> end_line,
                                    std::optional<std::string> commit_subject) {
  return assists::explain_code(app.state(), repo, path, status, diff, start_line, end_line, commit_subject);
}
CmdResult<ai::types::ToolCallAssessment> describe_tool_call(App& app, std::string tool_name,
                                                            calvorine_core::json::Value tool_input, std::string cwd) {
  return assists::describe_tool_call(app.state(), tool_name, tool_input, cwd);
}
CmdResult<std::vector<ai::types::DiffAnnotation>> annotate_file_diff(App& app, std::string project_id,
                                                                     std::string task_id, std::string repo,
                                                                     std::string path, std::string status,
                                                                     std::string diff,
                                                                     std::vector<std::string> commit_shas) {
  return assists::annotate_file_diff(app.state(), project_id, task_id, repo, path, status, diff, commit_shas);
}

CmdResult<ai::revadore::TaskSuggestions> suggest_task_meta(App& app, std::optional<std::string> project_id,
                                                           std::string title, std::string description,
                                                           std::vector<ai::revadore::Candidate> labels,
                                                           std::vector<ai::revadore::Candidate> initiatives,
                                                           std::optional<std::string> current_initiative,
                                                           std::optional<std::string> current_priority) {
  return ai::suggestion_commands::suggest_task_meta(app.state(), project_id, title, description, labels, initiatives,
                                                    current_initiative, current_priority);
}
CmdResult<bool> has_revadore_api_key(App& app) { return ai::suggestion_commands::has_revadore_api_key(app.state()); }
CmdResult<std::string> get_revadore_api_key(App& app) {
  return ai::suggestion_commands::get_revadore_api_key(app.state());
}
CmdResult<void> set_revadore_api_key(App& app, std::string api_key) {
  return ai::suggestion_commands::set_revadore_api_key(app.state(), api_key);
}

CmdResult<std::vector<house_rules::HouseRuleRow>> list_house_rules(App& app, std::string project_id) {
  return house_rules::list_house_rules(app.state(), project_id);
}
// The rule arrives by value and is moved on, so it must not be read here after the call.
CmdResult<house_rules::HouseRule> upsert_house_rule(App& app, std::string project_id, house_rules::HouseRule rule) {
  return house_rules::upsert_house_rule(app.state(), project_id, std::move(rule));
}
CmdResult<void> delete_house_rule(App& app, std::string id) { return house_rules::delete_house_rule(app.state(), id); }
CmdResult<house_rules::HouseRule> restore_house_rule(App& app, std::string project_id, house_rules::HouseRule rule) {
  return house_rules::restore_house_rule(app.state(), project_id, std::move(rule));
}
CmdResult<std::string> write_house_rules_to_repo(App& app, std::string project_id, std::string repo,
                                                 std::string file_name) {
  return house_rules::write_house_rules_to_repo(app.state(), project_id, repo, file_name);
}
CmdResult<ai::house_rules::DeriveOutcome> derive_house_rules(App& app, std::string project_id) {
  return ai::house_rules::derive_house_rules(app.state(), project_id);
}
CmdResult<ai::follow_up::FollowUpDraft> draft_follow_up_task(App& app, std::string project_id, std::string task_id) {
  return ai::follow_up::draft_follow_up_task(app.state(), project_id, task_id);
}

namespace settings = ai::settings_commands;
CmdResult<std::int64_t> get_suggestion_cadence(App& app) { return settings::get_suggestion_cadence(app.state()); }
// The unsigned 32-bit argument limits the input to 0 through 4294967295 before the command sees
// it, while the getter answers a signed 64-bit number. The minimum text length and the wait
// minutes follow the same pattern.
CmdResult<void> set_suggestion_cadence(App& app, std::uint32_t ms) {
  return settings::set_suggestion_cadence(app.state(), ms);
}
CmdResult<std::int64_t> get_suggestion_min_text_len(App& app) {
  return settings::get_suggestion_min_text_len(app.state());
}
CmdResult<void> set_suggestion_min_text_len(App& app, std::uint32_t len) {
  return settings::set_suggestion_min_text_len(app.state(), len);
}
CmdResult<std::int64_t> get_agent_wait_attention_minutes(App& app) {
  return settings::get_agent_wait_attention_minutes(app.state());
}
CmdResult<void> set_agent_wait_attention_minutes(App& app, std::uint32_t minutes) {
  return settings::set_agent_wait_attention_minutes(app.state(), minutes);
}
// Three outcomes must be kept apart: an error, a success holding no threshold, and a success
// holding a number. A threshold of 0 is a value and not the same as none, so test the inner
// optional and not the number.
CmdResult<std::optional<std::uint8_t>> get_auto_accept_threshold(App& app, std::string project_id) {
  return settings::get_auto_accept_threshold(app.state(), project_id);
}
CmdResult<void> set_auto_accept_threshold(App& app, std::string project_id, std::optional<std::uint8_t> threshold) {
  return settings::set_auto_accept_threshold(app.state(), project_id, threshold);
}
CmdResult<std::string> get_editor_app(App& app) { return settings::get_editor_app(app.state()); }
CmdResult<void> set_editor_app(App& app, std::string name) { return settings::set_editor_app(app.state(), name); }
CmdResult<std::string> get_terminal_app(App& app, std::string project_id) {
  return settings::get_terminal_app(app.state(), project_id);
}
CmdResult<void> set_terminal_app(App& app, std::string project_id, std::string name) {
  return settings::set_terminal_app(app.state(), project_id, name);
}

CmdResult<void> open_in_terminal(App& app, std::string project_id, std::string task_id) {
  return launch::open_in_terminal(app.state(), project_id, task_id);
}
CmdResult<void> open_repo_in_terminal(App& app, std::string project_id, std::optional<std::string> repo_path) {
  return launch::open_repo_in_terminal(app.state(), project_id, repo_path);
}
CmdResult<std::string> open_task_in_editor(App& app, std::string project_id, std::string task_id,
                                           std::optional<std::string> repo_path) {
  return launch::open_task_in_editor(app.state(), project_id, task_id, repo_path);
}
CmdResult<void> popout_session(App& app, std::string project_id, std::string task_id) {
  return launch::popout_session(app.state(), project_id, task_id);
}

}  // namespace calvorine_lib::ai_bindings
