// A sync cycle over https, run as a process of its own as the program runs it, against the fake
// cloud's TLS door whose certificate an authority of this test issued: the requests trust what
// `SSL_CERT_FILE` or `SSL_CERT_DIR` name (as the live socket does) and nothing else, and a
// certificate they cannot trust ends the cycle with its reason, nothing sent or taken in.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "process/spawn.h"
#include "store/sync.h"
#include "sync/transport.h"
#include "sync_folder.h"
#include "test_authority.h"

namespace {

namespace cloudtx = calvorine_core::sync::transport;
namespace process = calvorine_core::process;
using calvorine_core::store::sync::SyncCursor;
using calvorine_test::FakeCloudProcess;
using calvorine_test::SyncFolder;
using calvorine_test::TestAuthority;

class SyncCycleOverTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path.empty());
    ASSERT_TRUE(cloud_.tls_url().starts_with("https://127.0.0.1:")) << cloud_.tls_url();
    token_ = cloud_.token("owner@example.com");
  }
  // A cloud project of its own, made over the plain door.
  std::string new_project() const {
    cloudtx::SyncTransport owner(cloud_.url(), token_, http_);
    auto project = owner.create_project("Tls", "TLS", std::nullopt);
    EXPECT_TRUE(project.has_value()) << project.error().display();
    return project ? project->id : std::string();
  }
  // One cycle of `folder` with `project` through the TLS door, the trust variables as given
  // (a name left out is taken out of the child's environment).
  process::Command cycle_command(const SyncFolder& folder, const std::string& project,
                                 const std::vector<std::pair<std::string, std::string>>& trust) const {
    process::Command cmd;
    cmd.argv = {CALVORINE_SYNC_CHILD, cloud_.tls_url(), project, calvorine_test::kSyncFolderProject};
    cmd.env = {{"CALVORINE_DATA_DIR", folder.root.string()}, {"CALVORINE_SYNC_TOKEN", token_}};
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      const auto given = std::find_if(trust.begin(), trust.end(), [&](const auto& pair) { return pair.first == name; });
      if (given == trust.end()) cmd.unset.emplace_back(name);
      else cmd.env.push_back(*given);
    }
    cmd.stderr_mode = process::Stderr::to_stdout;
    cmd.timeout = std::chrono::seconds(20);
    return cmd;
  }

  calvorine_test::AuthorityScratch scratch_;
  TestAuthority authority_{scratch_.path / "service-ca", "Service test authority"};
  TestAuthority stranger_{scratch_.path / "other-ca", "Another test authority"};
  std::pair<std::filesystem::path, std::filesystem::path> served_ = authority_.issue_for_loopback();
  FakeCloudProcess cloud_{{"--tls-cert", served_.first.string(), "--tls-key", served_.second.string()}};
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::string token_;
};

TEST_F(SyncCycleOverTls, TheRequestsTrustTheAuthoritiesTheTrustVariablesNameAndNoOther) {
  const std::string service_file = authority_.ca().string();
  const std::string service_folder = authority_.ca_folder().string();
  const std::string stranger_file = stranger_.ca().string();
  const std::string stranger_folder = stranger_.ca_folder().string();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> trust;
    bool trusted;
  };
  const Case cases[] = {
      {"SSL_CERT_FILE names the service's authority", {{"SSL_CERT_FILE", service_file}}, true},
      // An empty name counts as unset: the system's file stays, and the folder adds the authority.
      {"SSL_CERT_DIR holds the service's authority", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", service_folder}}, true},
      {"SSL_CERT_FILE names another authority", {{"SSL_CERT_FILE", stranger_file}}, false},
      {"SSL_CERT_DIR holds another authority", {{"SSL_CERT_DIR", stranger_folder}}, false},
      // The system's store, which does not know the test's authority: checked, never skipped.
      {"neither is set", {}, false},
  };
  // Each case has a cloud project and a folder of its own, so their cycles run side by side.
  struct Run {
    std::string project;
    std::unique_ptr<SyncFolder> folder = std::make_unique<SyncFolder>();
    std::vector<calvorine_core::domain::Event> local;
    std::future<process::Result<process::Output>> cycle;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    Run& run = runs.emplace_back();
    run.project = new_project();
    run.folder->make_tasks(2);
    run.local = run.folder->stored();
    ASSERT_EQ(run.local.size(), 4u);
    run.cycle = std::async(std::launch::async, [cmd = cycle_command(*run.folder, run.project, c.trust)] {
      return process::run(cmd);
    });
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    Run& run = runs[i];
    SCOPED_TRACE(c.what);
    const auto ran = run.cycle.get();
    ASSERT_TRUE(ran.has_value());
    const process::Output& out = *ran;
    EXPECT_EQ(out.out.find(token_), std::string::npos) << "the token reached the output: " << out.out;
    const auto held = calvorine_test::cloud_events(cloud_.url(), token_, http_, run.project);
    std::set<std::string> held_ids;
    for (const auto& e : held) held_ids.insert(e.id);
    if (c.trusted) {
      EXPECT_EQ(out.exit_code, 0) << out.out;
      EXPECT_NE(out.out.find("cycle done"), std::string::npos) << out.out;
      EXPECT_EQ(held_ids, calvorine_test::ids_of(run.local));
      EXPECT_EQ(run.folder->cursor(true), calvorine_test::cursor_at(run.local.back()));
      continue;
    }
    EXPECT_EQ(out.exit_code, 1) << out.out;
    // The reason names the certificate and what about it failed.
    EXPECT_NE(out.out.find("cycle failed: "), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("SSL certificate problem: unable to get local issuer certificate"), std::string::npos)
        << out.out;
    // Nothing went to the service and nothing changed here.
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(run.folder->stored(), run.local);
    EXPECT_EQ(run.folder->cursor(true), SyncCursor{});
    EXPECT_EQ(run.folder->cursor(false), SyncCursor{});
  }
}

}  // namespace
