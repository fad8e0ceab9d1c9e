/*
 * Runs small real programs through `run` and checks what comes back: both streams, the exit status
 * or signal, the time-out flag, or an error when nothing could start. A test fills a Command,
 * often with a script through `sh`, and reads the result. A non-zero exit or a time-out is still a
 * result, not an error. Variables set in this process are unset again, as the other tests share
 * its environment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "lib/process.h"

namespace {

using calvorine_lib::process::Command;
using calvorine_lib::process::run;

Command sh(const std::string& script) {
  Command c;
  c.argv = {"/bin/sh", "-c", script};  // the test's own script; the runner itself never uses a shell
  return c;
}

TEST(ProcessRun, CapturesBothStreamsAndTheExitStatus) {
  auto r = run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_FALSE(r->timed_out);
}

TEST(ProcessRun, ArgumentsReachTheProgramVerbatim) {
  Command c;
  // printf repeats its format for each argument, so a bar closes every word as it arrived; a shell
  // in between would have expanded $HOME.
  c.argv = {"printf", "%s|", "a b", "$HOME", "; rm -rf /", "--"};
  auto r = run(c);
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, "a b|$HOME|; rm -rf /|--|");
}

TEST(ProcessRun, EnvironmentAdditionsWorkingDirectoryAndStdin) {
  ::setenv("CALVORINE_RUN_TEST", "parent", 1);
  Command c = sh("printf '%s %s %s' \"$CALVORINE_RUN_TEST\" \"$ADDED\" \"$(pwd)\"; cat");
  c.env = {{"CALVORINE_RUN_TEST", "child"}, {"ADDED", "yes"}};
  c.cwd = "/tmp";
  auto r = run(c);
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, "child yes /tmp");  // stdin is empty, so cat adds nothing
  ::unsetenv("CALVORINE_RUN_TEST");
}

TEST(ProcessRun, TimeOutEndsTheWholeProcessGroup) {
  // The background sleep inherits the output pipes, so ending the shell alone would leave them
  // open for 30 seconds; the 10 second bound below tells the two apart.
  Command c = sh("sleep 30 & sleep 30; echo never");
  c.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->signal, SIGKILL);
  EXPECT_EQ(r->out, "");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(ProcessRun, ANameGivenTwiceTakesItsLaterValue) {
  ::setenv("CALVORINE_RUN_TWICE", "parent", 1);
  // The first printf writes no newline, so the value and grep's count of matching entries join up
  // as "second1".
  Command c = sh("printf '%s' \"$CALVORINE_RUN_TWICE\"; env | grep -c '^CALVORINE_RUN_TWICE='");
  c.env = {{"CALVORINE_RUN_TWICE", "first"}, {"OTHER", "x"}, {"CALVORINE_RUN_TWICE", "second"}};
  auto r = run(c);
  ::unsetenv("CALVORINE_RUN_TWICE");
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, "second1\n");
}

TEST(ProcessRun, UnsetNamesDoNotReachTheChild) {
  ::setenv("CALVORINE_RUN_GONE", "parent", 1);
  // Without a colon, ${NAME-unset} falls back just for an unset name; an empty value would print
  // "[]".
  Command c = sh("printf '[%s]' \"${CALVORINE_RUN_GONE-unset}\"");
  c.unset = {"CALVORINE_RUN_GONE"};
  auto r = run(c);
  ::unsetenv("CALVORINE_RUN_GONE");
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, "[unset]");
}

TEST(ProcessRun, TheChildInheritsNoOpenDescriptorBeyondItsStreams) {
  // As an accepted socket is: open without close-on-exec. Its number is well above the streams,
  // and a free one: a fixed number would close whatever the process holds there (in a whole run,
  // another test's socket or a runtime's wake-up descriptor).
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  const int high = ::fcntl(fd, F_DUPFD, 200);
  ASSERT_GE(high, 200);
  auto r = run(sh("test -e /proc/self/fd/" + std::to_string(high) + " && echo inherited || echo closed"));
  ::close(high);
  ::close(fd);
  ASSERT_TRUE(r && r->success());
  EXPECT_EQ(r->out, "closed\n");
}

TEST(ProcessRun, FailuresToStart) {
  Command missing;
  missing.argv = {"calvorine-no-such-program"};
  auto r = run(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "could not start calvorine-no-such-program: No such file or directory");
  Command bad_dir = sh("true");
  bad_dir.cwd = "/no/such/dir";
  EXPECT_FALSE(run(bad_dir));
  // An empty argv names no program, which must come back as an error.
  EXPECT_FALSE(run(Command{}));
}

TEST(ProcessRun, OutputIsCappedButTheProgramFinishes) {
  Command c = sh("head -c 100000 /dev/zero");
  c.max_output = 1000;
  auto r = run(c);
  ASSERT_TRUE(r && r->success());
  // Success shows that the other 99000 bytes did not stop the program.
  EXPECT_EQ(r->out.size(), 1000u);
}

}  // namespace
