#include "checks/shell_words.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "checks/shell.h"
#include "templates/fill.h"

namespace {

namespace checks = calvorine_machine::checks;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The values an agent or a person might hand a parameter to break out of it.
const std::vector<std::string> kHostileValues = {
    "$(touch pwned)", "; touch pwned", "`touch pwned`", "x' ; touch pwned ; '", "x\" ; touch pwned ; \"",
    "a b  c", "it's", "back\\slash", "$HOME", "}}{{v}}", "line\ntouch pwned", "-n",
};

class ShellWords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("calvorine-words-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The template with {{v}} filled by `value` as each point of it needs; none when refused.
  static std::optional<std::string> fill(const std::string& command, const std::string& value) {
    checks::ShellScan scan(command);
    bool refused = false;
    std::string out = calvorine_core::templates::interpolate(
        command, {{"v", value}}, [&](const std::string& v, std::size_t open) {
          auto written = checks::shell_literal(v, scan.at(open));
          refused = refused || !written;
          return written.value_or("");
        });
    if (refused) return std::nullopt;
    return out;
  }
  std::string run(const std::string& command) {
    return checks::run_shell_command_job(dir_, command, 30s, {}, std::nullopt, {}, {}).output_tail;
  }
  fs::path dir_;
};

// Wherever the command puts the value, the shell prints exactly the value and runs none of it.
TEST_F(ShellWords, AValueIsPlainTextWhereverTheCommandPutsIt) {
  struct Case {
    std::string command;
    bool line_breaks_refused;
  };
  const std::vector<Case> cases = {
      {"printf '[%s]' {{v}}", false},
      {"printf '[%s]' --v={{v}}", false},
      {"printf '[%s]' \"{{v}}\"", false},
      {"printf '[%s]' 'it''{{v}}'", false},
      {"printf '[%s]' \"pre $(printf '%s' {{v}}) post\"", false},
      {"printf '[%s]' \"${UNSET_HERE:-{{v}}}\"", false},
      {"cat <<EOF\n[{{v}}]\nEOF", true},
      {"cat <<-'EOF'\n\t[{{v}}]\n\tEOF", true},
      {"cat <<EOF; printf '[%s]' {{v}}\nbody\nEOF", false},
      {"printf '%s' $((1<<2)) >/dev/null\nprintf '[%s]' {{v}}", false},
  };
  // One shell run per case: the filled commands one after another, each line on its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string script;
    std::string want;
    for (const auto& value : kHostileValues) {
      const auto command = fill(c.command, value);
      if (c.line_breaks_refused && value.find('\n') != std::string::npos) {
        EXPECT_FALSE(command.has_value()) << value;
        continue;
      }
      ASSERT_TRUE(command.has_value()) << value;
      std::string shown = "[" + value + "]";
      if (c.command.rfind("printf '[%s]' 'it'", 0) == 0) shown = "[it" + value + "]";
      if (c.command.find("pre $(") != std::string::npos) shown = "[pre " + value + " post]";
      if (c.command.rfind("printf '[%s]' --v=", 0) == 0) shown = "[--v=" + value + "]";
      if (c.command.find("body") != std::string::npos) shown = "body\n[" + value + "]";
      if (c.command.rfind("cat <<", 0) == 0 && c.command.find("body") == std::string::npos) shown += "\n";
      script += *command + "\nprintf '\\n|\\n'\n";
      want += shown + "\n|\n";
    }
    want.resize(want.size() - 1);  // the tail keeps no trailing line break
    EXPECT_EQ(run(script), want) << script;
    EXPECT_FALSE(fs::exists(dir_ / "pwned")) << script;
  }
}

// A value written into a comment stays in the comment, and a blank value outside quotes adds no
// word, as an optional value left out always has.
TEST_F(ShellWords, CommentsAndBlankValues) {
  for (const auto& value : kHostileValues) {
    const auto command = fill("printf done # {{v}}", value);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(run(*command), "done") << *command;
    EXPECT_FALSE(fs::exists(dir_ / "pwned")) << *command;
  }
  EXPECT_EQ(fill("printf '[%s]' x {{v}}", ""), "printf '[%s]' x ");
  EXPECT_EQ(fill("printf '[%s]' \"{{v}}\"", ""), "printf '[%s]' \"\"");
}

TEST(ShellWord, QuotesOneWord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "''"}, {"plain", "'plain'"}, {"it's", "'it'\\''s'"}, {"$x `y`", "'$x `y`'"}};
  for (const auto& [word, quoted] : cases) EXPECT_EQ(checks::shell_word(word), quoted) << word;
}

}  // namespace
