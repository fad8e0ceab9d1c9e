// Command texts from stored settings run only once the person allowed that exact text on this
// machine: the registry keeps the allowed texts, and setup, checks and cleanup refuse the others,
// naming the command, without starting anything.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>

#include "cleanup/cleanup.h"
#include "checks/command_gate.h"
#include "checks/provision.h"
#include "git/names.h"
#include "runner/steps.h"
#include "registry/allowed_commands.h"
#include "registry/registry.h"

namespace calvorine_lib {
namespace {

namespace fs = std::filesystem;
namespace gate = calvorine_machine::checks;
using calvorine_core::store::StoreError;
using store::registry::RepoProvisioning;

// Runs one command text as a setup command, as a check and as a cleanup command, and expects it to
// start only after that exact text was put in the registry. SetUp opens a registry in a temporary
// directory, points the data directory there and installs a lookup that the runs consult; allow()
// writes to the same registry under the same lock. The lookup belongs to the process and refers to
// the fixture, so TearDown takes it out before the registry closes. A marker file made by the
// command shows whether it ran.
class CommandGate : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be an array that can be changed
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/calvorine-gate-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::setenv("CALVORINE_DATA_DIR", (root_ / "data").c_str(), 1);
    auto reg = store::registry::open_at((root_ / "registry.db").string());
    ASSERT_TRUE(reg) << reg.error().display();
    registry_.emplace(std::move(*reg));
    // The lookup the application installs, over this test's registry.
    gate::install_command_gate([this](const std::string& command) {
      // The same lock that allow() takes, so a lookup and a write cannot use the registry at once.
      std::lock_guard lock(mutex_);
      auto allowed = store::registry::command_allowed(*registry_, command);
      // A lookup that fails counts as not allowed, so an error in the registry cannot let a
      // command through.
      return allowed && *allowed;
    });
  }
  void TearDown() override {
    // Goes first: the installed lookup uses registry_, which the next line empties.
    gate::install_command_gate({});
    registry_.reset();
    ::unsetenv("CALVORINE_DATA_DIR");
    std::error_code ec;
    // With an error code, a directory that cannot be removed does not throw out of TearDown.
    fs::remove_all(root_, ec);
  }
  void allow(const std::string& command) {
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(store::registry::allow_command(*registry_, command));
  }
  // Cleanup is given the project and the task but no directory, so it must arrive at this same
  // path by itself for its marker to be found here. Creating directories that exist does nothing,
  // so each run may call this again.
  fs::path task_worktree(const std::string& repo) {
    const fs::path p = root_ / "data" / "workspaces" / kTask / calvorine_machine::git::worktree_name(repo);
    fs::create_directories(p);
    return p;
  }
  // Names the directory under workspaces and is also what run_cleanup is given, so the two must
  // stay one value.
  static constexpr const char* kTask = "4b8f6a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
  fs::path root_;
  std::mutex mutex_;  // guards registry_
  std::optional<store::Registry> registry_;
};

// Each way a stored command runs: the text as it arrived, the run, and where it would have left its mark.
struct Runner {
  const char* what;
  std::function<std::pair<gate::CommandOutcome, fs::path>(CommandGate&, const std::string& command)> run;
};

TEST_F(CommandGate, AStoredCommandRunsOnlyOnceItsExactTextWasAllowedHere) {
  const std::string repo = (root_ / "src" / "api").string();
  fs::create_directories(repo);
  const std::vector<Runner> runners = {
      {"a setup command",
       [&](CommandGate&, const std::string& command) {
         const fs::path tree = root_ / "setup-tree";
         fs::create_directories(tree);
         RepoProvisioning p;
         // The setup command is the one setting filled in, so a run has nothing else to do that
         // could leave a trace.
         p.setup_command = command;
         auto report = gate::provision_worktree(repo, tree.string(), p, {});
         // Without a setup outcome an empty one is returned. That has no exit code, as a refusal
         // has none, but its text then fails the comparison below.
         return std::pair{report.setup.value_or(gate::CommandOutcome{}), tree};
       }},
      {"a declared check",
       [&](CommandGate&, const std::string& command) {
         const fs::path tree = task_worktree(repo);
         auto outcome = calvorine_machine::circuit::steps::run_check_in(
             tree, "api", calvorine_machine::project::RepoCheck{"mark", command, std::nullopt}, {}, {}, {});
         // The check reports in a type of its own; the two fields compared are copied over, so one
         // loop can judge all the runners.
         gate::CommandOutcome o;
         o.exit_code = outcome.exit_code;
         o.output_tail = outcome.output_tail;
         return std::pair{o, tree};
       }},
      {"a cleanup command",
       [&](CommandGate&, const std::string& command) {
         const fs::path tree = task_worktree(repo);
         store::registry::Project project;
         project.repo_paths = {repo};
         auto outcomes = checks::run_cleanup(
             project, kTask,
             [&](const std::string&) -> std::expected<RepoProvisioning, StoreError> {
               RepoProvisioning p;
               p.cleanup_command = command;
               return p;
             },
             [](const std::string&) { return gate::EnvPairs{}; });
         EXPECT_TRUE(outcomes && outcomes->size() == 1u);
         return std::pair{outcomes && !outcomes->empty() ? outcomes->front().outcome : gate::CommandOutcome{}, tree};
       }},
  };
  int round = 0;
  for (const Runner& r : runners) {
    // Each round its own text, so that an earlier round's allowing cannot let this one through.
    const std::string command = "touch ran-" + std::to_string(++round);
    auto [refused, tree] = r.run(*this, command);
    // No exit code means that no process ended, and the missing marker below confirms that none
    // started.
    EXPECT_FALSE(refused.exit_code.has_value()) << r.what;
    EXPECT_EQ(refused.output_tail,
              "the command \"" + command +
                  "\" did not come from you on this machine (it arrived with settings from elsewhere); it runs once you "
                  "have allowed this exact text here")
        << r.what;
    EXPECT_FALSE(fs::exists(tree / ("ran-" + std::to_string(round)))) << r.what;

    // A text that differs by one space is another text.
    allow(command + " ");
    // Allowing "touch ran-1 " with its trailing space must not allow "touch ran-1": texts are
    // compared as they are, without trimming.
    EXPECT_FALSE(r.run(*this, command).first.exit_code.has_value()) << r.what;

    // Now the very text that was refused above is allowed, and the same runner must leave its
    // marker, so nothing but the gate had held it back.
    allow(command);
    auto [ran, tree_again] = r.run(*this, command);
    EXPECT_EQ(ran.exit_code, 0) << r.what << ": " << ran.output_tail;
    EXPECT_TRUE(fs::exists(tree_again / ("ran-" + std::to_string(round)))) << r.what;
  }
}

TEST_F(CommandGate, AllowingIsKeptInTheRegistryByDigestAndOnceIsEnough) {
  const std::string command = "make lint";
  auto before = store::registry::command_allowed(*registry_, command);
  ASSERT_TRUE(before);
  EXPECT_FALSE(*before);
  allow(command);
  // Allowing the same text again must succeed and change nothing, since allow() asserts on each
  // call.
  allow(command);
  // Closed and opened again, so that the answer below comes from the file and not from anything
  // the open registry held.
  registry_.reset();
  auto reopened = store::registry::open_at((root_ / "registry.db").string());
  ASSERT_TRUE(reopened) << reopened.error().display();
  registry_.emplace(std::move(*reopened));
  auto after = store::registry::command_allowed(*registry_, command);
  ASSERT_TRUE(after);
  EXPECT_TRUE(*after);
  // The key holds the digest, never the command itself.
  const std::string key = store::registry::allowed_command_key(command);
  EXPECT_EQ(key.find(command), std::string::npos);
  // The key is a prefix and 64 characters, though "make lint" has only 9.
  EXPECT_EQ(key.size(), std::string("allowed_command:").size() + 64);
}

}  // namespace
}  // namespace calvorine_lib
