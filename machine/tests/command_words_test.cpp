// The shared reader of agents' shell command lines, and the pushes the push guard finds in them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/command_words.h"
#include "agent/push_guard.h"

namespace calvorine_machine::agent::push_guard {
namespace {

namespace fs = std::filesystem;
using Segments = std::vector<std::vector<std::string>>;

// The splitter is simpler than a shell: operators, newlines, parentheses, braces and backticks end
// a segment, segments without words are dropped, and quoted text joins the word around it. So 2>&1
// splits at its & into a segment ending in 2> and another holding 1. A $ vanishes before ( but
// stays as a word before {. A quoted empty string still counts as a word, and an unclosed quote
// runs to the end of the input.
TEST(CommandWords, SegmentsAndWords) {
  const std::pair<std::string, Segments> cases[] = {
      {"git push && echo ok", {{"git", "push"}, {"echo", "ok"}}},
      {"a||b", {{"a"}, {"b"}}},
      {"a|b", {{"a"}, {"b"}}},
      {"a&b", {{"a"}, {"b"}}},
      {"a;b", {{"a"}, {"b"}}},
      {"a&&&b", {{"a"}, {"b"}}},
      {"(cd sub && git push)", {{"cd", "sub"}, {"git", "push"}}},
      {"echo $(git push origin)", {{"echo"}, {"git", "push", "origin"}}},
      {"x$(y)", {{"x"}, {"y"}}},
      {"echo ${HOME}/x", {{"echo", "$"}, {"HOME"}, {"/x"}}},
      {"echo `git push`", {{"echo"}, {"git", "push"}}},
      {"git commit -m \"a; b\"", {{"git", "commit", "-m", "a; b"}}},
      {"echo 'it''s'", {{"echo", "its"}}},
      {"echo 'it's'", {{"echo", "its"}}},
      {"a\\ b", {{"a b"}}},
      {"git \\\n push", {{"git", "push"}}},
      {"echo \"\\$x\"", {{"echo", "$x"}}},
      {"echo '\\x'", {{"echo", "\\x"}}},
      {"", {}},
      {"  ; && | ", {}},
      {"''", {{""}}},
      {"git push 2>&1", {{"git", "push", "2>"}, {"1"}}},
      {"echo \"a\nb\"", {{"echo", "a\nb"}}},
      {"echo a\nb", {{"echo", "a"}, {"b"}}},
      {"echo a\u00a0b\u3000c", {{"echo", "a", "b", "c"}}},
      {"echo 'open", {{"echo", "open"}}},
      {"echo x\\", {{"echo", "x"}}},
      {"echo $", {{"echo", "$"}}},
      {"# not a comment", {{"#", "not", "a", "comment"}}},
      {"{ git push; }", {{"git", "push"}}},
  };
  for (const auto& [command, want] : cases) {
    SCOPED_TRACE(command);
    EXPECT_EQ(segments(command), want);
  }
}

// Leading assignments go first, then known wrappers with their dash options, but an option's value
// is not recognised: sudo -u bob git push yields bob as the command. timeout also swallows one
// word, its 30, after which -v is kept. Dash words are skipped only behind a wrapper, a wrapper
// given by its full path is not recognised, and =x is no assignment because its name is empty.
TEST(CommandWords, CommandNameAfterAssignmentsWrappersAndOptions) {
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"FOO=1", "BAR=2", "git", "push"}, {"git", "push"}},
      {{"=x", "cmd"}, {"=x", "cmd"}},
      {{"1A=b", "git"}, {"git"}},
      {{"sudo", "-E", "git", "push"}, {"git", "push"}},
      {{"sudo", "-u", "bob", "git", "push"}, {"bob", "git", "push"}},
      {{"nice", "-n", "5", "git", "push"}, {"5", "git", "push"}},
      {{"env", "-i", "PATH=/bin", "git", "push"}, {"git", "push"}},
      {{"-v", "git"}, {"-v", "git"}},
      {{"timeout", "30", "git", "push"}, {"git", "push"}},
      {{"timeout", "30", "-v", "git"}, {"-v", "git"}},
      {{"timeout", "30"}, {}},
      {{"timeout"}, {}},
      {{"env"}, {}},
      {{"/usr/bin/env", "A=1", "git", "push"}, {"/usr/bin/env", "A=1", "git", "push"}},
  };
  for (const auto& [words, want] : cases) {
    // The copy into a vector makes the result comparable with want, whatever range type it has.
    // words.front() labels a failure, so each row must hold at least one word.
    auto got = command_words(words);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), want) << words.front();
  }
}

// Pins HOME for tests that expand a tilde. The environment belongs to the whole process, so the
// earlier value has to be put back after each test.
class HomeSet : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("HOME");
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    if (old) saved_ = old;
    ::setenv("HOME", "/home/tester", 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("HOME", saved_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  // Empty means HOME was not set at all, which differs from set to an empty string: TearDown then
  // removes the variable.
  std::optional<std::string> saved_;
};

// Tilde and absolute words resolve without a base, while a relative word without one gives
// nullopt. So does a word whose target depends on the running shell: a bare dash, a $ or a
// backtick. ~bob is taken as an ordinary folder name.
TEST_F(HomeSet, JoinResolvesAWordAgainstTheBase) {
  const std::optional<fs::path> base = fs::path("/b");
  EXPECT_EQ(join(std::nullopt, "~"), fs::path("/home/tester"));
  EXPECT_EQ(join(std::nullopt, "~/x"), fs::path("/home/tester/x"));
  EXPECT_EQ(join(base, "~bob/x"), fs::path("/b/~bob/x"));
  EXPECT_EQ(join(base, "-"), std::nullopt);
  EXPECT_EQ(join(base, "$D"), std::nullopt);
  EXPECT_EQ(join(base, "`pwd`"), std::nullopt);
  EXPECT_EQ(join(base, "/abs"), fs::path("/abs"));
  EXPECT_EQ(join(std::nullopt, "/abs"), fs::path("/abs"));
  EXPECT_EQ(join(std::nullopt, "rel"), std::nullopt);
  EXPECT_EQ(join(base, "rel"), fs::path("/b/rel"));
  // Paths are joined as text and not normalised; fs::path equality is lexical too, so /x would not
  // match here.
  EXPECT_EQ(join(base, "../x"), fs::path("/b/../x"));
}

// The directory is followed from segment to segment. A cd inside parentheses still moves later
// segments, but one inside bash -c does not. Once a -C value is unknown, a later absolute -C does
// not make the directory known again.
TEST_F(HomeSet, PushesAndWhereTheyRun) {
  const fs::path cwd = "/w";
  const std::optional<fs::path> none;
  // dirs has one entry per expected push, in order. A nullopt entry is a push whose directory
  // cannot be told, while an empty list means no push is found.
  struct Case {
    std::string command;
    std::vector<std::optional<fs::path>> dirs;
  };
  const Case cases[] = {
      {"git push", {cwd}},
      {"git -C ../other push", {fs::path("/w/../other")}},
      {"git -C $X push", {none}},
      {"git -C $X -C /abs push", {none}},
      {"git -c push.default=current push", {cwd}},
      {"git --git-dir /x push", {cwd}},
      {"git status && git push", {cwd}},
      {"git pushx", {}},
      {"git p", {}},
      {"git stash push", {}},
      {"git -C", {}},
      {"git '' push", {}},
      {"cd sub && git push", {fs::path("/w/sub")}},
      {"cd && git push", {none}},
      {"(cd sub) ; git push", {fs::path("/w/sub")}},
      {"bash -c 'git push'", {cwd}},
      {"bash -lc 'git push'", {}},
      {"eval git push", {cwd}},
      {"sh -c \"sh -c 'sh -c \\\"git push\\\"'\"", {cwd}},
      {"/usr/bin/git push", {cwd}},
      {"sudo git push", {cwd}},
      {"FOO=1 git push", {cwd}},
      {"echo git push", {}},
      {"gh pr create --fill", {cwd}},
      {"gh pr list", {}},
      {"bash -c 'cd /elsewhere' && git push", {cwd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::vector<Push> want;
    for (const auto& d : c.dirs) want.push_back(Push{d});
    EXPECT_EQ(pushes(c.command, cwd), want);
  }
  // Three nested shells are read, a fourth is not.
  auto wrap = [](const std::string& inner) {
    std::string quoted;
    // Each inner single quote closes the quoted text, adds an escaped quote and reopens it, so
    // it's becomes 'it'\''s' and one level of reading gives back the inner command unchanged.
    for (char ch : inner) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return "sh -c '" + quoted + "'";
  };
  std::string nested = "git push";
  for (int i = 0; i < 3; ++i) nested = wrap(nested);
  EXPECT_EQ(pushes(nested, cwd).size(), 1u) << nested;
  EXPECT_EQ(pushes(wrap(nested), cwd).size(), 0u) << wrap(nested);
}

TEST(PushGuardApproval, ThreeLinesWithTheCommandInTheMiddle) {
  // The parentheses make a subshell, so the export ends with the command. The count falls back
  // from the guard's base to GIT_CONFIG_COUNT and then to 0, also when a variable is empty. With
  // the closing parenthesis on its own line, a trailing comment in the command cannot swallow it.
  EXPECT_EQ(approved_command("git push origin main"),
            "(export GIT_CONFIG_COUNT=\"${CALVORINE_PUSH_GUARD_BASE:-${GIT_CONFIG_COUNT:-0}}\"\ngit push origin main\n)");
}

}  // namespace
}  // namespace calvorine_machine::agent::push_guard
