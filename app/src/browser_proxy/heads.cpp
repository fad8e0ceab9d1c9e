/*
 * Parses HTTP/1.1 heads with http_parser and writes new ones, so that a browser talking to the
 * proxy's address and a development server on loopback each see their own origin. A head is parsed
 * from a masked copy of equal length, and the recorded offsets are then applied to the original
 * bytes. The rewriters walk those headers in order, dropping, changing or copying each. Framing is
 * decided apart from the parser: request_framing is strict about requests, ChunkedBody follows a
 * chunked body across reads, and rewrite_response says how long the answer's body is. Apart from
 * ChunkedBody, no state survives a call.
 */
#include "browser_proxy/heads.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <http_parser.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace calvorine_lib::browser_proxy {
namespace {

// Folds only A to Z, independent of the locale, which is what header names need; other bytes must
// match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Offsets into the caller's buffer, so names and values come back exactly as received.
struct Span {
  // The offset is counted from the start of the head, so a Span means something only together with
  // the buffer that was parsed.
  std::size_t at = 0;
  std::size_t size = 0;
};

// What one run of the parser yields. The fields other than kind are to be relied on only when kind
// is complete, since a run that stops early leaves them partly filled.
struct ParsedHead {
  HeadCheck::Kind kind = HeadCheck::Kind::incomplete;
  std::size_t length = 0;
  std::string method;
  Span target;
  Span reason;
  std::uint16_t status = 0;
  std::vector<std::pair<Span, Span>> headers;
};

// The state the parser's callbacks share through its data pointer. It lives on parse_head's stack
// and is valid only during that call.
struct ParseRun {
  ParsedHead* out;
  // Start of the masked copy, the buffer the parser's pointers point into; subtracting it gives
  // offsets that hold for the original too.
  const char* base;
  // Tells a further piece of the same header name from the start of a new header: a value in
  // between clears it.
  bool last_was_field = false;
  bool too_many = false;
  bool done = false;
};

// The parser may deliver one element in several pieces. The first piece fixes the offset and later
// ones only add length, so the pieces have to adjoin.
void grow(Span& span, const char* base, const char* at, std::size_t n) {
  if (span.size == 0) span.at = static_cast<std::size_t>(at - base);
  span.size += n;
}

ParseRun& run_of(http_parser* p) { return *static_cast<ParseRun*>(p->data); }

int on_url(http_parser* p, const char* at, std::size_t n) {
  grow(run_of(p).out->target, run_of(p).base, at, n);
  return 0;
}
int on_status(http_parser* p, const char* at, std::size_t n) {
  grow(run_of(p).out->reason, run_of(p).base, at, n);
  return 0;
}
int on_header_field(http_parser* p, const char* at, std::size_t n) {
  auto& run = run_of(p);
  if (!run.last_was_field) {
    // The parser has no slot limit of its own: the slots are counted here.
    if (run.out->headers.size() == max_head_headers) {
      run.too_many = true;
      // A nonzero return makes the parser stop with an error, so header 129 ends the run.
      return 1;
    }
    run.out->headers.emplace_back();
  }
  run.last_was_field = true;
  grow(run.out->headers.back().first, run.base, at, n);
  return 0;
}
int on_header_value(http_parser* p, const char* at, std::size_t n) {
  auto& run = run_of(p);
  run.last_was_field = false;
  grow(run.out->headers.back().second, run.base, at, n);
  return 0;
}
int on_headers_complete(http_parser* p) {
  run_of(p).done = true;
  // Pausing keeps the parser from reading into the body, whose bytes may already be in the buffer.
  http_parser_pause(p, 1);
  return 0;
}

// Requires a colon or blank after the name, so "Content-Length-Extra" does not count as
// "content-length". A buffer that ends right after the name does not match either.
bool starts_header_name(std::string_view rest, std::string_view name) {
  if (rest.size() <= name.size() || !iequals_ascii(rest.substr(0, name.size()), name)) return false;
  char next = rest[name.size()];
  return next == ':' || next == ' ' || next == '\t';
}

// The parser judges Content-Length and Transfer-Encoding itself and refuses values this proxy
// reads by its own rules (+42, a bad length on a response it only relays), so it is shown them
// under a changed first letter; the head's framing is decided here, from the original bytes.
std::string masked_for_parser(std::string_view buffer) {
  std::string copy(buffer);
  for (std::size_t i = copy.find('\n'); i != std::string::npos; i = copy.find('\n', i + 1)) {
    // The search begins after the first line feed, so the request or status line is never masked.
    // Replacing one letter in place keeps every offset equal to that in the original.
    std::string_view rest = std::string_view(copy).substr(i + 1);
    if (starts_header_name(rest, "content-length") || starts_header_name(rest, "transfer-encoding"))
      copy[i + 1] = 'X';
  }
  return copy;
}

// Starts over from the first byte on each call, so a caller with an incomplete head adds what
// arrives next and passes the whole buffer again.
ParsedHead parse_head(std::string_view buffer, http_parser_type type) {
  ParsedHead out;
  std::string copy = masked_for_parser(buffer);
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_url = on_url;
  settings.on_status = on_status;
  settings.on_header_field = on_header_field;
  settings.on_header_value = on_header_value;
  settings.on_headers_complete = on_headers_complete;
  http_parser parser;
  http_parser_init(&parser, type);
  // Lenient mode lets control characters through in header values, which is why rewrite_request
  // looks for NUL itself.
  parser.lenient_http_headers = 1;
  ParseRun run{&out, copy.data()};
  parser.data = &run;
  std::size_t used = http_parser_execute(&parser, &settings, copy.data(), copy.size());
  // Has to come before the error check: pausing leaves HPE_PAUSED as the parser's error number,
  // and a finished head would otherwise be reported as malformed.
  if (run.done) {
    // Paused on the head's last line feed: the count stops just before it.
    if (used < copy.size() && copy[used] == '\n') ++used;
    out.kind = HeadCheck::Kind::complete;
    out.length = used;
    // The method field means something only for requests, so it stays empty for a response.
    if (type == HTTP_REQUEST) out.method = http_method_str(static_cast<http_method>(parser.method));
    out.status = static_cast<std::uint16_t>(parser.status_code);
    return out;
  }
  if (run.too_many || HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
    out.kind = HeadCheck::Kind::malformed;
    return out;
  }
  out.kind = HeadCheck::Kind::incomplete;
  return out;
}

// The buffer must be the one given to parse_head, not the masked copy, or masked names would show
// up in the output.
std::string_view slice(std::string_view buffer, Span span) { return buffer.substr(span.at, span.size); }

void write_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // An empty search text counts as no hit, since it would be found at the same position forever.
    // Inserted text is not searched again.
    std::size_t hit = from.empty() ? std::string_view::npos : text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool is_loopback_ip(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// The tolerant reading used for responses: "+42" gives 42, while "42 bytes", "-1" or a number
// beyond 64 bits gives nothing, and the body then runs until the server closes.
std::optional<std::uint64_t> content_length_of(std::string_view raw) {
  if (!calvorine_index::text::valid_utf8(raw)) return std::nullopt;
  std::string_view digits = trim(raw);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<Target> Target::of(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::nullopt;
  std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* value = nullptr;
    // curl allocates the string, so it is copied and then released with curl_free. A part the URL
    // lacks comes back as absent.
    if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME);
  // The scheme is checked before the host, so an https URL is refused even when it names loopback.
  if (!scheme || *scheme != "http") return std::nullopt;
  auto raw_host = part(CURLUPART_HOST);
  if (!raw_host || raw_host->empty()) return std::nullopt;
  // Hosts are compared and written in lower case whatever the person typed.
  std::string host = lower_ascii(*raw_host);
  // An IPv6 host comes with its brackets, which inet_pton does not accept. They are taken off for
  // the check only; the authority keeps them, as in [::1]:3000.
  std::string_view bare = host;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  std::string bare_host(bare);
  // The leading dot matters: "app.localhost" passes and "mylocalhost" does not. Names are judged
  // by their spelling, without a lookup.
  bool local = bare_host == "localhost" || (bare_host.size() >= 10 && bare_host.ends_with(".localhost")) ||
               is_loopback_ip(bare_host);
  if (!local) return std::nullopt;
  std::string port = part(CURLUPART_PORT).value_or("80");
  Target target;
  target.authority = host + ":" + port;
  target.origin = "http://" + target.authority;
  return target;
}

HeadCheck is_complete_request(std::string_view buffer) {
  ParsedHead parsed = parse_head(buffer, HTTP_REQUEST);
  return {parsed.kind, parsed.length};
}

HeadCheck is_complete_response(std::string_view buffer) {
  ParsedHead parsed = parse_head(buffer, HTTP_RESPONSE);
  return {parsed.kind, parsed.length};
}

// Makes two passes over the headers: the first settles whether the request may go on and whether
// it asks for an upgrade, the second writes. One pass would not do, because Connection may stand
// before the Upgrade header that decides its fate.
std::optional<std::string> rewrite_request(std::string_view head, const Target& target, std::string_view proxy_origin) {
  ParsedHead parsed = parse_head(head, HTTP_REQUEST);
  if (parsed.kind != HeadCheck::Kind::complete || parsed.method.empty() || parsed.target.size == 0)
    return std::nullopt;
  // Only a path goes to the server: an absolute form would name another server for it to reach.
  const std::string_view request_target = slice(head, parsed.target);
  // The one target allowed without a leading slash is "*" with OPTIONS, which asks about the
  // server as a whole.
  if (request_target.front() != '/' && !(request_target == "*" && parsed.method == "OPTIONS")) return std::nullopt;
  // The proxy answers only to its own address: a page on a name that rebinds to loopback would
  // otherwise read the development server through it.
  std::string_view own_authority = proxy_origin;
  if (own_authority.starts_with("http://")) own_authority.remove_prefix(7);
  std::size_t hosts = 0;
  bool upgrade = false;
  for (const auto& [name_span, value_span] : parsed.headers) {
    const std::string_view name = slice(head, name_span);
    const std::string_view value = slice(head, value_span);
    // A NUL ends the value early for some readers and not for others.
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    if (iequals_ascii(name, "upgrade")) upgrade = true;
    if (!iequals_ascii(name, "host")) continue;
    // The comparison is exact, port included, and a second Host header is refused even if it
    // repeats the first.
    if (++hosts > 1 || value != own_authority) return std::nullopt;
  }
  if (hosts != 1) return std::nullopt;

  std::string out = parsed.method + " " + std::string(slice(head, parsed.target)) + " HTTP/1.1\r\n";
  // The server gets its own authority here, and the browser's Host line is skipped in the loop
  // below, so exactly one Host is sent.
  out.append("Host: ").append(target.authority).append("\r\n");
  for (const auto& [name_span, value_span] : parsed.headers) {
    std::string_view name = slice(head, name_span);
    std::string_view value = slice(head, value_span);
    if (iequals_ascii(name, "host") || iequals_ascii(name, "keep-alive") || iequals_ascii(name, "proxy-connection"))
      continue;
    if (iequals_ascii(name, "connection")) {
      // An upgrade needs the client's own Connection header to reach the server; otherwise it is
      // replaced by the close written at the end.
      if (upgrade) write_header(out, name, value);
      continue;
    }
    if (iequals_ascii(name, "origin") || iequals_ascii(name, "referer")) {
      std::string decoded = calvorine_index::text::lossy_utf8(value);
      std::string_view rest = std::string_view(decoded);
      if (rest.starts_with(proxy_origin)) {
        rest.remove_prefix(proxy_origin.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?') {
          write_header(out, name, target.origin + std::string(rest));
          continue;
        }
      }
      write_header(out, name, decoded);
      continue;
    }
    write_header(out, name, value);
  }
  if (!upgrade) out.append("Connection: close\r\n");
  out.append("\r\n");
  return out;
}

namespace {

// A Content-Length value as a request may carry it: plain decimal digits, or a list of such that
// all agree; anything else reads as nothing.
std::optional<std::uint64_t> strict_length(std::string_view raw) {
  // Every entry of the list must equal the first: "5, 5" reads as 5, while "5, 6" and "5," read as
  // nothing.
  std::optional<std::uint64_t> agreed;
  while (true) {
    const std::size_t comma = raw.find(',');
    std::string_view digits = trim(raw.substr(0, comma));
    // Nineteen digits always fit in 64 bits, so the conversion below cannot overflow and its
    // result needs no check.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (agreed && *agreed != n) return std::nullopt;
    agreed = n;
    if (comma == std::string_view::npos) return agreed;
    raw.remove_prefix(comma + 1);
  }
}

// The last transfer coding named, lower-cased, without its parameters.
std::string last_coding(std::string_view codings) {
  // "gzip, Chunked;x=1" gives "chunked". Only the last coding matters, as it is the one that marks
  // where the body ends.
  const std::size_t comma = codings.rfind(',');
  std::string_view last = comma == std::string_view::npos ? codings : codings.substr(comma + 1);
  return lower_ascii(trim(last.substr(0, last.find(';'))));
}

// The bounds of the lines around chunks: no real client sends lines near them.
constexpr std::size_t kChunkLineLimit = 4096;
// Bounds the trailers as a whole, since the line limit alone would allow any number of short ones.
constexpr std::size_t kTrailersLimit = 65536;

bool hex_digit(char c, unsigned& value) {
  if (c >= '0' && c <= '9') value = static_cast<unsigned>(c - '0');
  else if (c >= 'a' && c <= 'f') value = static_cast<unsigned>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') value = static_cast<unsigned>(c - 'A' + 10);
  else return false;
  return true;
}

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Whether every header line of a request head is a plain name, a colon and its value (RFC 9112
// 5.1 and 5.2): a blank before the colon ("Transfer-Encoding : chunked") or a line folded onto the
// one before is read one way here and another by the server, so such a head is never passed on.
bool plain_header_lines(std::string_view head) {
  // Starts behind the request line, which has no colon rule to keep. A folded line begins with a
  // blank, which is not a token character, so the name check also catches folding.
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t end = head.find('\n', at + 1);
    std::string_view line = head.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The empty line closes the head, so body bytes behind it are not examined.
    if (line.empty()) return true;
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    for (const char c : line.substr(0, colon))
      if (!token_char(c)) return false;
    at = end;
  }
  return true;
}

}  // namespace

std::optional<RequestFraming> request_framing(std::string_view head) {
  ParsedHead parsed = parse_head(head, HTTP_REQUEST);
  if (parsed.kind != HeadCheck::Kind::complete) return std::nullopt;
  if (!plain_header_lines(head)) return std::nullopt;
  RequestFraming framing;
  std::optional<std::uint64_t> length;
  bool has_length = false;
  std::string codings;
  bool has_codings = false;
  for (const auto& [name_span, value_span] : parsed.headers) {
    std::string_view name = slice(head, name_span);
    std::string_view value = slice(head, value_span);
    if (iequals_ascii(name, "upgrade")) framing.upgrade = true;
    if (iequals_ascii(name, "content-length")) {
      const auto n = strict_length(value);
      // Repeated Content-Length headers are accepted only when they all give the same number.
      if (!n || (has_length && length != n)) return std::nullopt;
      has_length = true;
      length = n;
    } else if (iequals_ascii(name, "transfer-encoding")) {
      // Several Transfer-Encoding headers are joined in order into one list, so the last coding is
      // found across all of them.
      if (has_codings) codings.push_back(',');
      codings.append(value);
      has_codings = true;
    }
  }
  // A head with both headers is refused outright instead of preferring one of them. A head with
  // neither keeps the kind none.
  if (has_length && has_codings) return std::nullopt;
  if (has_codings) {
    if (last_coding(codings) != "chunked") return std::nullopt;
    framing.kind = RequestFraming::Kind::chunked;
  } else if (has_length) {
    framing.kind = RequestFraming::Kind::length;
    framing.length = *length;
  }
  return framing;
}

// Moves a state machine over the bytes and keeps its place in the members, so a piece may end
// anywhere, even between CR and LF. With "5\r\nhello\r\n0\r\n\r\n" it reads size 5, skips five
// bytes, reads size 0 and ends after the empty line. Bytes behind that are not counted in used. A
// malformed verdict is not remembered, so the caller has to act on it at once.
ChunkedBody::Step ChunkedBody::feed(std::string_view bytes) {
  Step step;
  std::size_t i = 0;
  auto fail = [&] {
    step.used = i;
    step.malformed = true;
    return step;
  };
  while (i < bytes.size() && state_ != State::done) {
    const char c = bytes[i];
    switch (state_) {
      case State::size: {
        unsigned digit = 0;
        if (hex_digit(c, digit)) {
          // Fifteen hex digits are 60 bits, so left_ cannot overflow. "1f" is built as 1, then 1 *
          // 16 + 15 = 31.
          if (++digits_ > 15) return fail();
          left_ = left_ * 16 + digit;
        } else if (digits_ == 0) {
          // A size line needs at least one digit, so an empty line or a lone ";" is malformed.
          return fail();
        } else if (c == ';') {
          state_ = State::extension;
        } else if (c == '\r') {
          state_ = State::size_lf;
        } else {
          return fail();
        }
        ++i;
        if (++line_ > kChunkLineLimit) return fail();
        break;
      }
      case State::extension:
        if (c == '\r') state_ = State::size_lf;
        else if (c == '\n' || c == '\0') return fail();
        ++i;
        if (++line_ > kChunkLineLimit) return fail();
        break;
      case State::size_lf:
        if (c != '\n') return fail();
        ++i;
        line_ = 0;
        digits_ = 0;
        // A chunk of size zero is the last one, and only trailers or the closing empty line may
        // follow it.
        state_ = left_ == 0 ? State::trailer : State::data;
        break;
      case State::data: {
        // Takes as much of the chunk as this piece holds in one step. left_ falls to zero before
        // the next size is read, so that size starts from zero without a reset.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - i));
        i += n;
        left_ -= n;
        if (left_ == 0) state_ = State::data_cr;
        break;
      }
      case State::data_cr:
        if (c != '\r') return fail();
        ++i;
        state_ = State::data_lf;
        break;
      case State::data_lf:
        if (c != '\n') return fail();
        ++i;
        state_ = State::size;
        break;
      case State::trailer:
        // A line that is empty from its start ends the body; any other is one trailer.
        if (c == '\r') state_ = line_ == 0 ? State::trailers_end_lf : State::trailer_lf;
        else if (c == '\n' || c == '\0') return fail();
        else ++line_;
        ++i;
        if (line_ > kChunkLineLimit || ++trailers_ > kTrailersLimit) return fail();
        break;
      case State::trailer_lf:
        if (c != '\n') return fail();
        ++i;
        line_ = 0;
        state_ = State::trailer;
        break;
      case State::trailers_end_lf:
        if (c != '\n') return fail();
        ++i;
        state_ = State::done;
        break;
      // The loop condition keeps this case from running; it is here so that the switch names every
      // state.
      case State::done:
        break;
    }
  }
  step.used = i;
  step.done = state_ == State::done;
  return step;
}

RewrittenResponse rewrite_response(std::string_view head, const Target& target, std::string_view proxy_origin,
                                   bool request_was_head) {
  ParsedHead parsed = parse_head(head, HTTP_RESPONSE);
  // A head that does not parse goes back unchanged, with status 0 and no body length.
  if (parsed.kind != HeadCheck::Kind::complete) return {std::string(head), 0, std::nullopt};
  RewrittenResponse result;
  result.status = parsed.status;
  const std::uint16_t status = parsed.status;

  auto find_header = [&](std::string_view wanted) -> std::optional<std::string_view> {
    for (const auto& [name, value] : parsed.headers)
      if (iequals_ascii(slice(head, name), wanted)) return slice(head, value);
    return std::nullopt;
  };
  // The order of these branches is the rule. An answer to HEAD, a 1xx other than 101, 204 and 304
  // have no body even if they carry a length; 101 turns the connection over to another protocol,
  // so no length applies; and Transfer-Encoding outranks Content-Length. The two empty branches
  // leave the length absent on purpose.
  if (request_was_head) {
    if (status != 101) result.body_length = 0;
  } else if (status == 101) {
  } else if ((status >= 100 && status <= 199) || status == 204 || status == 304) {
    result.body_length = 0;
  } else if (find_header("transfer-encoding")) {
  } else if (auto length = find_header("content-length")) {
    result.body_length = content_length_of(*length);
  }

  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(slice(head, parsed.reason)) + "\r\n";
  for (const auto& [name_span, value_span] : parsed.headers) {
    std::string_view name = slice(head, name_span);
    std::string_view value = slice(head, value_span);
    if (iequals_ascii(name, "refresh") || iequals_ascii(name, "location") || iequals_ascii(name, "content-location")) {
      write_header(out, name, replace_all(calvorine_index::text::lossy_utf8(value), target.origin, proxy_origin));
      continue;
    }
    if (iequals_ascii(name, "connection") || iequals_ascii(name, "keep-alive")) {
      // These describe a single connection, so they pass only with a 101, where the browser needs
      // them to finish the upgrade.
      if (status == 101) write_header(out, name, value);
      continue;
    }
    // This header, like frame-ancestors below, can make a browser refuse to show the page inside a
    // frame.
    if (iequals_ascii(name, "x-frame-options")) continue;
    if (iequals_ascii(name, "content-security-policy") || iequals_ascii(name, "content-security-policy-report-only")) {
      std::string policy = without_frame_ancestors(calvorine_index::text::lossy_utf8(value));
      // A policy that held nothing but frame-ancestors comes back empty, and its header is then
      // left out.
      if (!policy.empty()) write_header(out, name, policy);
      continue;
    }
    write_header(out, name, value);
  }
  // Tells the browser that the connection ends with this answer, which also marks the end of a
  // body without a known length.
  if (status != 101) out.append("Connection: close\r\n");
  out.append("\r\n");
  result.head = std::move(out);
  return result;
}

std::string without_frame_ancestors(std::string_view policy) {
  std::string out;
  std::size_t pos = 0;
  // The bound includes the size itself, so an empty last piece is visited and skipped; pos then
  // goes past the end and stops the loop.
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view piece = trim(policy.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty()) continue;
    std::size_t word_end = 0;
    while (word_end < piece.size() && !is_space(piece[word_end])) ++word_end;
    // Compares the whole first word, so only the directive's name counts: "default-src 'self';
    // frame-ancestors 'none'; img-src *" becomes "default-src 'self'; img-src *".
    if (iequals_ascii(piece.substr(0, word_end), "frame-ancestors")) continue;
    if (!out.empty()) out.append("; ");
    out.append(piece);
  }
  return out;
}

}  // namespace calvorine_lib::browser_proxy
