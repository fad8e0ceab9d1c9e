// The AI assists the page asks for (explaining a change, assessing a tool call that waits for
// approval, annotating a file's diff) and the provider and key settings they read. The assists
// wait on a model and run on the job pool; the settings are quick. No lock is held while a model answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/client.h"
#include "ai/types.h"
#include "state/common.h"
#include "state/state.h"

namespace calvorine_lib::ai::assists {

using commands::AppState;
using commands::CmdResult;

// "anthropic" or "openai" exactly; else "unknown AI provider `{name}`".
CmdResult<client::AiProvider> provider_named(const std::string& name);

// The user's provider and a client built from its stored key and base address.
CmdResult<client::AiClient> ai_client(AppState& state);

CmdResult<std::string> get_ai_provider(AppState& state);
CmdResult<void> set_ai_provider(AppState& state, const std::string& provider);
// The stored key, or the empty text when none is stored.
CmdResult<std::string> get_ai_api_key(AppState& state, const std::string& provider);
// Trimmed; an empty or blank key leaves the provider without one.
CmdResult<void> set_ai_api_key(AppState& state, const std::string& provider, const std::string& api_key);

// The model, preamble and output limit an assist asks with.
struct AssistModel {
  std::string model;
  std::uint64_t max_tokens = 0;
};
AssistModel explain_model(client::AiProvider provider);
AssistModel assess_model(client::AiProvider provider);
AssistModel annotate_model(client::AiProvider provider);
extern const char* const kExplainPreamble;
extern const char* const kAssessPreamble;
extern const char* const kAnnotatePreamble;

CmdResult<std::string> explain_code(AppState& state, const std::string& repo, const std::string& path,
                                    const std::string& status, const std::string& diff,
                                    std::optional<std::uint32_t> start_line, std::optional<std::uint32_t> end_line,
                                    const std::optional<std::string>& commit_subject);
CmdResult<types::ToolCallAssessment> describe_tool_call(AppState& state, const std::string& tool_name,
                                                        const calvorine_core::json::Value& tool_input,
                                                        const std::string& cwd);
CmdResult<std::vector<types::DiffAnnotation>> annotate_file_diff(AppState& state, const std::string& project_id,
                                                                 const std::string& task_id, const std::string& repo,
                                                                 const std::string& path, const std::string& status,
                                                                 const std::string& diff,
                                                                 const std::vector<std::string>& commit_shas);

}  // namespace calvorine_lib::ai::assists
