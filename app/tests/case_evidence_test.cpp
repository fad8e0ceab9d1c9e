// Evidence rows as agents pass them, read and then checked against what is committed at the tips of
// real task worktrees; the workspace's repositories and tips; screenshots found, vetted and attached.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "case_tools/evidence.h"
#include "case_tools/screenshots.h"
#include "case_tools_fixture.h"
#include "domain/payloads/notes.h"
#include "git/diff.h"

namespace calvorine_test {
namespace {

namespace case_ = calvorine_machine::mcp::case_;
using domain::EvidencePointer;

std::string refusal(const auto& r) { return r ? std::string("<accepted>") : r.error().display(); }

TEST(CaseEvidenceReading, RefusalsNameTheRowAndWhatToDo) {
  struct Case {
    const char* item;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"test","path":"a"})", "evidence 1 has no `claim`"},
      {R"({"claim":"   ","kind":"test","path":"a"})", "evidence 1 has no `claim`"},
      {R"({"claim":"c","kind":"ran","command":"x","end_line":3})", "evidence 1 has an `end_line` but no `start_line`"},
      {R"({"claim":"c","kind":"Test","path":"a"})", "evidence 1 has kind `Test`; use one of test, code, ran, none"},
      {R"({"claim":"c","kind":"test"})", "evidence 1 (\"c\") needs a `path`"},
      {R"({"claim":"c","kind":"code","path":"a"})",
       "evidence 1 (\"c\") is `code` and needs the lines: `start_line` (and `end_line`)"},
      {R"({"claim":"c","kind":"code","path":"a","start_line":"12"})",
       "evidence 1 (\"c\") is `code` and needs the lines: `start_line` (and `end_line`)"},
      {R"({"claim":"c","kind":"code","path":"a","start_line":12.5})",
       "evidence 1 (\"c\") is `code` and needs the lines: `start_line` (and `end_line`)"},
      {R"({"claim":"c","kind":"code","path":"a","start_line":-3})",
       "evidence 1 (\"c\") is `code` and needs the lines: `start_line` (and `end_line`)"},
      {R"({"claim":"c","kind":"ran"})", "evidence 1 (\"c\") is `ran` and needs the `command`"},
      // A number past 32 bits is refused, not cut to its low bits (4294967297 would read as line 1).
      {R"({"claim":"c","kind":"code","path":"a","start_line":4294967297})",
       "evidence 1 (\"c\") has `start_line` 4294967297; lines are 1-based and at most 4294967295"},
      {R"({"claim":"c","kind":"code","path":"a","start_line":1,"end_line":4294967296})",
       "evidence 1 (\"c\") has `end_line` 4294967296; lines are 1-based and at most 4294967295"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(case_::read_evidence_row(CaseToolsTest::args(c.item), 1)), c.refusal) << c.item;
  }
  EXPECT_EQ(refusal(case_::parse_evidence(Value(nullptr))), "`evidence` must be an array");
  // The second item fails: the refusal names evidence 2.
  EXPECT_EQ(refusal(case_::parse_evidence(CaseToolsTest::args(R"([{"claim":"a"},{"kind":"ran"}])"))),
            "evidence 2 has no `claim`");
}

TEST(CaseEvidenceReading, PointersAreBuiltTrimmed) {
  auto rows = case_::parse_evidence(CaseToolsTest::args(
      R"([{"claim":" holds ","kind":" code ","path":" src/a.cpp ","start_line":12,"note":"  "},
          {"claim":"t","kind":"test","path":"t.cpp","name":"Works","repo":" api "},
          {"claim":"r","kind":"ran","command":"make test"},
          {"claim":"n","path":"ignored","start_line":4},
          {"claim":"big","kind":"code","path":"a","start_line":4294967295}])"));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 5u);
  EXPECT_EQ((*rows)[0].claim, "holds");
  EXPECT_EQ((*rows)[0].pointer, (EvidencePointer{EvidencePointer::Code{std::nullopt, "src/a.cpp", {12, 12}, ""}}));
  EXPECT_EQ((*rows)[1].pointer, (EvidencePointer{EvidencePointer::Test{"api", "t.cpp", std::nullopt, "Works"}}));
  EXPECT_EQ((*rows)[2].pointer, (EvidencePointer{EvidencePointer::Ran{"make test", ""}}));
  EXPECT_EQ((*rows)[3].pointer, (EvidencePointer{EvidencePointer::None{}}));  // no kind reads as none
  EXPECT_EQ(std::get<EvidencePointer::Code>((*rows)[4].pointer.v).range.start, 4294967295u);
  for (const auto& r : *rows) EXPECT_EQ(r.origin, domain::EvidenceOrigin::Author);
}

class CaseEvidenceCheck : public CaseToolsTest {
 protected:
  void SetUp() override {
    CaseToolsTest::SetUp();
    api_tip_ = put(worktree("api", {}), {{"src/ten.txt", lines(10)}, {"one.txt", "only"}, {"README.md", "a\n"}}, "api");
    web_tip_ = put(worktree("web", {}), {{"README.md", "w\n"}, {"web.txt", "x\n"}}, "web");
  }
  case_::Refusable<domain::Evidence> check(const std::string& item) {
    auto row = case_::read_evidence_row(args(item), 1);
    EXPECT_TRUE(row) << row.error().display();
    auto repos = case_::workspace_repos(*host_, scope_);
    EXPECT_TRUE(repos) << repos.error().display();
    return case_::check_evidence(*repos, 1, *row);
  }
  std::string api_tip_, web_tip_;
};

TEST_F(CaseEvidenceCheck, WorkspaceReposAndTips) {
  auto repos = case_::workspace_repos(*host_, scope_);
  ASSERT_TRUE(repos);
  ASSERT_EQ(repos->size(), 2u);
  EXPECT_EQ((*repos)[0].name, "api");
  EXPECT_EQ((*repos)[0].worktree, workspace_ / "api");
  EXPECT_EQ(case_::tips_of(*repos), (std::vector<domain::CaseTip>{{"api", api_tip_}, {"web", web_tip_}}));
  EXPECT_EQ(case_::short_(api_tip_), api_tip_.substr(0, 7));
  EXPECT_EQ(case_::short_("abc"), "abc");
  // A repository without a worktree here is left out; one without commits has no tip.
  fs::remove_all(workspace_ / "web");
  worktree("web", {});
  repos = case_::workspace_repos(*host_, scope_);
  ASSERT_EQ(repos->size(), 2u);
  EXPECT_EQ((*repos)[1].tip, std::nullopt);
  EXPECT_EQ(case_::tips_of(*repos).size(), 1u);
  fs::remove_all(workspace_ / "api");
  EXPECT_EQ(case_::workspace_repos(*host_, scope_)->size(), 1u);
}

TEST_F(CaseEvidenceCheck, PassingPointersAreNormalised) {
  struct Case {
    std::string item;
    EvidencePointer stored;
  };
  const std::vector<Case> cases = {
      {R"({"claim":"c","kind":"code","path":")" + (workspace_ / "api" / "src/ten.txt").string() +
           R"(","start_line":1,"end_line":10})",
       {EvidencePointer::Code{"api", "src/ten.txt", {1, 10}, ""}}},
      {R"({"claim":"c","kind":"test","path":"././src/ten.txt"})",
       {EvidencePointer::Test{"api", "src/ten.txt", std::nullopt, std::nullopt}}},
      {R"({"claim":"c","kind":"test","path":"README.md","repo":"web"})",
       {EvidencePointer::Test{"web", "README.md", std::nullopt, std::nullopt}}},
      {R"({"claim":"c","kind":"code","path":"one.txt","start_line":1})",
       {EvidencePointer::Code{"api", "one.txt", {1, 1}, ""}}},
      {R"({"claim":"c","kind":"ran","command":"make"})", {EvidencePointer::Ran{"make", ""}}},
  };
  for (const Case& c : cases) {
    auto row = check(c.item);
    ASSERT_TRUE(row) << c.item << ": " << row.error().display();
    EXPECT_EQ(row->pointer, c.stored) << c.item;
  }
}

TEST_F(CaseEvidenceCheck, RefusalsAtTheTip) {
  // Present on disk but never committed.
  std::ofstream(workspace_ / "api" / "draft.txt") << "x\n";
  const std::string tips = "api at " + api_tip_.substr(0, 7) + ", web at " + web_tip_.substr(0, 7);
  struct Case {
    std::string item;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {R"({"claim":"c","kind":"code","path":"src/ten.txt","start_line":0,"end_line":3})",
       "evidence 1 (\"c\") has lines 0\u20133; lines are 1-based and the range runs forwards"},
      {R"({"claim":"c","kind":"code","path":"src/ten.txt","start_line":5,"end_line":4})",
       "evidence 1 (\"c\") has lines 5\u20134; lines are 1-based and the range runs forwards"},
      {R"({"claim":"c","kind":"code","path":"src/ten.txt","start_line":9,"end_line":11})",
       "evidence 1 (\"c\") points at src/ten.txt lines 9\u201311, but that file has 10 lines on the branch tip (" +
           api_tip_.substr(0, 7) + "). Point at lines that are there."},
      {R"({"claim":"c","kind":"code","path":"one.txt","start_line":1,"end_line":2})",
       "evidence 1 (\"c\") points at one.txt lines 1\u20132, but that file has 1 line on the branch tip (" +
           api_tip_.substr(0, 7) + "). Point at lines that are there."},
      {R"({"claim":"c","kind":"test","path":"draft.txt"})",
       "evidence 1 (\"c\") points at draft.txt, which does not exist on the branch tip (" + tips +
           "). If you have not committed it yet, commit first: the Case is checked against what is committed."},
      {R"({"claim":"c","kind":"test","path":"README.md"})",
       "evidence 1 (\"c\") points at README.md, which exists in more than one repo (api, web); say which with `repo`"},
      {R"({"claim":"c","kind":"test","path":"README.md","repo":"API"})",
       "evidence 1 (\"c\") names repo `API`, which is not in this workspace (it has: api, web)"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(check(c.item)), c.refusal) << c.item;
}

TEST_F(CaseEvidenceCheck, EmptyAndMissingWorkspaces) {
  fs::remove_all(workspace_ / "web");
  worktree("web", {});
  EXPECT_EQ(refusal(check(R"({"claim":"c","kind":"test","path":"nowhere.txt"})")),
            "evidence 1 (\"c\") points at nowhere.txt, which does not exist on the branch tip (api at " +
                api_tip_.substr(0, 7) +
                ", web (no commits)). If you have not committed it yet, commit first: the Case is checked against "
                "what is committed.");
  fs::remove_all(workspace_);
  EXPECT_EQ(refusal(check(R"({"claim":"c","kind":"test","path":"a.txt"})")),
            "evidence 1 (\"c\") points at a.txt, but this task has no worktree on this machine to check it against");
  EXPECT_EQ(refusal(check(R"({"claim":"c","kind":"test","path":"a.txt","repo":"api"})")),
            "evidence 1 (\"c\") names repo `api`, which is not in this workspace (it has: )");
}

TEST_F(CaseEvidenceCheck, LinesOfABlobAreCountedAsItStreams) {
  // Several megabytes, and a last line without a line feed: counted, never read whole.
  std::string big;
  for (int i = 0; i < 200000; ++i) big += "a line of some length to make the blob large enough\n";
  big += "tail";
  const std::string tip = put(workspace_ / "api", {{"big.txt", big}, {"empty.txt", ""}}, "big");
  const std::string dir = (workspace_ / "api").string();
  EXPECT_EQ(calvorine_machine::git::line_count_at(dir, tip, "big.txt"), 200001u);
  EXPECT_EQ(calvorine_machine::git::line_count_at(dir, tip, "src/ten.txt"), 10u);
  EXPECT_EQ(calvorine_machine::git::line_count_at(dir, tip, "empty.txt"), 0u);
  EXPECT_EQ(calvorine_machine::git::line_count_at(dir, tip, "absent.txt"), std::nullopt);
}

TEST(CaseEvidenceWords, PointerInWords) {
  EXPECT_EQ(case_::pointer_words({EvidencePointer::Test{"api", "t.cpp", domain::LineRange{3, 9}, "Works"}}),
            "test api/t.cpp:3-9 (Works)");
  EXPECT_EQ(case_::pointer_words({EvidencePointer::Test{std::nullopt, "t.cpp", std::nullopt, std::nullopt}}),
            "test t.cpp");
  EXPECT_EQ(case_::pointer_words({EvidencePointer::Code{"web", "a.ts", {1, 2}, "the branch"}}),
            "code web/a.ts:1-2 \u2014 the branch");
  EXPECT_EQ(case_::pointer_words({EvidencePointer::Code{std::nullopt, "a.ts", {1, 2}, ""}}), "code a.ts:1-2");
  EXPECT_EQ(case_::pointer_words({EvidencePointer::Ran{"make", "green"}}), "ran `make` \u2192 green");
  EXPECT_EQ(case_::pointer_words({EvidencePointer::None{}}), "nothing to point at");
}

// ---- screenshots

class CaseScreenshots : public CaseEvidenceCheck {
 protected:
  static std::string png(std::size_t size = 64) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b.resize(size, 'x');
    return b;
  }
  void file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::string locate(const std::string& path) {
    auto repos = case_::workspace_repos(*host_, scope_);
    auto found = case_::locate_screenshot(*repos, 3, path, workspace_);
    return found ? "found " + found->string() : found.error().display();
  }
};

TEST_F(CaseScreenshots, ReadingTheList) {
  EXPECT_EQ(refusal(case_::parse_screenshots(args(R"({"path":"a.png"})"))), "`screenshots` must be an array");
  EXPECT_EQ(refusal(case_::parse_screenshots(args(R"([{"path":"a.png"},{"caption":"x"}])"))),
            "screenshot 2 has no `path`");
  EXPECT_EQ(refusal(case_::parse_screenshots(args(R"([{"path":"a.png"},"b.png"])"))), "screenshot 2 has no `path`");
  auto read = case_::parse_screenshots(args(R"([{"path":" a.png ","caption":" The page "},{"path":"b.png"}])"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<case_::ScreenshotRequest>{{"a.png", "The page"}, {"b.png", ""}}));
}

TEST_F(CaseScreenshots, FoundVettedOrRefused) {
  const fs::path outside = root_ / "elsewhere";
  file(workspace_ / "web" / "shots" / "page.png", png());        // uncommitted, second repository only
  file(workspace_ / "api" / "both.png", png());
  file(workspace_ / "web" / "both.png", png());
  file(workspace_ / "api" / "SHOT.PNG", png());
  file(workspace_ / "api" / "anim.gif", "GIF89a-rest");
  file(workspace_ / "api" / "pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16));
  file(workspace_ / "api" / "photo.jpeg", "\xff\xd8\xff\xe0rest");
  file(workspace_ / "api" / "shot.svg", "<svg/>");
  file(workspace_ / "api" / "noext", png());
  file(workspace_ / "api" / "key.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  fs::create_directories(workspace_ / "api" / "dir.png");
  file(outside / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  file(outside / "real.png", png());
  fs::create_symlink(outside / "id_rsa", workspace_ / "api" / "link.png");
  fs::create_symlink(outside / "real.png", workspace_ / "api" / "out.png");
  fs::create_symlink(workspace_ / "api" / "SHOT.PNG", workspace_ / "api" / "in.png");
  file(workspace_ / "api" / "exact.png", png(case_::kScreenshotLimit));
  file(workspace_ / "api" / "over.png", png(case_::kScreenshotLimit + 1));

  const std::string kinds = "use one of: png, jpg, jpeg, gif, webp";
  struct Case {
    std::string path;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"shots/page.png", "found " + (workspace_ / "web" / "shots" / "page.png").string()},
      {"both.png", "found " + (workspace_ / "api" / "both.png").string()},
      {"SHOT.PNG", "found " + (workspace_ / "api" / "SHOT.PNG").string()},
      {"anim.gif", "found " + (workspace_ / "api" / "anim.gif").string()},
      {"pic.webp", "found " + (workspace_ / "api" / "pic.webp").string()},
      {"photo.jpeg", "found " + (workspace_ / "api" / "photo.jpeg").string()},
      {(workspace_ / "api" / "in.png").string(), "found " + (workspace_ / "api" / "SHOT.PNG").string()},
      {"exact.png", "found " + (workspace_ / "api" / "exact.png").string()},
      {"missing.png", "screenshot 3 points at missing.png, which is not a file. Give an absolute path, or one "
                      "relative to the repo root."},
      {"dir.png", "screenshot 3 points at dir.png, which is not a file. Give an absolute path, or one relative to "
                  "the repo root."},
      {"shot.svg", "screenshot 3 (shot.svg) is not an image this page can draw; " + kinds},
      {"noext", "screenshot 3 (noext) is not an image this page can draw; " + kinds},
      // An image's name on something else is refused by its first bytes.
      {"key.png", "screenshot 3 (key.png) is not an image this page can draw; " + kinds},
      // Nothing outside the task's workspace, however it is reached.
      {"link.png", "screenshot 3 (link.png) lies outside this task's workspace. Save the image inside one of the "
                   "task's repositories and give that path."},
      {"out.png", "screenshot 3 (out.png) lies outside this task's workspace. Save the image inside one of the "
                  "task's repositories and give that path."},
      {(outside / "real.png").string(), "screenshot 3 (" + (outside / "real.png").string() +
                                            ") lies outside this task's workspace. Save the image inside one of the "
                                            "task's repositories and give that path."},
      {"over.png", "screenshot 3 (over.png) is 10.0 MB; the limit is 10 MB. Crop it or take it at a lower scale."},
  };
  for (const Case& c : cases) EXPECT_EQ(locate(c.path), c.answer) << c.path;
}

TEST_F(CaseScreenshots, AttachedInOrderOrNotAtAll) {
  file(workspace_ / "api" / "a.png", png());
  file(workspace_ / "api" / "b.png", png());
  file(workspace_ / "api" / "huge.png", png(case_::kScreenshotLimit + 5));
  auto repos = case_::workspace_repos(*host_, scope_);
  auto conn = ledger();
  auto refused = case_::attach_screenshots(*host_, scope_, conn, *repos, task_id_,
                                           {{"a.png", "A"}, {"b.png", ""}, {"huge.png", "big"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("screenshot 3 (huge.png) is 10.0 MB")) << refused.error().display();
  EXPECT_TRUE(task().attachments.empty());

  auto shots = case_::attach_screenshots(*host_, scope_, conn, *repos, task_id_, {{"a.png", "A"}, {"b.png", ""}});
  ASSERT_TRUE(shots) << shots.error().display();
  ASSERT_EQ(shots->size(), 2u);
  const domain::Task t = task();
  ASSERT_EQ(t.attachments.size(), 2u);
  EXPECT_EQ((*shots)[0], (domain::CaseScreenshot{t.attachments[0].id, "a.png", "A"}));
  EXPECT_EQ((*shots)[1].filename, "b.png");
  EXPECT_EQ((*shots)[1].caption, "");
  auto stream = events::list_events(conn, task_id_);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->back().actor, domain::Actor::agent(task_id_));
  EXPECT_TRUE(stream->back().payload.get_if<domain::payload::FileAttached>());
  EXPECT_EQ(host_->updated, (std::vector<std::string>{task_id_, task_id_}));
}

}  // namespace
}  // namespace calvorine_test
