/*
 * Reads a shell command line just far enough to tell which programs it would run and which
 * directory a word names. `segments` cuts the line into simple commands and removes the quoting,
 * `command_words` skips what stands before the program's name in one of them, and `join` resolves
 * a directory word against a base. Nothing is expanded or run, so a path that depends on a
 * variable or substitution is reported as unknown.
 */
#include "agent/command_words.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "util/text.h"

namespace calvorine_machine::agent::push_guard {

namespace fs = std::filesystem;
using calvorine_core::util::next_code_point;

namespace {

// Parentheses, braces and backticks count because what they enclose is a command of its own. `&&`
// simply breaks twice, and the empty segment between is dropped.
bool is_segment_break(std::int32_t c) {
  switch (c) {
    case '\n': case '\r': case '&': case '(': case ')': case ';': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// Needs a name before the `=`: `A=1` passes, while `=x` and `--opt=1` do not.
bool is_assignment(std::string_view w) {
  auto eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_wrapper(std::string_view w) {
  static constexpr std::string_view kWrappers[] = {"!",    "do",   "env",   "sudo",  "time",    "exec",      "nice",
                                                   "then", "else", "nohup", "xargs", "command", "caffeinate"};
  return std::find(std::begin(kWrappers), std::end(kWrappers), w) != std::end(kWrappers);
}

// An empty HOME counts as unset, and the password database is asked instead.
std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

}  // namespace

std::vector<Segment> segments(std::string_view command) {
  enum class Mode { Plain, Single, Double } mode = Mode::Plain;
  std::vector<Segment> out;
  Segment segment;
  std::string word;
  // Set by an opening quote as well as by characters, so `""` still yields an empty word and keeps
  // later words in their places.
  bool started = false;
  auto end_word = [&] {
    if (started) segment.push_back(std::move(word));
    word.clear();
    started = false;
  };
  auto end_segment = [&] {
    end_word();
    if (!segment.empty()) out.push_back(std::move(segment));
    segment.clear();
  };
  // Appends the character that starts at byte `from` and moves past it.
  auto take = [&](std::size_t& i) {
    std::size_t from = i;
    next_code_point(command, i);
    word.append(command.substr(from, i - from));
  };

  std::size_t i = 0;
  while (i < command.size()) {
    std::size_t at = i;
    std::int32_t c = next_code_point(command, i);
    std::string_view raw = command.substr(at, i - at);
    // Inside single quotes a backslash is an ordinary character, so this comes before any escape
    // handling.
    if (mode == Mode::Single) {
      if (c == '\'') mode = Mode::Plain;
      else word.append(raw);
      continue;
    }
    if (mode == Mode::Double) {
      if (c == '"') {
        mode = Mode::Plain;
      } else if (c == '\\') {
        if (i < command.size()) take(i);
      } else {
        word.append(raw);
      }
      continue;
    }
    if (is_segment_break(c)) {
      end_segment();
      continue;
    }
    if (calvorine_core::util::is_white_space(c)) {
      end_word();
      continue;
    }
    switch (c) {
      case '\'':
        mode = Mode::Single;
        started = true;
        continue;
      case '"':
        mode = Mode::Double;
        started = true;
        continue;
      case '$':
        // "$(" opens a command of its own; any other "$" is kept as written.
        if (i < command.size() && command[i] == '(') {
          ++i;
          // The words before the substitution end here, so `echo $(git push)` gives `echo` and
          // `git push` as two segments.
          end_segment();
          continue;
        }
        word += '$';
        started = true;
        continue;
      case '\\':
        if (i >= command.size()) continue;
        // Leaves `started` alone, so a word split across two lines stays one word.
        if (command[i] == '\n') {
          ++i;  // a line continuation
          continue;
        }
        take(i);
        started = true;
        continue;
      default:
        word.append(raw);
        started = true;
    }
  }
  // The last command has no separator after it, and an unclosed quote also ends here with its text
  // kept.
  end_segment();
  return out;
}

// Returns a view into `words`, which must outlive the result. `sudo -n A=1 git push` gives `git
// push`; the result is empty if only prefixes are found.
std::span<const std::string> command_words(std::span<const std::string> words) {
  for (;;) {
    std::size_t k = 0;
    for (; k < words.size(); ++k) {
      const std::string& w = words[k];
      if (is_assignment(w) || is_wrapper(w)) continue;
      // Options are skipped only after another word; at the very start one is taken as the command
      // itself.
      if (k > 0 && w.starts_with("-")) continue;
      break;
    }
    if (k >= words.size()) return {};
    if (words[k] != "timeout") return words.subspan(k);
    // "timeout" and its duration go; the rest is walked again as a fresh command.
    if (k + 2 >= words.size()) return {};
    // `timeout 30 env git push` becomes `env git push`, and the next round removes `env`. Each
    // round drops at least two words, so the loop ends.
    words = words.subspan(k + 2);
  }
}

// None means the directory can't be known from the text: the word holds a substitution, is `-` for
// the previous directory, or is relative without a base. An absolute word ignores `base`. The
// result isn't normalised, so `..` stays in it.
std::optional<fs::path> join(const std::optional<fs::path>& base, std::string_view word) {
  if (word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos) return std::nullopt;
  if (word == "-") return std::nullopt;
  fs::path path;
  if (word == "~") {
    return home_dir();
  } else if (word.starts_with("~/")) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    path = *home / fs::path(word.substr(2));
  } else {
    path = fs::path(word);
  }
  if (path.is_absolute()) return path;
  if (!base) return std::nullopt;
  return *base / path;
}

}  // namespace calvorine_machine::agent::push_guard
