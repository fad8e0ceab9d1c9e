// The Chat panel's git verdicts: which command lines run, which are refused and for what reason, and
// that the options refused for running programs or writing files really do so in a real repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/git_policy.h"
#include "git_fixture.h"

namespace calvorine_machine::agent::git_policy {
namespace {

// Refusals end in this text, and the tests compare it byte for byte, em dashes included, so a
// change to the wording in the judge has to be repeated here. It starts with ". " because the
// reason before it is left without its full stop.
const std::string kTail =
    ". This is the Chat panel, which works in the user's real repositories on whatever branch they are on, so it "
    "runs git — and only git — and anything that changes the repository asks the user first. Do not look for "
    "another way around this: tell the user plainly what you wanted to run and why, and let them decide.";

// One row of the verdict table. The reason is a fragment, so a row can pin just the part that
// tells its refusal from the others.
struct Case {
  std::string command;
  // Empty: allowed. Otherwise a piece the refusal's reason has to hold.
  std::string reason;
};

// Runs the whole table through `judge` without starting git, so the verdict rests on the command
// text alone. Refused rows are checked for the fixed opening, the fixed ending and the row's own
// fragment in between.
TEST(GitPolicy, VerdictsPerCommand) {
  // Neighbouring rows mark where a rule stops. A plain `git push --force` is refused, but
  // `--force-with-lease` is allowed, even beside `--force`. Short options are read inside
  // clusters, so `-uf` counts as a force push and `-ko` as `-o`. The same letter depends on the
  // subcommand: `-Oevil` is refused for grep, while `-O order.txt` passes for log. A `$` is
  // refused in double quotes but passes in single quotes, where a shell would not expand it. After
  // `--` a word is no longer an option, so `git log -- --output` passes.
  const Case cases[] = {
      {"git status", ""},
      {"git log --oneline -5", ""},
      {"git -P log", ""},
      {"git --no-pager diff", ""},
      {"git -C .. status", "`git -C`. Git's global options are refused"},
      {"git -c core.pager=sh status", "`git -c`. Git's global options are refused"},
      {"git -P", "`git` with no subcommand"},
      {"git", "`git` with no subcommand"},
      {"git status; rm -rf x", "containing `;`"},
      {"git log | head", "containing `|`"},
      {"git log > out", "containing `>`"},
      {"git log\ngit status", "containing `\n`"},
      {"git commit -m \"a; b\"", ""},
      {"git commit -m \"cost $5\"", "containing `$` inside double quotes"},
      {"git commit -m 'cost $5'", ""},
      {"ls", "`ls`, which is not git"},
      {"/usr/bin/git status", "`/usr/bin/git`, which is not git"},
      {"'git' status", ""},
      {"git commit", "open an interactive editor"},
      {"git commit -m x", ""},
      {"git commit -am x", ""},
      {"git commit --amend", ""},
      {"git commit --message=x", ""},
      {"git commit -F msg.txt", ""},
      {"git push", ""},
      {"git push origin main", ""},
      {"git push -f", "`git push --force`"},
      {"git push -uf origin x", "`git push --force`"},
      {"git push --force", "`git push --force`"},
      {"git push --force-with-lease", ""},
      {"git push --force --force-with-lease=main", ""},
      {"git push origin :old", "`:ref` refspec"},
      {"git push --delete origin old", "deleting or mirroring remote refs"},
      {"git push origin :", ""},
      {"git branch -d old", ""},
      {"git branch -D old", "`git branch -D`"},
      {"git branch --delete --force old", "`git branch -D`"},
      {"git checkout main", ""},
      {"git checkout -b new origin/main", ""},
      {"git checkout main file.txt", "path/force form"},
      {"git checkout -- file.txt", "path/force form"},
      {"git checkout -f main", "path/force form"},
      {"git checkout --track origin/x y", ""},
      {"git restore --staged f", ""},
      {"git restore f", "`git restore` writing to the working tree"},
      {"git restore --staged --worktree f", "`git restore` writing to the working tree"},
      {"git stash", ""},
      {"git stash push", ""},
      {"git stash list", ""},
      {"git stash pop", "a stash `pop`/`drop`/`clear`"},
      {"git stash show pop", ""},
      {"git config --get user.name", ""},
      {"git config user.name", "a `git config` write"},
      {"git config user.name x", "a `git config` write"},
      {"git remote", ""},
      {"git remote -v", ""},
      {"git remote add x y", "`git remote add`"},
      {"git worktree list", ""},
      {"git worktree remove x", "`git worktree remove`"},
      {"git init", "`git init`, which is not on the Chat panel's list"},
      {"git mv a b", "`git mv`, which is not on"},
      {"git rm f", "`git rm`, which is not on"},
      {"git gc", "prunes unreachable objects"},
      {"git difftool", "run another program"},
      {"git bisect run make", "run another program"},
      {"git rebase -x make main", "run another program"},
      {"git rebase -i main", "interactive editor"},
      {"git rebase main", ""},
      {"git submodule foreach ls", "run another program"},
      {"git update-ref -d HEAD", "plumbing command"},
      {"git filter-branch", "history rewrite"},
      {"git clean -fd", "`git clean`"},
      {"git reset --hard", "`git reset --hard`"},
      {"git reset --soft HEAD~1", ""},
      {"git switch --discard-changes main", "`git switch --force`"},
      {"git reflog expire", "`git reflog expire`/`delete`"},
      {"git reflog", ""},
      {"git add -p", "interactive editor"},
      {"git add .", ""},
      {"git status\\", "ending in a backslash"},
      {"git commit -m \"x\\", "ending in a backslash"},
      {"git commit -m 'x", "a quote that is never closed"},
      {"", "an empty command"},
      {"   ", "an empty command"},
      {"git\u3000status", ""},
      // Options that run a program or write a file through otherwise allowed commands.
      {"git fetch --upload-pack=evil .", "`--upload-pack=evil`, an option that makes git run a program"},
      {"git fetch --upload-pa=evil .", "`--upload-pa=evil`"},
      {"git ls-remote --upload-pack evil .", "`--upload-pack`"},
      {"git push --receive-pack=evil", "`--receive-pack=evil`"},
      {"git push --exec=evil", "`--exec=evil`"},
      {"git grep -Oevil x", "`-Oevil`"},
      {"git grep --open-files-in-pager=evil x", "`--open-files-in-pager=evil`"},
      {"git diff --output=f", "`--output=f`"},
      {"git log --output f", "`--output`"},
      {"git format-patch -o out HEAD~1", "`-o`"},
      {"git format-patch -ko out HEAD~1", "`-ko`"},
      {"git diff --ext-diff", "`--ext-diff`"},
      {"git diff --no-ext-diff", ""},
      {"git log -O order.txt", ""},
      {"git grep -o x", ""},
      {"git log -- --output", ""},
  };
  for (const Case& c : cases) {
    // The rows share the same assertion lines, so the trace is what names the failing command.
    SCOPED_TRACE(c.command);
    auto verdict = judge(c.command);
    // An allowed command gives an empty optional. The dereference in the message is evaluated only
    // if the expectation fails, and then there is a verdict to print.
    if (c.reason.empty()) {
      EXPECT_FALSE(verdict.has_value()) << *verdict;
      continue;
    }
    // ASSERT leaves the whole test, not just this row, because the checks below dereference the
    // verdict. Rows after a wrongly allowed command are therefore not judged in that run.
    ASSERT_TRUE(verdict.has_value());
    EXPECT_TRUE(verdict->starts_with("Calvorine refused to run ")) << *verdict;
    EXPECT_TRUE(verdict->ends_with(kTail)) << *verdict;
    EXPECT_NE(verdict->find(c.reason), std::string::npos) << *verdict;
  }
}

// The table looks at fragments, so it would miss a broken join between the parts. Here the full
// text is compared: opening, quoted command, reason, then the tail.
TEST(GitPolicy, RefusalTextsAreWholeSentences) {
  EXPECT_EQ(*judge("git init"),
            "Calvorine refused to run `git init`, which is not on the Chat panel's list of git commands. The list is "
            "deliberately short — it is the user's real checkout, not a worktree — so if this is genuinely what's "
            "needed, say so and let the user run it" + kTail);
  // An empty line has no command to quote, so the reason is a bare phrase and the tail follows it
  // directly.
  EXPECT_EQ(*judge(""), "Calvorine refused to run an empty command" + kTail);
  // The first problem in reading order decides.
  EXPECT_EQ(*judge("ls; git"), "Calvorine refused to run a command line containing `;`. It could run a second "
                               "command, or send this one's output somewhere, and then the line the user approved "
                               "is not the line that ran — so the whole line is refused rather than any part of it "
                               "allowed" + kTail);
}

// Without the refusals above these would have run or written something: shown against real git.
class GitPolicyRealRepo : public calvorine_test::GitFixture {};

// Pairs each verdict with the act it prevents: the line is judged, then the same words go to real
// git and the effect is looked for on disk. If git stopped acting on one of these options, the
// last check would show that the refusal had lost its ground.
TEST_F(GitPolicyRealRepo, RefusedOptionsReallyRunProgramsOrWriteFiles) {
  auto repo = plain_repo("r");
  // Gives `HEAD~1` something to name and leaves a difference for the diff and format-patch rows to
  // write out.
  commit(repo, "second");
  const auto marker = root_ / "ran";
  const auto script = root_ / "evil.sh";
  // The script leaves the marker as proof that it ran, then exits 1, so the git command that
  // started it fails as well. That is why the marker is checked and not git's outcome.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker.string() << "'\nexit 1\n";
  // A file written through a stream has no execute bit, and without one git could not start the
  // script.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);

  // The words are kept apart because git receives them as a list, while the judge receives one
  // line.
  struct Demo {
    std::vector<std::string> args;
    std::filesystem::path effect;
  };
  // The remote "." is the repository itself, so ls-remote starts the named upload-pack program
  // locally and needs no network. The other two rows write a file and a folder.
  const Demo demos[] = {
      {{"ls-remote", "--upload-pack=" + script.string(), "."}, marker},
      {{"diff", "--output=" + (root_ / "diff.out").string(), "HEAD~1"}, root_ / "diff.out"},
      {{"format-patch", "-o", (root_ / "patches").string(), "HEAD~1"}, root_ / "patches"},
  };
  for (const Demo& d : demos) {
    std::string line = "git";
    // Joining with spaces matches the word list only while no word contains a space or a quote,
    // which includes the temporary paths.
    for (const auto& a : d.args) line += " " + a;
    SCOPED_TRACE(line);
    EXPECT_TRUE(judge(line).has_value());
    // Clears anything already at that path, so the check after the run can be satisfied by this
    // run alone. `remove_all` takes a file, a folder or a missing path alike.
    std::filesystem::remove_all(d.effect);
    agent_git(repo, d.args, {});
    EXPECT_TRUE(std::filesystem::exists(d.effect)) << "git did not act on the option";
  }
  // An abbreviated long option is the full one to git.
  std::filesystem::remove(marker);
  // Git accepts a shortened long option when the prefix is unambiguous, so a comparison with the
  // full name `--upload-pack` alone would let `--upload-pa` through. The marker left by the first
  // row is removed beforehand, otherwise it would count as proof here.
  EXPECT_TRUE(judge("git ls-remote --upload-pa=" + script.string() + " .").has_value());
  agent_git(repo, {"ls-remote", "--upload-pa=" + script.string(), "."}, {});
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace calvorine_machine::agent::git_policy
