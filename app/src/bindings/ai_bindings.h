// The bindings of the AI assist commands and of the provider and key settings they read.
// The assists run as jobs on the job pool; the settings on the dispatching thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/assists.h"
#include "ai/catalog.h"
#include "ai/follow_up.h"
#include "ai/house_rules.h"
#include "ai/settings_commands.h"
#include "ai/suggestion_commands.h"
#include "house_rules/commands.h"
#include "launch/open_commands.h"
#include "launch/popout.h"
#include "lib/app.h"

namespace calvorine_lib::ai_bindings {

using commands::CmdResult;

CmdResult<std::string> get_ai_provider(App& app);
CmdResult<void> set_ai_provider(App& app, std::string provider);
// Answers at once from a kept catalogue; a stale one is refreshed on the job pool behind the
// answer (one per program at a time), and the windows hear "models://updated" when it changed.
CmdResult<ai::catalog::ModelCatalog> list_ai_models(App& app, std::optional<std::string> harness,
                                                   std::optional<bool> force_refresh);
CmdResult<std::string> get_ai_api_key(App& app, std::string provider);
CmdResult<void> set_ai_api_key(App& app, std::string provider, std::string api_key);
CmdResult<std::string> explain_code(App& app, std::string repo, std::string path, std::string status, std::string diff,
                                    std::optional<std::uint32_t> start_line, std::optional<std::uint32_t> end_line,
                                    std::optional<std::string> commit_subject);
CmdResult<ai::types::ToolCallAssessment> describe_tool_call(App& app, std::string tool_name,
                                                            calvorine_core::json::Value tool_input, std::string cwd);
CmdResult<std::vector<ai::types::DiffAnnotation>> annotate_file_diff(App& app, std::string project_id,
                                                                     std::string task_id, std::string repo,
                                                                     std::string path, std::string status,
                                                                     std::string diff,
                                                                     std::vector<std::string> commit_shas);

CmdResult<ai::revadore::TaskSuggestions> suggest_task_meta(App& app, std::optional<std::string> project_id,
                                                           std::string title, std::string description,
                                                           std::vector<ai::revadore::Candidate> labels,
                                                           std::vector<ai::revadore::Candidate> initiatives,
                                                           std::optional<std::string> current_initiative,
                                                           std::optional<std::string> current_priority);
CmdResult<bool> has_revadore_api_key(App& app);
CmdResult<std::string> get_revadore_api_key(App& app);
CmdResult<void> set_revadore_api_key(App& app, std::string api_key);

// At start-up: each program's kept catalogue that is missing or a day old is refreshed behind it,
// as `list_ai_models` does; the windows hear "models://updated" when one changed.
void warm_model_catalogs(App& app);
void warm_model_catalogs(App& app, const ai::catalog::Sources& sources);

CmdResult<std::vector<house_rules::HouseRuleRow>> list_house_rules(App& app, std::string project_id);
CmdResult<house_rules::HouseRule> upsert_house_rule(App& app, std::string project_id, house_rules::HouseRule rule);
CmdResult<void> delete_house_rule(App& app, std::string id);
CmdResult<house_rules::HouseRule> restore_house_rule(App& app, std::string project_id, house_rules::HouseRule rule);
// Runs on the job pool: it writes a file in the repository.
CmdResult<std::string> write_house_rules_to_repo(App& app, std::string project_id, std::string repo,
                                                 std::string file_name);
CmdResult<ai::house_rules::DeriveOutcome> derive_house_rules(App& app, std::string project_id);
CmdResult<ai::follow_up::FollowUpDraft> draft_follow_up_task(App& app, std::string project_id, std::string task_id);

CmdResult<std::int64_t> get_suggestion_cadence(App& app);
CmdResult<void> set_suggestion_cadence(App& app, std::uint32_t ms);
CmdResult<std::int64_t> get_suggestion_min_text_len(App& app);
CmdResult<void> set_suggestion_min_text_len(App& app, std::uint32_t len);
CmdResult<std::int64_t> get_agent_wait_attention_minutes(App& app);
CmdResult<void> set_agent_wait_attention_minutes(App& app, std::uint32_t minutes);
CmdResult<std::optional<std::uint8_t>> get_auto_accept_threshold(App& app, std::string project_id);
CmdResult<void> set_auto_accept_threshold(App& app, std::string project_id, std::optional<std::uint8_t> threshold);
CmdResult<std::string> get_editor_app(App& app);
CmdResult<void> set_editor_app(App& app, std::string name);
CmdResult<std::string> get_terminal_app(App& app, std::string project_id);
CmdResult<void> set_terminal_app(App& app, std::string project_id, std::string name);

// A task's worktree or a repository checkout in the person's own terminal, a task's workspace in
// their editor (answering the folder). Job workers.
CmdResult<void> open_in_terminal(App& app, std::string project_id, std::string task_id);
CmdResult<void> open_repo_in_terminal(App& app, std::string project_id, std::optional<std::string> repo_path);
CmdResult<std::string> open_task_in_editor(App& app, std::string project_id, std::string task_id,
                                           std::optional<std::string> repo_path);
// The task's agent session paused here and continued in the person's terminal. A job worker.
CmdResult<void> popout_session(App& app, std::string project_id, std::string task_id);

}  // namespace calvorine_lib::ai_bindings
