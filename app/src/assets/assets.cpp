// Lookup, decompression and the page-serving rules over the built-in table.
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>

#include "browser_proxy/ports.h"

namespace calvorine_lib::assets {
namespace {

constexpr std::size_t kWorkBuffer = 4096;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Appends `in` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the way browsers and most decoders do it).
void append_lossy_utf8(std::string& out, std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t good = 1;
    if (i + 1 < in.size()) {
      const auto second = static_cast<unsigned char>(in[i + 1]);
      if (second >= lo && second <= hi) {
        good = 2;
        while (good < len && i + good < in.size() && is_continuation(static_cast<unsigned char>(in[i + good]))) ++good;
      }
    }
    if (good == len) {
      out.append(in.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += good;
  }
}

std::string lossy_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  append_lossy_utf8(out, in);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int h = hex_value(in[i + 1]);
      const int l = hex_value(in[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

std::optional<std::string> decompress(std::span<const std::uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(data.size());
  std::array<std::uint8_t, kWorkBuffer> buffer{};
  std::size_t fed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = data.data();
  for (;;) {
    if (avail_in == 0 && fed < data.size()) {
      next_in = data.data() + fed;
      avail_in = std::min(kWorkBuffer, data.size() - fed);
      fed += avail_in;
    }
    std::size_t avail_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the record is not what the packer wrote.
      if (avail_in != 0 || fed < data.size()) return std::nullopt;
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && fed >= data.size()) return std::nullopt;
  }
}

}  // namespace

const Record* Table::find(std::string_view key) const {
  const std::size_t n = records_.size();
  if (n == 0 || displacements_.empty()) return nullptr;
  const PathHash h = path_hash(key_, key);
  const Displacement& d = displacements_[h.bucket % displacements_.size()];
  const std::uint64_t slot = (h.f1 % n + static_cast<std::uint64_t>(d.d1) * (h.f2 % n) + d.d2) % n;
  const Record& r = records_[slot];
  return r.path == key ? &r : nullptr;
}

std::optional<std::string> Table::get(std::string_view key) const {
  const Record* r = find(key_for(key));
  if (r == nullptr) return std::nullopt;
  return decompress(r->data);
}

std::string key_for(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') key += '/';
  append_lossy_utf8(key, path);
  return key;
}

namespace {

// The body a record is served with: decoded, and for pages made valid UTF-8.
std::optional<std::string> served_body(const Record& r) {
  std::optional<std::string> body = decompress(r.data);
  if (!body) return std::nullopt;
  if (ends_with_ascii_ci(r.path, ".html")) return lossy_utf8(*body);
  return body;
}

}  // namespace

std::shared_ptr<const std::string> DecodedCopies::body(const Record& record) {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [r, copy] : copies_) {
      if (r == &record) return copy;
    }
  }
  // Decoded outside the lock, so a first request for one file never holds up another's.
  std::optional<std::string> decoded = served_body(record);
  if (!decoded) return nullptr;
  auto copy = std::make_shared<const std::string>(std::move(*decoded));
  std::lock_guard lock(mutex_);
  for (const auto& [r, held] : copies_) {
    if (r == &record) return held;
  }
  if (held_ + copy->size() <= limit_) {
    held_ += copy->size();
    copies_.emplace_back(&record, copy);
  }
  return copy;
}

std::optional<Served> serve(const Table& table, std::string_view request_path, DecodedCopies* copies) {
  // The query and fragment are never part of a file's name.
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = lossy_utf8(percent_decode(request_path));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    const Record* r = table.find(key_for(candidate));
    if (r == nullptr) continue;
    Served out;
    if (copies != nullptr) {
      auto body = copies->body(*r);
      if (!body) continue;
      out.body = *body;
    } else {
      auto body = served_body(*r);
      if (!body) continue;
      out.body = std::move(*body);
    }
    out.path = std::string(r->path);
    out.is_html = ends_with_ascii_ci(r->path, ".html");
    out.content_type = content_type(r->path);
    return out;
  }
  return std::nullopt;
}

std::string_view content_type(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      // A JavaScript type that browsers take for modules, and that the server library does not
      // compress: it compresses text/* with brotli at its slowest setting on every request (75 ms
      // for the interface's script, against 2 ms to send it over the loopback interface).
      {".js", "application/javascript; charset=utf-8"},
      {".mjs", "application/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const Kind& k : kKinds) {
    if (ends_with_ascii_ci(path, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

std::string cloud_terminal_source(std::string_view control_plane_url) {
  const auto sep = control_plane_url.find("://");
  if (sep == std::string_view::npos) return {};
  std::string scheme(control_plane_url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  const char* socket_scheme = scheme == "https" ? "wss" : scheme == "http" ? "ws" : nullptr;
  if (socket_scheme == nullptr) return {};
  std::string_view authority = control_plane_url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Anything but a plain host and port (a user name, a space, a ';') would bend the policy itself.
  const bool plain = !authority.empty() && std::all_of(authority.begin(), authority.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!plain) return {};
  std::string host(authority);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::string(socket_scheme) + "://" + host;
}

// Styles may be inline: the agent terminal draws itself with style elements it makes at run time.
// Scripts stay the program's own files only. Frames load only the frame proxies' origins, each
// named: a policy is fixed when the page loads, before any proxy exists. Connections go to the
// program and to the control plane's own host, where a cloud run's terminal socket is opened.
std::string content_security_policy(const std::optional<std::string>& control_plane_url) {
  std::string frames;
  for (std::uint32_t port = browser_proxy::kFirstFramePort;
       port < std::uint32_t{browser_proxy::kFirstFramePort} + browser_proxy::kFramePortCount; ++port) {
    frames += " http://127.0.0.1:" + std::to_string(port);
  }
  std::string connect = "'self'";
  if (control_plane_url) {
    if (const std::string terminal = cloud_terminal_source(*control_plane_url); !terminal.empty()) connect += " " + terminal;
  }
  return "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "font-src 'self'; connect-src " + connect + "; manifest-src 'self'; base-uri 'none'; form-action 'self'; "
         "frame-src" + frames + "; frame-ancestors 'none'; object-src 'none'";
}

}  // namespace calvorine_lib::assets
