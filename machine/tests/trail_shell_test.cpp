// The trail's shell-command reader: programs read from command lines, redirections, sed scripts,
// counts, searches and listings, with the folder a line's "cd" moved to.
#include <gtest/gtest.h>

#include <string>

#include "agent/trail.h"

namespace calvorine_machine::agent::trail {
namespace {

using calvorine_core::json::Array;
using calvorine_core::json::Value;

// The two empty braces between path and lines mean that a wanted touch leaves those members unset,
// so the rows below state just path, lines and kind.
Touch t(std::string path, Lines lines, Kind kind) { return Touch{std::move(path), {}, {}, std::move(lines), kind}; }

// Goes in through touches, as a real Bash call would, with printed as the response's stdout. A row
// that leaves printed empty therefore tests what the command line tells by itself.
std::vector<Touch> run(const std::string& command, const std::string& printed = "") {
  return touches("Bash", Value::object({{"command", Value(command)}}), Value::object({{"stdout", Value(printed)}}));
}

TEST(TrailShell, CommandLines) {
  struct Case {
    std::string command;
    std::string printed;
    // Compared as a vector, so order and repeats count. With two sed ranges over two files, both
    // ranges of a.rs come before those of b.rs.
    std::vector<Touch> want;
  };
  // An empty list and an empty path differ. "sudo cat a.txt" gives no touch, while "cat
  // $HOME/a.rs" gives a Read whose path is "", since the shell's expansion cannot be known from
  // the text. head without a usable count falls back to 10 lines, and a count of 0 still gives 1
  // to 1. A bare "12:foo" is credited to the searched file when the line holds one grep; with two
  // greps it could belong to either and yields nothing.
  const Case cases[] = {
      {"cd src && cat main.rs", "", {t("src/main.rs", Whole{}, Kind::Read)}},
      {"cd src; cd ../lib; cat x.rs", "", {t("src/../lib/x.rs", Whole{}, Kind::Read)}},
      {"cd; cat a.rs", "", {t("a.rs", Whole{}, Kind::Read)}},
      {"cat $HOME/a.rs", "", {t("", Whole{}, Kind::Read)}},
      {"cd $DIR && cat a.rs", "", {t("", Whole{}, Kind::Read)}},
      {"cat 'my file.txt'", "", {}},
      {"cat Makefile", "", {}},
      {"cat < a.txt", "", {t("a.txt", Whole{}, Kind::Read)}},
      {"time env A=1 cat a.txt", "", {t("a.txt", Whole{}, Kind::Read)}},
      {"sudo cat a.txt", "", {}},
      {"ls", "", {}},
      {"wc -l a.rs", "", {}},
      {"xargs cat", "", {}},
      {"head -n 20 a.rs", "", {t("a.rs", LineRange{1, 20}, Kind::Read)}},
      {"head -n20 a.rs", "", {t("a.rs", LineRange{1, 20}, Kind::Read)}},
      {"head --lines=20 a.rs", "", {t("a.rs", LineRange{1, 20}, Kind::Read)}},
      {"head -20 a.rs", "", {t("a.rs", LineRange{1, 20}, Kind::Read)}},
      {"head a.rs", "", {t("a.rs", LineRange{1, 10}, Kind::Read)}},
      {"head -n x a.rs", "", {t("a.rs", LineRange{1, 10}, Kind::Read)}},
      {"head -n 0 a.rs", "", {t("a.rs", LineRange{1, 1}, Kind::Read)}},
      {"tail -n 30 log.txt", "", {t("log.txt", Last{30}, Kind::Read)}},
      {"tail -f log.txt", "", {t("log.txt", Last{10}, Kind::Read)}},
      {"sed -n 10,20p a.rs", "", {t("a.rs", LineRange{10, 20}, Kind::Read)}},
      {"sed -n '1,5p;40,45p' a.rs b.rs", "",
       {t("a.rs", LineRange{1, 5}, Kind::Read), t("a.rs", LineRange{40, 45}, Kind::Read),
        t("b.rs", LineRange{1, 5}, Kind::Read), t("b.rs", LineRange{40, 45}, Kind::Read)}},
      {"sed -n '/x/p' a.rs", "", {}},
      {"sed 's/a/b/' x.rs", "", {t("x.rs", Whole{}, Kind::Read)}},
      {"sed -i 's/a/b/' x.rs", "", {t("x.rs", Unknown{}, Kind::Edited)}},
      {"sed -i '' 's/a/b/' x.rs", "", {t("x.rs", Unknown{}, Kind::Edited)}},
      {"sed -e 5p -n a.rs", "", {t("a.rs", LineRange{5, 5}, Kind::Read)}},
      {"echo hi > out.txt", "", {t("out.txt", Unknown{}, Kind::Edited)}},
      {"echo hi >> out.txt", "", {t("out.txt", Unknown{}, Kind::Edited)}},
      {"make 2> err.log", "", {t("err.log", Unknown{}, Kind::Edited)}},
      {"cmd > /dev/null 2>&1", "", {}},
      {"cmd >&2", "", {}},
      {"cmd 2>&1 | tee run.log", "", {t("run.log", Unknown{}, Kind::Edited)}},
      {"echo > ; cat a.txt", "", {}},
      {"grep -n foo src/a.rs", "12:foo", {t("src/a.rs", LineRange{12, 12}, Kind::Read)}},
      {"cd src && grep -n foo a.rs", "12:foo", {t("src/a.rs", LineRange{12, 12}, Kind::Read)}},
      {"grep -rn foo src", "src/a.rs:3:foo", {t("src/a.rs", LineRange{3, 3}, Kind::Read)}},
      {"grep -n foo a.rs; grep -n bar b.rs", "12:foo", {}},
      {"grep -l foo -r .", "src/a.rs\nnot a path\n", {t("src/a.rs", Whole{}, Kind::Named)}},
      {"rg --files", " src/b.rs \n", {t("src/b.rs", Whole{}, Kind::Named)}},
      {"grep -rl foo .", "src/a.rs\n", {t("src/a.rs", Whole{}, Kind::Named)}},
      {"find . -name x | grep -n foo a.rs", "src/x.rs", {t("src/x.rs", Whole{}, Kind::Named)}},
      {"git ls-files", "a.rs\nb/c\n", {t("a.rs", Whole{}, Kind::Named), t("b/c", Whole{}, Kind::Named)}},
      {"git grep foo", "a.rs:4:foo", {t("a.rs", LineRange{4, 4}, Kind::Read)}},
  };
  for (const Case& c : cases) {
    // Every row fails at the same source line, so the trace is what tells which command broke.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command, c.printed), c.want);
  }
  std::string many;
  for (int i = 0; i < 300; ++i) many += "./f" + std::to_string(i) + ".rs\n";
  auto listed = run("find . -name '*.rs'", many);
  // Must be an ASSERT: back() on an empty vector is undefined. That f199 comes last shows that the
  // first 200 names are kept as printed; in sorted order another name would stand there.
  ASSERT_EQ(listed.size(), 200u);
  EXPECT_EQ(listed.back().path, "./f199.rs");
}

TEST(TrailShell, CommandMemberForms) {
  // The argument list may wrap a script, where the word after "-lc" is read as a command line, or
  // be the program and its arguments directly, as in the next case.
  Value array = Value::object({{"command", Value(Array{Value("bash"), Value("-lc"), Value("cat a.txt")})}});
  EXPECT_EQ(touches("shell", array, Value()), (std::vector<Touch>{t("a.txt", Whole{}, Kind::Read)}));
  Value ls = Value::object({{"command", Value(Array{Value("cat"), Value("a.txt")})}});
  EXPECT_EQ(touches("local_shell", ls, Value()), (std::vector<Touch>{t("a.txt", Whole{}, Kind::Read)}));
  // A "command" member that is present but null still hides "cmd": there is no falling through to
  // the second name.
  Value null_command = Value::object({{"command", Value()}, {"cmd", Value("cat a.txt")}});
  EXPECT_TRUE(touches("Bash", null_command, Value()).empty());
  Value cmd = Value::object({{"cmd", Value("cat a.txt")}});
  EXPECT_EQ(touches("exec_command", cmd, Value()).size(), 1u);
}

TEST(TrailShell, CountsPrintRangesAndFolders) {
  // nullopt means that no count was found, which is how "head -n x" ends up with its default. One
  // plus sign is accepted and two are not. 99999999999 does not fit 32 bits and is refused rather
  // than wrapped.
  EXPECT_EQ(count_flag({"-n", "+7"}), 7u);
  EXPECT_EQ(count_flag({"-+5"}), 5u);
  EXPECT_EQ(count_flag({"-++5"}), std::nullopt);
  EXPECT_EQ(count_flag({"-n", "99999999999"}), std::nullopt);
  EXPECT_EQ(count_flag({"-f"}), std::nullopt);
  // Lines count from 1, so "0p" becomes 1 to 1. A second address below the first prints the first
  // line alone, as sed does, so "5,3p" is 5 to 5. "$p" gives no range because the last line's
  // number is unknown, whereas "1,$p" can end at kEndOfFile.
  EXPECT_EQ(print_range("5p"), (Range{5, 5}));
  EXPECT_EQ(print_range("10,20p"), (Range{10, 20}));
  EXPECT_EQ(print_range("1,$p"), (Range{1, kEndOfFile}));
  EXPECT_EQ(print_range("0p"), (Range{1, 1}));
  EXPECT_EQ(print_range("5,3p"), (Range{5, 5}));
  EXPECT_EQ(print_range(" +2 , 4 p"), (Range{2, 4}));
  EXPECT_EQ(print_range("2,4q"), std::nullopt);
  EXPECT_EQ(print_range(" +2 , 4p "), (Range{2, 4}));
  EXPECT_EQ(print_range("/re/p"), std::nullopt);
  EXPECT_EQ(print_range("$p"), std::nullopt);
  // The folder has three states: nullopt leaves the path as it is, a name is put in front with its
  // trailing slashes cut to one, and "" stands for a folder that could not be worked out, which
  // makes a relative path "" too.
  EXPECT_EQ(in_folder(std::nullopt, "a"), "a");
  EXPECT_EQ(in_folder(std::string("/"), "a"), "/a");
  EXPECT_EQ(in_folder(std::string("src//"), "a"), "src/a");
  EXPECT_EQ(in_folder(std::string(""), "a"), "");
  // An absolute path ignores the folder, while a path with backquotes becomes "" even under a
  // known folder, since its text depends on what the shell runs.
  EXPECT_EQ(in_folder(std::string("src"), "/abs"), "/abs");
  EXPECT_EQ(in_folder(std::string("src"), "`x`"), "");
}

}  // namespace
}  // namespace calvorine_machine::agent::trail
