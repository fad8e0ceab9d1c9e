// The live socket over TLS ("wss"): the fake cloud serves the same service behind a certificate of
// an authority this test makes; the socket trusts what OpenSSL's default verify paths trust, here
// pointed at that authority, and refuses a certificate of any other authority with the reason.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_cloud/fake_cloud_process.h"
#include "live_socket_helpers.h"
#include "test_authority.h"
#include "http_client/cloud_wire.h"
#include "live_socket/live_socket.h"
#include "sync/server_url.h"
#include "sync/transport.h"

namespace {

namespace ls = calvorine_lib::live_socket;
namespace cloudtx = calvorine_core::sync::transport;
namespace fs = std::filesystem;
using calvorine_test::FakeCloudProcess;
using calvorine_test::TestAuthority;
using namespace std::chrono_literals;

// Counts the events nudges by project.
class CountingSink final : public ls::NudgeSink {
 public:
  void events(const std::string& project_id) override {
    std::lock_guard lock(mu_);
    ++events_[project_id];
  }
  void drafts() override {}
  void notifications() override {}
  void presence(const std::string&, std::vector<ls::PresenceMember>) override {}
  void identity(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  void clock_skew(const std::string&, std::int64_t) override {}
  int events_of(const std::string& project_id) {
    std::lock_guard lock(mu_);
    return events_[project_id];
  }

 private:
  std::mutex mu_;  // guards events_
  std::map<std::string, int> events_;
};

class LiveSocketTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path.empty());
    ASSERT_FALSE(cloud_.tls_url().empty());
    fs::create_directories(scratch_.path / "no-certs");
    token_ = cloud_.token("owner@example.com");
    cloudtx::SyncTransport owner(cloud_.url(), token_, http_);
    auto project = owner.create_project("Tls", "TLS", std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().display();
    cloud_project_ = project->id;
  }
  void TearDown() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (saved_.contains(name) && saved_[name]) ::setenv(name, saved_[name]->c_str(), 1);
      else ::unsetenv(name);
    }
  }

  // The trust store OpenSSL reads by default, for the sockets made from now on: this one file.
  void trust_only(const fs::path& ca_file) {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      if (saved_.contains(name)) continue;
      const char* old = std::getenv(name);
      saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", (scratch_.path / "no-certs").c_str(), 1);
  }

  std::int64_t upgrades() const {
    const auto state = cloud_.control("live", R"({"mode":"state"})");
    const auto* v = state.find("upgrades");
    return v != nullptr && v->kind() == calvorine_core::json::Kind::U64 ? static_cast<std::int64_t>(v->as_u64()) : -1;
  }
  void push_one(const std::string& id) const {
    calvorine_test::push_one_event(cloud_.url(), token_, http_, cloud_project_, id);
  }
  static bool wait_until(std::chrono::milliseconds limit, const std::function<bool()>& pred) {
    return calvorine_test::wait_until(limit, pred);
  }
  std::string socket_url() const {
    return ls::socket_url_for(calvorine_core::sync::canonical_server_url(cloud_.tls_url())).value_or("");
  }

  calvorine_test::AuthorityScratch scratch_;
  TestAuthority authority_{scratch_.path / "service-ca", "Service test authority"};
  TestAuthority stranger_{scratch_.path / "other-ca", "Another test authority"};
  std::pair<fs::path, fs::path> served_ = authority_.issue_for_loopback();
  FakeCloudProcess cloud_{{"--tls-cert", served_.first.string(), "--tls-key", served_.second.string()}};
  std::shared_ptr<calvorine_lib::net::CloudWire> http_ = std::make_shared<calvorine_lib::net::CloudWire>(5);
  std::string token_, cloud_project_;
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(LiveSocketTls, ASocketToTheServiceOverTlsGoesLiveAndHearsItsNudges) {
  ASSERT_TRUE(socket_url().starts_with("wss://127.0.0.1:")) << socket_url();
  trust_only(authority_.ca());
  auto sink = std::make_shared<CountingSink>();
  ls::NudgeSockets sockets(sink);
  sockets.register_project("local-tls", cloud_project_, cloud_.tls_url(), token_);
  ASSERT_TRUE(wait_until(5s, [&] { return sockets.channel("local-tls") == ls::PresenceChannel::live(); }))
      << "the channel stayed " << calvorine_core::json::to_text(ls::to_value(sockets.channel("local-tls")));
  EXPECT_EQ(upgrades(), 1);
  push_one("ev-over-tls");
  EXPECT_TRUE(wait_until(5s, [&] { return sink->events_of("local-tls") == 1; }));
  sockets.stop_all();
}

TEST_F(LiveSocketTls, ACertificateOfAnotherAuthorityIsRefusedWithItsReason) {
  trust_only(stranger_.ca());
  auto sink = std::make_shared<CountingSink>();
  ls::Timings fast;
  fast.first_backoff = 50ms;
  fast.max_backoff = 100ms;
  ls::NudgeSockets sockets(sink, fast);
  ::testing::internal::CaptureStderr();
  sockets.register_project("local-tls", cloud_project_, cloud_.tls_url(), token_);
  const bool down = wait_until(5s, [&] {
    return sockets.channel("local-tls").state == ls::PresenceChannel::State::Unreachable;
  });
  const std::string shown = sockets.channel("local-tls").message;
  sockets.stop_all();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(down);
  // The page and the log say why: the certificate, and what about it.
  EXPECT_NE(shown.find("certificate verify failed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("unable to get local issuer certificate"), std::string::npos) << shown;
  EXPECT_NE(err.find("nudge socket to " + socket_url() + " is down (" + shown + "); the sync poll covers it\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(token_), std::string::npos) << "the token reached the log";
  // Nothing passed the handshake: the service never saw an upgrade.
  EXPECT_EQ(upgrades(), 0);
  EXPECT_EQ(sink->events_of("local-tls"), 0);
}

}  // namespace
