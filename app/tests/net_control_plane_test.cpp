// The control-plane client against a scripted server on 127.0.0.1: the exact request lines and
// credentials it sends, ids kept to one path segment, the body handed back byte for byte, and the
// failures in the words the person reads, none of which repeats the credential.
#include <gtest/gtest.h>

#include "fake_control_plane.h"
#include "http_client/control_plane.h"

namespace {

using calvorine_lib::net::mirror::Client;

TEST(ControlPlaneSegment, AnIdStaysOnePathSegment) {
  struct Case {
    std::string id;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"sb-1_a.b~c", "sb-1_a.b~c"},
                                         {"a/b c", "a%2Fb%20c"},
                                         {"x?y#z&%", "x%3Fy%23z%26%25"},
                                         {"..", "%2E%2E"},
                                         {".", "%2E"},
                                         {"\xC3\xA9", "%C3%A9"},
                                         {"", ""}}) {
    EXPECT_EQ(Client::segment(c.id), c.want) << c.id;
  }
}

TEST(ControlPlaneClient, RequestsCarryTheBearerAndEncodedIds) {
  calvorine_test::FakeControlPlane server;
  server.answer(204, "");
  const Client client(server.url() + "/", "tok-123");
  ASSERT_TRUE(client.kill_sandbox("sb/1 x"));
  // Gzip bytes come back unchanged, NUL bytes and all.
  const std::string archive("\x1f\x8b\x08\x00\x00\xff", 6);
  server.answer(200, archive);
  auto fetched = client.transcript("proj 1", "../s");
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(*fetched, archive);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/v1/sandboxes/sb%2F1%20x");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/v1/projects/proj%201/transcripts/..%2Fs");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-123");
}

TEST(ControlPlaneClient, RefusalsAndAnUnreachableServerAreWordedWithoutTheCredential) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::vector<Case> cases = {{404, R"({"message":"no such sandbox"})", "no such sandbox"},
                                   {401, R"({"error":"expired"})", "the control plane answered 401"},
                                   {403, R"({"message":""})", "the control plane answered 403"},
                                   {500, "<html>oops</html>", "the control plane answered 500"},
                                   {302, "", "the control plane answered 302"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    calvorine_test::FakeControlPlane server;
    server.answer(c.status, c.body);
    const Client client(server.url(), "secret-token");
    auto killed = client.kill_sandbox("sb");
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message, c.want);
    EXPECT_EQ(killed.error().status, std::optional<long>(c.status));
    auto fetched = client.transcript("p", "s");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, c.want);
  }

  std::string closed_url;
  {
    calvorine_test::FakeControlPlane gone;
    closed_url = gone.url();
  }
  const Client client(closed_url, "secret-token");
  auto killed = client.kill_sandbox("sb");
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().message.starts_with("the control plane could not be reached: ")) << killed.error().message;
  EXPECT_FALSE(killed.error().status);
  EXPECT_EQ(killed.error().message.find("secret-token"), std::string::npos);
}

}  // namespace
