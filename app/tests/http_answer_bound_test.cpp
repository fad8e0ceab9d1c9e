// The bound on an answer's size: the one HTTP client refuses a body past its request's bound,
// declared or streamed, drops what it read and says why; the cloud API client fails such an
// answer as a network error instead of holding it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_cloud/fake_cloud_process.h"
#include "http_client/cloud_wire.h"
#include "http_client/http.h"
#include "store/sync.h"
#include "sync/transport.h"

namespace calvorine_test {
namespace {

namespace net = calvorine_lib::net;

TEST(HttpAnswerBound, AnAnswerPastTheBoundFailsEmptyWhetherItsLengthIsDeclaredOrNot) {
  FakeCloudProcess cloud;
  constexpr std::size_t kBound = 1u << 20;
  struct Case {
    std::size_t bytes;
    bool chunked;
    bool passes;
  } cases[] = {
      {kBound, false, true},  {kBound, true, true},  {kBound + 1, false, false},
      {kBound + 1, true, false}, {3 * kBound, true, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.bytes) + (c.chunked ? " streamed" : " declared");
    cloud.fault(R"({"mode":"huge","path":"/big","bytes":)" + std::to_string(c.bytes) +
                R"(,"chunked":)" + (c.chunked ? "true" : "false") + "}");
    net::HttpRequest req;
    req.url = cloud.url() + "/big";
    req.max_body_bytes = kBound;
    const net::HttpExchange got = net::exchange(req);
    EXPECT_EQ(got.status, 200) << what;
    if (c.passes) {
      EXPECT_FALSE(got.fault) << what << ": " << got.fault.value_or("");
      EXPECT_EQ(got.body.size(), c.bytes) << what;
      continue;
    }
    ASSERT_TRUE(got.fault) << what;
    EXPECT_EQ(*got.fault, "the answer is larger than 1048576 bytes") << what;
    EXPECT_EQ(got.fault_detail, got.fault) << what;
    EXPECT_TRUE(got.body.empty()) << what;
  }
}

TEST(HttpAnswerBound, TheCloudClientRefusesAPageLongerThanItsDefaultBound) {
  FakeCloudProcess cloud;
  const std::string token = cloud.token("ann@example.com");
  cloud.fault(R"({"mode":"huge","path":"/projects/cp-1/events/pull","chunked":true,"bytes":)" +
              std::to_string(calvorine_core::sync::transport::kMaxAnswerBytes + (1u << 20)) + "}");
  const calvorine_core::sync::transport::SyncTransport client(cloud.url(), token,
                                                              std::make_shared<net::CloudWire>(20));
  auto page = client.pull_events("cp-1", calvorine_core::store::sync::SyncCursor{}, 100);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().to_string(), "network error: the answer is larger than 67108864 bytes");
  // The next request is served as usual.
  auto next = client.pull_notifications(std::nullopt, 10);
  EXPECT_TRUE(next) << next.error().to_string();
}

}  // namespace
}  // namespace calvorine_test
