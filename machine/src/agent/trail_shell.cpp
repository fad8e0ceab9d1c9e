// The activity trail's reader of shell commands: a small vocabulary of programs read from the
// command line, and the printed text of searches and listings.
#include <algorithm>
#include <variant>

#include "agent/trail.h"
#include "agent/trail_paths.h"
#include "util/text.h"

namespace calvorine_machine::agent::trail {

using calvorine_core::json::Value;

namespace {

// A newline, `;`, `|`, `||`, `&` and `&&` all give this one mark; how two commands are joined is
// not kept.
struct Sep {};
// Stands for `>` or `>>`; segments_of takes the word after it as the file written.
struct Redir {};
using Word = std::variant<std::string, Sep, Redir>;

struct Segment {
  std::vector<std::string> args;
  std::vector<std::string> targets;
};

struct Search {
  std::optional<std::string> hint;
};

// Quotes and backslashes are resolved, while expansions such as `$X` stay as plain text. `make
// 2>&1 | tail -5` gives make, Sep, tail and -5.
std::vector<Word> words_of(std::string_view text) {
  using calvorine_core::util::next_code_point;
  std::vector<Word> out;
  std::string word;
  // Tells an empty quoted word from no word: `''` sets this without adding text, so end_word still
  // emits it.
  bool started = false;
  auto end_word = [&] {
    if (started) out.emplace_back(std::move(word));
    word.clear();
    started = false;
  };
  auto peek = [&](std::size_t i) -> int { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    std::int32_t c = next_code_point(text, i);
    std::string_view raw = text.substr(at, i - at);
    if (c == '\n' || c == ';') {
      end_word();
      out.emplace_back(Sep{});
    } else if (c == '|') {
      end_word();
      if (peek(i) == '|') ++i;
      out.emplace_back(Sep{});
    } else if (c == '&') {
      end_word();
      // end_word has just run, so a Redir at the back means that no word stands between `>` and
      // `&`. In `>&1` the digit names a descriptor, not a file, so both the mark and the digits
      // are dropped.
      if (!out.empty() && std::holds_alternative<Redir>(out.back())) {
        out.pop_back();
        while (peek(i) >= '0' && peek(i) <= '9') ++i;  // the next character stays for the loop
      } else {
        if (peek(i) == '&') ++i;
        out.emplace_back(Sep{});
      }
    } else if (c == '>') {
      // Digits right before `>` are a descriptor number, as in `2> log`, and are dropped; in `cat
      // a2> log` the word a2 stays an argument.
      bool digits = std::all_of(word.begin(), word.end(), [](char d) { return d >= '0' && d <= '9'; });
      if (digits) {
        word.clear();
        started = false;
      } else {
        end_word();
      }
      if (peek(i) == '>') ++i;
      out.emplace_back(Redir{});
    } else if (c == '<') {
      // No mark is left, so in `cat < a.txt` the file becomes a plain argument and counts as read.
      end_word();
    } else if (calvorine_core::util::is_white_space(c)) {
      end_word();
    } else if (c == '\'') {
      started = true;
      std::size_t close = text.find('\'', i);
      word.append(text.substr(i, close == std::string_view::npos ? std::string_view::npos : close - i));
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (c == '"') {
      started = true;
      while (i < text.size() && text[i] != '"') {
        // An escaped quote is copied here, before the loop condition can take it for the closing
        // one.
        if (text[i] == '\\' && i + 1 < text.size()) {
          ++i;
          std::size_t from = i;
          next_code_point(text, i);
          word.append(text.substr(from, i - from));
          continue;
        }
        if (text[i] == '\\') {
          ++i;
          continue;
        }
        word += text[i++];
      }
      if (i < text.size()) ++i;
    } else if (c == '\\') {
      started = true;
      if (i >= text.size()) continue;
      // Backslash and newline continue the line, so the newline must not reach the branch that
      // emits Sep.
      if (text[i] == '\n') {
        ++i;
        continue;
      }
      std::size_t from = i;
      next_code_point(text, i);
      word.append(text.substr(from, i - from));
    } else {
      word.append(raw);
      started = true;
    }
  }
  end_word();
  return out;
}

// Starts with one empty segment so that out.back() is valid for the first word. A trailing `;`
// leaves an empty segment, which shell passes over.
std::vector<Segment> segments_of(const std::vector<Word>& words) {
  std::vector<Segment> out(1);
  // The next word clears this, not Sep: in `echo x >| out` the `|` emits a Sep after the Redir,
  // yet out still lands in targets, those of the new segment.
  bool pending = false;
  for (const Word& w : words) {
    if (const auto* t = std::get_if<std::string>(&w)) {
      (pending ? out.back().targets : out.back().args).push_back(*t);
      pending = false;
    } else if (std::holds_alternative<Sep>(w)) {
      out.emplace_back();
    } else {
      pending = true;
    }
  }
  return out;
}

std::optional<std::string> command_text(const Value& input) {
  if (!input.is_object()) return std::nullopt;
  const Value* c = input.find("command");
  if (c == nullptr) c = input.find("cmd");
  if (c == nullptr) return std::nullopt;
  if (c->is_string()) return c->as_string();
  if (!c->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const Value& v : c->as_array())
    if (v.is_string()) texts.push_back(v.as_string());
  // In ["bash", "-lc", "cat a.txt"] the third part is the real command; joined with the others,
  // bash would be taken for the program.
  if (texts.size() == 3 && texts[0].ends_with("sh") && texts[1].starts_with("-") &&
      texts[1].find('c') != std::string::npos)
    return texts[2];
  std::string joined;
  for (const auto& t : texts) {
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  return joined;
}

std::optional<std::uint32_t> read_u32(std::string_view s, bool one_plus_only) {
  std::size_t plus = 0;
  while (plus < s.size() && s[plus] == '+' && (!one_plus_only || plus == 0)) ++plus;
  s.remove_prefix(plus);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so a very long number is refused before n can wrap.
    if (n > kEndOfFile) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

Touch make(std::string path, Lines lines, Kind kind) { return Touch{std::move(path), {}, {}, std::move(lines), kind}; }

}  // namespace

// folder has three states: nullopt before a cd, a path after one, and empty after a cd whose place
// the text does not tell. In the last state a relative word gives an empty path, while an absolute
// one still stands by itself.
std::string in_folder(const std::optional<std::string>& folder, std::string_view word) {
  if (word.find('$') != std::string_view::npos || word.find('`') != std::string_view::npos) return {};
  if (!folder || word.starts_with("/")) return std::string(word);
  if (folder->empty()) return {};
  std::string base = *folder;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(word);
}

std::optional<std::uint32_t> count_flag(const std::vector<std::string>& args) {
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string_view a = args[k];
    if (a == "-n" || a == "--lines") {
      if (k + 1 >= args.size()) return std::nullopt;
      return read_u32(args[k + 1], false);
    }
    if (a.starts_with("--lines=")) return read_u32(a.substr(8), false);
    if (a.starts_with("-n")) return read_u32(a.substr(2), false);
    if (a.size() > 1 && a[0] == '-') {
      std::string_view rest = a.substr(1);
      std::string_view digits = rest;
      while (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return read_u32(rest, true);
    }
  }
  return std::nullopt;
}

// Reads one sed print command: `10,20p` gives 10 to 20, `5p` gives 5 to 5 and `10,$p` runs to
// kEndOfFile. A pattern such as `/x/p` gives nullopt.
std::optional<Range> print_range(std::string_view command) {
  std::string cmd = calvorine_core::util::trim(command);
  if (cmd.empty() || cmd.back() != 'p') return std::nullopt;
  std::string_view body = std::string_view(cmd).substr(0, cmd.size() - 1);
  auto comma = body.find(',');
  std::string start = calvorine_core::util::trim(body.substr(0, comma));
  std::string end = calvorine_core::util::trim(comma == std::string_view::npos ? body : body.substr(comma + 1));
  auto first = read_u32(start, true);
  if (!first) return std::nullopt;
  std::optional<std::uint32_t> last = end == "$" ? std::optional<std::uint32_t>(kEndOfFile) : read_u32(end, true);
  if (!last) return std::nullopt;
  // Keeps the range within 1 and upwards and in order: `0,5p` gives 1 to 5, and `20,10p` gives 20
  // to 20.
  std::uint32_t f = *first == 0 ? 1 : *first;
  return Range{f, std::max(*last, f)};
}

std::vector<Touch> sed(const std::vector<std::string>& args, const std::optional<std::string>& folder) {
  bool in_place = std::any_of(args.begin(), args.end(),
                              [](const std::string& a) { return a.starts_with("-i") || a == "--in-place"; });
  bool quiet = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.starts_with("-") && !a.starts_with("--") && a.find('n') != std::string::npos;
  });
  std::vector<std::string> scripts, files;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a.empty()) {
      files.push_back(a);
    } else if (a == "-e" || a == "--expression") {
      if (k + 1 < args.size()) scripts.push_back(args[++k]);
    } else if (a == "-i" && k + 1 < args.size() && args[k + 1].empty()) {
      // In `sed -i '' ...` the empty word is the backup suffix; left in, it would be taken for the
      // script below.
      ++k;
    } else if (a.starts_with("-")) {
      continue;
    } else {
      files.push_back(a);
    }
  }
  // Without `-e` the first operand is the script. It has to leave the list before the path filter,
  // which might drop it and so turn the first file into the script.
  if (scripts.empty() && !files.empty()) {
    scripts.push_back(files.front());
    files.erase(files.begin());
  }
  std::erase_if(files, [](const std::string& f) { return !looks_like_path(f); });
  std::vector<Touch> out;
  if (in_place) {
    for (const auto& f : files) out.push_back(make(in_folder(folder, f), Unknown{}, Kind::Edited));
    return out;
  }
  if (!quiet) {
    for (const auto& f : files) out.push_back(make(in_folder(folder, f), Whole{}, Kind::Read));
    return out;
  }
  std::vector<Range> ranges;
  for (const auto& script : scripts) {
    std::size_t start = 0;
    while (start <= script.size()) {
      std::size_t semi = script.find(';', start);
      std::string_view piece = std::string_view(script).substr(start, semi == std::string::npos ? std::string::npos : semi - start);
      if (auto r = print_range(piece)) ranges.push_back(*r);
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
  }
  for (const auto& f : files)
    for (auto [first, last] : ranges) out.push_back(make(in_folder(folder, f), LineRange{first, last}, Kind::Read));
  return out;
}

// Touches come first from the command's words, segment by segment, then from the printed text,
// which is read as matches if a search ran, or else as file names if something listed files.
std::vector<Touch> shell(const Value& input, const Value& response) {
  auto command = command_text(input);
  if (!command) return {};
  std::optional<std::string> folder;
  std::vector<Search> searches;
  bool listing = false;
  std::vector<Touch> out;
  for (Segment& seg : segments_of(words_of(*command))) {
    // Targets are resolved before a cd in this segment can change folder, as the shell opens them
    // before it runs the command.
    for (const auto& t : seg.targets)
      if (!t.empty() && t != "/dev/null" && looks_like_path(t)) out.push_back(make(in_folder(folder, t), Unknown{}, Kind::Edited));
    auto& args = seg.args;
    std::size_t drop = 0;
    while (drop < args.size()) {
      const std::string& a = args[drop];
      // Skips wrappers and assignments to reach the program: `LANG=C nice /bin/cat a.txt` drops
      // two words, and /bin/cat is cut to cat below.
      if (a == "command" || a == "time" || a == "nice" || a == "env" || a.find('=') != std::string::npos) ++drop;
      else break;
    }
    if (drop >= args.size()) continue;
    std::string_view first = args[drop];
    auto slash = first.find_last_of('/');
    std::string program(slash == std::string_view::npos ? first : first.substr(slash + 1));
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(drop) + 1, args.end());
    auto operands = [&] {
      std::vector<std::string> ops;
      for (const auto& a : rest)
        if (looks_like_path(a)) ops.push_back(in_folder(folder, a));
      return ops;
    };
    auto is = [&](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), program) != names.end();
    };
    if (program == "cd") {
      if (!rest.empty()) folder = in_folder(folder, rest.front());
    } else if (is({"cat", "bat", "less", "more", "nl"})) {
      for (auto& p : operands()) out.push_back(make(p, Whole{}, Kind::Read));
    } else if (program == "head") {
      std::uint32_t n = count_flag(rest).value_or(10);
      for (auto& p : operands()) out.push_back(make(p, LineRange{1, n == 0 ? 1 : n}, Kind::Read));
    } else if (program == "tail") {
      std::uint32_t n = count_flag(rest).value_or(10);
      for (auto& p : operands()) out.push_back(make(p, Last{n}, Kind::Read));
    } else if (program == "tee") {
      for (auto& p : operands()) out.push_back(make(p, Unknown{}, Kind::Edited));
    } else if (program == "sed") {
      auto more = sed(rest, folder);
      out.insert(out.end(), more.begin(), more.end());
    } else if (is({"grep", "egrep", "fgrep", "ugrep", "rg", "ag", "ack"})) {
      // These flags print file names instead of matches, so the output goes to the listing reader,
      // not to grep_output.
      if (std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
            return a == "-l" || a == "--files" || a == "--files-with-matches";
          })) {
        listing = true;
        continue;
      }
      std::vector<std::string> ops;
      for (const auto& a : rest)
        if (a.empty() || !a.starts_with("-")) ops.push_back(a);
      Search s;
      // For a pattern and a single file grep prints no file names, so the operand has to supply
      // one: `grep foo a.txt` hints a.txt, while `grep foo src` gives none, as src may be a
      // folder. The hint stays unresolved because folder is applied to the paths from grep_output.
      if (ops.size() == 2 && has_extension(ops[1])) s.hint = ops[1];
      searches.push_back(s);
    } else if (program == "find" || program == "fd") {
      listing = true;
    } else if (program == "git" && !rest.empty()) {
      if (rest[0] == "ls-files") listing = true;
      else if (rest[0] == "grep") searches.push_back(Search{});
    }
  }
  const std::string printed = text_of(response);
  if (!searches.empty()) {
    std::optional<std::string_view> hint;
    // printed holds the output of the whole command, so with two searches no single file can be
    // assumed.
    if (searches.size() == 1 && searches[0].hint) hint = *searches[0].hint;
    for (Touch& t : grep_output(printed, hint)) {
      t.path = in_folder(folder, t.path);
      out.push_back(std::move(t));
    }
    return out;
  }
  if (listing) {
    std::size_t named = 0;
    std::size_t start = 0;
    // Takes at most 200 names; lines that do not look like paths are not counted.
    while (start <= printed.size() && named < 200) {
      std::size_t end = printed.find('\n', start);
      std::string_view line = std::string_view(printed).substr(start, end == std::string::npos ? std::string::npos : end - start);
      start = end == std::string::npos ? printed.size() + 1 : end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string trimmed = calvorine_core::util::trim(line);
      if (!looks_like_path(trimmed)) continue;
      out.push_back(make(in_folder(folder, trimmed), Whole{}, Kind::Named));
      ++named;
    }
  }
  return out;
}

}  // namespace calvorine_machine::agent::trail
