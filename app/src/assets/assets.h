// The interface files built into the program: Brotli streams by path, found through a perfect hash
// made at build time, and the rules by which page requests are answered from them. Constant data
// and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorine_lib::assets {

// One file: its path ("/index.html", "/assets/index-Ab12_x-9.js") and one complete Brotli stream.
// Two records may share the same data when two files are identical.
struct Record {
  std::string_view path;
  std::span<const std::uint8_t> data;
};

// The displacement of one hash bucket: the slot of a key is (f1 + d1 * f2 + d2) mod n.
struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// The three numbers a path hashes to under a table's key, before reduction to a slot.
struct PathHash {
  std::uint64_t bucket = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

constexpr std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Shared by the build-time packer and the lookup, so both place a path in the same slot.
constexpr PathHash path_hash(std::uint64_t key, std::string_view path) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (char c : path) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix64(h);
  const std::uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ULL);
  return PathHash{a, static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(b >> 32)};
}

// A view over a packed table: records in slot order, one displacement per bucket, the hash key.
class Table {
 public:
  constexpr Table() = default;
  constexpr Table(std::span<const Record> records, std::span<const Displacement> displacements, std::uint64_t key)
      : records_(records), displacements_(displacements), key_(key) {}

  // The record whose path is exactly `key` ("/index.html"), or null. One hash, one comparison.
  const Record* find(std::string_view key) const;

  // The file's bytes, decompressed afresh; none when `key` names no file or its stream is
  // damaged. The key is made from a request path: "index.html" finds "/index.html", and bytes
  // that are not UTF-8 are replaced as they are in the table's paths.
  std::optional<std::string> get(std::string_view key) const;

  // Every (path, compressed data) record, in slot order.
  std::span<const Record> records() const { return records_; }

 private:
  std::span<const Record> records_;
  std::span<const Displacement> displacements_;
  std::uint64_t key_ = 0;
};

// The table compiled into this program: the built web interface, or the small built-in page when
// the interface was not built before the program.
const Table& built_in();
// True when built_in() holds only the built-in page.
bool built_in_is_fallback();

// What a page request is answered with.
struct Served {
  std::string path;               // the table path that answered ("/index.html")
  std::string body;               // the file's bytes; for ".html" files valid UTF-8 text
  std::string_view content_type;  // e.g. "text/html; charset=utf-8"
  bool is_html = false;           // give pages the content policy below
};

// Decoded copies of the files served so far: decoding the largest script on every request made
// serving it nearly three times slower than serving the same bytes kept plain. Holds at most
// `limit_bytes` of decoded files; a file past that is decoded per request. Any thread; the copies
// are kept under `mutex_`.
class DecodedCopies {
 public:
  explicit DecodedCopies(std::size_t limit_bytes = 64u * 1024u * 1024u) : limit_(limit_bytes) {}
  // The served body of `record` (decoded, and for ".html" files made valid UTF-8), or none when its
  // stream is damaged.
  std::shared_ptr<const std::string> body(const Record& record);

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::size_t held_ = 0;  // guarded by mutex_
  std::vector<std::pair<const Record*, std::shared_ptr<const std::string>>> copies_;  // guarded by mutex_
};

// Answers a request for one of the program's own pages. `request_path` is the path of the URL
// without its query ("/", "/board/x", "/assets/a-1.js"): one trailing "/" is dropped, the path is
// percent-decoded and then tried as itself, with ".html", with "/index.html", and at last as
// "index.html". None only when no candidate exists or decompresses.
// With `copies`, a file's decoded bytes are taken from there (and kept there) instead of decoded anew.
std::optional<Served> serve(const Table& table, std::string_view request_path, DecodedCopies* copies = nullptr);

// The key a request path looks up: joined onto "/" when it does not begin there, and every
// ill-formed UTF-8 sequence replaced by U+FFFD.
std::string key_for(std::string_view path);

// The media type a file is served with, by its extension; "application/octet-stream" when unknown.
std::string_view content_type(std::string_view path);

// The Content-Security-Policy header for pages: scripts, styles, fonts and connections only from
// the program itself, and sockets to the control plane's host (none: no such sockets), where a
// cloud run's terminal is opened; no inline script, no plug-ins, no framing by other sites.
std::string content_security_policy(const std::optional<std::string>& control_plane_url);
// The socket origin of a control plane's URL ("ws://host:port" for http, "wss://host" for https);
// empty when it is neither or names more than a host and port.
std::string cloud_terminal_source(std::string_view control_plane_url);

}  // namespace calvorine_lib::assets
