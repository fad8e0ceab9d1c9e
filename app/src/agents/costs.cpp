/*
 * Works out what a session has cost in US dollars from the token usage in its transcript and its
 * sub-agents' transcripts. `costs` finds the files, `file_usage` reads and sums each one, and
 * `priced` applies the vendor's prices to the resulting list. Located paths and summed usage share
 * one process-wide cache and mutex. As the lock is dropped between look-up and insertion, two
 * threads may do the same work at once, and the later insertion replaces the earlier.
 */
#include "agents/costs.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "git/names.h"

namespace calvorine_lib::agents {

namespace fs = std::filesystem;
namespace usage = calvorine_machine::session_store::usage;
using calvorine_machine::store::transcripts::UsageList;

namespace {

// Converts from the file clock to the system clock so that the count starts at the Unix epoch. A
// failed read and a time before the epoch both give 0.
std::uint64_t modified_ms(const fs::path& file, std::error_code& ec) {
  auto t = fs::last_write_time(file, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

double priced(const UsageList& list, usage::Provider vendor) {
  double total = 0;
  for (const auto& [model, tokens] : list) total += usage::cost_usd(model, tokens, vendor);
  return total;
}

// "agent-a1b2.jsonl" is sub-agent "a1b2"; other stems are ids as they stand.
std::optional<std::string> sub_agent_id(const fs::path& file) {
  const std::string stem = file.stem().native();
  // A stem that conversion would alter is not valid UTF-8 and gets no id; its cost still reaches
  // the session's total.
  if (calvorine_machine::git::lossy_utf8(stem) != stem) return std::nullopt;
  if (stem.size() >= 6 && stem.rfind("agent-", 0) == 0) return stem.substr(6);
  return stem;
}

}  // namespace

UsageCache& cache() {
  static UsageCache* c = new UsageCache();  // lives as long as the process
  return *c;
}

std::pair<UsageList, std::uint64_t> file_usage(const TranscriptDriver& harness, const fs::path& file, Monotonic now) {
  std::error_code ec;
  auto status = fs::status(file, ec);
  if (ec || !fs::exists(status)) return {{}, 0};
  // Time and size are taken before the file is read, so a write during the read leaves the older
  // stamp in the cache and a later call can see the difference.
  const std::uint64_t modified = modified_ms(file, ec);
  const std::uintmax_t size = fs::file_size(file, ec);
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.summed.find(file); it != c.summed.end()) {
      const bool same = it->second.size == size && it->second.modified == modified;
      // The cast drops fractions, so an entry read 9.9 s ago is still fresh and one read 10 s ago
      // is not. A fresh entry is used even when the file has changed, which limits re-reading of a
      // transcript still being written.
      const bool fresh = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.read_at).count() <= 9;
      if (same || fresh) return {it->second.usage, modified};
    }
  }
  // Stays empty when the file cannot be opened, is not UTF-8 or cannot be summed, and that empty
  // result is cached as well.
  UsageList list;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    std::string bytes = std::move(text).str();
    if (calvorine_machine::git::lossy_utf8(bytes) == bytes) {
      if (auto summed = harness.sum_usage(bytes)) list = std::move(*summed);
    }
  }
  {
    std::lock_guard lock(c.mutex);
    c.summed.insert_or_assign(file, CachedUsage{list, size, modified, now});
  }
  return {std::move(list), modified};
}

SessionCosts costs(const TranscriptDriver& harness, const std::optional<std::string>& session_id,
                   const std::optional<fs::path>& hint, Monotonic now) {
  SessionCosts out;
  if (!session_id) return out;
  const std::string key = harness.cli_name() + ":" + *session_id;
  std::optional<CachedPaths> paths;
  auto& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.located.find(key);
        it != c.located.end() && std::chrono::duration_cast<std::chrono::seconds>(now - it->second.located_at).count() <= 29) {
      paths = it->second;
    }
  }
  if (!paths) {
    CachedPaths located;
    std::error_code ec;
    // A hint that exists on disk wins over the driver's own search.
    if (hint && fs::exists(*hint, ec)) located.session = *hint;
    else located.session = harness.live_transcript_path(*session_id);
    located.sub_agents = harness.subagent_transcript_paths(*session_id);
    located.located_at = now;
    {
      std::lock_guard lock(c.mutex);
      c.located.insert_or_assign(key, located);
    }
    paths = std::move(located);
  }
  const usage::Provider vendor = usage::Provider::of(harness.harness_name());
  if (paths->session) {
    auto [list, modified] = file_usage(harness, *paths->session, now);
    out.total_usd = priced(list, vendor);
    out.last_modified = modified;
  }
  for (const auto& file : paths->sub_agents) {
    auto [list, modified] = file_usage(harness, file, now);
    const double cost = priced(list, vendor);
    // The newest file decides the time, whichever transcript it belongs to.
    out.last_modified = std::max(out.last_modified, modified);
    out.total_usd += cost;
    if (auto id = sub_agent_id(file)) out.per_sub_agent.insert_or_assign(*id, cost);
  }
  return out;
}

}  // namespace calvorine_lib::agents
