/*
 * Checks token usage from the stored record to the price of a task. A session's counts per model
 * are read from its transcript count, reduced by what a fork inherited, merged with the stored
 * record and written to a JSON file under the project's usage folder. A task's usage then takes
 * the sessions named in its event ledger, adds up their files by model and prices the sums. File
 * tests run in a temporary data directory of their own, and the ledger tests add a database
 * connection opened inside it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "domain/actor.h"
#include "domain/payloads/sessions_runs.h"
#include "session_store/usage.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "data_dir/transcripts.h"

namespace calvorine_machine::store {
namespace {

namespace fs = std::filesystem;
namespace json = calvorine_core::json;
namespace events = calvorine_core::store::events;
namespace payload = calvorine_core::domain::payload;
namespace usage = calvorine_machine::session_store::usage;
using calvorine_core::domain::Actor;
using calvorine_core::store::paths::DataDir;
using transcripts::TokenUsage;
using transcripts::UsageList;
using usage::Provider;

// Names the project's folder under projects and is the project whose ledger the task tests open.
constexpr const char* kProject = "3f1c9d2e-5b7a-4c8d-9e0f-1a2b3c4d5e6f";
// Prices are per million tokens, so a million of one kind makes the expected cost equal to the
// price itself.
constexpr std::uint64_t kMillion = 1'000'000;

// The order is input, output, cache creation, cache read; four bare numbers of one type give no
// compile error when swapped.
TokenUsage counts(std::uint64_t in, std::uint64_t out, std::uint64_t write, std::uint64_t read) {
  return TokenUsage{in, out, write, read};
}

// A file that cannot be opened reads as an empty string, so comparing with an expected text also
// fails when the file was not written.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes past the library's own recording, which is how damaged records get into place. The
// temporary stream is closed at the end of the statement, so the text can be read by the next one.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class UsageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer it is given, so the template has to be a writable
    // string, and root_ takes the name only once the folder exists.
    std::string tmpl = (fs::temp_directory_path() / "calvorine-usage-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The error code overload keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  DataDir data() const { return DataDir(root_); }
  fs::path usage_file(const std::string& session) const {
    return root_ / "projects" / kProject / "usage" / (session + ".json");
  }
  // The fork baseline has the session's file name too, but one folder deeper, so it cannot collide
  // with the session's own record.
  fs::path inherited_file(const std::string& session) const {
    return root_ / "projects" / kProject / "usage" / "inherited" / (session + ".json");
  }
  // Goes through the library's reader, so a damaged or absent file shows as an empty list; tests
  // that care about the exact bytes use read_text instead.
  UsageList stored(const std::string& session) const { return transcripts::read_usage(data(), kProject, session); }

  fs::path root_;
};

// ---- JSON of the records -----------------------------------------------------------------------

TEST(TokenUsageJson, WritesTheFourKeysInOrderAndRequiresEachOnce) {
  EXPECT_EQ(json::to_text(counts(1, 2, 3, 4)),
            R"({"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4})");

  // An unknown key is passed over, here even ahead of the known ones.
  auto extra = json::from_text<TokenUsage>(
      R"({"model":"x","inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4})");
  ASSERT_TRUE(extra) << extra.error().display();
  EXPECT_EQ(*extra, counts(1, 2, 3, 4));

  auto missing = json::from_text<TokenUsage>(R"({"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("missing field `cacheReadTokens`"), std::string::npos)
      << missing.error().display();
  // The repeat is refused although both values agree, so neither of them is silently preferred.
  auto repeated = json::from_text<TokenUsage>(
      R"({"inputTokens":1,"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4})");
  ASSERT_FALSE(repeated);
  EXPECT_NE(repeated.error().display().find("duplicate field `inputTokens`"), std::string::npos)
      << repeated.error().display();
}

TEST(UsageListJson, IsAnArrayOfModelCountPairsAndRefusesOtherShapes) {
  const UsageList list{{"opus", counts(1, 2, 3, 4)}, {"gpt-5", counts(0, 9, 0, 0)}};
  const std::string text = transcripts::usage_list_text(list);
  EXPECT_EQ(text,
            R"([["opus",{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4}],)"
            R"(["gpt-5",{"inputTokens":0,"outputTokens":9,"cacheCreationTokens":0,"cacheReadTokens":0}]])");
  auto back = transcripts::parse_usage_list(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);
  EXPECT_EQ(transcripts::usage_list_text({}), "[]");

  const std::string ok = R"({"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4})";
  // In order: no text, an unclosed array, an object in place of the list, a pair without counts, a
  // pair with a third element, a number as the model name, counts lacking one key, and text after
  // the end.
  for (const std::string& bad : std::vector<std::string>{
           "", "[", R"({"opus":)" + ok + "}", R"([["opus"]])", R"([["opus",)" + ok + R"(,1]])",
           R"([[7,)" + ok + "]]", R"([["opus",{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3}]])",
           R"([["opus",)" + ok + "]] trailing"}) {
    EXPECT_FALSE(transcripts::parse_usage_list(bad)) << bad;
  }
}

// ---- Paths -------------------------------------------------------------------------------------

TEST_F(UsageFiles, RecordsLiveInTheProjectsUsageFolderAndIdsCannotLeaveIt) {
  EXPECT_EQ(*transcripts::session_usage_dir(data(), kProject), root_ / "projects" / kProject / "usage");
  EXPECT_EQ(*transcripts::session_usage_path(data(), kProject, "sess-1"), usage_file("sess-1"));
  EXPECT_EQ(*transcripts::inherited_usage_path(data(), kProject, "sess-1"), inherited_file("sess-1"));

  // The explicit length of 3 keeps the zero byte, which would otherwise end the literal after "a".
  // Two dots are refused even inside a name, as in x..y.
  for (const std::string& bad : {std::string(""), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                std::string("x..y"), std::string("a\0b", 3)}) {
    auto usage_path = transcripts::session_usage_path(data(), kProject, bad);
    ASSERT_FALSE(usage_path) << bad;
    EXPECT_EQ(usage_path.error().display(), "invalid session id for a file path: " + bad);
    EXPECT_FALSE(transcripts::inherited_usage_path(data(), kProject, bad)) << bad;
  }
  // The project id becomes a path component as well, so it is held to the same kind of check.
  for (const std::string& bad : {std::string(""), std::string(".."), std::string("../other")}) {
    EXPECT_FALSE(transcripts::session_usage_dir(data(), bad)) << bad;
    EXPECT_FALSE(transcripts::session_usage_path(data(), bad, "sess-1")) << bad;
  }
  // A bad id reads as no record and is never written.
  EXPECT_TRUE(transcripts::read_usage(data(), kProject, "../escape").empty());
  EXPECT_FALSE(transcripts::record_usage(data(), kProject, "../escape", {{"opus", counts(1, 0, 0, 0)}}));
  // This is where the id would have led: up out of the usage folder, into the project's own.
  EXPECT_FALSE(fs::exists(root_ / "projects" / kProject / "escape.json"));
}

// ---- Merging and subtracting -------------------------------------------------------------------

TEST(UsageMerge, TheLargerTotalWinsWholeAndNewModelsAreAppended) {
  struct Case {
    const char* name;
    UsageList base, incoming, expected;
  };
  // Totals decide, not single counts. In the first case 40+30+20+10 is 100 against 50+10+10+10,
  // which is 80, so the base stays although its input count is smaller. In the last case a wrapped
  // sum of the base would be 0 and would lose to 5.
  const std::vector<Case> cases{
      {"stored 100 beats fresh 80 even with one larger count",
       {{"opus", counts(40, 30, 20, 10)}},
       {{"opus", counts(50, 10, 10, 10)}},
       {{"opus", counts(40, 30, 20, 10)}}},
      {"a larger incoming total replaces all four counts",
       {{"opus", counts(40, 30, 20, 10)}},
       {{"opus", counts(1, 1, 1, 200)}},
       {{"opus", counts(1, 1, 1, 200)}}},
      {"equal totals keep the base", {{"opus", counts(10, 0, 0, 0)}}, {{"opus", counts(0, 10, 0, 0)}},
       {{"opus", counts(10, 0, 0, 0)}}},
      {"a model only incoming has goes after the base's",
       {{"opus", counts(1, 0, 0, 0)}, {"haiku", counts(2, 0, 0, 0)}},
       {{"gpt-5", counts(3, 0, 0, 0)}, {"opus", counts(0, 0, 0, 0)}},
       {{"opus", counts(1, 0, 0, 0)}, {"haiku", counts(2, 0, 0, 0)}, {"gpt-5", counts(3, 0, 0, 0)}}},
      {"names compare exactly", {{"Opus", counts(1, 0, 0, 0)}}, {{"opus", counts(5, 0, 0, 0)}},
       {{"Opus", counts(1, 0, 0, 0)}, {"opus", counts(5, 0, 0, 0)}}},
      {"huge counts compare without wrapping", {{"opus", counts(~0ULL, 1, 0, 0)}}, {{"opus", counts(5, 0, 0, 0)}},
       {{"opus", counts(~0ULL, 1, 0, 0)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(transcripts::merge_max(c.base, c.incoming), c.expected) << c.name;
}

TEST(UsageMerge, InheritedCountsAreSubtractedDownToZeroAndEmptyPairsDropped) {
  // For opus, 100-40 is 60, 50-80 stops at 0, 10-10 is 0 and 5-1 is 4. Only the first inherited
  // opus pair counts; taking off the second as well would leave nothing. Haiku falls to zero
  // throughout and is dropped, as is sonnet, which was zero from the start.
  const UsageList counted{{"opus", counts(100, 50, 10, 5)}, {"haiku", counts(7, 0, 0, 0)},
                          {"sonnet", counts(0, 0, 0, 0)}, {"gpt-5", counts(3, 3, 3, 3)}};
  const UsageList inherited{{"opus", counts(40, 80, 10, 1)}, {"haiku", counts(9, 1, 1, 1)},
                            {"opus", counts(100, 100, 100, 100)}};
  EXPECT_EQ(transcripts::net_of_inherited(counted, inherited),
            (UsageList{{"opus", counts(60, 0, 0, 4)}, {"gpt-5", counts(3, 3, 3, 3)}}));
}

// ---- Reading, counting and storing a session ---------------------------------------------------

TEST_F(UsageFiles, AMissingOrDamagedRecordReadsAsEmptyAndZeroPairsAreLeftOut) {
  EXPECT_TRUE(stored("none").empty());

  const std::string opus = R"(["opus",{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3,"cacheReadTokens":4}])";
  // Covers a record cut off part way, text that is not JSON, an empty file, and valid JSON whose
  // counts lack a key.
  for (const std::string& damaged :
       {std::string("[") + opus.substr(0, 30), std::string("not json"), std::string(""),
        std::string(R"([["opus",{"inputTokens":1,"outputTokens":2,"cacheCreationTokens":3}]])")}) {
    write_text(usage_file("s1"), damaged);
    EXPECT_TRUE(stored("s1").empty()) << damaged;
  }
  // The file has to go first, since a folder cannot be created under a name a file holds.
  fs::remove(usage_file("s1"));
  fs::create_directories(usage_file("s1"));  // a folder where the file should be
  EXPECT_TRUE(stored("s1").empty());

  write_text(usage_file("s2"), "[" + opus +
                                   R"(,["idle",{"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0}])" +
                                   R"(,["haiku",{"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":9}]])");
  // The idle pair is dropped for having four zero counts, while haiku stays on its cache reads
  // alone.
  EXPECT_EQ(stored("s2"), (UsageList{{"opus", counts(1, 2, 3, 4)}, {"haiku", counts(0, 0, 0, 9)}}));
}

TEST_F(UsageFiles, RecordingMergesWithTheStoredFigureAndReplacesTheFileWhole) {
  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "s1", {{"opus", counts(40, 30, 20, 10)}}));
  EXPECT_EQ(read_text(usage_file("s1")),
            R"([["opus",{"inputTokens":40,"outputTokens":30,"cacheCreationTokens":20,"cacheReadTokens":10}]])");

  // Another name for the old file: a file replaced whole leaves it holding the earlier record (a
  // rewrite in place, which a crash could leave torn, would show through it).
  const fs::path alias = root_ / "alias.json";
  // Both names now refer to the same file on disk. Replacing usage_file by a rename moves only
  // that name to the new file, so the alias keeps the old content.
  fs::create_hard_link(usage_file("s1"), alias);

  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "s1",
                                        {{"opus", counts(50, 10, 10, 10)}, {"haiku", counts(1, 1, 1, 1)}}));
  // The stored opus total of 100 beats the new 80 and keeps its four counts, and haiku is added
  // behind it.
  const UsageList expected{{"opus", counts(40, 30, 20, 10)}, {"haiku", counts(1, 1, 1, 1)}};
  EXPECT_EQ(stored("s1"), expected);
  EXPECT_EQ(read_text(alias),
            R"([["opus",{"inputTokens":40,"outputTokens":30,"cacheCreationTokens":20,"cacheReadTokens":10}]])");

  // Transcripts gone: nothing is written and the stored figure stands.
  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "s1", {}));
  EXPECT_EQ(stored("s1"), expected);
  // With no fresh counts to offer, the session's figure is the stored one.
  EXPECT_EQ(transcripts::session_usage(data(), kProject, "s1", {}), expected);

  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "never-counted", {}));
  // An empty count leaves no file behind, not even one holding an empty list.
  EXPECT_FALSE(fs::exists(usage_file("never-counted")));

  // A damaged record is overwritten by the next count.
  write_text(usage_file("s2"), "[[\"opus\",{");
  // The damaged text reads as an empty list, so the merge has nothing to keep and the new count
  // stands alone.
  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "s2", {{"opus", counts(1, 0, 0, 0)}}));
  EXPECT_EQ(stored("s2"), (UsageList{{"opus", counts(1, 0, 0, 0)}}));
}

TEST_F(UsageFiles, RecordingFailsWhenTheUsageFolderCannotBeMade) {
  fs::create_directories(root_ / "projects" / kProject);
  // With a plain file holding the folder's name, creating the directory must fail, and that does
  // not depend on permissions, which a privileged user would bypass.
  write_text(root_ / "projects" / kProject / "usage", "a file, not a folder");
  auto r = transcripts::record_usage(data(), kProject, "s1", {{"opus", counts(1, 0, 0, 0)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), calvorine_core::store::StoreError::Kind::Io) << r.error().display();
}

TEST_F(UsageFiles, AForkIsNotChargedForWhatItInherited) {
  // A parent without a transcript leaves an empty baseline, which changes nothing.
  ASSERT_TRUE(transcripts::record_fork_baseline(data(), kProject, "fork-a", {}));
  // Unlike a usage record, an empty baseline is written out, as an empty list.
  EXPECT_EQ(read_text(inherited_file("fork-a")), "[]");
  const UsageList fresh{{"opus", counts(10, 10, 0, 0)}, {"idle", counts(0, 0, 0, 0)}};
  // The result equals the fresh list to the last pair, including the idle one with zero counts;
  // without inherited counts nothing is filtered.
  EXPECT_EQ(transcripts::counted_usage(data(), kProject, "fork-a", fresh), fresh);

  ASSERT_TRUE(transcripts::record_fork_baseline(data(), kProject, "fork-b", {{"opus", counts(4, 20, 0, 0)}}));
  // Opus comes to 10-4, which is 6 input tokens, and 10-20, held at 0 output tokens. The idle pair
  // is dropped this time, because a baseline was subtracted.
  EXPECT_EQ(transcripts::counted_usage(data(), kProject, "fork-b", fresh), (UsageList{{"opus", counts(6, 0, 0, 0)}}));
  // Recording is given the unreduced counts and takes off the baseline itself. A caller that
  // subtracted first would have the inherited part removed twice.
  ASSERT_TRUE(transcripts::record_usage(data(), kProject, "fork-b", fresh));
  EXPECT_EQ(stored("fork-b"), (UsageList{{"opus", counts(6, 0, 0, 0)}}));

  // A damaged baseline counts as none.
  write_text(inherited_file("fork-c"), "[[");
  EXPECT_EQ(transcripts::counted_usage(data(), kProject, "fork-c", fresh), fresh);
}

// ---- Prices ------------------------------------------------------------------------------------

TEST(UsagePrices, TheFirstMatchingFragmentPricesTheModelElseTheProvidersDefaults) {
  struct Case {
    const char* model;
    TokenUsage usage;
    Provider provider;
    double expected;
  };
  // Row order matters where a name holds several fragments: gpt-5.5 also contains gpt-5 but costs
  // 30 for output, not 10. Matching ignores case and comes before the provider, so the opus model
  // costs 5 even under OpenAI. Only names without a match, such as mystery, depend on the
  // provider.
  const std::vector<Case> cases{
      {"claude-opus-4-1", counts(kMillion, 0, 0, 0), Provider::OpenAI, 5.0},
      {"claude-sonnet-4", counts(0, 0, 0, kMillion), Provider::Anthropic, 0.30000000000000004},
      {"Claude-SONNET-5", counts(kMillion, 0, 0, 0), Provider::Anthropic, 2.0},  // row 3, not "sonnet"
      {"claude-sonnet-4", counts(0, 0, kMillion, 0), Provider::Anthropic, 3.75},
      {"claude-haiku-4-5", counts(0, kMillion, kMillion, 0), Provider::Anthropic, 6.25},
      {"fable-1", counts(0, kMillion, 0, 0), Provider::OpenAI, 50.0},
      {"gpt-5-codex-mini", counts(0, kMillion, 0, 0), Provider::OpenAI, 14.0},  // "codex" before "mini"
      {"gpt-5-codex", counts(0, 0, kMillion, 0), Provider::OpenAI, 0.0},
      {"gpt-5-mini", counts(kMillion, 0, 0, 0), Provider::OpenAI, 0.25},
      {"gpt-5-nano", counts(kMillion, 0, 0, 0), Provider::OpenAI, 0.05},
      {"gpt-5.5", counts(0, kMillion, 0, 0), Provider::Anthropic, 30.0},
      {"gpt-5", counts(0, kMillion, 0, 0), Provider::Anthropic, 10.0},
      {"GPT5-turbo", counts(0, kMillion, 0, 0), Provider::Anthropic, 10.0},
      {"model-sol", counts(kMillion, 0, 0, 0), Provider::Anthropic, 4.0},
      {"model-terra", counts(0, 0, 0, kMillion), Provider::Anthropic, 0.2},
      {"mystery", counts(kMillion, kMillion, kMillion, kMillion), Provider::Anthropic,
       15.0 + 3.0 + 3.75 + 0.30000000000000004},
      {"mystery", counts(kMillion, kMillion, kMillion, kMillion), Provider::OpenAI, 35.5},
      {"mystery", counts(0, 0, 0, 0), Provider::OpenAI, 0.0},
  };
  for (const auto& c : cases) {
    // The comparison is exact, which is why 0.30000000000000004 is spelled out above: it is the
    // double the calculation yields, and it differs from 0.3.
    EXPECT_EQ(usage::cost_usd(c.model, c.usage, c.provider), c.expected)
        << c.model << " via " << (c.provider == Provider::Anthropic ? "Anthropic" : "OpenAI");
  }
}

TEST(UsagePrices, TheProviderFollowsTheRecordedHarnessName) {
  struct Case {
    std::optional<std::string_view> harness;
    Provider expected;
  };
  // Surrounding whitespace is trimmed, so " pi\n" counts as pi, but case is kept: "Codex" is not
  // codex. An absent, empty or unknown name falls to Anthropic.
  const std::vector<Case> cases{{std::nullopt, Provider::Anthropic}, {"claude", Provider::Anthropic},
                                {"", Provider::Anthropic},           {"codex", Provider::OpenAI},
                                {" pi\n", Provider::OpenAI},         {"Codex", Provider::Anthropic},
                                {"gemini", Provider::Anthropic}};
  for (const auto& c : cases) {
    EXPECT_EQ(Provider::of(c.harness), c.expected) << (c.harness ? std::string(*c.harness) : "<none>");
  }
}

// ---- A task's usage, from its ledger -----------------------------------------------------------

class TaskUsageTest : public UsageFiles {
 protected:
  void SetUp() override {
    UsageFiles::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the ledger would be opened under an empty root.
    if (HasFatalFailure()) return;
    auto conn = events::open_in(data(), kProject);
    ASSERT_TRUE(conn) << conn.error().display();
    conn_.emplace(std::move(*conn));
  }
  void TearDown() override {
    // Closes the database before its folder is deleted.
    conn_.reset();
    UsageFiles::TearDown();
  }
  // Uses EXPECT because ASSERT needs a function returning void. On failure the test goes on with
  // an empty id, and the failure is already recorded.
  std::string new_task(const std::optional<std::string>& parent = std::nullopt) {
    auto t = events::create_task(*conn_, Actor::user(), "A task", parent, std::nullopt, 1000);
    EXPECT_TRUE(t) << t.error().display();
    return t ? t->task.id : std::string();
  }
  void append(const std::string& task, const calvorine_core::domain::EventPayload& p) {
    // The counter rises before use, so events are stamped 2001, 2002 and so on, in the order they
    // are appended and after the tasks' 1000.
    auto e = events::append_event(*conn_, task, Actor::system(), p, 2000 + ++clock_);
    ASSERT_TRUE(e) << e.error().display();
  }
  // Static and unchecked, so a test can also build a start event with an empty session id.
  static payload::SessionStarted started(std::string id, std::optional<std::string> harness) {
    payload::SessionStarted s;
    s.session_id = std::move(id);
    s.workspace = "/work";
    s.harness = std::move(harness);
    return s;
  }
  // Takes the normal recording path, with its merge and baseline, and not a raw file write.
  void store(const std::string& session, const UsageList& list) {
    ASSERT_TRUE(transcripts::record_usage(data(), kProject, session, list));
  }
  usage::TaskUsage usage_of(const std::string& task) {
    auto u = usage::task_usage(*conn_, data(), kProject, task);
    EXPECT_TRUE(u) << u.error().display();
    return u ? *u : usage::TaskUsage{};
  }

  // Optional because it can be opened only once SetUp has made the folder, and so that TearDown
  // can close it early.
  std::optional<calvorine_core::store::sqlite::Connection> conn_;
  int clock_ = 0;
};

TEST_F(TaskUsageTest, SumsEachModelOverTheTasksSessionsAndPricesItByTheFirstSessionsHarness) {
  const std::string task = new_task();
  append(task, started("s-b", "codex"));
  append(task, payload::SessionIdAssigned{.session_id = "s-b"});
  append(task, payload::SessionStopped{.session_id = "s-b", .reason = "done", .transcript_cursor = std::nullopt});
  append(task, started("s-a", std::nullopt));
  append(task, payload::SessionPaused{.session_id = "s-a", .transcript_cursor = std::nullopt});
  append(task, payload::SessionResumed{.session_id = "s-a", .transcript_cursor = std::nullopt});
  // A start event without a session id adds nothing to the sums below.
  append(task, started("", "codex"));
  // s-c is known from its stop event alone.
  append(task, payload::SessionStopped{.session_id = "s-c", .reason = "lost", .transcript_cursor = std::nullopt});

  store("s-a", {{"claude-opus-4", counts(kMillion, 0, 0, 0)}, {"house-model", counts(0, kMillion, 0, 0)}});
  // The house-model pair shares its name with one in s-a, to test which session sets the price.
  // The codex-house pair has zero counts and so yields no entry in the result.
  store("s-b", {{"house-model", counts(0, kMillion, 0, 0)},
                {"gpt-5-codex", counts(0, kMillion, 0, 10)},
                {"codex-house", counts(0, 0, 0, 0)},
                {"their-model", counts(kMillion, 0, 0, 0)}});
  write_text(usage_file("s-c"), R"([["claude-opus-4",{"inputTokens":5)");  // damaged: counts nothing
  // No event of this task names that session. If its file were picked up by being in the folder,
  // claude-opus-4 would come to two million input tokens.
  store("s-other-task", {{"claude-opus-4", counts(kMillion, 0, 0, 0)}});

  const usage::TaskUsage u = usage_of(task);
  // Has to stop the test on a mismatch, because the lines below index up to element 3.
  ASSERT_EQ(u.by_model.size(), 4u) << json::to_text(u);
  // s-a comes before s-b by id although s-b started first, so house-model keeps Claude's prices;
  // each session is counted once however many events name it.
  EXPECT_EQ(u.by_model[0], (usage::ModelUsage{"claude-opus-4", kMillion, 0, 0, 0, 5.0}));
  // One million output tokens from each session, priced after adding: 2 times 15 is 30.
  EXPECT_EQ(u.by_model[1], (usage::ModelUsage{"house-model", 0, 2 * kMillion, 0, 0, 30.0}));
  EXPECT_EQ(u.by_model[2].model, "gpt-5-codex");
  EXPECT_EQ(u.by_model[2].output_tokens, kMillion);
  EXPECT_EQ(u.by_model[2].cache_read_tokens, 10u);
  // A million output tokens cost 14, and 10 cache reads at 0.175 per million add 0.00000175.
  EXPECT_DOUBLE_EQ(u.by_model[2].cost_usd, 14.00000175);
  // Met only in s-b, a codex session: OpenAI's default input price.
  EXPECT_EQ(u.by_model[3], (usage::ModelUsage{"their-model", kMillion, 0, 0, 0, 5.0}));

  // One million each from claude-opus-4 and their-model; the output total is two million of
  // house-model plus one of gpt-5-codex.
  EXPECT_EQ(u.input_tokens, 2 * kMillion);
  EXPECT_EQ(u.output_tokens, 3 * kMillion);
  EXPECT_EQ(u.cache_creation_tokens, 0u);
  EXPECT_EQ(u.cache_read_tokens, 10u);
  EXPECT_DOUBLE_EQ(u.total_cost_usd, 5.0 + 30.0 + 14.00000175 + 5.0);

  const std::string text = json::to_text(u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // ends before the digits of the total, which come from adding doubles.
  EXPECT_EQ(text.rfind(R"({"inputTokens":2000000,"outputTokens":3000000,"cacheCreationTokens":0,"cacheReadTokens":10,)"
                       R"("totalCostUsd":)", 0) , 0u) << text;
  EXPECT_NE(text.find(R"("byModel":[{"model":"claude-opus-4","inputTokens":1000000,"outputTokens":0,)"
                      R"("cacheCreationTokens":0,"cacheReadTokens":0,"costUsd":5.0},)"),
            std::string::npos)
      << text;
}

TEST_F(TaskUsageTest, ATaskWithoutSessionsOrUsageGivesZerosAndNoModels) {
  const std::string quiet = new_task();
  const std::string idle = new_task();
  // The session is in the ledger but has no usage file, which must look the same as having no
  // session.
  append(idle, started("s-idle", "pi"));
  const std::string zeros =
      R"({"inputTokens":0,"outputTokens":0,"cacheCreationTokens":0,"cacheReadTokens":0,"totalCostUsd":0.0,"byModel":[]})";
  EXPECT_EQ(json::to_text(usage_of(quiet)), zeros);
  EXPECT_EQ(json::to_text(usage_of(idle)), zeros);
  // An unknown task is not an error: it has no events, therefore no sessions and no usage.
  EXPECT_EQ(json::to_text(usage_of("2b7e4f10-0000-4000-8000-000000000000")), zeros);  // no such task
}

TEST_F(TaskUsageTest, FailsOnlyWhenTheTasksEventsCannotBeRead) {
  const std::string task = new_task();
  // Takes away the table the task's sessions are found in. A damaged usage file, by contrast, only
  // counts as empty, as s-c does above.
  ASSERT_TRUE(conn_->exec("DROP TABLE events"));
  auto u = usage::task_usage(*conn_, data(), kProject, task);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), calvorine_core::store::StoreError::Kind::Sqlite) << u.error().display();
}

TEST_F(TaskUsageTest, RecordingAllSessionsWithoutTranscriptCountsKeepsTheStoredFigures) {
  const std::string task = new_task();
  append(task, started("s-1", std::nullopt));
  store("s-1", {{"opus", counts(3, 0, 0, 0)}});
  // Taken as raw text, so the comparison below notices any change to the file and not just a
  // different sum.
  const std::string before = read_text(usage_file("s-1"));
  const std::string child = new_task(task);
  append(child, started("s-child", std::nullopt));

  // The test writes no transcripts, so there is nothing fresh to count: the existing record must
  // stay as it is, and the child's session, which has none, must not gain an empty one.
  ASSERT_TRUE(usage::record_all(*conn_, data(), kProject));
  EXPECT_EQ(read_text(usage_file("s-1")), before);
  EXPECT_FALSE(fs::exists(usage_file("s-child")));
}

}  // namespace
}  // namespace calvorine_machine::store
