#include "agent/trail.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <unordered_map>

#include "agent/trail_paths.h"
#include "json/write.h"
#include "util/text.h"

namespace calvorine_machine::agent::trail {

using calvorine_core::json::Value;
using calvorine_core::domain::TrailDef;
using calvorine_core::domain::TrailFile;
using JKind = calvorine_core::json::Kind;

namespace {

constexpr std::size_t kMaxNamed = 200;

const Value* get(const Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::optional<std::string_view> text(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

std::optional<std::string_view> nonempty_text(const Value* v) {
  auto t = text(v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}

// A JSON count: a non-negative integer, as any number kind that holds one exactly.
std::optional<std::uint64_t> count(const Value* v) {
  if (v == nullptr) return std::nullopt;
  switch (v->kind()) {
    case JKind::U64:
      return v->as_u64();
    case JKind::F64: {
      double d = v->as_f64();
      if (d >= 0 && d < 1.8e19 && static_cast<double>(static_cast<std::uint64_t>(d)) == d)
        return static_cast<std::uint64_t>(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::uint32_t clamp32(std::uint64_t v) { return v > kEndOfFile ? kEndOfFile : static_cast<std::uint32_t>(v); }

LineRange span(std::uint64_t first, std::uint64_t count_) {
  std::uint64_t last = first + count_ - 1;
  return LineRange{clamp32(first), clamp32(last)};
}

std::vector<Touch> read_tool(const Value& input, const Value& response) {
  const Value* file = get(response, "file");
  std::optional<std::string_view> path = nonempty_text(get(input, "file_path"));
  if (!path && file != nullptr) path = nonempty_text(get(*file, "filePath"));
  if (!path) return {};
  Lines lines = Whole{};
  if (file != nullptr) {
    auto start = count(get(*file, "startLine"));
    auto n = count(get(*file, "numLines"));
    auto total = count(get(*file, "totalLines"));
    bool whole_from_top = start && *start <= 1 && total && n && *total <= *n;
    if (start && n && *n != 0 && !whole_from_top) lines = span(*start == 0 ? 1 : *start, *n);
  } else {
    auto offset = count(get(input, "offset"));
    auto limit = count(get(input, "limit"));
    if (offset || limit) {
      std::uint64_t first = offset ? std::max<std::uint64_t>(*offset, 1) : 1;
      std::uint64_t n = limit ? std::max<std::uint64_t>(*limit, 1) : 2000;
      lines = span(first, n);
    }
  }
  return {Touch{std::string(*path), std::nullopt, std::nullopt, lines, trail::Kind::Read}};
}

std::vector<Touch> edit_tool(const Value& input, const Value& response) {
  std::optional<std::string_view> path = nonempty_text(get(input, "file_path"));
  if (!path) path = nonempty_text(get(response, "filePath"));
  if (!path) return {};
  const std::string p(*path);
  if (auto type = text(get(response, "type")); type && *type == "create")
    return {Touch{p, std::nullopt, std::nullopt, Whole{}, trail::Kind::Edited}};
  if (const Value* patch = get(response, "structuredPatch"); patch != nullptr && patch->is_array()) {
    std::vector<Range> ranges;
    for (const Value& hunk : patch->as_array()) {
      auto more = changed_lines(hunk);
      ranges.insert(ranges.end(), more.begin(), more.end());
    }
    if (!ranges.empty()) {
      std::vector<Touch> out;
      for (auto [first, last] : merge(std::move(ranges)))
        out.push_back(Touch{p, std::nullopt, std::nullopt, LineRange{first, last}, trail::Kind::Edited});
      return out;
    }
  }
  return {Touch{p, std::nullopt, std::nullopt, Unknown{}, trail::Kind::Edited}};
}

// Leading ASCII digits of `s` followed by ":" or "-", read as a line number.
std::optional<std::uint32_t> line_number(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (n > kEndOfFile) return std::nullopt;
    ++i;
  }
  if (i == 0 || i >= s.size() || (s[i] != ':' && s[i] != '-')) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::string_view to_string(trail::Kind kind) {
  switch (kind) {
    case trail::Kind::Named: return "named";
    case trail::Kind::Read: return "read";
    case trail::Kind::Edited: return "edited";
  }
  return "read";
}

std::vector<Range> merge(std::vector<Range> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<Range> out;
  for (const Range& r : ranges) {
    if (!out.empty() && (out.back().second == kEndOfFile || r.first <= out.back().second + 1)) {
      out.back().second = std::max(out.back().second, r.second);
      continue;
    }
    out.push_back(r);
  }
  return out;
}

std::vector<Range> changed_lines(const Value& hunk) {
  std::uint64_t current = 1;
  if (auto start = count(get(hunk, "newStart")); start && *start > 0) current = *start;
  std::vector<Range> out;
  auto mark = [&](std::uint64_t n) {
    auto line = clamp32(n);
    if (!out.empty() && static_cast<std::uint64_t>(out.back().second) + 1 >= line) {
      out.back().second = std::max(out.back().second, line);
      return;
    }
    out.emplace_back(line, line);
  };
  const Value* lines = get(hunk, "lines");
  if (lines == nullptr || !lines->is_array()) return out;
  for (const Value& l : lines->as_array()) {
    if (!l.is_string() || l.as_string().empty()) {
      ++current;
      continue;
    }
    switch (l.as_string().front()) {
      case '+':
        mark(current);
        ++current;
        break;
      case '-':
        mark(current);
        break;
      case '\\':
        break;
      default:
        ++current;
    }
  }
  return out;
}

std::string text_of(const Value& response) {
  auto of_array = [](const Value& arr) {
    std::string out;
    bool first = true;
    for (const Value& e : arr.as_array()) {
      auto t = text(get(e, "text"));
      if (!t) continue;
      if (!first) out += '\n';
      first = false;
      out += *t;
    }
    return out;
  };
  switch (response.kind()) {
    case JKind::String:
      return response.as_string();
    case JKind::Array:
      return of_array(response);
    case JKind::Object: {
      if (auto t = nonempty_text(response.find("stdout"))) return std::string(*t);
      if (auto t = nonempty_text(response.find("output"))) return std::string(*t);
      const Value* content = response.find("content");
      if (content != nullptr && content->is_string()) return content->as_string();
      if (content != nullptr && content->is_array()) return of_array(*content);
      return {};
    }
    default:
      return {};
  }
}

bool looks_like_path(std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  if (word.find('/') == std::string_view::npos && word.find('.') == std::string_view::npos) return false;
  for (std::size_t i = 0; i < word.size();) {
    // ASCII needs no decoding: of it only tab to carriage return and the space are white.
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x80) {
      if (byte == ' ' || (byte >= '\t' && byte <= '\r')) return false;
      ++i;
      continue;
    }
    if (calvorine_core::util::is_white_space(calvorine_core::util::next_code_point(word, i))) return false;
  }
  return true;
}

std::vector<Touch> named_paths(const Value* value) {
  std::vector<Touch> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Value& v : value->as_array()) {
    if (!v.is_string()) continue;
    if (out.size() >= kMaxNamed) break;
    out.push_back(Touch{v.as_string(), std::nullopt, std::nullopt, Whole{}, trail::Kind::Named});
  }
  return out;
}

namespace {

// The files a search output names, each with the line numbers shown for it. Paths are views into
// the output (or the hint), which outlive the reading; an open-addressed table keyed by an inline
// hash finds a file without allocating, since a search output names the same few files line
// after line.
class GrepFiles {
 public:
  // The line numbers shown for one file. Small numbers are kept as bits, which sorts and merges
  // them as they come; a number past what the bits may grow to (in proportion to the numbers seen,
  // so memory follows the output's size) moves them all to a list sorted at the end.
  struct File {
    std::string_view path;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> lines;
    std::size_t count = 0;
    bool listed = false;   // the numbers are in `lines`
    bool is_path = false;  // named before a colon and seen to look like a path

    [[gnu::always_inline]] void add(std::uint32_t n) {
      ++count;
      if (const std::size_t word = n / 64; !listed && word < bits.size()) {
        bits[word] |= std::uint64_t{1} << (n % 64);
        return;
      }
      add_grown(n);
    }
    // `add` past the bits kept so far, or once the numbers are listed.
    [[gnu::noinline]] void add_grown(std::uint32_t n) {
      if (!listed) {
        const std::size_t word = n / 64;
        if (word < 64 + 2 * count) {
          bits.resize(word + 1, 0);
          bits[word] |= std::uint64_t{1} << (n % 64);
          return;
        }
        listed = true;
        for (std::size_t w = 0; w < bits.size(); ++w)
          for (std::uint64_t b = bits[w]; b != 0; b &= b - 1)
            lines.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b))));
        bits.clear();
        bits.shrink_to_fit();
      }
      lines.push_back(n);
    }
    // The numbers as sorted ranges, equal and next numbers joined.
    template <class Emit>
    void ranges(Emit emit) {
      if (!listed) {
        const std::size_t total = bits.size() * 64;
        // The first position from `p` whose bit is `set`, or `total`.
        auto next = [&](std::size_t p, bool set) {
          while (p < total) {
            std::uint64_t x = bits[p / 64];
            if (!set) x = ~x;
            x >>= p % 64;
            if (x != 0) return std::min(total, p + static_cast<std::size_t>(std::countr_zero(x)));
            p = (p / 64 + 1) * 64;
          }
          return total;
        };
        for (std::size_t p = next(0, true); p < total;) {
          const std::size_t q = next(p, false);
          emit(static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(q - 1));
          p = next(q, true);
        }
        return;
      }
      std::sort(lines.begin(), lines.end());
      for (std::size_t i = 0; i < lines.size();) {
        const std::uint32_t first = lines[i];
        std::uint32_t last = first;
        for (++i; i < lines.size() && (last == kEndOfFile || lines[i] <= last + 1); ++i) last = std::max(last, lines[i]);
        emit(first, last);
      }
    }
  };

  // What a path is looked up by: a path of at most eight bytes is packed whole into `word`, so equal
  // keys are equal paths; a longer one keeps a hash there and is compared when the keys agree.
  struct Key {
    std::uint64_t word = 0;
    std::uint64_t size = 0;
    bool operator==(const Key&) const = default;
    bool whole() const { return size <= 8; }
  };

  // The file of `path`, or null when it was never named.
  [[gnu::always_inline]] File* find(std::string_view path, Key key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = index(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.file == 0) return nullptr;
      if (slot.word == key.word && slot.size == key.size && (key.whole() || same(files_[slot.file - 1].path, path)))
        return &files_[slot.file - 1];
    }
  }
  File& add(std::string_view path, Key key) {
    if ((files_.size() + 1) * 4 > slots_.size()) grow();
    files_.push_back(File{path, {}, {}, 0, false, false});
    // Room for the first 512 line numbers at once, rather than growing by a word at a time.
    files_.back().bits.reserve(8);
    keys_.push_back(key);
    put(static_cast<std::uint32_t>(files_.size()));
    return files_.back();
  }
  std::vector<File>& files() { return files_; }

  // A word at a time: a search output's paths are looked up once per line.
  [[gnu::always_inline]] static Key key_of(std::string_view s) {
    const std::size_t n = s.size();
    // Given the size, these packings are one to one.
    auto packed = [&s](std::size_t from, std::size_t count) __attribute__((always_inline)) {
      std::uint64_t w = 0;
      if (count == 8) {
        std::memcpy(&w, s.data() + from, 8);
      } else if (count >= 4) {
        std::uint32_t lo, hi;
        std::memcpy(&lo, s.data() + from, 4);
        std::memcpy(&hi, s.data() + from + count - 4, 4);
        w = lo | (std::uint64_t{hi} << 32);
      } else {
        for (std::size_t k = 0; k < count; ++k) w = (w << 8) | static_cast<unsigned char>(s[from + k]);
      }
      return w;
    };
    if (n <= 8) return Key{packed(0, n), n};
    constexpr std::uint64_t kMul = 0x9FB21C651E98DF25ULL;
    std::uint64_t h = n * kMul;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (i < n) {
      h = (h ^ packed(n - 8, 8)) * kMul;
      h ^= h >> 32;
    }
    return Key{h, n};
  }
  // Equal views; paths are short, so their ends are compared as words before any call.
  [[gnu::always_inline]] static bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const std::size_t n = a.size();
    if (n >= 8 && n <= 16) {
      std::uint64_t x0, y0, x1, y1;
      std::memcpy(&x0, a.data(), 8);
      std::memcpy(&y0, b.data(), 8);
      std::memcpy(&x1, a.data() + n - 8, 8);
      std::memcpy(&y1, b.data() + n - 8, 8);
      return x0 == y0 && x1 == y1;
    }
    if (n >= 4 && n < 8) {
      std::uint32_t x0, y0, x1, y1;
      std::memcpy(&x0, a.data(), 4);
      std::memcpy(&y0, b.data(), 4);
      std::memcpy(&x1, a.data() + n - 4, 4);
      std::memcpy(&y1, b.data() + n - 4, 4);
      return x0 == y0 && x1 == y1;
    }
    return a == b;
  }

 private:
  struct Slot {
    std::uint64_t word = 0;
    std::uint32_t size = 0;
    std::uint32_t file = 0;  // 1 + index into files_, 0 when free
  };
  // The high bits after a multiply pick the slot: the low bits follow only the bytes' low bits.
  std::size_t index(Key key) const { return ((key.word ^ key.size) * 0x9E3779B97F4A7C15ULL) >> shift_; }
  void put(std::uint32_t file) {
    const Key k = keys_[file - 1];
    std::size_t i = index(k);
    while (slots_[i].file != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = Slot{k.word, static_cast<std::uint32_t>(k.size), file};
  }
  void grow() {
    const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    slots_.assign(size, Slot{});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    for (std::uint32_t k = 1; k <= files_.size(); ++k) put(k);
  }

  std::vector<File> files_;
  std::vector<Key> keys_;  // beside files_
  std::vector<Slot> slots_;
  unsigned shift_ = 64;
};

// The first ':' or '\n' from `q`, or `stop`; eight bytes at a time while eight remain.
[[gnu::always_inline]] inline const char* colon_or_line_feed(const char* q, const char* const stop) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (; stop - q >= 8; q += 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      const std::uint64_t c = w ^ (kOnes * ':');
      const std::uint64_t n = w ^ (kOnes * '\n');
      // A zero byte of either sets its high bit; a false mark can only sit above a true one, so the
      // lowest mark is the first match.
      const std::uint64_t marks = (((c - kOnes) & ~c) | ((n - kOnes) & ~n)) & kHighs;
      if (marks != 0) return q + std::countr_zero(marks) / 8;
    }
  }
  while (q < stop && *q != ':' && *q != '\n') ++q;
  return q;
}

// The first ':' from `q` before `end`, or `end`; eight bytes at a time while eight remain before
// `stop` (bytes past `end` are read but never taken).
[[gnu::always_inline]] inline const char* first_colon(const char* q, const char* const end, const char* const stop) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (; q < end && stop - q >= 8; q += 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      const std::uint64_t c = w ^ (kOnes * ':');
      const std::uint64_t marks = (c - kOnes) & ~c & kHighs;
      if (marks != 0) return std::min(end, q + std::countr_zero(marks) / 8);
    }
  }
  while (q < end && *q != ':') ++q;
  return std::min(q, end);
}

// The first '\n' from `q`, or null. A search output's lines are mostly short, so their first words
// are looked at in place before handing the rest to memchr.
[[gnu::always_inline]] inline const char* line_feed(const char* q, const char* const stop) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    for (int words = 0; words < 4 && stop - q >= 8; ++words, q += 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      const std::uint64_t n = w ^ (kOnes * '\n');
      const std::uint64_t marks = (n - kOnes) & ~n & kHighs;
      if (marks != 0) return q + std::countr_zero(marks) / 8;
    }
  }
  // An empty output may have no bytes at all behind it, and memchr takes no null pointer.
  if (q == stop) return nullptr;
  return static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(stop - q)));
}

}  // namespace

std::vector<Touch> grep_output(std::string_view output, std::optional<std::string_view> hint) {
  GrepFiles table;
  std::vector<std::string> named;
  // Search output comes file by file, so the file of the last line is looked at first.
  GrepFiles::File* last = nullptr;
  GrepFiles::Key last_key;
  auto is_last = [&](std::string_view path, GrepFiles::Key key) __attribute__((always_inline)) {
    return last != nullptr && key == last_key && (key.whole() || GrepFiles::same(path, last->path));
  };
  auto add_line = [&](std::string_view path, std::uint32_t n) {
    if (const GrepFiles::Key key = GrepFiles::key_of(path); !is_last(path, key)) {
      last = table.find(path, key);
      if (last == nullptr) last = &table.add(path, key);
      last_key = key;
    }
    last->add(n);
  };
  // A line "path:number…": a file seen before needs no second look at its name and one lookup.
  // Inlined: it runs for nearly every line, and a call costs it as much as its own work.
  auto add_path_line = [&](std::string_view before, std::uint32_t n) __attribute__((always_inline)) {
    if (const GrepFiles::Key key = GrepFiles::key_of(before); !is_last(before, key)) {
      GrepFiles::File* found = table.find(before, key);
      if (found == nullptr || !found->is_path) {
        if (!looks_like_path(before)) return false;
        if (found == nullptr) found = &table.add(before, key);
        found->is_path = true;
      }
      last = found;
      last_key = key;
    } else if (!last->is_path) {
      if (!looks_like_path(before)) return false;
      last->is_path = true;
    }
    last->add(n);
    return true;
  };
  const char* const base = output.data();
  const char* const stop = base + output.size();
  std::size_t start = 0;
  while (start <= output.size()) {
    const char* const line_at = base + start;
    // The usual line, "path:number:" or "path:number-", read in place. Its end is found first, so
    // where the next line starts waits on nothing else; its colon and number are read after. The
    // mark after the number is no '\r', so a line ending "\r\n" reads alike. Any other line goes
    // the full way below, which reads this one alike.
    {
      const char* const nl = line_feed(line_at, stop);
      const char* const line_end = nl ? nl : stop;
      const char* const colon = first_colon(line_at, line_end, stop);
      if (colon < line_end) {
        const char* d = colon + 1;
        std::uint64_t n = 0;
        while (d < line_end && static_cast<unsigned char>(*d - '0') < 10 && n <= kEndOfFile)
          n = n * 10 + static_cast<std::uint64_t>(*d++ - '0');
        if (d > colon + 1 && n <= kEndOfFile && d < line_end && (*d == ':' || *d == '-') &&
            add_path_line(std::string_view(line_at, static_cast<std::size_t>(colon - line_at)),
                          static_cast<std::uint32_t>(n))) {
          start = nl ? static_cast<std::size_t>(nl - base) + 1 : output.size() + 1;
          continue;
        }
      }
    }
    // One pass to the first colon or line feed (the path before a colon is short), then to the
    // line's end.
    const char* q = colon_or_line_feed(line_at, stop);
    const char* colon_at = q < stop && *q == ':' ? q : nullptr;
    const char* nl = q < stop && *q == '\n' ? q : nullptr;
    if (colon_at) nl = static_cast<const char*>(std::memchr(colon_at, '\n', static_cast<std::size_t>(stop - colon_at)));
    const std::size_t end = nl ? static_cast<std::size_t>(nl - base) : output.size();
    std::string_view line(base + start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line == "--") continue;
    const std::size_t colon = colon_at ? static_cast<std::size_t>(colon_at - line.data()) : std::string_view::npos;
    if (colon != std::string_view::npos) {
      if (auto n = line_number(line.substr(colon + 1)); n && add_path_line(line.substr(0, colon), *n)) continue;
    }
    if (hint) {
      if (auto n = line_number(line)) {
        add_line(*hint, *n);
        continue;
      }
    }
    if (looks_like_path(line)) {
      if (named.size() < kMaxNamed) named.emplace_back(line);
      continue;
    }
    if (colon != std::string_view::npos) {
      std::string_view before = line.substr(0, colon);
      if (looks_like_path(before) && named.size() < kMaxNamed &&
          std::find(named.begin(), named.end(), before) == named.end())
        named.emplace_back(before);
    }
  }
  // Files in path order, as a sorted map would give them.
  std::vector<GrepFiles::File*> files;
  files.reserve(table.files().size());
  for (auto& file : table.files()) files.push_back(&file);
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->path < b->path; });
  // Counted first: a touch is large, and growing the list step by step would move each many times.
  std::size_t total = named.size();
  for (auto* file : files) file->ranges([&total](std::uint32_t, std::uint32_t) { ++total; });
  std::vector<Touch> out;
  out.reserve(total);
  for (auto* file : files) {
    const std::string path(file->path);
    std::erase(named, path);
    file->ranges([&](std::uint32_t first, std::uint32_t last) {
      out.emplace_back(path, std::nullopt, std::nullopt, LineRange{first, last}, trail::Kind::Read);
    });
  }
  for (auto& n : named) out.push_back(Touch{std::move(n), std::nullopt, std::nullopt, Whole{}, trail::Kind::Named});
  return out;
}

std::vector<Touch> touches(std::string_view tool, const Value& input, const Value& response) {
  if (tool == "Read") return read_tool(input, response);
  if (tool == "Edit" || tool == "Write" || tool == "MultiEdit") return edit_tool(input, response);
  if (tool == "NotebookEdit") {
    auto path = nonempty_text(get(input, "notebook_path"));
    if (!path) return {};
    return {Touch{std::string(*path), std::nullopt, std::nullopt, Unknown{}, trail::Kind::Edited}};
  }
  if (tool == "Glob") return named_paths(get(response, "filenames"));
  if (tool == "Grep") {
    auto mode = text(get(input, "output_mode"));
    if (!mode || *mode != "content") return named_paths(get(response, "filenames"));
    std::optional<std::string_view> hint = nonempty_text(get(input, "path"));
    if (hint && !has_extension(*hint)) hint.reset();
    auto content = text(get(response, "content"));
    return grep_output(content ? *content : std::string_view(), hint);
  }
  if (tool == "Bash" || tool == "shell" || tool == "local_shell" || tool == "exec_command") return shell(input, response);
  if (tool == "apply_patch") return apply_patch(input);
  if (tool.starts_with("mcp__")) {
    std::string_view last = tool.substr(tool.rfind("__") + 2);
    if (last == "impact" || last == "references" || last == "repo_map" || last == "find_symbol")
      return index_answer(response);
  }
  return {};
}

void write_json(std::string& out, const Step& s) {
  namespace json = calvorine_core::json;
  out += '{';
  json::write_key(out, "seq", false);
  json::write_u64(out, s.seq);
  json::write_key(out, "at", true);
  json::write_i64(out, s.at);
  json::write_key(out, "kind", true);
  json::write_string(out, to_string(s.kind));
  json::write_key(out, "repo", true);
  json::write_string(out, s.repo);
  json::write_key(out, "path", true);
  json::write_string(out, s.path);
  json::write_key(out, "lines", true);
  if (s.lines) {
    out += '[';
    json::write_u64(out, s.lines->first);
    out += ',';
    json::write_u64(out, s.lines->second);
    out += ']';
  } else {
    out += "null";
  }
  json::write_key(out, "defs", true);
  out += '[';
  for (std::size_t i = 0; i < s.defs.size(); ++i) {
    if (i > 0) out += ',';
    json::write_string(out, s.defs[i]);
  }
  out += "]}";
}

void write_json(std::string& out, const std::vector<Step>& steps) {
  out += '[';
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ',';
    write_json(out, steps[i]);
  }
  out += ']';
}

Trails& Trails::global() {
  static Trails trails;
  return trails;
}

std::vector<Step> Trails::record(const std::string& task, std::vector<Step> steps) {
  if (steps.empty()) return steps;
  std::lock_guard lock(mutex_);
  auto& trail = trails_[task];
  std::uint64_t last = trail.empty() ? 0 : trail.back().seq;
  for (Step& s : steps) s.seq = ++last;
  trail.insert(trail.end(), steps.begin(), steps.end());
  return steps;
}

std::vector<Step> Trails::steps(const std::string& task) const {
  std::lock_guard lock(mutex_);
  auto it = trails_.find(task);
  return it == trails_.end() ? std::vector<Step>{} : it->second;
}

std::vector<Step> Trails::take(const std::string& task) {
  std::lock_guard lock(mutex_);
  auto it = trails_.find(task);
  if (it == trails_.end()) return {};
  std::vector<Step> out = std::move(it->second);
  trails_.erase(it);
  return out;
}

void Trails::restore(const std::string& task, std::vector<Step> taken) {
  if (taken.empty()) return;
  std::lock_guard lock(mutex_);
  auto& trail = trails_[task];
  taken.insert(taken.end(), std::make_move_iterator(trail.begin()), std::make_move_iterator(trail.end()));
  std::uint64_t seq = 0;
  for (Step& s : taken) s.seq = ++seq;
  trail = std::move(taken);
}

std::vector<TrailFile> kept(const std::vector<Step>& steps) {
  std::map<std::pair<std::string, std::string>, TrailFile> files;
  std::size_t defs = 0;
  auto earliest = [](std::optional<std::int64_t>& slot, std::int64_t at) {
    if (!slot || at < *slot) slot = at;
  };
  for (const Step& s : steps) {
    auto key = std::make_pair(s.repo, s.path);
    auto it = files.find(key);
    if (it == files.end()) {
      if (files.size() >= kMaxFiles) continue;
      TrailFile f;
      f.repo = s.repo;
      f.path = s.path;
      it = files.emplace(std::move(key), std::move(f)).first;
    }
    TrailFile& file = it->second;
    if (s.kind == trail::Kind::Named && s.defs.empty()) earliest(file.named, s.at);
    if (s.kind == trail::Kind::Read && !s.lines) earliest(file.read, s.at);
    if (s.kind == trail::Kind::Edited) earliest(file.edited, s.at);
    for (const std::string& name : s.defs) {
      auto d = std::find_if(file.defs.begin(), file.defs.end(), [&](const TrailDef& x) { return x.name == name; });
      if (d == file.defs.end()) {
        if (defs >= kMaxDefs) continue;
        file.defs.push_back(TrailDef{name, std::nullopt, std::nullopt, std::nullopt});
        ++defs;
        d = file.defs.end() - 1;
      }
      earliest(s.kind == trail::Kind::Named ? d->named : s.kind == trail::Kind::Read ? d->read : d->edited, s.at);
    }
  }
  std::vector<TrailFile> out;
  out.reserve(files.size());
  for (auto& [key, file] : files) out.push_back(std::move(file));
  return out;
}

}  // namespace calvorine_machine::agent::trail
