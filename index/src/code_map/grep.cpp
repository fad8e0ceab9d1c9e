/*
 * Searches a commit for a fixed string through `git grep`, and computes fingerprints for spans of
 * a commit's content. `grep_at` reads the child's output as it arrives and hands each complete
 * line to `hit_of`, which parses it and has `shape_hit` cut the text around the match. Once enough
 * hits are kept, lines are still counted until a second limit stops the child. `note_fingerprints`
 * is separate: a span without a start line gets git's object id, a line range the `fnv1a64` hash
 * of its text.
 */
#include "code_map/grep.h"

#include <locale.h>
#include <signal.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>

#include "git_reads/git.h"
#include "json/record.h"
#include "process/spawn.h"
#include "text/utf8.h"

namespace calvorine_core::json {
using calvorine_index::code_map::CodeMapTextHit;
using calvorine_index::code_map::CodeMapTextSearch;
using calvorine_index::code_map::NoteSpan;
// The specializations stand in the namespace of `record` and above the macro lines, since a
// template must be specialized before it is first used.
template <>
constexpr auto record<CodeMapTextHit> =
    record_def("CodeMapTextHit", field("path", &CodeMapTextHit::path), field("line", &CodeMapTextHit::line),
               field("text", &CodeMapTextHit::text));
template <>
constexpr auto record<CodeMapTextSearch> =
    record_def("CodeMapTextSearch", field("hits", &CodeMapTextSearch::hits), field("total", &CodeMapTextSearch::total),
               field("capped", &CodeMapTextSearch::capped));
template <>
constexpr auto record<NoteSpan> = record_def("NoteSpan", field("path", &NoteSpan::path),
                                             field("start", &NoteSpan::start), field("end", &NoteSpan::end));
}  // namespace calvorine_core::json

namespace calvorine_index::code_map {

CALVORINE_JSON_RECORD_IMPL(CodeMapTextHit)
CALVORINE_JSON_RECORD_IMPL(CodeMapTextSearch)
CALVORINE_JSON_RECORD_IMPL(NoteSpan)

namespace {

namespace proc = calvorine_core::process;

constexpr std::string_view kEllipsis = "\u2026";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at `at` and its length; a broken sequence reads as one byte.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t at) {
  const auto b = static_cast<unsigned char>(s[at]);
  // The lead byte's high bits give the length. For C3 A9, C3 >> 5 is 6, so two bytes: (03 << 6) |
  // 29 = E9, the letter é.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (at + n > s.size()) return {b, 1};
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[at + i]);
    if (!continuation(c)) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

// An unsigned decimal, a leading "+" allowed and nothing else around it.
template <class T>
std::optional<T> read_unsigned(std::string_view s) {
  // `from_chars` accepts no plus sign, so one is removed first; the digit test then refuses a
  // second. A value too large for `T`, such as 4294967296 for 32 bits, gives nothing.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// One line of `git grep -z -n --column` output: "<commit>:<path>\0<line>\0<column>\0<text>".
std::optional<CodeMapTextHit> hit_of(std::string_view raw, std::string_view prefix) {
  std::string line = text::lossy_utf8(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string_view rest = line;
  std::string_view fields[3];
  for (auto& f : fields) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;
    f = rest.substr(0, nul);
    rest.remove_prefix(nul + 1);
  }
  // With the prefix "abc:", the first field "abc:src/x.cc" gives the path src/x.cc. The path ends
  // at a NUL, so colons within it do no harm.
  if (!fields[0].starts_with(prefix)) return std::nullopt;
  auto number = read_unsigned<std::uint32_t>(fields[1]);
  auto column = read_unsigned<std::uint64_t>(fields[2]);
  if (!number || !column) return std::nullopt;
  return CodeMapTextHit{std::string(fields[0].substr(prefix.size())), *number, shape_hit(rest, *column)};
}

// A read error ends the text just as end of file does; the result serves only as the wording of an
// error message.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return out;
  }
}

}  // namespace

bool has_uppercase(std::string_view text) {
  // The C.UTF-8 character classes follow Unicode's upper-case property; made once, never freed.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  for (std::size_t at = 0; at < text.size();) {
    auto [cp, n] = code_point(text, at);
    at += n;
    if (cp >= 'A' && cp <= 'Z') return true;
    // Where the C.UTF-8 locale is not available, only A to Z count as upper case.
    if (cp < 0x80 || !utf8) continue;
    if (::iswupper_l(static_cast<wint_t>(cp), utf8)) return true;
  }
  return false;
}

// Leading blanks are dropped first, and a line that then fits the window is returned without
// looking at the column.
std::string shape_hit(std::string_view text, std::uint64_t column) {
  const std::size_t lead = text.size() - text::trim_unicode_start(text).size();
  const std::string_view rest = text.substr(lead);
  if (rest.size() <= kHitWindow) return std::string(text::trim_unicode_end(rest));
  // The column counts bytes from 1, so the match lies at column - 1 and the window opens 50 bytes
  // before it: column 200 gives 149. The test against 51 keeps the unsigned subtraction from
  // wrapping.
  std::size_t start = column >= 51 ? static_cast<std::size_t>(std::min<std::uint64_t>(column - 51, text.size())) : 0;
  if (start < lead) start = lead;
  // Both ends then move outward to whole code points, so the piece can be a few bytes longer than
  // the window but never splits a character.
  std::size_t end = std::min(start + kHitWindow, text.size());
  while (start > 0 && continuation(static_cast<unsigned char>(text[start]))) --start;
  while (end < text.size() && continuation(static_cast<unsigned char>(text[end]))) ++end;
  std::string out;
  // If the cut is at `lead`, only indentation was dropped and no ellipsis is shown.
  if (start > lead) out += kEllipsis;
  out += text::trim_unicode_end(text.substr(start, end - start));
  if (end < text.size()) out += kEllipsis;
  return out;
}

std::expected<CodeMapTextSearch, std::string> grep_at(const std::string& repo, const std::string& commit,
                                                      const std::string& query) {
  CodeMapTextSearch out;
  // A blank query succeeds with no hits and git is not started.
  if (text::trim_unicode(query).empty()) return out;
  proc::Command cmd;
  // The query follows "-e" and the commit comes before "--", so neither can read as an option.
  cmd.argv = {"git", "-C", repo, "grep", "-I", "-n", "--column", "-z", "--no-color", "-F"};
  // A query without capitals ignores case: "foo" also finds "FOO", while "Foo" finds only itself.
  if (!has_uppercase(query)) cmd.argv.push_back("-i");
  cmd.argv.insert(cmd.argv.end(), {"-e", query, commit, "--"});
  cmd.stdin_mode = proc::Stdin::null;
  auto child = proc::Child::start(cmd);
  if (!child) return std::unexpected("could not run git grep: " + child.error().message());

  const std::string prefix = commit + ":";
  const int fd = child->stdout_fd();
  std::string pending;  // the start of a line whose end has not arrived yet
  char buf[64 * 1024];
  bool ended = false;
  auto take = [&](std::string_view line) {
    // The cap is set by the first line beyond the limit, so output of exactly `kMaxGrepLines`
    // lines is complete and not marked as capped.
    if (out.total >= kMaxGrepLines) {
      out.capped = true;
      return false;
    }
    ++out.total;
    // From here on lines are only counted, not parsed, so `total` can exceed the number of hits. A
    // line that `hit_of` cannot parse is counted too.
    if (out.hits.size() >= kMaxHits) return true;
    if (auto hit = hit_of(line, prefix)) out.hits.push_back(std::move(*hit));
    return true;
  };
  while (!ended && !out.capped) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) {
      ended = true;
      // Takes a last line that came without a line feed.
      if (!pending.empty()) take(pending);
      break;
    }
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      bool more;
      // A line that lies whole in the buffer is passed on without a copy; only one split across
      // reads goes through `pending`.
      if (pending.empty()) {
        more = take(chunk.substr(0, nl + 1));
      } else {
        pending.append(chunk.substr(0, nl + 1));
        more = take(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
      if (!more) break;
    }
  }
  // Nobody reads stdout any more, so git could block on the full pipe and keep stderr open;
  // without the kill, the drain below might not end.
  if (out.capped) (void)child->signal(SIGKILL);
  const std::string err = drain(child->stderr_fd());
  auto status = child->wait_for(std::chrono::hours(24));
  if (!status) return std::unexpected(status.error().message());
  // Must come before the exit check, because a child ended by the signal would look like a
  // failure.
  if (out.capped) return out;
  // `git grep` exits with 1 when nothing matches, which is an empty result here and not an error.
  const bool fine = *status && (*status)->exit_code && (*(*status)->exit_code == 0 || *(*status)->exit_code == 1);
  if (!fine) return std::unexpected("git grep failed: " + std::string(text::trim_unicode(text::lossy_utf8(err))));
  return out;
}

// The multiplication is meant to wrap modulo 2^64, which unsigned arithmetic guarantees. An empty
// text gives the starting value.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// The result has one entry per span, in the same order; an empty entry marks a path or line range
// not found at the commit.
std::vector<std::optional<std::string>> note_fingerprints(const std::string& repo, const std::string& commit,
                                                          const std::vector<NoteSpan>& spans) {
  std::map<std::string, std::optional<std::string>> texts;  // each file read once per call
  std::vector<std::optional<std::string>> out;
  out.reserve(spans.size());
  for (const auto& span : spans) {
    if (!span.start) {
      // The name begins with the commit id, so it never reads as an option.
      const std::string name = span.path.empty() ? commit + "^{tree}" : commit + ":" + span.path;
      // The id changes whenever anything in the file or directory does. An empty path stands for
      // the commit's root tree.
      auto id = git::run(repo, {"rev-parse", "--verify", "--quiet", name});
      if (!id) {
        out.emplace_back();
        continue;
      }
      out.emplace_back(std::string(text::trim_unicode(*id)));
      continue;
    }
    auto hit = texts.find(span.path);
    if (hit == texts.end()) {
      auto shown = git::run(repo, {"show", commit + ":" + span.path});
      // A failed read is remembered as well, so further spans in a missing file do not run git
      // again.
      hit = texts.emplace(span.path, shown ? std::optional<std::string>(std::move(*shown)) : std::nullopt).first;
    }
    if (!hit->second) {
      out.emplace_back();
      continue;
    }
    const std::uint32_t first = std::max<std::uint32_t>(*span.start, 1);
    const std::uint32_t last = span.end && *span.end > *span.start ? *span.end : *span.start;
    // Lines split at every line feed; a text ending in one has an empty last line.
    std::vector<std::string_view> lines;
    std::string_view rest = *hit->second;
    for (;;) {
      const std::size_t nl = rest.find('\n');
      lines.push_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    // A span reaching past the last line gets no fingerprint at all, instead of one over the lines
    // that remain.
    if (lines.size() < last) {
      out.emplace_back();
      continue;
    }
    std::string joined;
    for (std::uint32_t n = first; n <= last; ++n) {
      // Line feeds go only between lines, so the hash of a file's last line does not depend on
      // whether a line feed follows it.
      if (n > first) joined += '\n';
      joined += lines[n - 1];
    }
    // Sixteen digits and the closing NUL; the zero padding keeps the width fixed, so small hashes
    // still fill all 16 characters copied below.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(joined)));
    out.emplace_back(std::string(hex, 16));
  }
  return out;
}

}  // namespace calvorine_index::code_map
