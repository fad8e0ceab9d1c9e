// A session bus and an unlocked keyring of the test process's own, so the credential store's
// keyring backend runs for real: dbus-daemon started from its argument list, gnome-keyring-daemon
// unlocked with a non-empty password on its standard input. The tests that use it run in a child of
// the test binary given the bus's address (`run_child_tests`), so this process never connects to it
// and its other tests keep the file store. Owned by the test that needs it and gone with it (bus,
// daemon and folder), not kept for the process: a test run alone in a forked process ends it with
// _exit, which runs no static destructor. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "private_bus.h"
#include "process/spawn.h"

namespace calvorine_test {

class PrivateKeyring {
 public:
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  // `why` says what failed when it could not start.
  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::string& address() const { return address_; }

  // Runs the tests of `filter` in a child of this binary on the keyring's bus, with
  // CALVORINE_KEYRING_CHILD set; they must all pass and be `count`.
  void run_child_tests(const std::string& filter, int count) const {
    ASSERT_TRUE(ready()) << "the private keyring could not start: " << why_;
    calvorine_core::process::Command c;
    c.argv = {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter};
    c.env = {{"CALVORINE_KEYRING_CHILD", "1"}, {"DBUS_SESSION_BUS_ADDRESS", address_}};
    c.stderr_mode = calvorine_core::process::Stderr::to_stdout;
    c.timeout = std::chrono::seconds(120);
    auto out = calvorine_core::process::run(c);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_TRUE(out->success()) << out->out;
    EXPECT_NE(out->out.find("[  PASSED  ] " + std::to_string(count) + " test"), std::string::npos) << out->out;
  }

  // In a child that `run_child_tests` started.
  static bool in_child() { return std::getenv("CALVORINE_KEYRING_CHILD") != nullptr; }

  PrivateKeyring() {
    char pattern[] = "/tmp/calvorine-keyring-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_ = "no scratch folder for the keyring";
      return;
    }
    home_ = pattern;
    std::filesystem::create_directories(home_ / "run");
    ::chmod((home_ / "run").c_str(), 0700);
    namespace process = calvorine_core::process;
    bus_ = start_session_bus();
    if (!bus_.why.empty()) {
      why_ = bus_.why;
      return;
    }
    address_ = bus_.line;

    process::Command keyring;
    keyring.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets"};
    keyring.env = {{"DBUS_SESSION_BUS_ADDRESS", address_},
                   {"HOME", home_.string()},
                   {"XDG_DATA_HOME", (home_ / "data").string()},
                   {"XDG_RUNTIME_DIR", (home_ / "run").string()}};
    // An empty password makes no "login" collection, and then every store fails.
    keyring.stdin_mode = process::Stdin::pipe;
    keyring.input = "calvorine-test-pw";
    keyring.new_group = false;
    keyring.timeout = std::chrono::seconds(20);
    auto unlocked = process::run(keyring);
    if (!unlocked) {
      why_ = "gnome-keyring-daemon did not start: " + unlocked.error().message() + " (Debian package gnome-keyring)";
      return;
    }
    if (!unlocked->success()) why_ = "gnome-keyring-daemon failed: " + unlocked->err;
  }
  ~PrivateKeyring() {
    // Ending the bus ends the keyring daemon, which watches it.
    bus_.end();
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }

 private:

  ReadyChild bus_;
  std::filesystem::path home_;
  std::string address_;
  std::string why_;
};

}  // namespace calvorine_test
