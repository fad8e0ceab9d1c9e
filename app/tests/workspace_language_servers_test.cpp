// Removing a task's workspace stops the editor's language servers rooted in it, first, whichever
// way the workspace goes (the clean-up command, the replica's clean-up that merge and cancel use),
// and leaves the servers of other folders running. The servers are the scripted stand-in, found
// as the worktree's own node_modules/.bin/typescript-language-server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "editor/lsp/registry.h"
#include "lib/replica.h"
#include "link_commands_fixture.h"

namespace calvorine_test {
namespace {

namespace fs = std::filesystem;
namespace lsp = calvorine_machine::editor::lsp;
using namespace std::chrono_literals;

fs::path stand_in_server() {
  return fs::path(CALVORINE_TEST_DATA).parent_path().parent_path().parent_path() / "machine" / "tests" / "data" /
         "lsp" / "fake_lsp.mjs";
}

class WorkspaceLanguageServers : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    repo_ = git_repo("shop");
    p_ = text_of(ok("create_project", R"({"name":"Shop","key":"SHO","repoPaths":[)" + quote(repo_) + "]}"), "id");
  }
  void TearDown() override {
    lsp::registry::global()->stop_all();
    LinkFixture::TearDown();
  }
  // A task with its worktree in the workspace and the stand-in server installed there.
  std::string worked_task(const std::string& branch) {
    const std::string t = task(p_, "Work");
    ok("set_task_branch", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + R"(,"branch":)" + quote(branch) + "}");
    const fs::path wt = root_ / "data" / "workspaces" / t / "shop";
    run_git(repo_, {"worktree", "add", "--quiet", "-b", branch, wt.string(), "main"});
    const fs::path bin = wt / "node_modules" / ".bin";
    fs::create_directories(bin);
    fs::copy_file(stand_in_server(), bin / "typescript-language-server");
    fs::permissions(bin / "typescript-language-server", fs::perms::owner_all);
    return t;
  }
  std::string workspace_location(const std::string& t) const {
    return R"({"kind":"workspace","projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + "}";
  }
  // The server the editor gets for the location's root, once its start has settled.
  std::shared_ptr<lsp::server::Server> ensured(const std::string& location, const std::string& root) {
    const auto answer = ok("editor_lsp_ensure", R"({"location":)" + location + R"(,"rootName":)" + quote(root) +
                                                    R"(,"language":"typescript","client":"page-1"})");
    const json::Value* key = answer.find("serverKey");
    if (key == nullptr) return nullptr;
    auto server = lsp::registry::global()->find(key->as_string());
    for (int i = 0; server && i < 600 && server->status().kind == lsp::Status::Kind::starting; ++i) {
      std::this_thread::sleep_for(25ms);
    }
    return server;
  }

  std::string repo_, p_;
};

TEST_F(WorkspaceLanguageServers, TheCleanUpCommandStopsTheWorkspacesServersFirstAndSaysSo) {
  const std::string t = worked_task("feat/shop");
  auto inside = ensured(workspace_location(t), "shop");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->status().kind, lsp::Status::Kind::ready) << inside->info().status.stderr_text;
  // The repository itself is another folder: its server (missing a program there) stays.
  auto outside = ensured(R"({"kind":"primary","projectId":)" + quote(p_) + R"(,"repoPath":)" + quote(repo_) + "}", "shop");
  ASSERT_TRUE(outside);

  testing::internal::CaptureStderr();
  ok("cleanup_task_workspace", R"({"projectId":)" + quote(p_) + R"(,"taskId":)" + quote(t) + R"(,"deleteBranch":false})");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(inside->status().kind, lsp::Status::Kind::stopped);
  EXPECT_EQ(lsp::registry::global()->find(inside->key()), nullptr);
  EXPECT_NE(lsp::registry::global()->find(outside->key()), nullptr);
  EXPECT_NE(said.find("cleanup: stopped 1 language server(s) in " + (root_ / "data" / "workspaces" / t).string()),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(root_ / "data" / "workspaces" / t));
}

TEST_F(WorkspaceLanguageServers, TheReplicasCleanUpStopsThemToo) {
  const std::string t = worked_task("feat/merged");
  auto inside = ensured(workspace_location(t), "shop");
  ASSERT_TRUE(inside);
  ASSERT_EQ(inside->status().kind, lsp::Status::Kind::ready) << inside->info().status.stderr_text;
  const fs::path workspace = root_ / "data" / "workspaces" / t;
  const auto warnings = calvorine_lib::replica::of(*app_)->cleanup_workspace({repo_}, workspace, "feat/merged", true);
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_EQ(inside->status().kind, lsp::Status::Kind::stopped);
  EXPECT_EQ(lsp::registry::global()->find(inside->key()), nullptr);
  EXPECT_FALSE(fs::exists(workspace));
}

}  // namespace
}  // namespace calvorine_test
