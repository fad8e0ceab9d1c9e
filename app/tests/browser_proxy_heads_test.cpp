/*
 * Checks how the browser proxy reads and rewrites HTTP heads between a browser and a development
 * server on the same machine. A URL first becomes a target, which supplies the server's authority
 * and origin. The completeness checks then find where a head ends, and the rewriting functions
 * turn the proxy's address into the server's on requests and back again on responses. Responses
 * also lose the headers that forbid framing and report how long their body is. The cases are plain
 * strings in and out, with no sockets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser_proxy/heads.h"

namespace bp = calvorine_lib::browser_proxy;

namespace proxy_heads_fixture {

// Parsed once and shared by the tests. The optional is dereferenced unchecked, so the URL must be
// one that Target::of accepts.
const bp::Target& dev_target() {
  static const bp::Target target = *bp::Target::of("http://localhost:5173/");
  return target;
}
// The port differs from the server's 5173, so an address left unrewritten shows up in the expected
// text.
constexpr const char* kProxyOrigin = "http://127.0.0.1:61234";

// Builds a full head with exactly count headers and the closing empty line. No Host is added, so
// count is the total that the limit sees.
std::string head_with_headers(const char* first_line, int count) {
  std::string head = std::string(first_line) + "\r\n";
  for (int i = 0; i < count; ++i) head += "X-H" + std::to_string(i) + ": v\r\n";
  return head + "\r\n";
}

}  // namespace proxy_heads_fixture

using namespace proxy_heads_fixture;

TEST(BrowserProxyTarget, AcceptsOnlyPlainHttpOnThisMachinesLoopback) {
  struct Case {
    const char* url;
    const char* authority;  // nullptr: no target
  };
  const std::vector<Case> cases = {
      {"http://localhost:5173/", "localhost:5173"},
      {"http://LOCALHOST:5173", "localhost:5173"},
      {"http://localhost/", "localhost:80"},
      {"http://app.localhost:3000", "app.localhost:3000"},
      {"http://127.9.9.9:8080", "127.9.9.9:8080"},
      {"http://[::1]:3000", "[::1]:3000"},
      {"https://localhost:5173", nullptr},
      {"http://0.0.0.0:3000", nullptr},
      {"http://192.168.1.20:3000", nullptr},
      {"http://[::ffff:127.0.0.1]:3000", nullptr},
      {"http://example.com:3000", nullptr},
      {"http://notlocalhost:3000", nullptr},
      {"no url at all", nullptr},
  };
  for (const auto& c : cases) {
    auto target = bp::Target::of(c.url);
    if (!c.authority) {
      EXPECT_FALSE(target) << c.url;
      continue;
    }
    ASSERT_TRUE(target) << c.url;
    EXPECT_EQ(target->authority, c.authority) << c.url;
    EXPECT_EQ(target->origin, std::string("http://") + c.authority) << c.url;
  }
}

TEST(BrowserProxyHeads, CompletenessCountsOnlyTheHeadAndWaitsForTheEmptyLine) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 4\r\n\r\n";
  // Twenty bytes end inside the word Host, after the 18 bytes of the request line, so the head is
  // incomplete rather than malformed.
  auto first = bp::is_complete_request(head.substr(0, 20));
  EXPECT_EQ(first.kind, bp::HeadCheck::Kind::incomplete);
  auto whole = bp::is_complete_request(head + "body");
  ASSERT_EQ(whole.kind, bp::HeadCheck::Kind::complete);
  // The length runs through the empty line and leaves out the body, so it marks where the body
  // bytes start in the buffer.
  EXPECT_EQ(whole.length, head.size());

  auto response = bp::is_complete_response("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_EQ(response.kind, bp::HeadCheck::Kind::complete);
  EXPECT_EQ(response.length, std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n").size());
  EXPECT_EQ(bp::is_complete_response("HTTP/1.1 200 OK\r\n").kind, bp::HeadCheck::Kind::incomplete);
  EXPECT_EQ(bp::is_complete_request("\x01\x02 garbage\r\n\r\n").kind, bp::HeadCheck::Kind::malformed);
}

TEST(BrowserProxyHeads, HeadsAreLimitedTo128Headers) {
  // The limit is inclusive: 128 headers pass and 129 are malformed. It is not reported as
  // incomplete, which would ask for more bytes that could not help.
  EXPECT_EQ(bp::is_complete_request(head_with_headers("GET / HTTP/1.1", 128)).kind, bp::HeadCheck::Kind::complete);
  EXPECT_EQ(bp::is_complete_request(head_with_headers("GET / HTTP/1.1", 129)).kind, bp::HeadCheck::Kind::malformed);
  EXPECT_EQ(bp::is_complete_response(head_with_headers("HTTP/1.1 200 OK", 128)).kind, bp::HeadCheck::Kind::complete);
  EXPECT_EQ(bp::is_complete_response(head_with_headers("HTTP/1.1 200 OK", 200)).kind,
            bp::HeadCheck::Kind::malformed);
  EXPECT_FALSE(bp::rewrite_request(head_with_headers("GET / HTTP/1.1", 129), dev_target(), kProxyOrigin));
  auto response = bp::rewrite_response(head_with_headers("HTTP/1.1 200 OK", 129), dev_target(), kProxyOrigin, false);
  // Status 0 marks a response head that could not be parsed, and no body length is given with it.
  EXPECT_EQ(response.status, 0);
  EXPECT_FALSE(response.body_length);
}

TEST(BrowserProxyHeads, RequestIsReaddressedToTheServerAndClosed) {
  auto out = bp::rewrite_request(
      "GET / HTTP/1.0\r\nHost: 127.0.0.1:61234\r\nConnection: keep-alive\r\nAccept: */*\r\n\r\n", dev_target(),
      kProxyOrigin);
  ASSERT_TRUE(out);
  // The version is raised to 1.1, Host is replaced in place, and the browser's Connection header
  // is dropped in favour of a closing one at the end.
  EXPECT_EQ(*out, "GET / HTTP/1.1\r\nHost: localhost:5173\r\nAccept: */*\r\nConnection: close\r\n\r\n");

  auto upgrade = bp::rewrite_request(
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:61234\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Origin: http://127.0.0.1:61234\r\nKeep-Alive: 5\r\nProxy-Connection: x\r\n\r\n",
      dev_target(), kProxyOrigin);
  ASSERT_TRUE(upgrade);
  // An upgrade keeps its Connection and Upgrade headers, since the handshake fails without them,
  // and gets no close. Keep-Alive and Proxy-Connection are still removed.
  EXPECT_EQ(*upgrade,
            "GET /ws HTTP/1.1\r\nHost: localhost:5173\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Origin: http://localhost:5173\r\n\r\n");
}

// Only a path, with the proxy's own address as its one Host and no NUL in a value, is forwarded.
TEST(BrowserProxyHeads, ARequestForAnotherHostOrServerOrWithANulIsNotForwarded) {
  struct Case {
    std::string head;
    bool forwarded;
  };
  // This is the address in kProxyOrigin without its scheme; the two must be changed together or
  // the forwarded cases fail.
  const std::string own = "Host: 127.0.0.1:61234\r\n";
  // The Host must match name and port exactly, so localhost is refused even with the right port,
  // and a repeated Host is refused even when both copies agree. A full URL as the request target
  // is refused even if it names the proxy, and "*" is accepted for OPTIONS but not for GET. The
  // NUL cases pass a length because a string built from the literal alone would stop at the NUL.
  const std::vector<Case> cases = {
      {"GET /x HTTP/1.1\r\n" + own + "\r\n", true},
      {"OPTIONS * HTTP/1.1\r\n" + own + "\r\n", true},
      {"GET /x HTTP/1.1\r\nHost: evil.example:61234\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\nHost: localhost:61234\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\nHost: 127.0.0.1:61235\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\n" + own + "Host: evil.example\r\n\r\n", false},
      {"GET /x HTTP/1.1\r\n" + own + own + "\r\n", false},
      {"GET http://127.0.0.1:61234/x HTTP/1.1\r\n" + own + "\r\n", false},
      {"GET http://evil.example/x HTTP/1.1\r\n" + own + "\r\n", false},
      {"CONNECT 127.0.0.1:22 HTTP/1.1\r\n" + own + "\r\n", false},
      {"GET * HTTP/1.1\r\n" + own + "\r\n", false},
      {"GET /x HTTP/1.1\r\n" + own + std::string("X-Note: a\0b\r\n", 14) + "\r\n", false},
      {"GET /x HTTP/1.1\r\n" + own + std::string("Cookie: \0\r\n", 11) + "\r\n", false},
  };
  for (const auto& c : cases) {
    auto out = bp::rewrite_request(c.head, dev_target(), kProxyOrigin);
    EXPECT_EQ(out.has_value(), c.forwarded) << c.head;
    if (out) {
      EXPECT_NE(out->find("\r\nHost: localhost:5173\r\n"), std::string::npos) << *out;
    }
  }
}

TEST(BrowserProxyHeads, OriginAndRefererTurnBackOnlyWhenTheyNameTheProxy) {
  struct Case {
    std::string header;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Referer: http://127.0.0.1:61234/docs?x=1", "Referer: http://localhost:5173/docs?x=1"},
      {"Referer: http://127.0.0.1:61234?q", "Referer: http://localhost:5173?q"},
      {"Origin: http://127.0.0.1:612345", "Origin: http://127.0.0.1:612345"},
      {"Origin: https://other.example", "Origin: https://other.example"},
      // Decoded names get the replacement character; other names pass byte for byte.
      {"Origin: http://a\xff", "Origin: http://a\xef\xbf\xbd"},
      {"Cookie: a=\xff", "Cookie: a=\xff"},
  };
  for (const auto& c : cases) {
    auto out = bp::rewrite_request("GET / HTTP/1.1\r\nHost: 127.0.0.1:61234\r\n" + c.header + "\r\n\r\n", dev_target(),
                                   kProxyOrigin);
    ASSERT_TRUE(out) << c.header;
    EXPECT_NE(out->find("\r\n" + c.expected + "\r\n"), std::string::npos) << c.header << " -> " << *out;
  }
}

TEST(BrowserProxyHeads, ResponseBodyLengthFollowsStatusFramingAndMethod) {
  struct Case {
    std::string head;
    bool was_head;
    std::optional<std::uint64_t> length;
  };
  // Each header passed in brings its own line break; the last one added here forms the empty line
  // that ends the head.
  auto with = [](const std::string& status, const std::string& headers) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n";
  };
  // An absent length means the head does not tell where the body ends; zero means there is no
  // body. Chunked framing overrides Content-Length, and the first of two lengths wins. Outer
  // spaces and a plus sign are accepted, but 18446744073709551616 is one more than 64 bits hold
  // and gives no length. Statuses 103, 204 and 304 and answers to HEAD have no body whatever they
  // declare, but 101 has no length even for HEAD, as the connection then carries another protocol.
  const std::vector<Case> cases = {
      {with("200 OK", "Content-Length: 1234\r\n"), false, 1234},
      {with("200 OK", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"), false, std::nullopt},
      {with("200 OK", "Content-Length:  42  \r\n"), false, 42},
      {with("200 OK", "Content-Length: +42\r\n"), false, 42},
      {with("200 OK", "Content-Length: -1\r\n"), false, std::nullopt},
      {with("200 OK", "Content-Length: 4 2\r\n"), false, std::nullopt},
      {with("200 OK", "Content-Length: \r\n"), false, std::nullopt},
      {with("200 OK", "Content-Length: 18446744073709551616\r\n"), false, std::nullopt},
      {with("200 OK", "Content-Length: 7\r\nContent-Length: 9\r\n"), false, 7},
      {with("200 OK", ""), false, std::nullopt},
      {with("204 No Content", "Content-Length: 10\r\n"), false, 0},
      {with("304 Not Modified", "Content-Length: 10\r\n"), false, 0},
      {with("103 Early Hints", ""), false, 0},
      {with("200 OK", "Content-Length: 10\r\n"), true, 0},
      {with("101 Switching Protocols", ""), true, std::nullopt},
      {with("101 Switching Protocols", ""), false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto out = bp::rewrite_response(c.head, dev_target(), kProxyOrigin, c.was_head);
    // A nonzero status shows that the head was parsed, so an absent length comes from the headers
    // and not from a failed parse.
    EXPECT_NE(out.status, 0) << c.head;
    EXPECT_EQ(out.body_length, c.length) << c.head;
  }
}

TEST(BrowserProxyHeads, ResponseLosesFrameBlockersAndPointsRedirectsAtTheProxy) {
  auto out = bp::rewrite_response(
      "HTTP/1.1 302 Found\r\nx-FRAME-options: DENY\r\nLocation: http://localhost:5173/login\r\n"
      "Content-Location: http://localhost:8080/\r\n"
      "Refresh: 0; url=http://localhost:5173/a http://localhost:5173/b\r\n"
      "Content-Security-Policy: frame-ancestors 'self'\r\n"
      "Content-Security-Policy-Report-Only: default-src 'self';frame-ancestors https:\r\n"
      "X-Policy: frame-ancestors-x\r\nConnection: keep-alive\r\nKeep-Alive: 5\r\nSet-Cookie: s=1\r\n\r\n",
      dev_target(), kProxyOrigin, false);
  EXPECT_EQ(out.status, 302);
  // X-Frame-Options goes whatever its case, and a policy left empty loses its whole header, while
  // the report-only one keeps its other directive. Location and both URLs in Refresh point at the
  // proxy, but Content-Location names port 8080, another server, and stays. X-Policy shows that
  // only real policy headers are edited.
  EXPECT_EQ(out.head,
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:61234/login\r\n"
            "Content-Location: http://localhost:8080/\r\n"
            "Refresh: 0; url=http://127.0.0.1:61234/a http://127.0.0.1:61234/b\r\n"
            "Content-Security-Policy-Report-Only: default-src 'self'\r\n"
            "X-Policy: frame-ancestors-x\r\nSet-Cookie: s=1\r\nConnection: close\r\n\r\n");

  auto upgrade = bp::rewrite_response("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n",
                                      dev_target(), kProxyOrigin, false);
  // Only 101 keeps its Connection header; the interim 100 below is closed like an ordinary
  // response.
  EXPECT_EQ(upgrade.head, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
  auto interim = bp::rewrite_response("HTTP/1.1 100 Continue\r\n\r\n", dev_target(), kProxyOrigin, false);
  EXPECT_EQ(interim.head, "HTTP/1.1 100 Continue\r\nConnection: close\r\n\r\n");

  auto broken = bp::rewrite_response("nonsense\r\n\r\n", dev_target(), kProxyOrigin, false);
  // A head that cannot be parsed is handed back byte for byte, so the caller has to look at the
  // status to notice.
  EXPECT_EQ(broken.head, "nonsense\r\n\r\n");
  EXPECT_EQ(broken.status, 0);
}

TEST(BrowserProxyHeads, FrameAncestorsDirectivesAreTakenOutOfAPolicy) {
  // The name matches in any case and must be whole, so frame-ancestors-x stays, while a bare
  // frame-ancestors with no sources goes. What remains is trimmed and joined again with "; ",
  // which also drops empty directives: "script-src a ;; img-src b" becomes "script-src a; img-src
  // b".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"default-src 'self'; frame-ancestors 'none';", "default-src 'self'"},
      {"frame-ancestors 'self'", ""},
      {"  FRAME-ANCESTORS\t*; script-src a ;; img-src b", "script-src a; img-src b"},
      {"frame-ancestors-x a; frame-ancestors", "frame-ancestors-x a"},
      {"", ""},
  };
  for (const auto& [policy, expected] : cases) EXPECT_EQ(bp::without_frame_ancestors(policy), expected) << policy;
}
