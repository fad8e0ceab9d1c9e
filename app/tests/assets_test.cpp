/*
 * Packs small sets of files in memory and checks how they are found and served again. In most
 * tests `pack` turns source files into records, displacements and streams, `table()` gives a
 * lookup over them, and `serve` chooses a file for a request path; the `Packed` stays in scope as
 * long as its table is used. Damaged tables are built by hand from the parts of a good one. Other
 * tests cover the form of lookup keys, content types and the content security policy. The last one
 * compares the built-in table with the directory it was packed from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "assets/assets.h"
#include "browser_proxy/ports.h"
#include "assets/pack.h"

namespace calvorine_lib::assets {
namespace {

using namespace std::string_literals;

// The `s` suffix keeps the zero byte and what follows, 16 bytes in all; a plain C string would end
// after the 8 bytes of `let a=1;`. The bytes after the zero are not valid UTF-8, so any repair of
// the text would show.
const std::string kBinaryScript = "let a=1;\0\xff\xfe\x80 end"s;

Packed pack_or_die(std::vector<SourceFile> files) {
  auto p = pack(std::move(files), 5);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().display());
  return std::move(*p);
}

// `/bad.html` and `/bad.js` hold the same ill-formed bytes, to tell page handling from script
// handling. The `caf` name already contains U+FFFD, the character that lookup puts in place of
// ill-formed bytes.
Packed site() {
  return pack_or_die({
      {"/index.html", "<main>app</main>"},
      {"/about.html", "about page"},
      {"/docs/index.html", "docs index"},
      {"/assets/app-Ab12_x-9.js", kBinaryScript},
      {"/assets/app-Ab12_x-9.css", "body{}"},
      {"/a b.css", "spaced"},
      {"/caf\xEF\xBF\xBD.txt", "replaced name"},
      {"/bad.html", "<p>\xff</p>"},
      {"/bad.js", "<p>\xff</p>"},
  });
}

TEST(Assets, ServingRulesPickTheFirstCandidateThatExists) {
  const Packed packed = site();
  const Table table = packed.table();
  struct Case {
    std::string request;
    std::string path;
  };
  // An exact path wins, then the path with `.html`, then `index.html` inside it, and last the main
  // page. So `/docs` finds no `/docs.html` and ends at `/docs/index.html`, while `/missing.js`
  // falls through to `/index.html`. `%FF` decodes to an ill-formed byte, becomes U+FFFD and so
  // matches the stored `caf` name.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html?window=fresh", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/p/3f2a/t/KEY-42", "/index.html"},  // a route of the page itself
      {"/missing.js", "/index.html"},
      {"/assets/app-Ab12_x-9.js", "/assets/app-Ab12_x-9.js"},
      {"assets/app-Ab12_x-9.js", "/assets/app-Ab12_x-9.js"},
      {"/a%20b.css", "/a b.css"},
      {"/a%2", "/index.html"},  // a cut-off escape is kept as it is and names nothing
      {"/caf%FF.txt", "/caf\xEF\xBF\xBD.txt"},
      {"/ABOUT", "/index.html"},  // paths compare exactly
      // Steps up and encoded slashes name no file of the table, so nothing outside it is reached.
      {"/../../etc/passwd", "/index.html"},
      {"/assets/../../etc/passwd", "/index.html"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html"},
      {"/docs%2F..%2F..%2Fabout", "/index.html"},
  };
  for (const Case& c : cases) {
    const auto served = serve(table, c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.path) << c.request;
  }
}

TEST(Assets, PagesAreTextAndEverythingElseIsServedByteForByte) {
  const Packed packed = site();
  const Table table = packed.table();

  const auto script = serve(table, "/assets/app-Ab12_x-9.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, kBinaryScript);
  EXPECT_FALSE(script->is_html);
  EXPECT_EQ(script->content_type, "application/javascript; charset=utf-8");

  const auto page = serve(table, "/bad");
  ASSERT_TRUE(page);
  // The single byte FF has become the three bytes of U+FFFD; only pages are repaired like this, as
  // `/bad.js` below shows.
  EXPECT_EQ(page->body, "<p>\xEF\xBF\xBD</p>");
  EXPECT_TRUE(page->is_html);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");

  const auto same_bytes = serve(table, "/bad.js");
  ASSERT_TRUE(same_bytes);
  EXPECT_EQ(same_bytes->body, "<p>\xff</p>");

  EXPECT_EQ(serve(table, "/")->body, "<main>app</main>");
  // `get` returns the stored bytes without page repair. The two agree here because the main page
  // is valid UTF-8 already.
  EXPECT_EQ(serve(table, "")->body, *table.get("/index.html"));
}

// `get` tries no other candidates and has no fallback to the main page, so `/about` and `/docs`
// miss here although `serve` answers both.
TEST(Assets, GetFindsExactPathsWithOrWithoutTheLeadingSlash) {
  const Packed packed = site();
  const Table table = packed.table();
  EXPECT_EQ(table.get("/about.html"), std::optional<std::string>("about page"));
  EXPECT_EQ(table.get("about.html"), std::optional<std::string>("about page"));
  EXPECT_EQ(table.get("caf\xFF.txt"), std::optional<std::string>("replaced name"));
  // Just one leading slash is optional: `//about.html` is a different path.
  for (const char* miss : {"/about", "/About.html", "/about.html/", "//about.html", "", "/", "/docs"}) {
    EXPECT_FALSE(table.get(miss).has_value()) << miss;
  }
  EXPECT_EQ(table.records().size(), 9u);
}

TEST(Assets, PerfectHashPlacesEveryPathOfALargeTable) {
  std::vector<SourceFile> files;
  for (int i = 0; i < 600; ++i) {
    // Contents repeat every 50 files, so the 600 scripts have 50 distinct bodies; with the main
    // page that makes the 51 streams expected below. The number in the name is scattered: 0 for
    // `i` = 0, 919 for 1, 838 for 2.
    files.push_back({"/assets/chunk-" + std::to_string(i) + "-h" + std::to_string(i * 7919 % 1000) + ".js",
                     "export const n = " + std::to_string(i % 50) + ";"});
  }
  files.push_back({"/index.html", "<html></html>"});
  const Packed packed = pack_or_die(files);
  const Table table = packed.table();

  ASSERT_EQ(table.records().size(), files.size());
  // The set drops repeats, so a path stored in two slots at the cost of another would make it
  // smaller than the file list.
  std::set<std::string_view> placed;
  for (const Record& r : table.records()) placed.insert(r.path);
  EXPECT_EQ(placed.size(), files.size());
  for (const SourceFile& f : files) {
    const Record* r = table.find(f.path);
    ASSERT_NE(r, nullptr) << f.path;
    EXPECT_EQ(r->path, f.path);
    EXPECT_EQ(table.get(f.path), std::optional<std::string>(f.bytes));
  }
  // Identical contents share one stream.
  EXPECT_EQ(packed.streams.size(), 51u);
  // A perfect hash gives a slot for unknown paths too, so `find` has to compare the stored path.
  // `/assets/chunk-0-h0.js` exists, which puts the first miss a single character away from a hit.
  for (const char* miss : {"/assets/chunk-0-h0.jsx", "/assets/chunk-600-h0.js", "/assets/", "/index.htm"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
}

// Kept decoded copies answer exactly what decoding anew answers, however often a file is asked for
// and whether or not it fits the bound; two files of the same bytes keep their own bodies (a page's
// is made valid UTF-8, a script's is not).
TEST(Assets, DecodedCopiesServeWhatDecodingServes) {
  const Packed packed = site();
  const Table table = packed.table();
  const std::string requests[] = {"/", "/about", "/docs/", "/assets/app-Ab12_x-9.js", "/bad", "/bad.js", "/missing.js"};
  // With 0 bytes no body fits; with 20 the 16-byte main page fits, but not together with the
  // 10-byte `/about.html`; 1 MiB holds them all. The answers must be the same in each case.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{20}, std::size_t{1} << 20}) {
    DecodedCopies copies(limit);
    // The first round can fill the copies and the second can be answered from them, so both paths
    // are compared with fresh decoding.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& request : requests) {
        SCOPED_TRACE(request + " within " + std::to_string(limit) + " bytes, round " + std::to_string(round));
        const auto fresh = serve(table, request);
        const auto kept = serve(table, request, &copies);
        ASSERT_TRUE(fresh && kept);
        EXPECT_EQ(kept->path, fresh->path);
        EXPECT_EQ(kept->body, fresh->body);
        EXPECT_EQ(kept->is_html, fresh->is_html);
        EXPECT_EQ(kept->content_type, fresh->content_type);
      }
    }
  }
  // Page and script have equal stored bytes and share these copies. Asking for the page first
  // shows that its repaired body is not handed out for the script.
  DecodedCopies copies;
  EXPECT_EQ(serve(table, "/bad", &copies)->body, "<p>\xEF\xBF\xBD</p>");
  EXPECT_EQ(serve(table, "/bad.js", &copies)->body, "<p>\xff</p>");
}

TEST(Assets, DamagedStreamsYieldNothingAndServingFallsBack) {
  const Packed good = pack_or_die({{"/index.html", "<main>app</main>"}, {"/app.js", std::string(10000, 'x')}});
  // Same placement, but the script's stream cut short, then followed by junk.
  std::vector<std::uint8_t> script;
  std::vector<std::uint8_t> index;
  for (const Record& r : good.records) {
    (r.path == "/app.js" ? script : index).assign(r.data.begin(), r.data.end());
  }
  const std::vector<std::uint8_t> cut(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(script.size() / 2));
  // This stream is complete and has one byte too many: a good decode followed by leftovers must be
  // refused as well.
  std::vector<std::uint8_t> trailing = script;
  trailing.push_back(0x00);
  const std::vector<std::uint8_t> junk = {0xde, 0xad, 0xbe, 0xef};

  // `std::as_const` gives the three pointers one type, which the braced list needs; `&trailing`
  // alone would be a pointer to non-const.
  for (const std::vector<std::uint8_t>* broken : {&cut, &std::as_const(trailing), &junk}) {
    std::vector<Record> records(good.records.begin(), good.records.end());
    for (Record& r : records) {
      if (r.path == "/app.js") r.data = *broken;
    }
    // The displacements and key are those of the good table, so `/app.js` is still found in its
    // slot and only its decoding fails.
    const Table table(records, good.displacements, good.key);
    EXPECT_FALSE(table.get("/app.js").has_value());
    const auto served = serve(table, "/app.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->path, "/index.html");
    // Fresh copies for each broken stream, so nothing kept from an earlier round can answer; a
    // failed decode must fall back here too.
    DecodedCopies copies;
    const auto from_copies = serve(table, "/app.js", &copies);
    ASSERT_TRUE(from_copies);
    EXPECT_EQ(from_copies->path, "/index.html");
  }
  // Without even a main page there is nothing to fall back to, so `serve` answers nothing.
  const Table empty;
  EXPECT_FALSE(serve(empty, "/").has_value());
  EXPECT_EQ(empty.find("/index.html"), nullptr);
}

TEST(Assets, PackRefusesPathsTheLookupCouldNotFind) {
  // Turns the outcome into text, `ok` or the error's message, so that each case is one comparison.
  const auto refusal = [](std::vector<SourceFile> files) {
    auto p = pack(std::move(files), 1);
    return p ? std::string("ok") : p.error().display();
  };
  EXPECT_EQ(refusal({{"index.html", ""}}), "asset path must begin with \"/\": index.html");
  // The contents differ, yet the path alone decides: one key cannot lead to two files.
  EXPECT_EQ(refusal({{"/a.js", "1"}, {"/a.js", "2"}}), "asset path given twice: /a.js");
  // Lookup replaces ill-formed bytes with U+FFFD before searching, so a name stored with a raw FF
  // byte could never match.
  EXPECT_EQ(refusal({{"/caf\xff.txt", ""}}), "asset path is not valid UTF-8: /caf\xff.txt");
  EXPECT_EQ(refusal({}), "ok");
}

TEST(Assets, KeysReplaceIllFormedUtf8OncePerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string key;
  };
  // One replacement stands for the longest start of a valid sequence. E2 82 is such a start and
  // gives one; after ED the byte A0 is not allowed, so ED, A0 and 80 give one each. C0 can begin
  // no character, and F4 cannot be followed by 90.
  const Case cases[] = {
      {"a", "/a"},
      {"/a", "/a"},
      {"", "/"},
      {"\xC3\xA9", "/\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},
      {"\xC3", "/" + r},
      {"\xE2\x82x", "/" + r + "x"},             // a cut-off sequence is one replacement
      {"\xED\xA0\x80", "/" + r + r + r},        // surrogates are not characters
      {"\xC0\xAF", "/" + r + r},                // over-long form
      {"\xF4\x90\x80\x80", "/" + r + r + r + r},  // beyond U+10FFFF
      {"\x80", "/" + r},
  };
  for (const Case& c : cases) EXPECT_EQ(key_for(c.in), c.key) << c.in;
}

TEST(Assets, ACloudTerminalsSocketMayReachTheControlPlanesHostAlone) {
  struct Case {
    const char* control_plane;
    const char* source;
  };
  // `http` becomes `ws` and `https` becomes `wss`; the host is lower-cased, the port kept, and
  // path and query dropped. The result goes into a policy where a space, `;` or quote has a
  // meaning of its own, so an address with such characters gives an empty source, as do user
  // details, a missing host and other schemes.
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8123", "ws://127.0.0.1:8123"},
                                         {"https://Control.Calvorine.app", "wss://control.calvorine.app"},
                                         {"HTTPS://cp.example:8443/base/path?x=1", "wss://cp.example:8443"},
                                         {"http://[::1]:9", "ws://[::1]:9"},
                                         {"ftp://cp.example", ""},
                                         {"cp.example", ""},
                                         {"https://", ""},
                                         {"https://user:pw@cp.example", ""},
                                         {"https://cp.example; script-src *", ""},
                                         {"https://cp.example'", ""}}) {
    SCOPED_TRACE(c.control_plane);
    EXPECT_EQ(cloud_terminal_source(c.control_plane), c.source);
  }
  // Cuts out one directive, from its name up to the next semicolon, so that the comparisons ignore
  // the rest of the policy.
  auto connect_of = [](const std::string& csp) {
    const auto at = csp.find("connect-src ");
    return csp.substr(at, csp.find(';', at) - at);
  };
  EXPECT_EQ(connect_of(content_security_policy(std::nullopt)), "connect-src 'self'");
  EXPECT_EQ(connect_of(content_security_policy(std::string("http://127.0.0.1:8123"))),
            "connect-src 'self' ws://127.0.0.1:8123");
  // A refused address adds nothing, and the policy is the same as with no control plane at all.
  EXPECT_EQ(connect_of(content_security_policy(std::string("https://a.example;b"))), "connect-src 'self'");
}

TEST(Assets, ContentTypesAndPolicy) {
  EXPECT_EQ(content_type("/index.html"), "text/html; charset=utf-8");
  // The extension is compared without regard to case; `/js` below has no dot and so counts as
  // unknown.
  EXPECT_EQ(content_type("/assets/a-1.JS"), "application/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/a-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/assets/f-1.ttf"), "font/ttf");
  EXPECT_EQ(content_type("/assets/i.svg"), "image/svg+xml");
  EXPECT_EQ(content_type("/data.bin"), "application/octet-stream");
  EXPECT_EQ(content_type("/js"), "application/octet-stream");

  const std::string policy = content_security_policy(std::string("https://control.calvorine.app"));
  const std::string_view csp = policy;
  EXPECT_NE(csp.find("script-src 'self'"), std::string_view::npos);
  EXPECT_NE(csp.find("default-src 'none'"), std::string_view::npos);
  // Scripts only from the program's own files; inline styles alone are allowed (the agent
  // terminal draws with style elements it makes at run time). Nothing else is relaxed.
  std::vector<std::string> unsafe_directives;
  std::size_t start = 0;
  while (start < csp.size()) {
    std::size_t end = csp.find(';', start);
    // The last directive may have no semicolon after it; it then runs to the end of the text, and
    // `start` moves past the size, which ends the loop.
    if (end == std::string_view::npos) end = csp.size();
    const std::string directive(calvorine_core::util::trim(csp.substr(start, end - start)));
    if (directive.find("unsafe") != std::string::npos) unsafe_directives.push_back(directive);
    start = end + 1;
  }
  EXPECT_EQ(unsafe_directives, std::vector<std::string>{"style-src 'self' 'unsafe-inline'"});
  EXPECT_EQ(csp.find('*'), std::string_view::npos);

  // A frame loads the frame proxies' loopback origins, each port of their range named, and nothing else.
  const std::size_t frames_at = csp.find("frame-src ");
  ASSERT_NE(frames_at, std::string_view::npos);
  const std::string_view frames = csp.substr(frames_at, csp.find(';', frames_at) - frames_at);
  std::vector<std::string> sources;
  for (std::size_t at = 0; at < frames.size();) {
    // `find` answers `npos` for the last word, and `std::min` turns that into the end of the text.
    const std::size_t end = std::min(frames.find(' ', at), frames.size());
    sources.emplace_back(frames.substr(at, end - at));
    at = end + 1;
  }
  // The directive's name is the first word split off, so it heads the expected list. Comparing
  // whole lists also checks the order of the ports and that no other source is present.
  std::vector<std::string> expected{"frame-src"};
  for (unsigned port = calvorine_lib::browser_proxy::kFirstFramePort;
       port < calvorine_lib::browser_proxy::kFirstFramePort + calvorine_lib::browser_proxy::kFramePortCount; ++port) {
    expected.push_back("http://127.0.0.1:" + std::to_string(port));
  }
  EXPECT_EQ(sources, expected);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, just like an empty one.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Assets, BuiltInTableHoldsEveryFileItWasPackedFrom) {
  namespace fs = std::filesystem;
  const fs::path root = CALVORINE_ASSET_ROOT;
  const Table& table = built_in();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // `generic_string` writes forward slashes on every platform, which is the form the table's
    // paths have.
    const std::string path = "/" + fs::relative(entry.path(), root).generic_string();
    const auto bytes = table.get(path);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, read_file(entry.path())) << path;
  }
  // Each file on disk was found above, so equal counts mean the table holds nothing beyond them.
  EXPECT_EQ(table.records().size(), files);
  const auto page = serve(table, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->path, "/index.html");
  // Serving repairs pages, so this equality also needs the `index.html` on disk to be valid UTF-8.
  EXPECT_EQ(page->body, read_file(root / "index.html"));
  EXPECT_EQ(serve(table, "/p/some-project")->path, "/index.html");
  // The directory's last component decides what is expected here; a root written with a trailing
  // slash would have an empty `filename()` and count as not the fallback.
  EXPECT_EQ(built_in_is_fallback(), root.filename() == "fallback");
}

}  // namespace
}  // namespace calvorine_lib::assets
