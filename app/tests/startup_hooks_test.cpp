// The set-up's first step sets every hook of the Steward before any server, thread or agent that
// may call one is started: a step asked for right after it reaches the Steward's driver. The hooks
// are process-wide, so the step runs in a child process of its own and leaves this one as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "initiative_commands/frame.h"
#include "link_commands_fixture.h"
#include "startup/setup.h"
#include "tool_server/tool_state.h"

namespace {

class StartupHooks : public calvorine_test::LinkFixture {};

TEST_F(StartupHooks, TheFirstStepSetsTheStewardsHooksAndStartsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        calvorine_lib::install_hooks(*app_);
        const auto hooks = calvorine_lib::initiative::steward_hooks();
        const bool serving = state_->mcp()->port().has_value();
        std::fprintf(stderr, "advance %d start_named %d maybe_wake %d serving %d\n", hooks.advance ? 1 : 0,
                     hooks.start_named ? 1 : 0, hooks.maybe_wake ? 1 : 0, serving ? 1 : 0);
        // The step a tool call asks for goes to the driver, which answers that there is no such
        // project; an unset hook would have let it pass in silence.
        calvorine_lib::initiative::drive_initiative(*app_, "no-such-project", "i-1");
        std::fflush(stderr);
        // _exit skips the tear-down: the child's own scratch folder goes here.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "advance 1 start_named 1 maybe_wake 1 serving 0.*steward: could not advance i-1: ");
}

}  // namespace
