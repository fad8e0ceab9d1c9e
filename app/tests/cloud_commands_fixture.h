// A cloud-bound project for the cloud command tests: one committed repository and one task, a
// scripted control plane on 127.0.0.1 named by CALVORINE_CONTROL_PLANE_URL, the access token
// "old-token" in an in-memory credential store, and a renewer that counts its calls and stores
// "new-token" while `renewal_works_` holds. Test-thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "fake_control_plane.h"
#include "secrets/secret_store.h"
#include "session_commands/cloud.h"
#include "session_commands/cloud_mirror.h"
#include "session_commands_fixture.h"

namespace calvorine_test {

class CloudCommandsFixture : public SessionFixture {
 protected:
  // `key` is the project's key, which names the task's branch.
  explicit CloudCommandsFixture(std::string key) : key_(std::move(key)) {}

  void SetUp() override {
    SessionFixture::SetUp();
    project_ = project_with_repo(key_);
    task_ = task(project_, "Ship the thing");
    secrets_ = std::make_shared<calvorine_lib::secrets::MemorySecretStore>();
    calvorine_lib::secrets::set_default_store(secrets_);
    ASSERT_TRUE(secrets_->set(calvorine_lib::secrets::kService, calvorine_lib::session_commands::kAccessTokenAccount,
                              "old-token"));
    set("CALVORINE_CONTROL_PLANE_URL", server_.url());
    bind_to_cloud(project_, "cp-1");
    previous_renewer_ = calvorine_lib::session_commands::install_token_renewer([this] {
      ++renewals_;
      if (!renewal_works_) return false;
      return static_cast<bool>(secrets_->set(calvorine_lib::secrets::kService,
                                             calvorine_lib::session_commands::kAccessTokenAccount, "new-token"));
    });
  }
  void TearDown() override {
    calvorine_lib::session_commands::install_token_renewer(previous_renewer_);
    calvorine_lib::secrets::set_default_store(nullptr);
    SessionFixture::TearDown();
  }

  // The project and task ids as command arguments, with `rest` (members without braces) after them.
  std::string pt(const std::string& rest = "") const {
    return R"({"projectId":)" + quote(project_) + R"(,"taskId":)" + quote(task_) + (rest.empty() ? "" : "," + rest) + "}";
  }
  std::string with_project(const std::string& rest) const {
    return R"({"projectId":)" + quote(project_) + (rest.empty() ? "" : "," + rest) + "}";
  }
  // The repository's folder name, under which the cloud knows it.
  std::string folder() const { return std::filesystem::path(repo_).filename().string(); }

  FakeControlPlane server_;
  std::shared_ptr<calvorine_lib::secrets::MemorySecretStore> secrets_;
  calvorine_lib::session_commands::TokenRenewer previous_renewer_;
  int renewals_ = 0;
  bool renewal_works_ = true;
  std::string key_;
  std::string project_;
  std::string task_;
};

}  // namespace calvorine_test
