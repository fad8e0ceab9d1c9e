// Real git repositories in a temporary folder, for the tests of checkouts, guards and hooks: git
// as this program runs it and as an agent's session runs it, with no system configuration, a home
// of its own and a fixed identity; and a `git` first on PATH that logs each run's words. Test-thread
// only; removed after each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "git/runner.h"
#include "process/spawn.h"

namespace calvorine_test {

class GitFixture : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    char pattern[] = "/tmp/calvorine-git-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern);
    // The machine's and the user's git settings stay out of the tests, an identity in the
    // environment among them: it would win over the fixed one.
    for (const char* name : {"HOME", "PATH", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "GIT_AUTHOR_NAME",
                             "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
      const char* value = ::getenv(name);
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
      ::unsetenv(name);
    }
    const std::filesystem::path home = root_ / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / ".gitconfig") << "[user]\n\tname = T\n\temail = t@example.com\n"
                                       << "[init]\n\tdefaultBranch = main\n"
                                       << "[protocol \"file\"]\n\tallow = always\n";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_CONFIG_GLOBAL");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // From here on every git this process starts is a script that logs its words, then runs git.
  void install_shim() {
    const std::filesystem::path bin = root_ / "shim";
    std::filesystem::create_directories(bin);
    shim_log_ = root_ / "git-calls.log";
    {
      std::ofstream script(bin / "git");
      script << "#!/bin/sh\n"
             << "for word in \"$@\"; do printf '%s\\037' \"$word\" >> '" << shim_log_.string() << "'; done\n"
             << "printf '\\n' >> '" << shim_log_.string() << "'\n"
             // Compared without the monitor switch every run carries.
             << "words=$(printf '%s' \"$*\" | sed 's/ -c core\\.fsmonitor=false / /')\n"
             << "if [ -f '" << (root_ / "shim-fail").string() << "' ] && [ \"$words\" = \"$(cat '" << (root_ / "shim-fail").string()
             << "')\" ]; then echo 'refused by the test' >&2; exit 1; fi\n"
             << "exec /usr/bin/git \"$@\"\n";
    }
    std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
    const char* path = ::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  // The shim fails the one run whose words (all of them, "-C <dir>" included, joined by spaces) are `words`.
  void fail_when(const std::string& words) { std::ofstream(root_ / "shim-fail") << words; }
  // The runs logged since the last call, each its words after "-C <dir>" and the monitor switch every
  // run carries (or all of them when not run that way).
  std::vector<std::vector<std::string>> git_calls() {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(shim_log_);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> words;
      std::string word;
      for (char c : line) {
        if (c != '\037') {
          word += c;
          continue;
        }
        words.push_back(word);
        word.clear();
      }
      if (words.size() >= 2 && words[0] == "-C") words.erase(words.begin(), words.begin() + 2);
      if (words.size() >= 2 && words[0] == "-c" && words[1] == "core.fsmonitor=false") words.erase(words.begin(), words.begin() + 2);
      calls.push_back(std::move(words));
    }
    in.close();
    std::ofstream(shim_log_, std::ios::trunc);
    return calls;
  }
  // git's trimmed output; a failure fails the test.
  std::string must(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    auto out = calvorine_machine::git::git_indexed(dir.string(), args);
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
  std::filesystem::path shim_log_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace calvorine_test
