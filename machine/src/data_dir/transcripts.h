// Per-session token-usage records: their files under a project's folder, their JSON, and the
// counting, merging and storing of a session's figure. Blocking file work; any thread, no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "store/error.h"
#include "store/paths.h"

namespace calvorine_machine::store::transcripts {

namespace json = calvorine_core::json;
using calvorine_core::store::Result;
using calvorine_core::store::StoreError;
using calvorine_core::store::paths::DataDir;

// Token counts as an agent program reports them.
struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};
CALVORINE_JSON_RECORD_CODEC(TokenUsage)

// One transcript line as the transcript views show it; the timestamp is passed through as written.
struct TranscriptMessage {
  std::optional<std::string> uuid;
  std::string role;
  std::string text;
  std::optional<std::string> timestamp;
  bool operator==(const TranscriptMessage&) const = default;
};
// JSON {"uuid","role","text","timestamp"}, an absent uuid or timestamp written as null.
CALVORINE_JSON_RECORD_CODEC(TranscriptMessage)

// True when all four counts are 0.
bool is_zero(const TokenUsage& u);
// The four counts added up, stopping at the largest 64-bit value rather than wrapping.
std::uint64_t total(const TokenUsage& u);

// (model name, counts) pairs, at most one per model in the lists built here, in the order the
// models were first met.
using ModelTokens = std::pair<std::string, TokenUsage>;
using UsageList = std::vector<ModelTokens>;

// The stored form: compact JSON, [["model",{…counts…}],…].
std::string usage_list_text(const UsageList& list);
// The stored form read back; fails on anything else (a missing count key among it).
json::Result<UsageList> parse_usage_list(std::string_view text);

// ---- Where the records live --------------------------------------------------------------------
// Each refuses a project id that is not one plain path segment and a session id that is empty or
// holds "/", "\\", ".." or NUL, so that no id reaches outside the project's "usage" folder.

// root / "projects" / project / "usage"; not created here.
Result<std::filesystem::path> session_usage_dir(const DataDir& data_dir, std::string_view project_id);
// session_usage_dir / "{session}.json"
Result<std::filesystem::path> session_usage_path(const DataDir& data_dir, std::string_view project_id,
                                                 std::string_view session_id);
// session_usage_dir / "inherited" / "{session}.json": what a forked session took over from its parent.
Result<std::filesystem::path> inherited_usage_path(const DataDir& data_dir, std::string_view project_id,
                                                   std::string_view session_id);

// ---- Figures -----------------------------------------------------------------------------------

// `counted` less what the same model has in `inherited` (first pair of that name), each count at
// least 0; pairs that end up all zero are dropped.
UsageList net_of_inherited(const UsageList& counted, const UsageList& inherited);

// `base` with each incoming model either appended (new) or replaced as a whole when the incoming
// counts add up to more (equal totals keep the base).
UsageList merge_max(const UsageList& base, const UsageList& incoming);

// The stored record of the session; a bad id, a missing, unreadable or damaged file is the empty
// list. All-zero pairs are left out.
UsageList read_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id);

// The text a session's usage is counted from: the live transcript when given and readable, then each
// readable, non-empty sub-agent transcript in order, each begun on a new line. Never fails.
std::string session_transcript_text(const std::optional<std::filesystem::path>& live,
                                    const std::vector<std::filesystem::path>& subagents);

// What the session's transcripts counted (`transcript_count`, the session's agent driver's sum of
// its transcript text), net of the session's inherited baseline when it has a readable, non-empty
// one. Never fails.
UsageList counted_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                        const UsageList& transcript_count);

// The session's current figure: its count merged with its stored record (the larger reading of
// each model). Writes nothing; never fails.
UsageList session_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                        const UsageList& transcript_count);

// Merges the session's count into its stored record and replaces the file whole (a new file renamed over it). A count that
// is empty after the baseline writes nothing and succeeds, so the stored figure outlives deleted
// transcripts.
Result<void> record_usage(const DataDir& data_dir, std::string_view project_id, std::string_view session_id,
                          const UsageList& transcript_count);

// Stores what a forked session inherited (`parent_count`, the parent's transcript counted), even
// when it is empty; the file is replaced whole.
Result<void> record_fork_baseline(const DataDir& data_dir, std::string_view project_id,
                                  std::string_view forked_session_id, const UsageList& parent_count);

}  // namespace calvorine_machine::store::transcripts
