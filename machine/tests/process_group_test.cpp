#include "process_groups/process_group.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

TEST(ProcessGroup, RefusesUnknownWordsAndTheGroupsOfEveryone) {
  EXPECT_FALSE(calvorine_machine::process::signal_group("-HUP", 4242).has_value());
  EXPECT_FALSE(calvorine_machine::process::signal_group("-TERM", 1).has_value());
  EXPECT_FALSE(calvorine_machine::process::signal_group("-KILL", 0).has_value());
}

TEST(ProcessGroup, AGroupThatIgnoresTerminateIsKilledAfterTheGrace) {
  calvorine_core::process::Command command;
  // The shell ignores TERM for itself and the sleep it starts in the same group.
  command.argv = {"sh", "-c", "trap '' TERM; sleep 60 & echo ready; wait"};
  command.new_group = true;
  auto child = calvorine_core::process::Child::start(command);
  ASSERT_TRUE(child.has_value());
  // The trap is set once the shell says so.
  char buf[16] = {};
  ASSERT_GT(::read(child->stdout_fd(), buf, sizeof buf), 0);
  calvorine_machine::process::kill_group(static_cast<std::uint32_t>(child->pid()));
  auto status = child->wait_for(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_EQ((*status)->signal, std::optional<int>(SIGKILL));
}

}  // namespace
