// The set-up the review-command tests share: the command-table fixture with a recording circuit
// runner installed (and the previous one put back after), one project "Alpha" (ALP) and its task
// "Review me". Test-only; the test's thread.
#pragma once

#include <memory>
#include <string>

#include "link_commands_fixture.h"
#include "recording_run_driver.h"
#include "session_commands/session_work.h"

namespace calvorine_test {

class ReviewFixture : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    runner_ = std::make_shared<RecordingRunDriver>();
    previous_ = calvorine_lib::session_commands::install_run_driver(runner_);
    project_ = project("Alpha", "ALP");
    task_ = task(project_, "Review me");
  }
  void TearDown() override {
    calvorine_lib::session_commands::install_run_driver(previous_);
    LinkFixture::TearDown();
  }

  std::shared_ptr<RecordingRunDriver> runner_;
  std::shared_ptr<calvorine_lib::session_commands::RunDriver> previous_;
  std::string project_;
  std::string task_;
};

}  // namespace calvorine_test
