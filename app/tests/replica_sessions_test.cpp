// The desktop replica's agent registries before the application has a state: the Enter a typed
// prompt sends after its delay asks for them again and must get none, not a gone state.
#include <gtest/gtest.h>

#include "lib/app.h"
#include "lib/jobs.h"
#include "lib/replica.h"
#include "replica/replica.h"
#include "shell/recording_shell.h"

namespace calvorine_lib {
namespace {

TEST(DesktopReplicaSessions, NoneWhileNoStateIsRegistered) {
  shell::RecordingShell sh;
  JobPool jobs;
  App app(sh, jobs);
  const auto replica = replica::of(app);
  EXPECT_EQ(replica->sessions(), nullptr);
}

}  // namespace
}  // namespace calvorine_lib
