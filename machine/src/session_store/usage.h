// A task's token usage and dollar cost summed over its agent sessions, the fixed price table, and
// the recording of every session of a project. Blocking; runs on the caller's ledger connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "store/error.h"
#include "store/paths.h"
#include "store/sqlite.h"
#include "data_dir/transcripts.h"

namespace calvorine_machine::session_store::usage {

namespace json = calvorine_core::json;
namespace sqlite = calvorine_core::store::sqlite;
using calvorine_core::store::Result;
using calvorine_core::store::paths::DataDir;
using store::transcripts::TokenUsage;

// Whose prices apply to a model that no fragment of the price table names.
class Provider {
 public:
  enum Value : std::uint8_t { Anthropic, OpenAI };

  constexpr Provider(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // The provider of a harness as the ledger records it by name: trimmed "codex" and "pi" run
  // OpenAI's models; any other name, or none, is the Claude harness.
  static Provider of(std::optional<std::string_view> harness_name);

 private:
  Value v_;
};

// One model's usage within a task.
struct ModelUsage {
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  double cost_usd = 0.0;
  bool operator==(const ModelUsage&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(ModelUsage)

// A task's usage: totals over all models, and one row per model in the order first met.
struct TaskUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  double total_cost_usd = 0.0;
  std::vector<ModelUsage> by_model;
  bool operator==(const TaskUsage&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TaskUsage)

// US dollars for these counts of the model: the first price-table row whose fragment occurs in the
// ASCII-lower-cased name, else the provider's defaults.
double cost_usd(std::string_view model, const TokenUsage& usage, Provider provider);

// The task's usage over its sessions (the distinct non-empty ids of its session events, in byte
// order), each session's figure being its count merged with its stored record. Fails only when
// the task's events cannot be read; an unknown task has no events and gives zeros.
Result<TaskUsage> task_usage(sqlite::Connection& conn, const DataDir& data_dir, std::string_view project_id,
                             std::string_view task_id);

// Records the usage of every session of the project's top-level tasks; a task whose events cannot
// be read and a record that cannot be written are passed over. Fails only when the tasks cannot
// be listed.
Result<void> record_all(sqlite::Connection& conn, const DataDir& data_dir, std::string_view project_id);

}  // namespace calvorine_machine::session_store::usage
