// The runner slot the session commands reach the circuit runner through.
#include <gtest/gtest.h>

#include "recording_run_driver.h"
#include "session_commands/session_work.h"

namespace {

namespace sc = calvorine_lib::session_commands;

// Empties the slot, installs two drivers in turn and reads the slot back after each step. An
// install returns the driver it displaced, and a require gives the current one or an error to show
// the person.
TEST(RunDriverSlot, RefusesWhileEmptyAndHandsBackWhatWasInstalled) {
  const auto before = sc::install_run_driver(nullptr);
  auto missing = sc::require_run_driver();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "the circuit runner is not running on this machine");

  auto first = std::make_shared<calvorine_test::RecordingRunDriver>();
  auto second = std::make_shared<calvorine_test::RecordingRunDriver>();
  EXPECT_EQ(sc::install_run_driver(first), nullptr);
  EXPECT_EQ(sc::run_driver(), first);
  EXPECT_EQ(sc::install_run_driver(second), first);
  auto got = sc::require_run_driver();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, second);
  // The slot outlives this test, so the driver found at the start goes back.
  sc::install_run_driver(before);
}

}  // namespace
