// The application state's locks: work on one project's ledger holds up neither the registry nor
// another project, a ledger is opened once even when first used by many threads at once, work on
// one connection still runs alone, and the one allowed nesting (the registry inside a ledger pass)
// works while every other nesting is answered with an error instead of a deadlock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "state/state.h"
#include "registry/registry.h"

namespace calvorine_lib::commands {
namespace {

namespace fs = std::filesystem;
using calvorine_core::store::Result;

// Only a deadlock or a lock held across projects comes near this; a passing run never waits for it.
constexpr auto kHung = std::chrono::seconds(60);

// A one-shot signal between threads.
struct Signal {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  void raise() { promise.set_value(); }
  bool raised_within(std::chrono::seconds s) const { return future.wait_for(s) == std::future_status::ready; }
};

class StateLocks : public ::testing::Test {
 protected:
  StateLocks() : dir(fs::temp_directory_path() / ("calvorine-state-locks-" + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~StateLocks() override { fs::remove_all(dir); }

  AppState::Openers openers() {
    AppState::Openers o;
    o.ledger = [this](std::string_view id) -> Result<sqlite::Connection> {
      ++ledger_opens;
      if (id == "slow-open") {
        open_started.raise();
        slow_open_may_finish.future.wait();
      }
      return sqlite::Connection::open((dir / (std::string(id) + ".db")).string(), sqlite::OpenOptions{});
    };
    o.registry = [this]() -> Result<store::Registry> { return store::registry::open_at((dir / "registry.db").string()); };
    return o;
  }

  fs::path dir;
  std::atomic<int> ledger_opens{0};
  Signal open_started;
  Signal slow_open_may_finish;
};

Result<int> seven(sqlite::Connection&) { return 7; }
Result<int> one(store::Registry&) { return 1; }

// Holds the frame `enter` opens until released, on a thread of its own.
class Holder {
 public:
  template <class Enter>
  explicit Holder(Enter enter) {
    thread_ = std::thread([this, enter] {
      enter([this] {
        inside_.raise();
        release_.future.wait();
      });
    });
  }
  ~Holder() {
    if (!released_) release_.raise();
    thread_.join();
  }
  bool inside() const { return inside_.raised_within(kHung); }
  void release() {
    released_ = true;
    release_.raise();
  }

 private:
  Signal inside_;
  Signal release_;
  bool released_ = false;
  std::thread thread_;
};

// Runs `work` on another thread; the caller waits for it before releasing what it holds, so a
// regression fails the wait instead of hanging the test.
template <class Work>
std::future<void> meanwhile(Work work) {
  return std::async(std::launch::async, work);
}
bool finished(std::future<void>& f) { return f.wait_for(kHung) == std::future_status::ready; }

TEST_F(StateLocks, ALedgerPassHoldsUpNeitherTheRegistryNorAnotherProject) {
  AppState state(openers());
  ASSERT_TRUE(state.with_ledger("b", seven).has_value());
  ASSERT_TRUE(state.with_registry(one).has_value());
  Holder holder([&](auto wait) {
    (void)state.with_ledger("a", [&](sqlite::Connection&) -> Result<int> {
      wait();
      return 0;
    });
  });
  ASSERT_TRUE(holder.inside());
  std::atomic<int> registry_answer{0};
  std::atomic<int> other_answer{0};
  auto work = meanwhile([&] {
    registry_answer = state.with_registry(one).value_or(-1);
    other_answer = state.with_ledger("b", seven).value_or(-1);
    // A project opened for the first time while another is busy.
    (void)state.with_ledger("c", seven);
  });
  EXPECT_TRUE(finished(work));
  holder.release();
  work.get();
  EXPECT_EQ(registry_answer, 1);
  EXPECT_EQ(other_answer, 7);
}

TEST_F(StateLocks, ARegistryPassHoldsUpNoLedger) {
  AppState state(openers());
  Holder holder([&](auto wait) {
    (void)state.with_registry([&](store::Registry&) -> Result<int> {
      wait();
      return 0;
    });
  });
  ASSERT_TRUE(holder.inside());
  std::atomic<int> answer{0};
  auto work = meanwhile([&] { answer = state.with_ledger("a", seven).value_or(-1); });
  EXPECT_TRUE(finished(work));
  holder.release();
  work.get();
  EXPECT_EQ(answer, 7);
}

TEST_F(StateLocks, OpeningOneLedgerHoldsUpNoOtherProject) {
  AppState state(openers());
  auto slow = std::async(std::launch::async, [&] { return state.with_ledger("slow-open", seven).value_or(-1); });
  ASSERT_TRUE(open_started.raised_within(kHung));
  std::atomic<int> answer{0};
  auto work = meanwhile([&] {
    answer = state.with_ledger("a", seven).value_or(-1) + state.with_registry(one).value_or(-1);
  });
  EXPECT_TRUE(finished(work));
  slow_open_may_finish.raise();
  work.get();
  EXPECT_EQ(answer, 8);
  EXPECT_EQ(slow.get(), 7);
}

TEST_F(StateLocks, ManyFirstUsesOfOneLedgerOpenItOnceAndRunAlone) {
  AppState state(openers());
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        (void)state.with_ledger("shared", [&](sqlite::Connection&) -> Result<int> {
          if (inside.fetch_add(1) != 0) ++overlaps;
          std::this_thread::yield();
          inside.fetch_sub(1);
          return 0;
        });
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ledger_opens, 1);
  EXPECT_EQ(overlaps, 0);
}

TEST_F(StateLocks, OnlyTheRegistryNestsInsideALedgerPass) {
  AppState state(openers());
  // Allowed: the registry and the per-key lock getters inside a ledger pass.
  auto nested = state.with_ledger("a", [&](sqlite::Connection&) -> Result<int> {
    auto lock = state.start_lock("task-1");
    if (!lock) return 0;
    return state.with_registry(one).value_or(-1) + 10;
  });
  ASSERT_TRUE(nested.has_value()) << nested.error().display();
  EXPECT_EQ(*nested, 11);

  struct Case {
    const char* name;
    std::function<Result<int>()> run;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"the same ledger inside a ledger pass",
       [&] { return state.with_ledger("a", [&](sqlite::Connection&) { return state.with_ledger("a", seven); }); },
       "a project's ledger cannot be opened while another ledger is in use"},
      {"another ledger inside a ledger pass",
       [&] { return state.with_ledger("a", [&](sqlite::Connection&) { return state.with_ledger("b", seven); }); },
       "a project's ledger cannot be opened while another ledger is in use"},
      {"a ledger inside a registry pass",
       [&] { return state.with_registry([&](store::Registry&) { return state.with_ledger("a", seven); }); },
       "a project's ledger cannot be opened while the registry is in use"},
      {"a ledger inside the registry inside a ledger",
       [&] {
         return state.with_ledger("a", [&](sqlite::Connection&) {
           return state.with_registry([&](store::Registry&) { return state.with_ledger("b", seven); });
         });
       },
       "a project's ledger cannot be opened while the registry is in use"},
      {"the registry inside a registry pass",
       [&] { return state.with_registry([&](store::Registry&) { return state.with_registry(one); }); },
       "the registry is already in use by this operation"},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().display(), c.refusal) << c.name;
  }
  // The refusals left nothing held: both frames still work from this thread and another.
  EXPECT_EQ(state.with_ledger("a", seven).value_or(-1), 7);
  EXPECT_EQ(std::async(std::launch::async, [&] { return state.with_registry(one).value_or(-1); }).get(), 1);
}

TEST_F(StateLocks, AnotherStateNestsFreely) {
  AppState first(openers());
  AppState second(openers());
  auto r = first.with_registry([&](store::Registry&) { return second.with_ledger("a", seven); });
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, 7);
}

}  // namespace
}  // namespace calvorine_lib::commands
