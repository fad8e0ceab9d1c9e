// The reconciler thread over a fleet and a registry of headless runs of the test's own: an agent's
// end is stamped with nobody asking for the Agents page.
#include "agents/reconciler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "util/clock.h"

namespace ag = calvorine_lib::agents;
namespace fl = calvorine_machine::agent::fleet;
namespace ss = calvorine_machine::agent::session;

namespace {

std::uint64_t now_ms() { return static_cast<std::uint64_t>(calvorine_core::util::now_ms()); }

// Waits (generously) for `pred`; false when it never held.
bool eventually(const std::function<bool()>& pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

TEST(AgentsReconciler, AnAgentWhoseProcessEndedIsStampedEndedWithoutAPageLooking) {
  ss::HeadlessRegistry registry;
  fl::Fleet fleet;
  const std::uint64_t started = now_ms();
  const auto run = registry.insert({"review-1", "eval", std::nullopt, std::make_shared<std::atomic<bool>>(false), started,
                                    nullptr});
  std::atomic<int> passes{0};
  ag::Reconciler reconciler([&] {
    ++passes;
    ag::Sources s;
    s.headless = &registry;
    s.fleet = &fleet;
    s.turns = [] { return std::vector<ss::LiveRun>{}; };
    return s;
  });
  const auto bound = [&] {
    for (const auto& row : fleet.rows()) {
      if (row.key.subject == "review-1" && row.bound) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(bound)) << "the running agent was never matched to its process";
  EXPECT_TRUE(fleet.recently_ended(now_ms()).empty());

  // The run's process ends: the registry no longer lists it, and nothing else is called.
  registry.remove(run);
  const auto ended = [&] { return !fleet.recently_ended(now_ms()).empty(); };
  ASSERT_TRUE(eventually(ended)) << "the ended agent was not stamped ended";
  const auto rows = fleet.recently_ended(now_ms());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, (fl::RowKey{"review-1", fl::RowKind::Review}));
  EXPECT_EQ(rows[0].how, fl::EndHow::Finished);
  EXPECT_EQ(rows[0].started_at, started);
  EXPECT_TRUE(fleet.rows().empty());
  reconciler.stop();
  EXPECT_GE(passes.load(), 2);
}

// The first pass runs at once; stopping ends the wait at once rather than after the period (a
// reconciler that slept it out would hold this test for an hour).
TEST(AgentsReconciler, TheFirstPassRunsAtOnceAndStoppingEndsTheWait) {
  std::atomic<int> passes{0};
  {
    ag::Reconciler reconciler([&] {
      ++passes;
      return ag::Sources{};
    }, std::chrono::hours(1));
    ASSERT_TRUE(eventually([&] { return passes.load() == 1; }));
  }
  EXPECT_EQ(passes.load(), 1);
  // The application's one reconciler starts once and stops on request; stopping twice is harmless.
  std::atomic<int> app_passes{0};
  const auto sources = [&] {
    ++app_passes;
    return ag::Sources{};
  };
  ag::spawn_reconciler(sources);
  ag::spawn_reconciler([] {
    ADD_FAILURE() << "a second reconciler was started";
    return ag::Sources{};
  });
  ASSERT_TRUE(eventually([&] { return app_passes.load() >= 1; }));
  ag::stop_reconciler();
  ag::stop_reconciler();
}

}  // namespace
