// The search model in the running application: loading a model folder into the state, each
// project's background vector backfill, and search answering from its word legs whenever the
// model will not load.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/tiny_model.h"
#include "search_model/search_model.h"
#include "store/embed.h"
#include "store/search.h"
#include "task_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace tiny = calvorine_test::tiny_model;
namespace search_model = calvorine_lib::search_model;

// Saves CALVORINE_EMBED_MODEL_DIR and puts it back after each test, because the environment
// belongs to the whole process and the tests point it at folders under dir_.
class SearchModel : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    if (const char* v = ::getenv("CALVORINE_EMBED_MODEL_DIR")) old_dir_ = v;
    ::unsetenv("CALVORINE_VECTOR_SEARCH");
  }
  void TearDown() override {
    // An empty optional means the variable was not set, which differs from set to an empty string,
    // so it is removed here.
    if (old_dir_) ::setenv("CALVORINE_EMBED_MODEL_DIR", old_dir_->c_str(), 1);
    else ::unsetenv("CALVORINE_EMBED_MODEL_DIR");
    TaskCommandsTest::TearDown();
  }
  json::Value search(const std::string& text) {
    // The limit of 100 is above the 72 tasks of the largest test, so a missing hit cannot be
    // blamed on the cut-off.
    return ok("search_tasks", "{" + P() + ",\"query\":" + q(text) + ",\"limit\":100}");
  }
  static std::vector<std::string> ids(const json::Value& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits.as_array()) out.push_back(h.find("taskId")->as_string());
    return out;
  }
  // Waits for the project's ledger to hold vectors for every task; the gap left at the end.
  std::int64_t wait_for_vectors() {
    auto conn = calvorine_core::store::events::open_in(calvorine_core::store::paths::DataDir(dir_ / "data"), project_);
    EXPECT_TRUE(conn);
    if (!conn) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A gap that cannot be read counts as -1 and the polling goes on, so a caller comparing with 0
    // fails both on an unreadable ledger and on vectors still missing after 30 seconds.
    std::int64_t gap = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      gap = calvorine_core::store::search::vector_gap(*conn).value_or(-1);
      if (gap == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return gap;
  }
  std::string status() { return ok("search_vector_status", "{}").as_string(); }

  std::optional<std::string> old_dir_;
};

TEST_F(SearchModel, ALoadedModelEmbedsAProjectsTasksInTheBackground) {
  const fs::path folder = dir_ / "tiny";
  tiny::write(folder);
  ::setenv("CALVORINE_EMBED_MODEL_DIR", folder.c_str(), 1);
  std::vector<std::string> made;
  // These 70 tasks and the two named ones below make the 72 that the summary line must report.
  for (int i = 0; i < 70; ++i) made.push_back(new_task("task w" + std::to_string(i)));
  const std::string fruit = new_task("Fruit orchard");
  const std::string apple = new_task("Apple report");

  testing::internal::CaptureStderr();
  search_model::load_into(*state_);
  ASSERT_TRUE(state_->embedder());
  EXPECT_EQ(state_->embedder()->fingerprint(), "tiny:4");
  EXPECT_EQ(status(), "vector search: tiny:4 from " + folder.string());

  search_model::spawn_backfill(*state_, project_);
  EXPECT_EQ(wait_for_vectors(), 0);
  // The gap can reach 0 before the thread has printed its summary, and ending the capture at once
  // could lose that line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the thread's last line
  const std::string err = testing::internal::GetCapturedStderr();
  // The text is matched only up to "in " because the time taken differs from run to run.
  EXPECT_NE(err.find("search: embedded 72 tasks for " + project_ + " in "), std::string::npos) << err;

  // The words find the apple report; the vector leg adds the orchard, which shares no word.
  const auto hits = search("apple");
  ASSERT_GE(hits.as_array().size(), 2u);
  EXPECT_EQ(ids(hits)[0], apple);
  EXPECT_FALSE(hits.as_array()[0].find("semantic")->as_bool());
  const auto all = ids(hits);
  // ids() keeps the order of the hits, so a position found in one list also indexes the other.
  const auto at = std::find(all.begin(), all.end(), fruit);
  ASSERT_NE(at, all.end());
  EXPECT_TRUE(hits.as_array()[static_cast<std::size_t>(at - all.begin())].find("semantic")->as_bool());

  // A second pass has nothing to embed and says nothing.
  testing::internal::CaptureStderr();
  search_model::spawn_backfill(*state_, project_);
  // Silence gives no event to wait for, so the test allows a fixed time in which a wrong line
  // could appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SearchModel, AModelThatWillNotLoadLeavesSearchOnItsWordLegs) {
  std::vector<std::uint8_t> two_gb = tiny::weights();
  // A safetensors file opens with its header length as eight little-endian bytes. With the rest
  // zero, 0x80 in byte 3 means 0x80 << 24, which is the 2147483648 in the expected message.
  for (int i = 0; i < 8; ++i) two_gb[i] = 0;
  two_gb[3] = 0x80;
  const std::vector<std::uint8_t> good = tiny::weights();
  // Half the file still holds the whole header, so the failure comes from the tensor's range: it
  // ends at byte 4800 while 2345 bytes of data remain.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  struct Case {
    const char* why;
    std::vector<std::uint8_t> weights;
    std::string tokenizer;
    std::string cause;
  };
  // Each case spoils one of the two files and keeps the other good, so the cause can only come
  // from the spoiled one.
  const std::vector<Case> cases = {
      {"a 2 GB header claim", two_gb, tiny::tokenizer_json(),
       "could not read the weights: model.safetensors claims a header of 2147483648 bytes, more than a model's "
       "header may hold"},
      {"a truncated file", truncated, tiny::tokenizer_json(),
       "could not read the weights: model.safetensors places the tensor embeddings at bytes 0 to 4800, past the end "
       "of its data (2345 bytes)"},
      {"an unknown normalizer", good, tiny::tokenizer_json(R"({"type":"Wobble"})"),
       "could not read the tokenizer: tokenizer.json names the unknown normalizer Wobble"},
  };
  const std::string report = new_task("Crash report");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path folder = dir_ / ("bad" + std::to_string(n++));
    tiny::write(folder, c.weights, c.tokenizer);
    ::setenv("CALVORINE_EMBED_MODEL_DIR", folder.c_str(), 1);
    testing::internal::CaptureStderr();
    search_model::load_into(*state_);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole capture, newline included, also proves that a failed load prints exactly
    // one line.
    EXPECT_EQ(err, "search: no vector leg (failed to load " + folder.string() + ": " + c.cause + ")\n");
    EXPECT_EQ(state_->embedder(), nullptr);
    EXPECT_EQ(status(), "vector search: off \u2014 " + folder.string() + " would not load");
    EXPECT_EQ(ids(search("crash")), std::vector<std::string>{report});
  }
  // No model anywhere: nothing printed, and search still answers.
  ::setenv("CALVORINE_EMBED_MODEL_DIR", (dir_ / "none").c_str(), 1);
  testing::internal::CaptureStderr();
  search_model::load_into(*state_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The same state said "would not load" a moment ago, so a new load must replace the earlier
  // outcome and tell an absent folder from a broken one.
  EXPECT_EQ(status(), "vector search: off \u2014 no model installed");
  EXPECT_EQ(ids(search("crash")), std::vector<std::string>{report});
}

}  // namespace
}  // namespace calvorine_test
