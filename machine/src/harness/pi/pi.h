// The pi driver of the agent-program interface, its extension file and the word builders it is
// made of. Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/harness.h"
#include "store/error.h"

namespace calvorine_machine::harness::pi {

class PiHarness final : public Harness {
 public:
  CALVORINE_HARNESS_OVERRIDES
};

// The extension's fixed text for this build.
std::string_view extension_text();
// "{data dir}/pi/calvorine.ts"; none without a data directory.
std::optional<std::filesystem::path> extension_path();
// "-e" and the extension's path, or nothing without one.
std::vector<std::string> extension_args();
// Makes the file on disk equal to the shipped text; answers its path.
calvorine_core::store::Result<std::filesystem::path> install_extension();
// "--model" M (when not blank) and "--thinking" T (when given).
std::vector<std::string> model_args(const std::optional<std::string>& model, const std::optional<std::string>& thinking);
// "provider/model", "model" or "unknown" from a message of pi's stream or session file.
std::string model_id(const calvorine_core::json::Value& message);

}  // namespace calvorine_machine::harness::pi

namespace calvorine_machine::harness::pi {

// pi's tool names as the application's gates and labels read them ("bash" is "Bash", "find" is "Glob", …).
std::string tool_name(std::string_view pi_name);
// The arguments with "file_path" added beside a "path" (null when absent).
calvorine_core::json::Value claude_shaped_input(const calvorine_core::json::Value* args);
std::string content_text(const calvorine_core::json::Value* content);
std::string message_text(const calvorine_core::json::Value& message);
std::string assistant_transcript_text(const calvorine_core::json::Value& message);
// "provider/model" per row of the "--list-models" table, in order.
std::vector<std::string> listed_models(std::string_view listing);
// The providers of the table's rows, each once, in order.
std::vector<std::string> listed_providers(std::string_view listing);

}  // namespace calvorine_machine::harness::pi
