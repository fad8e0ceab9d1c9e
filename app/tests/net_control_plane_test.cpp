// The control-plane client against a scripted server on 127.0.0.1: the exact request lines and
// credentials it sends, ids kept to one path segment, the body handed back byte for byte, and the
// failures in the words the person reads, none of which repeats the credential.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_control_plane.h"
#include "json/source.h"
#include "http_client/control_plane.h"

namespace {

using calvorine_lib::net::mirror::Client;
namespace json = calvorine_core::json;

// Everything except ASCII letters and digits is percent-encoded, even characters a URL would
// allow, such as the hyphen, dot, underscore and tilde. Encoding the slash keeps an id from adding
// a segment, and encoding dots keeps ".." from being written as a parent step. It works on bytes,
// with upper-case hex: the two UTF-8 bytes C3 A9 become %C3%A9. An empty id stays empty.
TEST(ControlPlaneSegment, AnIdStaysOnePathSegment) {
  struct Case {
    std::string id;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"sb-1_a.b~c", "sb%2D1%5Fa%2Eb%7Ec"},
                                         {"VOQ-42", "VOQ%2D42"},
                                         {"a b/c", "a%20b%2Fc"},
                                         {"Az09", "Az09"},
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
  // The extra slash after the address must not double up: the targets below still begin with a
  // single slash before v1.
  const Client client(server.url() + "/", "tok-123");
  ASSERT_TRUE(client.kill_sandbox("sb/1 x"));
  // Gzip bytes come back unchanged, NUL bytes and all.
  const std::string archive("\x1f\x8b\x08\x00\x00\xff", 6);
  server.answer(200, archive);
  // The session id tries to climb out of its project, but its slash and dots arrive encoded as
  // `%2E%2E%2Fs`, a single last segment.
  auto fetched = client.transcript("proj 1", "../s");
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(*fetched, archive);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_EQ(seen[0].target, "/v1/sandboxes/sb%2F1%20x");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/v1/projects/proj%201/transcripts/%2E%2E%2Fs");
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-123");
}

// Covers the two kinds of failure. When the server answers, the error carries its status and
// either the server's own reason or a fixed sentence with the status; when no answer comes, the
// error has other words and no status.
TEST(ControlPlaneClient, RefusalsAndAnUnreachableServerAreWordedWithoutTheCredential) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // A `reason` that is a string is passed on as it stands, even when empty. With a null reason,
  // another key, an empty body or a body that is not JSON, the message falls back to the sentence
  // with the status. A 302 counts as a failure like the rest.
  const std::vector<Case> cases = {{404, R"({"reason":"no such sandbox"})", "no such sandbox"},
                                   {401, R"({"error":"expired"})", "the control plane answered 401"},
                                   {403, R"({"reason":""})", ""},
                                   {409, R"({"reason":null})", "the control plane answered 409"},
                                   {409, "", "the control plane answered 409"},
                                   {500, "<html>oops</html>", "the control plane answered 500"},
                                   {302, "", "the control plane answered 302"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    calvorine_test::FakeControlPlane server;
    // One scripted answer serves both calls below, so the call that expects no content and the one
    // that returns bytes are shown to word a refusal alike.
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

  // Nothing listens on port 1, where a port just closed can be taken by another program's server.
  const Client client("http://127.0.0.1:1", "secret-token");
  auto killed = client.kill_sandbox("sb");
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().message.starts_with("the control plane could not be reached: ")) << killed.error().message;
  // The missing status is what lets a caller tell "never answered" from "answered with a refusal".
  EXPECT_FALSE(killed.error().status);
  EXPECT_EQ(killed.error().message.find("secret-token"), std::string::npos);
}

// The three outcomes are: an unset variable gives the built-in address, a usable value gives the
// trimmed address, and a value with nothing left after trimming gives no address at all. Unset and
// empty therefore mean opposite things.
TEST(ControlPlaneUrl, TheVariableIsTrimmedAndAnEmptyOneSwitchesCloudAgentsOff) {
  const char* before = std::getenv("CALVORINE_CONTROL_PLANE_URL");
  // Copies the value into a string of its own, because the pointer from `getenv` may stop being
  // valid once the loop calls `setenv`.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    std::optional<std::string> set;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::string(calvorine_lib::net::mirror::kDefaultControlPlaneUrl)},
      {"  http://cp.test:8080/api//  ", "http://cp.test:8080/api"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"///", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.value_or("<unset>"));
    if (c.set) ::setenv("CALVORINE_CONTROL_PLANE_URL", c.set->c_str(), 1);
    else ::unsetenv("CALVORINE_CONTROL_PLANE_URL");
    EXPECT_EQ(calvorine_lib::net::mirror::control_plane_url(), c.want);
  }
  // The environment is shared by the whole process, so the former state is put back for later
  // tests. A variable that was unset must be unset again, since an empty one would switch the
  // feature off.
  if (saved) ::setenv("CALVORINE_CONTROL_PLANE_URL", saved->c_str(), 1);
  else ::unsetenv("CALVORINE_CONTROL_PLANE_URL");
  // Requests carry a bearer token, so the built-in address has to be an encrypted one.
  EXPECT_TRUE(std::string(calvorine_lib::net::mirror::kDefaultControlPlaneUrl).starts_with("https://"));
}

TEST(ControlPlaneClient, EnvironmentRequestsKeepEveryValueInItsOwnSegment) {
  calvorine_test::FakeControlPlane server;
  server.require_bearer("tok");
  // This single answer is given to all twelve requests; what matters here is what the client
  // sends, so any readable JSON will do.
  server.answer(200, R"({"base":null})");
  const Client client(server.url() + "//", "tok");
  ASSERT_TRUE(client.environment("cp/../x"));
  // No base is sent as an explicit JSON null and not left out of the body.
  ASSERT_TRUE(client.set_environment_base("p", std::nullopt));
  ASSERT_TRUE(client.set_environment_base("p", std::string("jammy")));
  // Six bytes, with a newline and a NUL among them, so the length is spelled out. They form two
  // groups of three and come out as eight Base64 characters, `QT0xCgB4`.
  ASSERT_TRUE(client.set_environment_file("p", "web", "config/../.env", std::string("A=1\n\0x", 6)));
  // The path looks like a further query parameter. Its ampersand and equals sign must be encoded,
  // or the server would read a second `path` with the value b.
  ASSERT_TRUE(client.remove_environment_file("p", "web app", "a&path=b"));
  ASSERT_TRUE(client.set_environment_variable("p", "A B/C", "v 1"));
  ASSERT_TRUE(client.remove_environment_variable("p", "MY-VAR.1"));
  ASSERT_TRUE(client.task_diff("p", "VOQ-42"));
  ASSERT_TRUE(client.task_spend("p", "t"));
  ASSERT_TRUE(client.usage());
  ASSERT_TRUE(client.sandbox_status("sb/.."));
  ASSERT_TRUE(client.terminal_ticket("sb 1"));
  struct Want {
    std::string method;
    std::string target;
    std::string body;
  };
  // Listed in the order of the calls above, as the loop pairs each row with the request at the
  // same position.
  const std::vector<Want> want = {
      {"GET", "/v1/projects/cp%2F%2E%2E%2Fx/environment", ""},
      {"PUT", "/v1/projects/p/environment/base", R"({"base":null})"},
      {"PUT", "/v1/projects/p/environment/base", R"({"base":"jammy"})"},
      // Repo and path travel unchanged in the body; the bytes in padded Base64.
      {"PUT", "/v1/projects/p/environment/files", R"({"repo":"web","path":"config/../.env","content":"QT0xCgB4"})"},
      {"DELETE", "/v1/projects/p/environment/files?repo=web%20app&path=a%26path%3Db", ""},
      {"PUT", "/v1/projects/p/environment/variables/A%20B%2FC", R"({"value":"v 1"})"},
      {"DELETE", "/v1/projects/p/environment/variables/MY%2DVAR%2E1", ""},
      {"GET", "/v1/projects/p/tasks/VOQ%2D42/diff", ""},
      {"GET", "/v1/projects/p/tasks/t/spend", ""},
      {"GET", "/v1/usage", ""},
      {"GET", "/v1/sandboxes/sb%2F%2E%2E", ""},
      {"POST", "/v1/sandboxes/sb%201/terminal-tickets", ""},
  };
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(seen[i].method, want[i].method);
    EXPECT_EQ(seen[i].target, want[i].target);
    EXPECT_EQ(seen[i].body, want[i].body);
    // The content type goes out only with a body. The POST for a terminal ticket has none, so it
    // is expected to send no such header.
    EXPECT_EQ(seen[i].header("Content-Type"), want[i].body.empty() ? "" : "application/json");
  }
}

// Contrasts calls that need JSON back with those that do not: an empty 204 satisfies
// `kill_sandbox` but is an error for `json_call`. An unreadable success has no status in its
// error, although the server did answer; only a refusal carries one.
TEST(ControlPlaneClient, AnswersThatAreNotJsonAndProvisionAnswersAreReadAsThePartSays) {
  struct Case {
    int status;
    std::string body;
    std::string want_prefix;
    std::optional<long> want_status;
  };
  // json_call: a success must carry JSON, an empty 204 included.
  for (const auto& c : std::vector<Case>{{204, "", "an unreadable answer: ", std::nullopt},
                                         {200, "not json", "an unreadable answer: ", std::nullopt},
                                         {409, R"({"reason":"Already provisioning."})", "Already provisioning.", 409}}) {
    SCOPED_TRACE(c.status);
    calvorine_test::FakeControlPlane server;
    server.answer(c.status, c.body);
    auto got = Client(server.url(), "t").json_call("GET", "/v1/usage", std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with(c.want_prefix)) << got.error().message;
    EXPECT_EQ(got.error().status, c.want_status);
  }
  calvorine_test::FakeControlPlane server;
  // The three answers are used up in this order, one for each `provision` call: a success with an
  // extra member, a success without an `id`, and a refusal.
  server.answer(201, R"({"id":"sb-9","extra":1})");
  server.answer(200, R"({"sandbox":"sb-9"})");
  server.answer(503, "<html>down</html>");
  const Client client(server.url(), "t");
  const auto body = json::Value::object({{"taskId", json::Value("t-1")}});
  auto made = client.provision("cp-1", body);
  ASSERT_TRUE(made) << made.error().message;
  // Only the `id` is handed back; members the client does not know, such as `extra`, do not make
  // the answer unreadable.
  EXPECT_EQ(*made, "sb-9");
  auto no_id = client.provision("cp-1", body);
  ASSERT_FALSE(no_id);
  EXPECT_TRUE(no_id.error().message.starts_with("an unreadable answer: "));
  auto down = client.provision("cp-1", body);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "the control plane answered 503");
  EXPECT_EQ(down.error().status, std::optional<long>(503));
  const auto seen = server.seen();
  // Three calls made three requests, so neither the unreadable answer nor the 503 was tried again.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1/projects/cp%2D1/sandboxes");
  EXPECT_EQ(seen[0].body, R"({"taskId":"t-1"})");
}

TEST(ControlPlaneClient, AControlPlaneThatStallsIsAnsweredWithinTheTimeout) {
  calvorine_test::FakeControlPlane server;
  // The stall of five seconds is far longer than the one-second timeout given to the client below,
  // so an answer can only come too late.
  server.stall(std::chrono::seconds(5));
  server.answer(200, "{}");
  const Client client(server.url(), "secret-token", 1);
  // A steady clock is used because a change of the system time would distort the measured span.
  const auto began = std::chrono::steady_clock::now();
  auto got = client.usage();
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("the control plane could not be reached: ")) << got.error().message;
  EXPECT_FALSE(got.error().status);
  // The limit lies between the timeout of 1 second and the stall of 5: it leaves a slow machine
  // 2.5 seconds of slack, but waiting out the stall would still fail.
  EXPECT_LT(took, std::chrono::milliseconds(3500));
  EXPECT_EQ(got.error().message.find("secret-token"), std::string::npos);
  // The constant is pinned on its own, since this test replaces it with a shorter time and would
  // not notice a change.
  EXPECT_EQ(Client::kTimeoutSeconds, 360);
}

}  // namespace
