// Real git repositories in a temporary folder, for the tests of checkouts, guards and hooks: git
// as this program runs it and as an agent's session runs it. Test-thread only; removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/git/runner.h"
#include "process/spawn.h"

namespace calvorine_test {

class GitFixture : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    char pattern[] = "/tmp/calvorine-git-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // git's trimmed output; a failure fails the test.
  std::string must(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    auto out = calvorine_machine::agent::git::git_indexed(dir.string(), args);
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::string();
  }
  // git as an agent's session runs it: with the session's environment entries added.
  calvorine_core::process::Output agent_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                                            const Env& env) {
    calvorine_core::process::Command cmd;
    cmd.argv = {"git", "-C", dir.string(), "-c", "user.name=Agent", "-c", "user.email=a@example.com"};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env = env;
    auto ran = calvorine_core::process::run(cmd);
    EXPECT_TRUE(ran) << ran.error().message();
    return ran ? *ran : calvorine_core::process::Output{};
  }
  // A file named `message` ".txt" holding its name, added and committed.
  void commit(const std::filesystem::path& dir, const std::string& message) {
    std::ofstream(dir / (message + ".txt")) << message << "\n";
    must(dir, {"add", "--", message + ".txt"});
    must(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", message});
  }
  // root_/repos/<name> with one commit on main: README.md holding "hello".
  std::filesystem::path plain_repo(const std::string& name) {
    const std::filesystem::path dir = root_ / "repos" / name;
    std::filesystem::create_directories(dir);
    must(dir, {"init", "--quiet", "--initial-branch=main"});
    std::ofstream(dir / "README.md") << "hello\n";
    must(dir, {"add", "README.md"});
    must(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "first"});
    return dir;
  }
  // The same, with a bare repository root_/remotes/<name>.git as "origin" holding main.
  std::filesystem::path repo_with_origin(const std::string& name) {
    const std::filesystem::path bare = root_ / "remotes" / (name + ".git");
    std::filesystem::create_directories(bare);
    must(bare, {"init", "--quiet", "--bare", "--initial-branch=main"});
    const std::filesystem::path dir = plain_repo(name);
    must(dir, {"remote", "add", "origin", bare.string()});
    must(dir, {"push", "--quiet", "origin", "main"});
    return dir;
  }
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path root_;
};

}  // namespace calvorine_test
