// What an agent session has cost so far, summed from its own and its sub-agents' transcripts, with
// the process-wide cache of located transcripts and summed files (`UsageCache::mutex`, held only
// for look-ups and insertions, never while files are read). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "session_store/usage.h"
#include "data_dir/transcripts.h"

namespace calvorine_lib::agents {

// What costing needs of an agent program's driver.
class TranscriptDriver {
 public:
  virtual ~TranscriptDriver() = default;
  virtual std::string cli_name() const = 0;
  // The driver's name as the ledger records it ("claude", "codex", "pi"), for its prices.
  virtual std::string harness_name() const = 0;
  virtual std::optional<std::filesystem::path> live_transcript_path(const std::string& session_id) const = 0;
  virtual std::vector<std::filesystem::path> subagent_transcript_paths(const std::string& session_id) const = 0;
  virtual std::optional<calvorine_machine::store::transcripts::UsageList> sum_usage(std::string_view text) const = 0;
};

// Any agent program's driver as a transcript source.
class HarnessTranscripts final : public TranscriptDriver {
 public:
  explicit HarnessTranscripts(const calvorine_machine::harness::Harness& harness) : harness_(&harness) {}
  std::string cli_name() const override { return std::string(harness_->cli_name()); }
  std::string harness_name() const override { return std::string(to_string(harness_->id())); }
  std::optional<std::filesystem::path> live_transcript_path(const std::string& session_id) const override {
    return harness_->live_transcript_path(session_id);
  }
  std::vector<std::filesystem::path> subagent_transcript_paths(const std::string& session_id) const override {
    return harness_->subagent_transcript_paths(session_id);
  }
  std::optional<calvorine_machine::store::transcripts::UsageList> sum_usage(std::string_view text) const override {
    return harness_->sum_usage(text);
  }

 private:
  const calvorine_machine::harness::Harness* harness_;
};

struct SessionCosts {
  std::map<std::string, double> per_sub_agent;
  double total_usd = 0;
  std::uint64_t last_modified = 0;  // ms since the epoch; 0 when nothing was read
};

using Monotonic = std::chrono::steady_clock::time_point;

struct CachedPaths {
  std::optional<std::filesystem::path> session;
  std::vector<std::filesystem::path> sub_agents;
  Monotonic located_at;
};

struct CachedUsage {
  calvorine_machine::store::transcripts::UsageList usage;
  std::uintmax_t size = 0;
  std::uint64_t modified = 0;
  Monotonic read_at;
};

struct UsageCache {
  std::mutex mutex;  // guards located and summed
  std::map<std::string, CachedPaths> located;
  std::map<std::filesystem::path, CachedUsage> summed;
};

// The process-wide cache, made on first use.
UsageCache& cache();

// The usage of one file and its modification time (ms); an unreadable file gives nothing and 0.
std::pair<calvorine_machine::store::transcripts::UsageList, std::uint64_t> file_usage(const TranscriptDriver& harness,
                                                                                      const std::filesystem::path& file,
                                                                                      Monotonic now = std::chrono::steady_clock::now());

SessionCosts costs(const TranscriptDriver& harness, const std::optional<std::string>& session_id,
                   const std::optional<std::filesystem::path>& hint, Monotonic now = std::chrono::steady_clock::now());

}  // namespace calvorine_lib::agents
