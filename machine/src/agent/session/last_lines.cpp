// The last lines a program left on its terminal, read through a terminal emulator (libvterm): a
// program that draws its words apart with cursor moves, or ends by resetting the character set,
// reads as the person saw it. Pure text work; any thread.
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session/failed_output.h"

namespace calvorine_machine::agent::session {

namespace {

constexpr std::size_t kLineMax = 240;

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x110000) {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// One row as text, and whether its last column is drawn: a full row is taken as wrapped onto the
// next (the emulator keeps no mark of a soft wrap).
struct Row {
  std::string text;
  bool full = false;
};

Row row_text(const VTermScreenCell* cells, int cols) {
  Row row;
  for (int x = 0; x < cols; ++x) {
    const VTermScreenCell& cell = cells[x];
    if (cell.chars[0] == 0) {
      // A wide character's second column holds nothing; an empty column reads as a blank.
      if (x > 0 && cells[x - 1].width == 2) continue;
      row.text.push_back(' ');
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) append_utf8(row.text, cell.chars[i]);
  }
  row.full = cols > 0 && (cells[cols - 1].chars[0] != 0 || (cols > 1 && cells[cols - 2].width == 2));
  return row;
}

// The rows that scrolled off the top, the newest last; only as many as can still be told.
struct Scrolled {
  std::deque<Row> rows;
  std::size_t keep = 0;
};

int push_line(int cols, const VTermScreenCell* cells, void* user) {
  auto* scrolled = static_cast<Scrolled*>(user);
  scrolled->rows.push_back(row_text(cells, cols));
  while (scrolled->rows.size() > scrolled->keep) scrolled->rows.pop_front();
  return 1;
}

std::string blank_trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return std::string(s.substr(first, last - first + 1));
}

// Code points, which the terminal's columns follow closely enough to tell a wrapped row.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

std::string_view right_trimmed(std::string_view s) {
  const auto last = s.find_last_not_of(" \t");
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

// Whether the program broke its own line at the terminal's width before `next`: the row holds
// words, and the next row's first word would not have fitted after them.
bool wrapped_by_program(const Row& row, const Row& next, int width) {
  const std::string_view text = right_trimmed(row.text);
  const std::string_view after = next.text;
  const auto begins = after.find_first_not_of(" \t");
  if (text.empty() || begins == std::string_view::npos) return false;
  const auto ends = after.find_first_of(" \t", begins);
  const std::string_view word = after.substr(begins, ends == std::string_view::npos ? std::string_view::npos : ends - begins);
  return columns(text) + 1 + columns(word) > static_cast<std::size_t>(width);
}

// Whether a line holds words: a letter or digit, or a character that is not a line or block of a
// drawing. A logo's rows and rulers of dots or dashes say nothing of why the program ended.
bool has_words(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    std::uint32_t cp = n == 1 ? c : c & (0xff >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    if (cp < 0x2500 || cp > 0x25ff) return true;
    i += n;
  }
  return false;
}

std::string cut_line(std::string line) {
  if (line.size() <= kLineMax) return line;
  std::size_t at = kLineMax;
  // Not inside a character: back up over its continuation bytes.
  while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xc0) == 0x80) --at;
  return line.substr(0, at) + "\u2026";
}

}  // namespace

std::string last_lines(std::string_view output, std::size_t count, std::uint16_t rows, std::uint16_t cols) {
  if (count == 0 || output.empty()) return {};
  const int height = std::max<int>(rows, 1);
  const int width = std::max<int>(cols, 1);
  VTerm* vt = vterm_new(height, width);
  if (vt == nullptr) return {};
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  // Enough scrolled rows for `count` lines, each of which may have wrapped over a few rows.
  Scrolled scrolled{{}, count * (kLineMax / static_cast<std::size_t>(width) + 2) + static_cast<std::size_t>(height)};
  VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = push_line;
  vterm_screen_set_callbacks(screen, &callbacks, &scrolled);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, output.data(), output.size());
  vterm_screen_flush_damage(screen);

  std::vector<Row> all(scrolled.rows.begin(), scrolled.rows.end());
  std::vector<VTermScreenCell> cells(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) vterm_screen_get_cell(screen, VTermPos{y, x}, &cells[static_cast<std::size_t>(x)]);
    all.push_back(row_text(cells.data(), width));
  }
  vterm_free(vt);

  // Rows joined where one ran full onto the next, or where the program wrapped its own line at
  // the terminal's width (a space between); blank lines skipped.
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const bool more = i + 1 < all.size();
    if (more && !all[i].full && wrapped_by_program(all[i], all[i + 1], width)) {
      line += right_trimmed(all[i].text);
      line += ' ';
      // The next row's indent is the program's wrapping, not the words'.
      const auto begins = all[i + 1].text.find_first_not_of(" \t");
      all[i + 1].text.erase(0, begins);
      continue;
    }
    line += all[i].text;
    if (all[i].full && more) continue;
    if (auto t = blank_trimmed(line); has_words(t)) lines.push_back(std::move(t));
    line.clear();
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  for (auto& l : lines) l = cut_line(std::move(l));
  // The newest lines within the bound of characters; the oldest go first.
  std::size_t total = 0;
  std::size_t first = lines.size();
  while (first > 0) {
    const std::size_t more = columns(lines[first - 1]) + (first == lines.size() ? 0 : 3);
    if (total + more > kLinesMaxChars && first < lines.size()) break;
    total += more;
    --first;
  }
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!out.empty()) out += " / ";
    out += lines[i];
  }
  return out;
}

}  // namespace calvorine_machine::agent::session
