/*
 * Checks how session costs are added up from transcript files, using a fake driver that reads a
 * trivial line format and counts how often it is asked to sum. Temporary folders hold the
 * transcripts, and expected amounts come from the same pricing function the library offers, so no
 * price is written down here. The caching test passes its own clock values to file_usage instead
 * of sleeping.
 */
#include "agents/costs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace ag = calvorine_lib::agents;
namespace fs = std::filesystem;
namespace usage = calvorine_machine::session_store::usage;
using calvorine_machine::store::transcripts::TokenUsage;
using calvorine_machine::store::transcripts::UsageList;

namespace {

// Transcripts of this driver hold one "<model> <output tokens>" per line.
class LineDriver : public ag::TranscriptDriver {
 public:
  std::optional<fs::path> live;
  std::vector<fs::path> subs;
  // Mutable because sum_usage is const; the count shows whether a result came from the cache or
  // from a fresh read.
  mutable std::atomic<int> sums{0};
  std::string name = "claude";

  std::string cli_name() const override { return "fake-" + name; }
  std::string harness_name() const override { return name; }
  std::optional<fs::path> live_transcript_path(const std::string&) const override { return live; }
  std::vector<fs::path> subagent_transcript_paths(const std::string&) const override { return subs; }
  // Adds one entry per line without merging equal models, so the list's size tells how many lines
  // were read.
  std::optional<UsageList> sum_usage(std::string_view text) const override {
    ++sums;
    UsageList out;
    std::istringstream in{std::string(text)};
    std::string model;
    std::uint64_t n = 0;
    while (in >> model >> n) out.emplace_back(model, TokenUsage{0, n, 0, 0});
    return out;
  }
};

double price(const std::string& model, std::uint64_t out) {
  return usage::cost_usd(model, TokenUsage{0, out, 0, 0}, usage::Provider::of("claude"));
}

// A temporary folder deleted with everything in it when the test ends. mkdtemp fills in the name
// inside t, which is why a mutable string is passed.
struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "cv-costs-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Folder() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a reader.
    std::ofstream(path / name, std::ios::binary) << text;
    return path / name;
  }
};

TEST(AgentCosts, NoSessionIdCostsNothingAndCachesNothing) {
  LineDriver driver;
  // The cache outlives a single call, so its size is compared with what it was before rather than
  // with zero.
  auto before = ag::cache().located.size();
  auto c = ag::costs(driver, std::nullopt, std::nullopt);
  EXPECT_EQ(c.total_usd, 0);
  EXPECT_EQ(c.last_modified, 0u);
  EXPECT_EQ(ag::cache().located.size(), before);
}

TEST(AgentCosts, SessionAndSubAgentTranscriptsArePricedAndNamed) {
  Folder dir;
  LineDriver driver;
  driver.live = dir.write("main.jsonl", "claude-sonnet-4 1000\n");
  // Five files cover the naming: agent-a1b2 gives "a1b2", agent- gives an empty name, and scratch,
  // lacking the prefix, keeps its whole stem. The last two put an invalid UTF-8 byte in the file
  // name and in the content.
  driver.subs = {dir.write("agent-a1b2.jsonl", "claude-sonnet-4 200\n"), dir.write("agent-.jsonl", "claude-sonnet-4 30\n"),
                 dir.write("scratch.jsonl", "claude-opus-4 5\n"), dir.write("agent-\xff.jsonl", "claude-sonnet-4 7\n"),
                 dir.write("agent-bad.jsonl", "claude-sonnet-4 9\xff\n")};
  // A hint that does not exist falls back to the driver's live transcript.
  auto c = ag::costs(driver, std::string("s-priced"), dir.path / "missing.jsonl");
  // A name that is not UTF-8 still counts toward the total; content that is not UTF-8 does not.
  const double expected = price("claude-sonnet-4", 1000) + price("claude-sonnet-4", 200) + price("claude-sonnet-4", 30) +
                          price("claude-opus-4", 5) + price("claude-sonnet-4", 7);
  EXPECT_DOUBLE_EQ(c.total_usd, expected);
  EXPECT_EQ(c.per_sub_agent.at("bad"), 0.0);
  EXPECT_DOUBLE_EQ(c.per_sub_agent.at("a1b2"), price("claude-sonnet-4", 200));
  EXPECT_DOUBLE_EQ(c.per_sub_agent.at(""), price("claude-sonnet-4", 30));
  EXPECT_DOUBLE_EQ(c.per_sub_agent.at("scratch"), price("claude-opus-4", 5));
  // Four names from five files: the one whose name is not UTF-8 has no entry, while "bad" is
  // listed at zero cost.
  EXPECT_EQ(c.per_sub_agent.size(), 4u);
  EXPECT_GT(c.last_modified, 0u);
}

// With neither a hint nor a live transcript, the sub-agent files alone supply both the total and
// the modification time.
TEST(AgentCosts, OnlySubAgentFilesStillCount) {
  Folder dir;
  LineDriver driver;
  driver.subs = {dir.write("agent-x.jsonl", "claude-sonnet-4 10\n")};
  auto c = ag::costs(driver, std::string("s-subs-only"), std::nullopt);
  EXPECT_DOUBLE_EQ(c.total_usd, price("claude-sonnet-4", 10));
  EXPECT_GT(c.last_modified, 0u);
}

TEST(AgentCosts, AGrowingFileIsSummedAgainOnlyAfterTenSeconds) {
  Folder dir;
  LineDriver driver;
  auto file = dir.write("grow.jsonl", "claude-sonnet-4 10\n");
  auto t0 = std::chrono::steady_clock::now();
  auto first = ag::file_usage(driver, file, t0);
  ASSERT_EQ(first.first.size(), 1u);
  // Replaces the file with two lines, so a fresh sum has two entries where the cached one has a
  // single entry.
  dir.write("grow.jsonl", "claude-sonnet-4 10\nclaude-sonnet-4 20\n");
  auto soon = ag::file_usage(driver, file, t0 + std::chrono::seconds(9));
  EXPECT_EQ(soon.first.size(), 1u);  // still the cached sum
  EXPECT_EQ(driver.sums.load(), 1);
  // Exactly ten seconds after the first sum is already enough; nine was not.
  auto later = ag::file_usage(driver, file, t0 + std::chrono::seconds(10));
  EXPECT_EQ(later.first.size(), 2u);
  EXPECT_EQ(driver.sums.load(), 2);
  // Unchanged since: never read again.
  ag::file_usage(driver, file, t0 + std::chrono::seconds(100));
  // Age alone does not cause another read: 90 seconds after the second sum the unchanged file
  // still leaves the count at 2.
  EXPECT_EQ(driver.sums.load(), 2);
  // Deleted: counts as empty with time 0.
  fs::remove(file);
  // A missing file gives an empty result, not the last cached sum.
  auto gone = ag::file_usage(driver, file, t0 + std::chrono::seconds(200));
  EXPECT_TRUE(gone.first.empty());
  EXPECT_EQ(gone.second, 0u);
}

}  // namespace
