#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "domain/payloads/notes.h"
#include "domain/payloads/task_fields.h"
#include "ledger_fixture.h"
#include "store/embed.h"
#include "store/events.h"
#include "store/events_tasks.h"
#include "store/search.h"
#include "tiny_model.h"

namespace calvorine_core::store::search {
namespace {

namespace fs = std::filesystem;
namespace tiny = calvorine_test::tiny_model;
namespace payload = domain::payload;
using domain::Actor;

constexpr std::int64_t kNow = 1'700'000'000'000;

TEST(VectorQuantization, RoundsHalvesAwayAndClamps) {
  struct Case {
    float x;
    int want;
  };
  const std::vector<Case> cases = {{1.0f, 127},   {-1.0f, -127}, {0.5f, 64},  {-0.5f, -64}, {2.0f, 127},
                                   {-3.0f, -127}, {0.0f, 0},     {0.1f, 13},  {-0.003f, 0}, {-0.004f, -1},
                                   {std::numeric_limits<float>::infinity(), 127},
                                   {-std::numeric_limits<float>::infinity(), -127},
                                   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(quantize(c.x), c.want) << c.x;
}

// Answers one vector fewer than asked, so no task ever gets rows.
class ShortEmbedder : public Embedder {
 public:
  std::string fingerprint() const override { return "short:4"; }
  std::size_t dim() const override { return 4; }
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts) const override {
    ++calls;
    return std::vector<std::vector<float>>(texts.empty() ? 0 : texts.size() - 1, std::vector<float>(4, 0.5f));
  }
  mutable int calls = 0;
};

class TaskVectors : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    if (HasFatalFailure()) return;
    tiny::write(root_ / "models" / "tiny");
    tiny::write(root_ / "models" / "other");
    embedder_ = load(root_ / "models" / "tiny");
  }
  static std::shared_ptr<embed::StaticEmbedder> load(const fs::path& folder) {
    auto e = embed::StaticEmbedder::load(folder);
    EXPECT_TRUE(e) << e.error();
    return e ? *e : nullptr;
  }
  std::string task(const std::string& title, const std::string& description = "", std::int64_t at = kNow) {
    auto created = events::create_task(conn(), Actor::user(), title, std::nullopt, std::nullopt, at);
    EXPECT_TRUE(created) << created.error().display();
    if (!description.empty()) {
      auto r = events::append_event(conn(), created->task.id, Actor::user(), payload::DescriptionChanged{description}, at);
      EXPECT_TRUE(r) << r.error().display();
    }
    return created->task.id;
  }
  std::int64_t rows() { return count(conn(), "SELECT COUNT(*) FROM task_vectors"); }
  std::int64_t gap() {
    auto g = vector_gap(conn());
    EXPECT_TRUE(g) << g.error().display();
    return g.value_or(-1);
  }
  std::int64_t backfill(const Embedder& e) {
    auto n = backfill_vectors(conn(), e);
    EXPECT_TRUE(n) << n.error().display();
    return n.value_or(-1);
  }
  std::vector<SearchHit> search(const std::string& text, const Embedder* e) {
    Query q{std::nullopt, text, {}, std::string("VOQ"), SearchMode::RankedPage};
    auto r = search_with(conn(), q, kNow, e);
    EXPECT_TRUE(r) << text << ": " << r.error().display();
    return r ? *r : std::vector<SearchHit>{};
  }

  std::shared_ptr<embed::StaticEmbedder> embedder_;
};

TEST_F(TaskVectors, ADrainWithTheEmbedderWritesOneSignedByteRowPerChunk) {
  ASSERT_TRUE(embedder_);
  const std::string id = task("Apple fruit", "Short.\n\nbilling invoice billing invoice billing invoice");
  ASSERT_TRUE(drain_inner(conn(), std::nullopt, embedder_.get()));
  auto stmt = conn().prepare("SELECT chunk_ix, kind, vec FROM task_vectors WHERE task_id = ?1 ORDER BY chunk_ix");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, std::string_view(id)));
  struct Want {
    std::int64_t ix;
    std::string kind;
    std::vector<std::int8_t> vec;
  };
  // The title: unit mean (3, 1, 0, 0) → 0.949, 0.316 → 120, 40. The paragraph after the title
  // "apple fruit" + three billing and three invoice rows: mean (0.75, 0.25, 2.625, 1.5), of length
  // 3.125, so (0.24, 0.08, 0.84, 0.48) → 30, 10, 107, 61.
  const std::vector<Want> want = {{0, "title", {120, 40, 0, 0}}, {1, "description", {30, 10, 107, 61}}};
  for (const auto& w : want) {
    ASSERT_TRUE(stmt->step().value_or(false)) << w.kind;
    EXPECT_EQ(stmt->column_i64(0).value(), w.ix);
    EXPECT_EQ(stmt->column_text(1).value(), w.kind);
    const auto blob = stmt->column_blob(2).value();
    std::vector<std::int8_t> got(blob.begin(), blob.end());
    EXPECT_EQ(got, w.vec) << w.kind;
  }
  EXPECT_FALSE(stmt->step().value_or(true));
}

TEST_F(TaskVectors, BackfillEmbedsABurstOfTasksOnceForItsFingerprint) {
  ASSERT_TRUE(embedder_);
  for (int i = 0; i < 100; ++i) task("task w" + std::to_string(i));
  EXPECT_EQ(gap(), 100);
  EXPECT_EQ(backfill(*embedder_), 100);
  EXPECT_EQ(gap(), 0);
  EXPECT_EQ(rows(), 100);
  EXPECT_EQ(events::meta_get(conn(), kVectorModelKey).value(), std::optional<std::string>("tiny:4"));

  // The same fingerprint keeps every row and embeds only what lacks vectors.
  ASSERT_TRUE(conn().exec("DELETE FROM task_vectors WHERE rowid IN (SELECT rowid FROM task_vectors LIMIT 3)"));
  EXPECT_EQ(backfill(*embedder_), 3);
  EXPECT_EQ(rows(), 100);
  EXPECT_EQ(backfill(*embedder_), 0);

  // Another model's vectors do not compare: all are made again under its fingerprint.
  auto other = load(root_ / "models" / "other");
  ASSERT_TRUE(other);
  ASSERT_TRUE(conn().exec("UPDATE task_vectors SET vec = x'00000000'"));
  EXPECT_EQ(backfill(*other), 100);
  EXPECT_EQ(events::meta_get(conn(), kVectorModelKey).value(), std::optional<std::string>("other:4"));
  EXPECT_EQ(count(conn(), "SELECT COUNT(*) FROM task_vectors WHERE vec = x'00000000'"), 0);

  // A rebuild of the index forgets the model, so the next backfill makes everything again.
  {
    auto tx = sqlite::ImmediateTransaction::begin(conn());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(rebuild(conn(), 0));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(events::meta_get(conn(), kVectorModelKey).value(), std::nullopt);
  EXPECT_EQ(backfill(*other), 100);
}

TEST_F(TaskVectors, AnEmbedderAnsweringTooFewVectorsWritesNothingAndEndsTheBackfill) {
  for (int i = 0; i < 40; ++i) task("task " + std::to_string(i));
  ShortEmbedder short_embedder;
  EXPECT_EQ(backfill(short_embedder), 0);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(gap(), 40);
  EXPECT_EQ(short_embedder.calls, 32);  // one batch, then it stops
}

TEST_F(TaskVectors, FusionRanksLiteralMatchesFirstThenByReciprocalRank) {
  ASSERT_TRUE(embedder_);
  const std::string two = task("Apple invoice");
  const std::string three = task("Fruit orchard");
  const std::string four = task("Billing page");
  const std::string one = task("Apple apple apple");

  // Without an embedder only the words match.
  const auto plain = search("apple", nullptr);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].task_id, one);
  EXPECT_EQ(plain[1].task_id, two);
  // That search indexed the words only; the vectors come from the backfill.
  EXPECT_EQ(backfill(*embedder_), 4);

  // The vector of "apple" is (1, 0, 0, 0): task one scores 1, two 0.62, three 0.51, four 0. The
  // full-text leg ranks one then two; each task gets 1/(60 + its full-text rank) and
  // 2/(60 + its vector rank); literal matches sort first.
  const auto hits = search("apple", embedder_.get());
  ASSERT_EQ(hits.size(), 4u);
  std::vector<std::string> order;
  for (const auto& h : hits) order.push_back(h.task_id);
  EXPECT_EQ(order, (std::vector<std::string>{one, two, three, four}));
  EXPECT_TRUE(hits[0].exact && hits[1].exact);
  EXPECT_FALSE(hits[0].semantic || hits[1].semantic);
  EXPECT_TRUE(hits[2].semantic && hits[3].semantic);
  EXPECT_FALSE(hits[2].exact || hits[3].exact);
  // Same age, so the recency boost adds the same to every row and the differences are the
  // fusion's own.
  EXPECT_NEAR(hits[0].score - hits[1].score, 3.0 / 61 - 3.0 / 62, 1e-12);
  EXPECT_NEAR(hits[2].score - hits[3].score, 2.0 / 63 - 2.0 / 64, 1e-12);

  // A quoted query never asks the embedder and keeps literal matches only.
  const auto quoted = search("\"apple\"", embedder_.get());
  ASSERT_EQ(quoted.size(), 2u);
  EXPECT_FALSE(quoted[0].semantic || quoted[1].semantic);
}

TEST_F(TaskVectors, TheVectorLegReadsOnlyVectorsOfTheQuerysLength) {
  ASSERT_TRUE(embedder_);
  const std::string apple = task("Apple");
  const std::string pear = task("Billing");
  ASSERT_TRUE(drain_inner(conn(), std::nullopt, embedder_.get()));
  // A vector of another length (a model of another dimension) scores 0 rather than failing.
  ASSERT_TRUE(conn().exec("UPDATE task_vectors SET vec = x'7f7f' WHERE task_id = '" + apple + "'"));
  Query q{std::nullopt, "apple", {}, std::nullopt, SearchMode::VectorOnly};
  auto hits = search_with(conn(), q, kNow, embedder_.get());
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].score, 0.0);
  EXPECT_EQ((*hits)[1].score, 0.0);
}

}  // namespace
}  // namespace calvorine_core::store::search
