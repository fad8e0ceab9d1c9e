// The code map's commands through the command table: the project's repository by its folder name,
// revisions resolved before the memos are asked (so a branch, a tag and the commit id share one
// entry), argument refusals, references and a worktree's uncommitted edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "code_map_service/service.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;

// Sends requests to the code map commands on small repositories made for each test, and also
// drives the memo class directly. A command test commits Rust text, registers the folder as a
// project and compares the JSON that comes back. Where caching matters it reads the memo's build
// counter before the first request and expects exactly one more build afterwards, whatever earlier
// tests have added. Definitions appear in the answers as path, name and first line, such as
// `lib.rs#step@1`, so the committed texts and the expected ids must change together.
class CodeMapCommands : public LinkFixture {
 protected:
  // Returns the new project's id. The name and key are fixed, so the test that registers a second
  // project writes its own request with other values.
  std::string project_with(const std::string& repo) {
    return text_of(ok("create_project", R"({"name":"Map","key":"MAP","repoPaths":[)" + quote(repo) + "]}"), "id");
  }
  // Values are all written as JSON strings: `{{"repo", "alpha"}}` becomes `{"repo":"alpha"}`.
  // Requests that need a null, a boolean or a number are therefore spelled out as raw JSON in the
  // tests.
  static std::string args(std::initializer_list<std::pair<const char*, std::string>> kv) {
    std::string out = "{";
    // `out` holds just the brace before the first member, so the size check puts commas between
    // members and none in front.
    for (const auto& [k, v] : kv) out += (out.size() > 1 ? "," : "") + quote(k) + ":" + quote(v);
    return out + "}";
  }
  // Replaces the whole file and commits that file alone, with its name as the message. Other edits
  // in the worktree stay uncommitted, which the last test of this fixture relies on.
  void commit_file(const std::string& dir, const std::string& name, const std::string& text) {
    std::ofstream(fs::path(dir) / name) << text;
    run_git(dir, {"add", name});
    run_git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", name});
  }
};

TEST_F(CodeMapCommands, ChangeIsComputedOnceForEveryNameOfItsCommits) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  commit_file(a, "lib.rs", "pub fn step() -> u32 {\n    1\n}\npub fn caller() -> u32 {\n    step()\n}\n");
  const std::string from = git_out(a, {"rev-parse", "HEAD"});
  // The tag stays on the first commit while `main` moves on with the next one, so `before` and
  // `main` later name the same pair as the two ids.
  run_git(a, {"tag", "before"});
  commit_file(a, "lib.rs", "pub fn step() -> u32 {\n    2\n}\npub fn caller() -> u32 {\n    step()\n}\n");
  const std::string to = git_out(a, {"rev-parse", "HEAD"});

  auto& memo = calvorine_lib::code_map::changes();
  // The memo outlives a single test, so its counter is compared with this starting value and not
  // with zero.
  const std::size_t before = memo.builds();
  auto first = call("code_map_change", args({{"projectId", p}, {"repo", "alpha"}, {"from", from}, {"to", to}}));
  ASSERT_TRUE(first.ok) << first.json;
  // The answer carries the resolved commit ids. That is what allows the later request by tag and
  // branch to be compared with it as a whole.
  EXPECT_TRUE(first.json.starts_with(R"({"base":")" + from + R"(","head":")" + to + R"(","files":[{"path":"lib.rs","added":1,"removed":1,"status":"M"}])"))
      << first.json;
  EXPECT_NE(first.json.find(R"("changed":[{"id":"lib.rs#step@1")"), std::string::npos) << first.json;
  EXPECT_EQ(memo.builds(), before + 1);
  // The tag and the branch name the same commits: the memo answers without building again.
  auto again = call("code_map_change", args({{"projectId", p}, {"repo", "alpha"}, {"from", "before"}, {"to", "main"}}));
  EXPECT_EQ(again.json, first.json);
  EXPECT_EQ(memo.builds(), before + 1);

  // If the option-like revision below reached git as an option, its output would be written to
  // this path. The check that the file does not exist covers that, beyond the refusal text.
  const fs::path proof = root_ / "written-by-git";
  struct Case {
    std::string from, to, want;
  };
  // `HEAD^{tree}` is a valid git expression but names a tree, so resolving a revision has to
  // insist on a commit. The cases put the bad revision in `from` once and in `to` twice, since
  // both are checked.
  const std::vector<Case> refused = {
      {"nope", to, "`nope` names no commit in this repo"},
      {from, "--output=" + proof.string(), "`--output=" + proof.string() + "` names no commit in this repo"},
      {from, "HEAD^{tree}", "`HEAD^{tree}` names no commit in this repo"},
  };
  for (const Case& c : refused)
    EXPECT_EQ(refusal("code_map_change", args({{"projectId", p}, {"repo", "alpha"}, {"from", c.from}, {"to", c.to}})), c.want);
  EXPECT_FALSE(fs::exists(proof));
  // Refused requests must not count as builds: the revisions are resolved before the memo is
  // asked.
  EXPECT_EQ(memo.builds(), before + 1);
  EXPECT_EQ(refusal("code_map_change", args({{"projectId", p}, {"repo", "beta"}, {"from", from}, {"to", to}})),
            "this Project has no repo called `beta`");
}

TEST_F(CodeMapCommands, ArgumentsAreRefusedByTheirFirstBadKey) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  struct Case {
    std::string command, args, want;
  };
  // Where several keys are missing the first is reported: `{"repo":"alpha"}` also lacks `from` and
  // `to`, yet the text names `projectId`. The spelling `project_id` does not stand in for it, and
  // an array body is treated as having no keys at all.
  const std::vector<Case> cases = {
      {"code_map_change", R"({"repo":"alpha"})",
       "invalid args `projectId` for command `code_map_change`: command code_map_change missing required key projectId"},
      {"code_map_tree", R"({"project_id":"x","repo":"alpha"})",
       "invalid args `projectId` for command `code_map_tree`: command code_map_tree missing required key projectId"},
      {"code_map_tree", R"(["alpha"])",
       "invalid args `projectId` for command `code_map_tree`: command code_map_tree missing required key projectId"},
      {"code_map_change", R"({"projectId":")" + p + R"(","repo":"alpha","from":"main"})",
       "invalid args `to` for command `code_map_change`: command code_map_change missing required key to"},
      {"code_map_file_references", R"({"projectId":")" + p + R"(","repo":"alpha","rev":"main"})",
       "invalid args `path` for command `code_map_file_references`: command code_map_file_references missing required key path"},
      {"code_map_uncommitted", R"({"projectId":")" + p + R"(","repo":"alpha","branch":"main"})",
       "invalid args `tip` for command `code_map_uncommitted`: command code_map_uncommitted missing required key tip"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.command, c.args), c.want) << c.args;

  // `line` goes in unquoted, so the cases below can send numbers that are out of range or not
  // whole.
  auto refs = [&](const std::string& line) {
    return R"({"projectId":")" + p + R"(","repo":"alpha","rev":"main","path":"README.md","name":"x","line":)" + line + "}";
  };
  // The line is an unsigned 32-bit number. 4294967296 is one above its largest value and -1 is
  // below zero; both are integers, so the refusal speaks of the value and not of the type.
  for (const char* bad : {"4294967296", "-1"})
    EXPECT_TRUE(refusal("code_map_references", refs(bad)).starts_with("invalid args `line` for command `code_map_references`: invalid value"))
        << bad;
  EXPECT_TRUE(refusal("code_map_references", refs("1.5")).starts_with("invalid args `line` for command `code_map_references`: invalid type"));
  EXPECT_TRUE(refusal("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","rev":7})")
                  .starts_with("invalid args `rev` for command `code_map_tree`: invalid type"));
  // 4294967295 is the largest line accepted. Only success is checked: the request passes although
  // the file has no such line.
  auto top = call("code_map_references", refs("4294967295"));
  EXPECT_TRUE(top.ok) << top.json;
}

TEST_F(CodeMapCommands, TreeOfTheDefaultBranchIsNamedAfterTheRepo) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  commit_file(a, "lib.rs", "pub fn step() -> u32 {\n    1\n}\n");
  const std::string id = git_out(a, {"rev-parse", "HEAD"});
  auto& memo = calvorine_lib::code_map::trees();
  const std::size_t before = memo.builds();
  // A null revision stands for the default branch, and the answer's `commit` tells which commit
  // that was.
  auto tree = call("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","rev":null})");
  ASSERT_TRUE(tree.ok) << tree.json;
  EXPECT_TRUE(tree.json.starts_with(R"({"commit":")" + id + R"(","tree":{"name":"alpha","path":"","kind":"repo")"))
      << tree.json;
  EXPECT_EQ(memo.builds(), before + 1);
  auto by_id = call("code_map_tree", args({{"projectId", p}, {"repo", "alpha"}, {"rev", id}}));
  EXPECT_EQ(by_id.json, tree.json);
  // Leaving `rev` out means the same as null. Null, the commit id and no key at all together cost
  // one build, as the counter check below shows.
  auto left_out = call("code_map_tree", args({{"projectId", p}, {"repo", "alpha"}}));
  EXPECT_EQ(left_out.json, tree.json);
  EXPECT_EQ(memo.builds(), before + 1);

  // A worktree of the same repository, registered under another folder name, shares the entry
  // (and so the root's name of the request that built it).
  const std::string wt = (root_ / "repos" / "alpha-wt").string();
  // `--detach` checks out the commit without a branch, so `main` stays with the first folder.
  run_git(a, {"worktree", "add", "--quiet", "--detach", wt, id});
  const std::string q = text_of(ok("create_project", R"({"name":"Wt","key":"WTP","repoPaths":[)" + quote(wt) + "]}"), "id");
  auto through_worktree = call("code_map_tree", args({{"projectId", q}, {"repo", "alpha-wt"}, {"rev", id}}));
  // The whole text is equal, so the root is still called `alpha` although this request asked for
  // `alpha-wt`. The key depends on the repository and the commit, not on the folder it was reached
  // through.
  EXPECT_EQ(through_worktree.json, tree.json);
  EXPECT_EQ(memo.builds(), before + 1);
  EXPECT_EQ(refusal("code_map_tree", args({{"projectId", p}, {"repo", "alpha"}, {"rev", "HEAD^{tree}"}})),
            "`HEAD^{tree}` names no commit in this repo");
}

// The picture's files and lines come before the index has parsed anything, and are the full
// tree's without its outlines.
TEST_F(CodeMapCommands, PictureAnswersFilesAndLinesBeforeTheIndex) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  commit_file(a, "lib.rs", "pub fn step() -> u32 {\n    1\n}\n");
  const std::string id = git_out(a, {"rev-parse", "HEAD"});
  // The picture must not go through the memo of full trees, so this counter has to stand still
  // until the full tree is asked for.
  const auto trees_before = calvorine_lib::code_map::trees().builds();
  // The same fragment is looked for in both answers, which ties the picture's path, module and
  // line count to the full tree's. Only what follows differs: empty `children` in the picture, an
  // outline in the tree.
  const std::string file_cell = R"("name":"lib.rs","path":"lib.rs","kind":"file","module":".","lines":3)";
  auto picture = call("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","filesOnly":true})");
  ASSERT_TRUE(picture.ok) << picture.json;
  // Three of the four lines are those of `lib.rs`; the other comes from what `git_repo` had
  // already committed.
  EXPECT_TRUE(picture.json.starts_with(R"({"commit":")" + id + R"(","tree":{"name":"alpha","path":"","kind":"repo","lines":4,)"))
      << picture.json;
  EXPECT_NE(picture.json.find(file_cell + R"(,"children":[])"), std::string::npos) << picture.json;
  EXPECT_EQ(calvorine_lib::code_map::trees().builds(), trees_before);
  // The index keeps its cache in a `calvorine` folder inside the git directory, so a missing
  // folder shows that it was not opened. This has to be checked before the full tree is requested
  // below, which needs the index.
  EXPECT_FALSE(std::filesystem::exists(fs::path(git_out(a, {"rev-parse", "--absolute-git-dir"})) / "calvorine"))
      << "the picture opened the index";

  auto tree = call("code_map_tree", args({{"projectId", p}, {"repo", "alpha"}, {"rev", id}}));
  ASSERT_TRUE(tree.ok) << tree.json;
  EXPECT_NE(tree.json.find(file_cell + R"(,"outline":[["step","function",1,3]])"), std::string::npos) << tree.json;
  // Asked for the files only once the tree is built: still the picture, from its own memo.
  EXPECT_EQ(call("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","filesOnly":true})").json, picture.json);
  // An explicit false gives the same answer as leaving `filesOnly` out.
  EXPECT_EQ(call("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","filesOnly":false})").json, tree.json);
  EXPECT_EQ(refusal("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","rev":"HEAD^{tree}","filesOnly":true})"),
            "`HEAD^{tree}` names no commit in this repo");
  // The flag must be a JSON boolean; text such as "yes" is not converted.
  EXPECT_TRUE(refusal("code_map_tree", R"({"projectId":")" + p + R"(","repo":"alpha","filesOnly":"yes"})")
                  .starts_with("invalid args `filesOnly` for command `code_map_tree`: invalid type"));
}

// First in, first out: reading an entry does not keep it; a failed build stores nothing.
TEST_F(CodeMapCommands, MemoKeepsItsNewestBuilds) {
  const auto a = git_repo("alpha");
  // A memo of its own with room for two entries, so its counter starts at zero and the third key
  // already forces one out.
  calvorine_lib::code_map::Memo<int> memo(2);
  int computed = 0;
  // The builder returns a running number, so the value tells which build made the entry: a
  // repeated number is a hit and a new one is a fresh build. -1 stands for a failed lookup.
  auto get = [&](const std::string& key) {
    auto v = memo.get_or(a, key, [&]() -> calvorine_lib::commands::CmdResult<int> { return ++computed; });
    return v ? *v : -1;
  };
  EXPECT_EQ(get("one"), 1);
  EXPECT_EQ(get("two"), 2);
  EXPECT_EQ(get("one"), 1);  // a hit
  // Storing "three" pushes out "one", the oldest build, and leaves "two" and "three".
  EXPECT_EQ(get("three"), 3);
  EXPECT_EQ(memo.size(), 2u);
  EXPECT_EQ(get("two"), 2);
  EXPECT_EQ(get("one"), 4);  // built first, evicted first, though read a moment ago
  // The four builds are "one", "two", "three" and "one" again. The two hits are not counted.
  EXPECT_EQ(memo.builds(), 4u);

  auto failing = memo.get_or(a, "bad", []() -> calvorine_lib::commands::CmdResult<int> {
    return std::unexpected(calvorine_core::store::StoreError::other("no"));
  });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().display(), "no");
  // The failing builder did not touch `computed`, so the next number after 4 is 5. A stored
  // failure would have come back here as -1.
  EXPECT_EQ(get("bad"), 5);  // tried again, and built
  // The builder would succeed, so the failure comes from the memo itself, which needs a folder
  // that belongs to a git repository.
  auto outside = memo.get_or((root_ / "not-a-repo").string(), "one",
                             []() -> calvorine_lib::commands::CmdResult<int> { return 0; });
  EXPECT_FALSE(outside);
}

TEST_F(CodeMapCommands, ReferencesOfADefinitionAndOfAFile) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  commit_file(a, "lib.rs", "pub fn step() -> u32 {\n    1\n}\npub fn caller() -> u32 {\n    step()\n}\n");
  const std::string id = git_out(a, {"rev-parse", "HEAD"});
  // A definition is picked by path, name and line together. The line is a JSON number, which
  // `args` cannot write, so the request is raw text.
  auto refs = call("code_map_references",
                   R"({"projectId":")" + p + R"(","repo":"alpha","rev":"main","path":"lib.rs","name":"step","line":1})");
  ASSERT_TRUE(refs.ok) << refs.json;
  EXPECT_TRUE(refs.json.starts_with(R"({"commit":")" + id + R"(","id":"lib.rs#step@1","defs":{)")) << refs.json;
  EXPECT_NE(refs.json.find(R"("edges":[{"from":"lib.rs#caller@4","to":"lib.rs#step@1","kind":"reference")"),
            std::string::npos)
      << refs.json;
  auto file = call("code_map_file_references", args({{"projectId", p}, {"repo", "alpha"}, {"rev", "main"}, {"path", "lib.rs"}}));
  ASSERT_TRUE(file.ok) << file.json;
  // Asked for a file, the command lists both of its definitions under `also`, in the order they
  // stand in the file.
  EXPECT_TRUE(file.json.ends_with(R"("also":["lib.rs#step@1","lib.rs#caller@4"]})")) << file.json;
  EXPECT_EQ(refusal("code_map_file_references", args({{"projectId", p}, {"repo", "alpha"}, {"rev", "nope"}, {"path", "lib.rs"}})),
            "`nope` names no commit in this repo");
}

TEST_F(CodeMapCommands, UncommittedEditsOfAWorktreeStandingAtTheTip) {
  const auto a = git_repo("alpha");
  const auto p = project_with(a);
  const std::string tip = git_out(a, {"rev-parse", "HEAD"});
  auto ask = [&](const std::string& branch, const std::string& at) {
    return call("code_map_uncommitted", args({{"projectId", p}, {"repo", "alpha"}, {"branch", branch}, {"tip", at}}));
  };
  // Where the branch is checked out is settled first, so the bad tip goes unnoticed here. With
  // `main`, which is checked out, the same tip is refused at the end of this test.
  EXPECT_EQ(ask("nowhere", "nope").json, "null");  // checked out nowhere: no revision is read
  EXPECT_EQ(ask("main", tip).json, "null");        // clean
  // Changes a tracked file without staging it, which is enough for the worktree to count as dirty.
  std::ofstream(fs::path(a) / "README.md") << "edited\n";
  auto dirty = ask("main", tip);
  ASSERT_TRUE(dirty.ok) << dirty.json;
  // Forty hexadecimal digits and two quotation marks make 42 characters.
  EXPECT_EQ(dirty.json.size(), 42u) << dirty.json;  // a quoted commit id
  // The same edits give the same id when asked again, so a caller can tell that nothing has
  // changed.
  EXPECT_EQ(ask("main", tip).json, dirty.json);
  // This commits `other.txt` alone. The README edit is still uncommitted, so the null below comes
  // from the branch having left the tip and not from a clean worktree.
  commit_file(a, "other.txt", "x\n");
  EXPECT_EQ(ask("main", tip).json, "null");  // the worktree moved away from the tip
  EXPECT_EQ(refusal("code_map_uncommitted", args({{"projectId", p}, {"repo", "alpha"}, {"branch", "main"}, {"tip", "nope"}})),
            "`nope` names no commit in this repo");
}

}  // namespace
}  // namespace calvorine_test
