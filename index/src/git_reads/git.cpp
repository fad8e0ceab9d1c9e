#include "git_reads/git.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "process/spawn.h"
#include "text/utf8.h"

namespace calvorine_index::git {
namespace proc = calvorine_core::process;

namespace {

std::string join_args(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

// Unsigned decimal with one optional leading "+"; none for anything else or an overflow.
std::optional<std::uint64_t> parse_size(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) { out += "\\u{"; out += hex[c >> 4]; out += hex[c & 15]; out += '}'; }
    else out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

bool is_hex_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string GitError::display() const {
  if (const auto* f = failed()) return "git " + f->args + ": " + f->stderr_text;
  return "git: " + io()->message;
}

bool usable_revision(const std::string& revision) {
  return !revision.empty() && revision.front() != '-' && revision.find('\0') == std::string::npos;
}

Result<std::string> commit_id(const std::string& repo, const std::string& revision) {
  auto refused = [&] { return std::unexpected(GitError(Failed{"rev-parse " + revision, "`" + revision + "` names no commit"})); };
  if (!usable_revision(revision)) return refused();
  auto out = run(repo, {"rev-parse", "--verify", "--quiet", revision + "^{commit}"});
  if (!out) return refused();
  std::string id = *out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return refused();
  return id;
}

Result<std::string> run(const std::string& repo, const std::vector<std::string>& args) {
  proc::Command cmd;
  cmd.argv = {"git", "-C", repo};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  // No time limit: a listing of a large tree may take long; it ends with git.
  cmd.timeout = std::chrono::hours(24 * 365);
  // What a repository holds is read up to the bound; one byte past it shows git printed more.
  cmd.max_output = kMaxOutput + 1;
  cmd.new_group = false;
  auto out = proc::run(cmd);
  if (!out) return std::unexpected(GitError(Io{out.error().message()}));
  if (out->out.size() > kMaxOutput) {
    return std::unexpected(GitError(Failed{join_args(args), "it printed more than " + std::to_string(kMaxOutput) +
                                                                " bytes, more than one run may bring into memory"}));
  }
  if (!out->success()) {
    return std::unexpected(GitError(Failed{join_args(args), std::string(text::trim_ascii(text::lossy_utf8(out->err)))}));
  }
  return text::lossy_utf8(out->out);
}

Result<std::string> common_dir(const std::string& repo) {
  auto out = run(repo, {"rev-parse", "--git-common-dir"});
  if (!out) return std::unexpected(out.error());
  std::string dir(text::trim_ascii(*out));
  if (!dir.empty() && dir.front() == '/') return dir;
  if (repo.empty()) return dir;
  std::string joined = repo;
  if (joined.back() != '/') joined += '/';
  return joined + dir;
}

std::vector<Entry> parse_ls_tree(const std::string& output) {
  std::vector<Entry> entries;
  std::string_view rest(output);
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    std::string_view record = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
    if (record.empty()) continue;
    auto tab = record.find('\t');
    if (tab == std::string_view::npos) continue;
    auto f = fields(record.substr(0, tab));
    if (f.size() != 4) continue;
    if (f[1] != "blob" || f[0] == "120000") continue;
    entries.push_back(Entry{text::lossy_utf8(record.substr(tab + 1)), std::string(f[2]), parse_size(f[3]).value_or(0)});
  }
  return entries;
}

Result<std::vector<Entry>> ls_tree(const std::string& repo, const std::string& revision) {
  // The revision follows --end-of-options, so no text can read as an option to git.
  auto out = run(repo, {"ls-tree", "-r", "-z", "--long", "--full-tree", "--end-of-options", revision});
  if (!out) return std::unexpected(out.error());
  // Paths are decoded after cutting, so the raw output is needed; run decoded it already, but
  // replacement never creates NUL or TAB bytes, so cutting the decoded text gives the same records.
  return without_pack_fixtures(parse_ls_tree(*out));
}

std::vector<Entry> without_pack_fixtures(std::vector<Entry> entries) {
  static constexpr std::string_view kManifest = "analyzer.yaml";
  std::vector<std::string> prefixes;
  for (const auto& e : entries) {
    std::string_view p = e.path;
    if (!p.ends_with(kManifest)) continue;
    std::string_view dir = p.substr(0, p.size() - kManifest.size());
    if (!dir.empty() && dir.back() != '/') continue;
    prefixes.push_back(std::string(dir) + "fixture/");
  }
  if (prefixes.empty()) return entries;
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (auto& e : entries) {
    bool inside = false;
    for (const auto& pre : prefixes) {
      if (e.path.starts_with(pre)) { inside = true; break; }
    }
    if (!inside) kept.push_back(std::move(e));
  }
  return kept;
}

struct BlobReader::State {
  proc::Child child;
  std::string buffer;  // read ahead from git's output
  std::size_t pos = 0;
  explicit State(proc::Child c) : child(std::move(c)) {}

  // Fills the buffer with one read(2) of at most 8192 bytes; false at end of output.
  Result<bool> fill() {
    if (pos > 0 && pos == buffer.size()) { buffer.clear(); pos = 0; }
    char chunk[8192];
    for (;;) {
      ssize_t n = ::read(child.stdout_fd(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(GitError(Io{std::strerror(errno)}));
      if (n == 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }

  // Reads past the next `n` bytes of git's output without keeping them: what was read ahead first,
  // then the pipe in pieces of at most 64 KiB, never past those bytes.
  Result<void> skip(std::uint64_t n) {
    const std::uint64_t held = std::min<std::uint64_t>(buffer.size() - pos, n);
    pos += static_cast<std::size_t>(held);
    n -= held;
    if (pos == buffer.size()) { buffer.clear(); pos = 0; }
    static constexpr std::size_t kPiece = 64 * 1024;
    std::unique_ptr<char[]> piece;
    while (n > 0) {
      if (!piece) piece = std::make_unique<char[]>(kPiece);
      ssize_t got = ::read(child.stdout_fd(), piece.get(), static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, n)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(GitError(Io{std::strerror(errno)}));
      if (got == 0) return std::unexpected(GitError(Io{"git cat-file ended in the middle of an object"}));
      n -= static_cast<std::uint64_t>(got);
    }
    return {};
  }
};

BlobReader::BlobReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
BlobReader::BlobReader(BlobReader&&) noexcept = default;
BlobReader& BlobReader::operator=(BlobReader&&) noexcept = default;
// The child's destructor kills and reaps git when it still runs.
BlobReader::~BlobReader() = default;

Result<BlobReader> BlobReader::start(const std::string& repo) {
  proc::Command cmd;
  cmd.argv = {"git", "-C", repo, "cat-file", "--batch"};
  cmd.stdin_mode = proc::Stdin::pipe;
  cmd.new_group = false;
  auto child = proc::Child::start(cmd);
  if (!child) return std::unexpected(GitError(Io{child.error().message()}));
  // Nobody reads git's standard error here; closing our end keeps a chatty git from blocking.
  int err = child->release_stderr();
  if (err >= 0) ::close(err);
  return BlobReader(std::make_unique<State>(std::move(*child)));
}

Result<Blob> BlobReader::read(const std::string& blob_id) {
  // An id is hexadecimal; anything else (a line feed above all) would become a second request.
  if (!is_hex_id(blob_id)) return Blob{};
  State& s = *state_;
  if (!s.child.write_stdin(blob_id + "\n")) return std::unexpected(GitError(Io{"the pipe to git cat-file is closed"}));
  std::string header;
  for (;;) {
    auto nl = s.buffer.find('\n', s.pos);
    if (nl != std::string::npos) {
      header = s.buffer.substr(s.pos, nl + 1 - s.pos);
      s.pos = nl + 1;
      break;
    }
    auto more = s.fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      header = s.buffer.substr(s.pos);
      s.pos = s.buffer.size();
      break;
    }
  }
  if (!text::valid_utf8(header)) return std::unexpected(GitError(Io{"git cat-file wrote a header that is not UTF-8"}));
  auto f = fields(header);
  if (f.size() != 3) return Blob{};
  auto size = parse_size(f[2]);
  if (!size) return std::unexpected(GitError(Failed{"cat-file --batch", "unreadable header " + quoted(header)}));
  // The size comes first, so that a large object never has to be held to be passed over.
  if (*size > kMaxBlobBytes) {
    if (auto skipped = s.skip(*size + 1); !skipped) return std::unexpected(skipped.error());
    if (f[1] != "blob") return Blob{};
    return Blob{std::nullopt, *size};
  }
  std::uint64_t want = *size + 1;
  while (s.buffer.size() - s.pos < want) {
    auto more = s.fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(GitError(Io{"git cat-file ended in the middle of an object"}));
  }
  std::string content = s.buffer.substr(s.pos, *size);
  s.pos += want;
  if (s.pos == s.buffer.size()) { s.buffer.clear(); s.pos = 0; }
  if (f[1] != "blob") return Blob{};
  return Blob{std::move(content), std::nullopt};
}

}  // namespace calvorine_index::git
