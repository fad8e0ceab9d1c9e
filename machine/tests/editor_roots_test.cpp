// The editor's roots and path rules on real folders and repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/roots.h"
#include "git_fixture.h"
#include "json/codec.h"

namespace {

namespace fs = std::filesystem;
namespace ed = calvorine_machine::editor;

// The TEST_F cases build real folders, links and repositories under the fixture's root_, with its
// plain_repo and must helpers. The plain TEST cases pass invented paths such as /work/root and
// compare only the returned text or JSON.
class EditorRootsTest : public calvorine_test::GitFixture {};

std::string json_of(const auto& v) {
  std::string out;
  using calvorine_core::json::write_json;
  // The call is unqualified so that argument-dependent lookup also finds overloads declared beside
  // the editor's types; the using declaration adds the JSON layer's own.
  write_json(out, v);
  return out;
}

TEST(EditorResolve, PathCases) {
  struct Case {
    const char* rel;
    const char* refusal;  // null: accepted
  };
  // The first offending part from the left decides the refusal: "a/.git/../b" is refused for .git,
  // "./.git" for its leading dot. A dot, doubled slash or trailing slash further in is accepted,
  // as in "a//b/./c/".
  const Case cases[] = {
      {"src/main.rs", nullptr},
      {"a//b/./c/", nullptr},
      {".gitignore", nullptr},
      {".github/x", nullptr},
      {"", "\"\" is not a file path"},
      {"./a", "\"./a\" must be a plain path inside the root"},
      {"/etc/hosts", "\"/etc/hosts\" must be a plain path inside the root"},
      {"a/../b", "\"a/../b\" must be a plain path inside the root"},
      {"..", "\"..\" must be a plain path inside the root"},
      {"./.git", "\"./.git\" must be a plain path inside the root"},
      {"a/.git/../b", "\"a/.git/../b\" is inside .git, which is not a file of the Repo's"},
      {".git", "\".git\" is inside .git, which is not a file of the Repo's"},
      {".git/config", "\".git/config\" is inside .git, which is not a file of the Repo's"},
      {"src/.git/HEAD", "\"src/.git/HEAD\" is inside .git, which is not a file of the Repo's"},
      {"say\"hi\"/..", "\"say\\\"hi\\\"/..\" must be a plain path inside the root"},
  };
  for (const auto& c : cases) {
    auto r = ed::resolve("/work/root", c.rel);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().display();
      // The accepted path is the root, a slash and the text as given, with nothing normalized:
      // "a//b/./c/" comes back as "/work/root/a//b/./c/".
      EXPECT_EQ(r->string(), std::string("/work/root/") + c.rel);
    } else {
      ASSERT_FALSE(r) << c.rel;
      EXPECT_EQ(r.error().display(), c.refusal);
    }
  }
  // A NUL would cut the path short at the system's calls: "a.txt" in place of the whole.
  for (const std::string& rel : {std::string("a.txt\0.secret", 12), std::string("\0", 1), std::string("src/\0/x", 7)}) {
    // The strings are built with explicit lengths because construction from a bare literal stops
    // at the first NUL; "\0" would arrive as the empty path and get a different refusal.
    auto r = ed::resolve("/work/root", rel);
    ASSERT_FALSE(r) << rel.size();
    EXPECT_EQ(r.error().display(), ed::quoted_literal(rel) + " holds a NUL character, which no file path can");
  }
  const std::string text = ed::resolve("/r", "x/.git").error().display();
  EXPECT_TRUE(text.ends_with("Repo's")) << text;
}

TEST(EditorRepoName, FinalPlainName) {
  EXPECT_EQ(ed::repo_name("/src/app/"), "app");
  EXPECT_EQ(ed::repo_name("/src/app/."), "app");
  EXPECT_EQ(ed::repo_name("/src/app"), "app");
  EXPECT_EQ(ed::repo_name("/"), "repo");
  EXPECT_EQ(ed::repo_name(""), "repo");
  // A final ".." is not resolved to the parent's name; like "/" and the empty path, it gives the
  // fallback name.
  EXPECT_EQ(ed::repo_name("/src/.."), "repo");
  // The lone byte E9 is not valid UTF-8, so it becomes the replacement character and the name
  // stays valid text.
  EXPECT_EQ(ed::repo_name("/src/caf\xE9"), "caf\uFFFD");
}

TEST(EditorUnavailable, DebugTextAndJson) {
  EXPECT_EQ(ed::Unavailable{ed::Unavailable::TornDown{}}.debug_text(), "TornDown");
  EXPECT_EQ(ed::Unavailable{ed::Unavailable::RepoMissing{"/a \"b\""}}.debug_text(),
            "RepoMissing { path: \"/a \\\"b\\\"\" }");
  // The comparison is on exact text, so key order and the camelCase spelling of the kind are part
  // of what is checked.
  EXPECT_EQ(json_of(ed::Unavailable{ed::Unavailable::OnAnotherMachine{"another machine"}}),
            R"({"kind":"onAnotherMachine","owner":"another machine"})");
  EXPECT_EQ(json_of(ed::LocationOpen{ed::LocationOpen::Unavailable{{ed::Unavailable::NotStarted{}}}}),
            R"({"status":"unavailable","reason":{"kind":"notStarted"}})");
  ed::Root root{"app", "/w/app", "/src/app", std::nullopt};
  // A root without a branch still carries the key, as null, rather than leaving it out.
  EXPECT_EQ(json_of(ed::LocationOpen{ed::LocationOpen::Ready{{root}}}),
            R"({"status":"ready","roots":[{"name":"app","path":"/w/app","repoPath":"/src/app","branch":null}]})");
}

TEST_F(EditorRootsTest, ContainedFollowsLinksAndJudgesNewPathsByTheirAncestor) {
  const fs::path root = root_ / "root";
  fs::create_directories(root / "src");
  fs::create_directories(root_ / "outside");
  fs::create_symlink(root_ / "outside", root / "out");
  EXPECT_TRUE(ed::contained(root, root / "src"));
  EXPECT_TRUE(ed::contained(root, root));
  // Neither "new" nor anything below it exists, so the nearest existing ancestor, the root itself,
  // decides.
  EXPECT_TRUE(ed::contained(root, root / "new" / "deeper" / "file.txt"));
  // Here the nearest existing ancestor is the link "out", which resolves to the folder beside the
  // root. The refusal names the path as it was passed, not the link's target.
  auto through = ed::contained(root, root / "out" / "new.txt");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().display(), (root / "out" / "new.txt").string() + " leads outside " + root.string());
  // A sibling whose name starts with the root's is not inside it.
  fs::create_directories(root_ / "rootx");
  EXPECT_FALSE(ed::contained(root, root_ / "rootx" / "f"));
  // A root reached through a link compares in canonical form on both sides.
  fs::create_symlink(root, root_ / "linked");
  EXPECT_TRUE(ed::contained(root_ / "linked", root_ / "linked" / "src" / "a.txt"));
  EXPECT_TRUE(ed::contained(root_ / "linked", root / "src"));
  // Only the path may be missing. A root that does not exist cannot be put in canonical form, so
  // the answer is an error.
  auto gone = ed::contained(root_ / "no-such-root", root / "src");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().display().starts_with("io error: ")) << gone.error().display();
}

TEST_F(EditorRootsTest, PrimaryRootAndWorkspaceRoots) {
  const fs::path repo = plain_repo("app");
  auto primary = ed::primary_root(repo);
  ASSERT_TRUE(std::holds_alternative<ed::Root>(primary));
  const auto& root = std::get<ed::Root>(primary);
  EXPECT_EQ(root.name, "app");
  EXPECT_EQ(root.path, repo.string());
  EXPECT_EQ(root.repo_path, repo.string());
  EXPECT_EQ(root.branch, "main");

  std::ofstream(root_ / "plain.txt") << "x";
  auto file = ed::primary_root(root_ / "plain.txt");
  // The path exists but is not a folder, and that counts as a missing repository; an existing
  // folder outside any repository is NotARepo instead.
  EXPECT_EQ(std::get<ed::Unavailable>(file), (ed::Unavailable{ed::Unavailable::RepoMissing{(root_ / "plain.txt").string()}}));
  fs::create_directories(root_ / "empty");
  auto empty = ed::primary_root(root_ / "empty");
  EXPECT_EQ(std::get<ed::Unavailable>(empty), (ed::Unavailable{ed::Unavailable::NotARepo{(root_ / "empty").string()}}));
  // A folder inside another repository's work tree is taken, named after itself.
  fs::create_directories(repo / "sub");
  auto sub = ed::primary_root(repo / "sub");
  ASSERT_TRUE(std::holds_alternative<ed::Root>(sub));
  EXPECT_EQ(std::get<ed::Root>(sub).name, "sub");

  // A workspace with a worktree of one repository (detached) and none of the other.
  const fs::path other = plain_repo("other");
  const fs::path ws = root_ / "ws";
  fs::create_directories(ws);
  // Without --detach, git would create a branch named after the new folder, and the root's branch
  // below would not be empty.
  must(repo, {"worktree", "add", "--quiet", "--detach", (ws / "app").string()});
  // Each repository is looked up as a folder of the workspace under its final name, so the
  // trailing slash still leads to ws/app, while repo_path keeps the slash as given. The first
  // entry has no folder there and is skipped without an error.
  auto roots = ed::workspace_roots(ws, {other.string(), repo.string() + "/"});
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].name, "app");
  EXPECT_EQ(roots[0].path, (ws / "app").string());
  EXPECT_EQ(roots[0].repo_path, repo.string() + "/");
  EXPECT_EQ(roots[0].branch, std::nullopt);
  // A missing workspace gives an empty list, the same as a workspace with no repositories.
  EXPECT_TRUE(ed::workspace_roots(root_ / "no-such-ws", {repo.string()}).empty());
  EXPECT_TRUE(ed::workspace_roots(ws, {}).empty());
}

}  // namespace
