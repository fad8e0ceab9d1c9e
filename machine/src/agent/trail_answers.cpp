// The trail's readers of patches and of the code-index tools' answers.
#include <algorithm>
#include <cctype>

#include "agent/trail.h"
#include "util/text.h"

namespace calvorine_machine::agent::trail {

using calvorine_core::json::Value;
namespace util = calvorine_core::util;

namespace {

// The views point into `text`, which must outlive them. A final newline gives one more, empty
// line: "a\r\nb\n" becomes "a", "b" and "", and empty text gives a single empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

bool all_white(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!util::is_white_space(util::next_code_point(s, i))) return false;
  return true;
}

// Accepts one leading plus, so "+12" is 12 while "++12", "-12" and "+" give none. The limit is
// tested after each digit, which ends a long run of digits early.
std::optional<std::uint32_t> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > kEndOfFile) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

// Needs an unbroken word before the first " at ", then a word of at least seven characters, all
// hexadecimal, and a dash somewhere after it. "core at 0a1b2c3 — main" passes; "look at 0a1b2c3"
// does not, for want of the dash.
bool is_header(std::string_view line) {
  auto at = line.find(" at ");
  if (at == std::string_view::npos) return false;
  std::string_view before = line.substr(0, at);
  std::string_view after = line.substr(at + 4);
  for (std::size_t i = 0; i < before.size();)
    if (util::is_white_space(util::next_code_point(before, i))) return false;
  auto words = util::words(after);
  if (words.empty() || words.front().size() < 7) return false;
  if (!std::all_of(words.front().begin(), words.front().end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return false;
  return after.find("—") != std::string_view::npos;
}

}  // namespace

// Takes the patch as a bare string or as an object's string member holding the begin marker; other
// input gives no touches. `current` is the open update section, its path and added lines, and
// becomes a touch only when closed.
std::vector<Touch> apply_patch(const Value& input) {
  std::string_view patch;
  if (input.is_string()) {
    patch = input.as_string();
  } else if (input.is_object()) {
    // Members are held sorted by name, so the first that qualifies is the first in byte order.
    auto& members = input.as_object();
    auto it = std::find_if(members.begin(), members.end(), [](const auto& m) {
      return m.second.is_string() && m.second.as_string().find("*** Begin Patch") != std::string::npos;
    });
    if (it == members.end()) return {};
    patch = it->second.as_string();
  } else {
    return {};
  }
  std::vector<Touch> out;
  std::optional<std::pair<std::string, std::vector<std::string>>> current;
  // Added lines serve to find the edit in the file later, so a section with none, or only blank
  // ones, such as a pure deletion, is reported as Unknown. Does nothing when no section is open,
  // so it can be called at every marker.
  auto close = [&] {
    if (!current) return;
    bool some = std::any_of(current->second.begin(), current->second.end(), [](const std::string& l) { return !all_white(l); });
    if (some) out.push_back(Touch{current->first, {}, {}, Texts{std::move(current->second)}, Kind::Edited});
    else out.push_back(Touch{current->first, {}, {}, Unknown{}, Kind::Edited});
    current.reset();
  };
  for (std::string_view line : lines_of(patch)) {
    if (line.starts_with("*** Update File: ")) {
      close();
      current.emplace(util::trim(line.substr(17)), std::vector<std::string>{});
    } else if (line.starts_with("*** Add File: ")) {
      close();
      out.push_back(Touch{util::trim(line.substr(14)), {}, {}, Whole{}, Kind::Edited});
    } else if (line.starts_with("*** Move to: ")) {
      // The section stays open under its new path, so lines added after the move are kept with it.
      if (current) current->first = util::trim(line.substr(13));
    } else if (line.starts_with("*** ")) {
      // Must come after the three markers above, which share this prefix. Any other marker ends
      // the section without a touch of its own.
      close();
    } else if (line.starts_with("+") && current) {
      // Lines of an added file are dropped here because no section is open then; its touch already
      // covers the whole file.
      current->second.emplace_back(line.substr(1));
    }
  }
  // A patch may stop without a closing marker, and its last section would otherwise be lost.
  close();
  return out;
}

// Prefers the last word after the location, up to a dash, arrow or parenthesis: "a.cpp:12 void run
// (x)" gives "run". With none there, takes the nearest word before it that is no dash: "run —
// a.cpp:12" also gives "run".
std::optional<std::string> listed_definition(const std::vector<std::string_view>& words, std::size_t at) {
  std::optional<std::string_view> name;
  for (std::size_t k = at + 1; k < words.size(); ++k) {
    if (words[k] == "—" || words[k] == "←" || words[k].starts_with("(")) break;
    name = words[k];
  }
  if (!name) {
    // Tests before decrementing, so the unsigned index runs from at - 1 down to 0 without
    // wrapping.
    for (std::size_t k = at; k-- > 0;) {
      if (words[k] != "—") {
        name = words[k];
        break;
      }
    }
  }
  if (!name || name->empty()) return std::nullopt;
  std::size_t i = 0;
  std::int32_t c = util::next_code_point(*name, i);
  // Only the first character is checked; a name starting with a digit or punctuation is refused.
  bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || (c >= 0x80 && util::is_alphabetic(c));
  if (!ok) return std::nullopt;
  return std::string(*name);
}

// Reads the answer line by line, carrying two pieces of state: the repository from the last header
// and the file from the last path line. Numbered rows need that file, while "path:line" words
// bring their own path and use only the repository.
std::vector<Touch> index_answer(const Value& response) {
  const std::string text = text_of(response);
  std::optional<std::string> repo;
  std::optional<std::string> file;
  std::vector<Touch> out;
  for (std::string_view line : lines_of(text)) {
    if (is_header(line)) {
      repo = std::string(line.substr(0, line.find(" at ")));
      // A file belongs to the header above it; kept on, it would pair the next repository with the
      // wrong path.
      file.reset();
      continue;
    }
    const std::string trimmed = util::trim(line);
    if (auto bar = trimmed.find("│"); bar != std::string::npos) {
      std::string p = util::trim(std::string_view(trimmed).substr(0, bar));
      if (p.empty() || p == "+" || p == "-") continue;
      auto n = number(p);
      if (!n || p.starts_with("++")) continue;
      if (file) out.push_back(Touch{*file, repo, std::nullopt, LineRange{*n, *n}, Kind::Named});
      continue;
    }
    if (looks_like_path(trimmed) && trimmed.find(':') == std::string::npos) {
      file = trimmed;
      continue;
    }
    auto words = util::words(trimmed);
    for (std::size_t k = 0; k < words.size(); ++k) {
      std::string_view w = words[k];
      // Splits at the last colon, so the part after it can be tested as a plain line number.
      auto colon = w.rfind(':');
      if (colon == std::string_view::npos) continue;
      std::string_view path = w.substr(0, colon);
      std::string_view num = w.substr(colon + 1);
      if (!looks_like_path(path) || num.empty()) continue;
      std::string_view digits = num;
      while (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
      auto n = num == "+" ? std::nullopt : number(num);
      if (n) out.push_back(Touch{std::string(path), repo, listed_definition(words, k), LineRange{*n, *n}, Kind::Named});
      // One touch at most per line: the first word shaped like a location ends the search, even if
      // its number was refused.
      break;
    }
  }
  return out;
}

}  // namespace calvorine_machine::agent::trail
